// Result-set moves over direct, marked and temporary results whose tables hold deleted and unselected rows:
// every move against the list of answer row slots it must visit, the position it leaves, and the empty
// results on which every move fails.
#include <cctype>
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

// A result and the answer rows it must have: the row slots of the table (getRow) and the value of column 1
// at each of them.
struct MoveCase {
    const char* name;
    const char* index;  // created before the query when not null
    const char* sql;
    std::vector<int> slots;
    std::vector<int> values;
    int tableRows;  // row slots of the walked table (afterLast's position)
};

// gtest shows a case by its name (not its bytes) in its messages.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultSetMoves : public ResultSetFixture {
  protected:
    // t holds a = 0..5 in slots 0..5; slots 0, 2 and 5 are deleted.
    void makeTable() {
        run({"create table t (a int)"});
        for (int i = 0; i < 6; i++) run({"insert into t values (" + std::to_string(i) + ")"});
        run({"delete from t where a = 0", "delete from t where a = 2", "delete from t where a = 5"});
    }

    void expectAt(ResultSet& rs, const MoveCase& c, size_t answer, const std::string& what) {
        EXPECT_EQ(rs.getRow(), c.slots[answer]) << c.name << ": " << what;
        EXPECT_EQ(rs.getInt(1), c.values[answer]) << c.name << ": " << what;
    }

    void checkForwardAndBackward(ResultSet& rs, const MoveCase& c) {
        size_t n = c.slots.size();
        EXPECT_EQ(rs.getRow(), -1) << c.name;
        expectError([&] { rs.getInt(1); }, DRIVER, invalidPosition(-1), c.name);
        expectError([&] { rs.isNull(1); }, DRIVER, invalidPosition(-1), c.name);
        EXPECT_FALSE(rs.prev()) << c.name << ": prev before the first row";
        for (size_t i = 0; i < n; i++) {
            ASSERT_TRUE(rs.next()) << c.name << ": next " << i;
            expectAt(rs, c, i, "next " + std::to_string(i));
        }
        EXPECT_FALSE(rs.next()) << c.name << ": next after the last row";
        expectAt(rs, c, n - 1, "after a failed next");
        for (size_t i = n - 1; i-- > 0;) {
            ASSERT_TRUE(rs.prev()) << c.name << ": prev " << i;
            expectAt(rs, c, i, "prev " + std::to_string(i));
        }
        EXPECT_FALSE(rs.prev()) << c.name << ": prev on the first row";
        expectAt(rs, c, 0, "after a failed prev");
    }

    void checkFirstLastAbsolute(ResultSet& rs, const MoveCase& c) {
        int n = static_cast<int>(c.slots.size());
        ASSERT_TRUE(rs.last());
        expectAt(rs, c, n - 1, "last");
        ASSERT_TRUE(rs.first());
        expectAt(rs, c, 0, "first");
        for (int i = n - 1; i >= 0; i--) {
            ASSERT_TRUE(rs.absolute(i)) << c.name << ": absolute " << i;
            expectAt(rs, c, i, "absolute " + std::to_string(i));
        }
        for (int outside : {-1, n, n + 5}) {
            EXPECT_FALSE(rs.absolute(outside)) << c.name << ": absolute " << outside;
            expectAt(rs, c, 0, "after absolute " + std::to_string(outside));
        }
        rs.afterLast();
        EXPECT_EQ(rs.getRow(), c.tableRows) << c.name;
        expectError([&] { rs.getInt(1); }, DRIVER, invalidPosition(c.tableRows), c.name);
        EXPECT_FALSE(rs.next()) << c.name << ": next after afterLast";
        ASSERT_TRUE(rs.prev()) << c.name << ": prev after afterLast";
        expectAt(rs, c, n - 1, "prev after afterLast");
        rs.beforeFirst();
        EXPECT_EQ(rs.getRow(), -1) << c.name;
        ASSERT_TRUE(rs.next());
        expectAt(rs, c, 0, "next after beforeFirst");
    }

    void checkRelative(ResultSet& rs, const MoveCase& c) {
        int n = static_cast<int>(c.slots.size());
        struct Step {
            const char* start;  // "before", "after", or the answer index as text
            int rows;
            int expected;  // answer index
        };
        const std::vector<Step> steps = {
            {"before", 0, 0},
            {"before", -3, 0},
            {"before", 1, 0},
            {"before", 2, std::min(1, n - 1)},
            {"before", n + 10, n - 1},
            {"after", 0, n - 1},
            {"after", 3, n - 1},
            {"after", -1, n - 1},
            {"after", -2, std::max(n - 2, 0)},
            {"after", -(n + 10), 0},
            {"0", n + 10, n - 1},
            {"0", 0, 0},
            {"0", -1, 0},
            {"0", 1, std::min(1, n - 1)},
            {"last", -(n + 10), 0},
            {"last", 1, n - 1},
            {"last", 0, n - 1},
        };
        for (const Step& step : steps) {
            std::string start = step.start;
            if (start == "before")
                rs.beforeFirst();
            else if (start == "after")
                rs.afterLast();
            else if (start == "last")
                ASSERT_TRUE(rs.last());
            else
                ASSERT_TRUE(rs.absolute(std::stoi(start)));
            std::string what = "relative(" + std::to_string(step.rows) + ") from " + start;
            ASSERT_TRUE(rs.relative(step.rows)) << c.name << ": " << what;
            expectAt(rs, c, static_cast<size_t>(step.expected), what);
        }
    }
};

