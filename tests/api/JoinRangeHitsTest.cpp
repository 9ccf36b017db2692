// Joins searched through an inner table's index: hits on the first and last rows of the inner table (at
// word edges of its row bitset), several hits per outer row, outer rows without a hit, deleted and null
// rows, inner index conditions, three tables and self-joins, against nested loops computed here.
#include <algorithm>
#include <functional>
#include <optional>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;
using Value = std::optional<int>;

std::string text(Value v) {
    return v ? std::to_string(*v) : "NULL";
}

struct Row3 {
    int id;
    Value k, w;
};

// 97 inner rows: the last one is bit 0 of the bitset's fourth word.
constexpr int INNER = 97;

Value innerKey(int r) {
    if (r == 0 || r == INNER - 1) return 1000;  // one key at both ends
    if (r == 1 || r == 31 || r == 32 || r == 63 || r == 64) return 2000;
    if (r == INNER - 2) return 3000;
    if (r % 11 == 5) return std::nullopt;
    return r % 17;
}

class JoinRangeHits : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        run({"CREATE TABLE o (id INT, k INT, v INT)", "CREATE TABLE i (id INT PRIMARY KEY, k INT, w INT)",
             "CREATE INDEX ik ON i (k)", "CREATE TABLE z (id INT, w INT, u INT)",
             "CREATE INDEX zw ON z (w)"});
        for (int r = 0; r < INNER; r++) add("i", inner, Row3{r, innerKey(r), r % 7 == 3 ? Value() : r % 9});
        // Outer keys: both ends, the middle word edges, misses (-1, 5000), nulls and repeated keys.
        const std::vector<Value> outerKeys = {1000, -1, 2000, 3000, std::nullopt, 5000, 4, 16, 0, 1000, 9};
        for (int r = 0; r < static_cast<int>(outerKeys.size()); r++)
            add("o", outer, Row3{r, outerKeys[r], r % 4});
        for (int r = 0; r < 12; r++) add("z", third, Row3{r, r % 5 == 4 ? Value() : r % 9, r});
        // Deleted rows among the hits, not at the ends.
        db().executeUpdate("DELETE FROM i WHERE id = 32 OR id = 50");
        std::erase_if(inner, [](const Row3& row) { return row.id == 32 || row.id == 50; });
        db().executeUpdate("DELETE FROM o WHERE id = 8");
        std::erase_if(outer, [](const Row3& row) { return row.id == 8; });
    }

    void add(const std::string& table, std::vector<Row3>& into, Row3 row) {
        db().executeUpdate("INSERT INTO " + table + " VALUES (" + std::to_string(row.id) + ", " +
                           text(row.k) + ", " + text(row.w) + ")");
        into.push_back(row);
    }

    // Pairs (outer, inner) in nested-loop order, outer rows outside.
    static Rows pairs(const std::vector<Row3>& outside, const std::vector<Row3>& inside,
                      const std::function<bool(const Row3&, const Row3&)>& keep) {
        Rows rows;
        for (const Row3& a : outside)
            for (const Row3& b : inside)
                if (keep(a, b)) rows.push_back({std::to_string(a.id), std::to_string(b.id)});
        return rows;
    }

    static Rows sorted(Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::vector<Row3> outer, inner, third;
};

bool same(Value a, Value b) {
    return a && b && *a == *b;
}

