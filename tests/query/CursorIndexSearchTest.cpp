// The one-table cursor seen from inside: how many index searches a clause makes, the bitset they leave, and
// the rows the walk returns (AND and OR connectives, negated operators, deleted rows), checked against rows
// computed here.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query/QueryCursor.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

using Int = std::optional<int>;

class CursorIndexSearch : public StatementsFixture {
  protected:
    void SetUp() override {
        StatementsFixture::SetUp();
        context = host::currentContext();
        heap = vm.privateHeapCreate();
        run({"CREATE TABLE t (a INT, b INT)"});
        for (int i = 0; i < 120; i++) {
            Int a = i % 9 == 4 ? std::nullopt : Int(i % 6);
            Int b = i % 5 == 2 ? std::nullopt : Int(i % 4);
            as.push_back(a);
            bs.push_back(b);
            live.push_back(i % 7 != 3);
            run({"INSERT INTO t VALUES (" + text(a) + ", " + text(b) + ")"});
        }
        run({"CREATE INDEX ia ON t(a)"});
        for (int i = 0; i < 120; i++)
            if (!live[i]) run({"DELETE FROM t WHERE rowid = " + std::to_string(i + 1)});
        ASSERT_EQ(liveRows("t"), static_cast<int32_t>(std::count(live.begin(), live.end(), true)));
    }
    void TearDown() override {
        vm.heapDestroyPrivate(heap);
        freeParserState(context);
        StatementsFixture::TearDown();
    }
    static std::string text(const Int& v) { return v ? std::to_string(*v) : "NULL"; }

    // A cursor over t for `condition`, with its index searches made.
    QueryCursor* cursorFor(const std::string& condition) {
        sql = host::utf8ToUtf16("SELECT * FROM t WHERE " + condition);
        ParserState* state =
            parseStatement(context, sql.data(), static_cast<int32_t>(sql.size()), false, heap);
        if (!state) return nullptr;
        state->fromList[0]->table = table("t");
        if (!bindToTable(context, state->where, state->fromList[0], heap)) return nullptr;
        return createCursor(context, state->fromList[0]->table, state->where, heap);
    }
    std::vector<int> walk(QueryCursor* cursor) {
        std::vector<int> rows;
        cursor->position = -1;
        while (nextMatchingRow(context, cursor, heap)) rows.push_back(cursor->position);
        EXPECT_EQ(context->pendingException, nullptr);
        return rows;
    }
    template <typename F>
    std::vector<int> reference(F holds) {
        std::vector<int> rows;
        for (int i = 0; i < 120; i++)
            if (live[i] && holds(as[i], bs[i])) rows.push_back(i);
        return rows;
    }

    Context context = nullptr;
    Heap heap = nullptr;
    std::u16string sql;
    std::vector<Int> as, bs;
    std::vector<bool> live;
};