std::vector<MoveCase> moveCases() {
    return {
        {"direct", nullptr, "select a from t", {1, 3, 4}, {1, 3, 4}, 6},
        {"marked, every live row", nullptr, "select a from t where a >= 0", {1, 3, 4}, {1, 3, 4}, 6},
        {"marked, a gap", nullptr, "select a from t where a <> 3", {1, 4}, {1, 4}, 6},
        {"marked, one row", nullptr, "select a from t where a = 3", {3}, {3}, 6},
        {"marked by an index", "create index ia on t(a)", "select a from t where a <> 3", {1, 4}, {1, 4}, 6},
        {"marked by an index range",
         "create index ia on t(a)",
         "select a from t where a > 1 and a < 9",
         {3, 4},
         {3, 4},
         6},
        {"temporary count table", nullptr, "select count(*) as c from t", {0}, {3}, 1},
        {"temporary count with where", nullptr, "select count(*) as c from t where a > 1", {0}, {2}, 1},
        // A sorted copy of the answer rows (built by ordering).
        {"temporary sorted table", nullptr, "select a from t order by a desc", {0, 1, 2}, {4, 3, 1}, 3},
        {"temporary sorted table with where",
         nullptr,
         "select a from t where a <> 3 order by a",
         {0, 1},
         {1, 4},
         2},
    };
}

class ResultSetMoveCases : public ResultSetMoves, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ResultSetMoveCases, EveryMoveVisitsTheAnswerRowsInOrder) {
    const MoveCase& c = GetParam();
    makeTable();
    if (c.index) run({c.index});
    ResultSet rs = db().executeQuery(c.sql);
    EXPECT_EQ(rs.getRowCount(), static_cast<int>(c.slots.size())) << c.name;
    checkForwardAndBackward(rs, c);
    checkFirstLastAbsolute(rs, c);
    checkRelative(rs, c);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultSetMoveCases, ::testing::ValuesIn(moveCases()),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; c++)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Five live rows: relative(10) from the second lands on the last, relative(-10) then on the first.
TEST_F(ResultSetMoves, RelativeStopsOnTheFirstAndLastRow) {
    run({"create table f (a int)"});
    for (int i = 0; i < 5; i++) run({"insert into f values (" + std::to_string(i * 10) + ")"});
    for (const char* sql : {"select a from f", "select a from f where a < 100"}) {
        ResultSet rs = db().executeQuery(sql);
        ASSERT_TRUE(rs.absolute(1));
        ASSERT_TRUE(rs.relative(10)) << sql;
        EXPECT_EQ(rs.getInt(1), 40) << sql;
        ASSERT_TRUE(rs.relative(-10)) << sql;
        EXPECT_EQ(rs.getInt(1), 0) << sql;
        EXPECT_EQ(rs.getRow(), 0) << sql;
    }
}

// On an empty answer every move fails and first() and last() leave the cursor before the first row.
TEST_F(ResultSetMoves, EmptyResultsFailEveryMove) {
    run({"create table e (a int)", "create table g (a int)"});
    for (int i = 0; i < 3; i++) run({"insert into g values (" + std::to_string(i) + ")"});
    run({"delete from g"});
    for (const char* sql : {"select a from e", "select a from e where a = 1", "select a from g",
                            "select a from g where a >= 0", "select a from g where a = 99"}) {
        ResultSet rs = db().executeQuery(sql);
        EXPECT_EQ(rs.getRowCount(), 0) << sql;
        EXPECT_FALSE(rs.next()) << sql;
        EXPECT_FALSE(rs.prev()) << sql;
        EXPECT_FALSE(rs.first()) << sql;
        EXPECT_EQ(rs.getRow(), -1) << sql;
        rs.afterLast();
        EXPECT_FALSE(rs.last()) << sql;
        EXPECT_EQ(rs.getRow(), -1) << sql;
        EXPECT_FALSE(rs.absolute(0)) << sql;
        EXPECT_FALSE(rs.relative(0)) << sql;
        EXPECT_FALSE(rs.relative(1)) << sql;
        EXPECT_FALSE(rs.relative(-1)) << sql;
        EXPECT_EQ(rs.getRow(), -1) << sql;
        expectError([&] { rs.getInt(1); }, DRIVER, invalidPosition(-1), sql);
        expectError([&] { rs.getStrings(); }, DRIVER, invalidPosition(-1), sql);
    }
}

// A failed next() on a direct result whose last slots are deleted scans them; the getters still read the
// last answer row, and so does a getter after a walk of another result set over the same table.
TEST_F(ResultSetMoves, FailedMoveKeepsTheRowItStoodOn) {
    run({"create table t (a int, b varchar(8))"});
    for (int i = 0; i < 5; i++)
        run({"insert into t values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')"});
    run({"delete from t where a >= 3"});
    ResultSet rs = db().executeQuery("select a, b from t");
    ASSERT_TRUE(rs.absolute(2));
    EXPECT_FALSE(rs.next());
    EXPECT_EQ(rs.getRow(), 2);
    EXPECT_EQ(rs.getInt(1), 2);
    EXPECT_EQ(rs.getString(2), "v2");
    ResultSet other = db().executeQuery("select a, b from t where a = 0");
    ASSERT_TRUE(other.next());
    EXPECT_FALSE(rs.next());
    EXPECT_EQ(rs.getString(2), "v2");
    EXPECT_EQ(other.getString(2), "v0");
}

}  // namespace
}  // namespace resultsets