// Without an index condition on i, o is the outer table and the pairs come in nested-loop order; with
// one, i is walked outside, so only the set of pairs is compared.
TEST_F(JoinRangeHits, HitsAtBothEndsWordEdgesAndMisses) {
    struct Case {
        const char* where;
        std::function<bool(const Row3&, const Row3&)> keep;
        bool innerOutside = false;
    };
    const std::vector<Case> cases = {
        {"o.k = i.k", [](const Row3& a, const Row3& b) { return same(a.k, b.k); }},
        {"o.k = i.k AND i.w > 4",
         [](const Row3& a, const Row3& b) { return same(a.k, b.k) && b.w && *b.w > 4; }},
        {"o.k = i.k AND o.v > 1", [](const Row3& a, const Row3& b) { return same(a.k, b.k) && *a.w > 1; }},
        {"o.k = i.k AND i.id < 2", [](const Row3& a, const Row3& b) { return same(a.k, b.k) && b.id < 2; },
         true},
        {"o.k = i.k AND i.id > 94", [](const Row3& a, const Row3& b) { return same(a.k, b.k) && b.id > 94; },
         true},
        {"o.k = i.k AND i.id >= 31 AND i.id <= 64",
         [](const Row3& a, const Row3& b) { return same(a.k, b.k) && b.id >= 31 && b.id <= 64; }, true},
        {"o.k = i.k AND i.w > 100", [](const Row3&, const Row3&) { return false; }},
        {"o.k = i.k AND i.id = 40 AND i.id = 41", [](const Row3&, const Row3&) { return false; }, true},
        {"o.k < i.k AND o.k > 15",
         [](const Row3& a, const Row3& b) { return a.k && b.k && (*a.k < *b.k) && (*a.k > 15); }},
    };
    for (const Case& c : cases) {
        Rows rows = query(std::string("SELECT o.id, i.id FROM o, i WHERE ") + c.where);
        Rows expected = pairs(outer, inner, c.keep);
        if (c.innerOutside)
            EXPECT_EQ(sorted(rows), sorted(expected)) << c.where;
        else
            EXPECT_EQ(rows, expected) << c.where;
    }
}

TEST_F(JoinRangeHits, OuterRowsWithoutAnyHit) {
    EXPECT_EQ(query("SELECT o.id, i.id FROM o, i WHERE o.k = i.k AND o.k > 3000"), Rows{});
    EXPECT_EQ(query("SELECT COUNT(*) AS c FROM o, i WHERE o.k = i.k AND o.v = 1"),
              (Rows{{std::to_string(pairs(outer, inner, [](const Row3& a, const Row3& b) {
                                        return same(a.k, b.k) && *a.w == 1;
                                    }).size())}}));
}

// The middle table's columns decide the third table: by its index (a search from i.w) and by a comparison
// with no index (z.u read against i.w).
TEST_F(JoinRangeHits, ThreeTablesUseTheMiddleRowsColumns) {
    auto expected = [&](const std::function<bool(const Row3&, const Row3&, const Row3&)>& keep) {
        Rows rows;
        for (const Row3& a : outer)
            for (const Row3& b : inner)
                for (const Row3& c : third)
                    if (keep(a, b, c))
                        rows.push_back({std::to_string(a.id), std::to_string(b.id), std::to_string(c.id)});
        return sorted(rows);
    };
    EXPECT_EQ(sorted(query("SELECT o.id, i.id, z.id FROM o, i, z WHERE o.k = i.k AND i.w = z.w")),
              expected([](const Row3& a, const Row3& b, const Row3& c) {
                  return same(a.k, b.k) && same(b.w, c.k);
              }));
    EXPECT_EQ(sorted(query("SELECT o.id, i.id, z.id FROM o, i, z WHERE o.k = i.k AND i.w > z.u AND z.u > 5")),
              expected([](const Row3& a, const Row3& b, const Row3& c) {
                  return same(a.k, b.k) && b.w && c.w && *b.w > *c.w && *c.w > 5;
              }));
}

TEST_F(JoinRangeHits, SelfJoinPairsTheRowsOfBothLevels) {
    EXPECT_EQ(sorted(query("SELECT a.id, b.id FROM i a, i b WHERE a.k = b.k AND a.id < b.id")),
              sorted(pairs(inner, inner,
                           [](const Row3& a, const Row3& b) { return same(a.k, b.k) && a.id < b.id; })));
    EXPECT_EQ(sorted(query("SELECT a.id, b.id FROM i a, i b WHERE a.w = b.k AND b.id > 90")),
              sorted(pairs(inner, inner,
                           [](const Row3& a, const Row3& b) { return same(a.w, b.k) && b.id > 90; })));
}

// A join search whose left column is two levels above the searched table (i a outside, z between, i b
// searched): its hits serve every row of the level between.
TEST_F(JoinRangeHits, SearchFromTwoLevelsUpServesEveryRowBetween) {
    Rows expected;
    for (const Row3& a : inner)
        for (const Row3& c : third)
            for (const Row3& b : inner)
                if (same(a.w, b.k) && a.id < 10 && c.id < 3)
                    expected.push_back({std::to_string(a.id), std::to_string(c.id), std::to_string(b.id)});
    Rows rows = query("SELECT a.id, z.id, b.id FROM i a, z, i b WHERE a.w = b.k AND a.id < 10 AND z.id < 3");
    EXPECT_EQ(sorted(rows), sorted(expected));
}

}  // namespace