TEST_F(CursorIndexSearch, SearchCountsBitsetsAndWalks) {
    auto is = [](const Int& v, int x) { return v && *v == x; };
    struct Case {
        const char* condition;
        int searches;
        uint8_t connective;
        bool whereLeft;  // something is still evaluated per row
        std::function<bool(const Int&, const Int&)> holds;
    };
    const std::vector<Case> cases = {
        // <> is one search for 3 clearing bits of a set that starts with every row that has a key.
        {"a <> 3", 1, CONNECTIVE_AND, false, [](const Int& a, const Int&) { return a && *a != 3; }},
        {"a < 2", 1, CONNECTIVE_AND, false, [](const Int& a, const Int&) { return a && *a < 2; }},
        {"a > 1 AND a < 4", 1, CONNECTIVE_AND, false,
         [](const Int& a, const Int&) { return a && *a > 1 && *a < 4; }},
        {"a >= 1 AND a <= 1", 1, CONNECTIVE_AND, false, [&](const Int& a, const Int&) { return is(a, 1); }},
        {"5 < a", 1, CONNECTIVE_AND, false, [](const Int& a, const Int&) { return a && *a > 5; }},
        {"a = 1 AND b = 2", 1, CONNECTIVE_AND, true,
         [&](const Int& a, const Int& b) { return is(a, 1) && is(b, 2); }},
        {"a = 1 OR b = 2", 1, CONNECTIVE_OR, true,
         [&](const Int& a, const Int& b) { return is(a, 1) || is(b, 2); }},
        // The searches for <> leave bits of rows the index knows; deleted rows never come back.
        {"a <> 1 OR b = 2", 1, CONNECTIVE_OR, true,
         [&](const Int& a, const Int& b) { return (a && *a != 1) || is(b, 2); }},
        {"a = 1 OR a = 4", 2, CONNECTIVE_OR, false,
         [&](const Int& a, const Int&) { return is(a, 1) || is(a, 4); }},
        {"a <> 2 AND a <> 5", 2, CONNECTIVE_AND, false,
         [](const Int& a, const Int&) { return a && *a != 2 && *a != 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        QueryCursor* cursor = cursorFor(c.condition);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->searchCount, c.searches);
        EXPECT_EQ(cursor->connective, c.connective);
        EXPECT_EQ(cursor->where != nullptr, c.whereLeft);
        EXPECT_EQ(walk(cursor), reference(c.holds));
        int32_t count = -1;
        cursor->position = -1;
        ASSERT_NE(markSelectedRows(context, cursor, heap, &count), nullptr);
        EXPECT_EQ(count, static_cast<int32_t>(reference(c.holds).size()));
    }
}

// A bitset of a negated search never holds a row whose column is null, nor a deleted row.
TEST_F(CursorIndexSearch, NegatedSearchesLeaveNoNullOrDeletedRowSet) {
    QueryCursor* cursor = cursorFor("a <> 3");
    ASSERT_NE(cursor, nullptr);
    for (int i = 0; i < 120; i++) {
        bool expected = live[i] && as[i] && *as[i] != 3;
        EXPECT_EQ(rowBitIsSet(&cursor->indexHits, i), expected) << "row " << i;
    }
}

// Which searches a clause of ANDs makes, from the rows each would yield: a search yielding most of the
// table is left to a scan, and one yielding far more rows than another is left to evaluation.
class CursorIndexChoice : public CursorIndexSearch {
  protected:
    void SetUp() override {
        StatementsFixture::SetUp();
        context = host::currentContext();
        heap = vm.privateHeapCreate();
        run({"CREATE TABLE t (a INT, b INT, c INT)"});
        for (int i = 0; i < ROWS; i++)
            run({"INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i % 10) + ", " +
                 std::to_string(i % 50) + ")"});
        run({"CREATE INDEX ia ON t(a)", "CREATE INDEX ib ON t(b)", "CREATE INDEX ica ON t(c, a)"});
    }
    static constexpr int ROWS = 3000;
};

TEST_F(CursorIndexChoice, SearchesOnlyWhereTheyNarrow) {
    struct Case {
        const char* condition;
        int searches;
        std::function<bool(int a, int b, int c)> holds;
    };
    const std::vector<Case> cases = {
        {"a >= 0 AND b = 3", 1, [](int a, int b, int) { return a >= 0 && b == 3; }},
        {"a < 20 AND b = 3", 1, [](int a, int b, int) { return a < 20 && b == 3; }},
        {"a < 600 AND b = 3", 2, [](int a, int b, int) { return a < 600 && b == 3; }},
        {"a >= 100 AND a < 2900", 0, [](int a, int, int) { return a >= 100 && a < 2900; }},
        {"c = 7 AND a >= 0", 1, [](int a, int, int c) { return c == 7 && a >= 0; }},
        {"c >= 0 AND b = 2", 1, [](int, int b, int c) { return c >= 0 && b == 2; }},
        {"b = 4 AND a > 2000 AND c = 4", 1, [](int a, int b, int c) { return b == 4 && a > 2000 && c == 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        QueryCursor* cursor = cursorFor(c.condition);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->searchCount, c.searches);
        std::vector<int> expected;
        for (int i = 0; i < ROWS; i++)
            if (c.holds(i, i % 10, i % 50)) expected.push_back(i);
        EXPECT_EQ(walk(cursor), expected);
    }
}

}  // namespace
}  // namespace statements
