// Joins through the public API: every combination that satisfies the WHERE clause, decided level by level
// (conditions of earlier tables count with their value for the current rows), join hits from an inner
// index, lists bound to their own table's column, self-joins, and a lone COUNT(*) over a join.
#include <algorithm>

#include "Vendrake.h"
#include "src/api/ApiInternal.h"
#include "table/Table.h"
#include "tests/api/OrderingTestSupport.h"

using namespace vendrake::engine;

namespace {

// Counts the row reads of one table's store by wrapping its read operation.
int rowReads = 0;
StorageFile* countedFile = nullptr;
bool (*realReadNext)(Context, StorageFile*, void*, int32_t) = nullptr;
bool countingReadNext(Context context, StorageFile* file, void* destination, int32_t count) {
    if (file == countedFile) rowReads++;
    return realReadNext(context, file, destination, count);
}

using orderingtest::OrderingFixture;
using orderingtest::Rows;

class Join : public OrderingFixture {
  protected:
    Rows sorted(Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void fillPairs() {
        run({"CREATE TABLE a (id INT, x INT, z INT)", "CREATE TABLE b (id INT, y INT, w INT)"});
        for (int i = 0; i < 4; i++)
            db().executeUpdate("INSERT INTO a VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2) +
                               ", " + std::to_string(i % 3) + ")");
        for (int i = 0; i < 5; i++)
            db().executeUpdate("INSERT INTO b VALUES (" + std::to_string(10 + i) + ", " +
                               std::to_string(i % 3) + ", " + std::to_string(i % 4 + 2) + ")");
    }
    // The pairs (a.id, b.id) for which `holds` is true, by nested loops over the same data.
    Rows expectedPairs(const std::function<bool(int, int, int, int, int, int)>& holds) {
        Rows rows;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 5; j++)
                if (holds(i % 2, i % 3, j % 3, j % 4 + 2, i, 10 + j))
                    rows.push_back({std::to_string(i), std::to_string(10 + j)});
        return rows;
    }
};

TEST_F(Join, WithoutWhereEveryPair) {
    fillPairs();
    EXPECT_EQ(query("SELECT a.id, b.id FROM a, b").size(), 20u);
    EXPECT_EQ(query("SELECT COUNT(*) AS c FROM a, b"), (Rows{{"20"}}));
    EXPECT_EQ(query("SELECT COUNT(*) AS c FROM a, b WHERE a.x = 1 AND b.w > 3"), (Rows{{"4"}}));
}

// Each clause, with no index, with indexes on the value columns and with indexes everywhere.
TEST_F(Join, EveryCombinationThatSatisfiesTheClause) {
    fillPairs();
    struct Case {
        const char* where;
        std::function<bool(int, int, int, int, int, int)> holds;
    };
    std::vector<Case> cases = {
        {"a.x = 1 OR b.y = 2", [](int x, int, int y, int, int, int) { return x == 1 || y == 2; }},
        // A node of an earlier table must count with its value: a.x = 1 holds, b.y = 2 does not.
        {"(a.x = 1 OR b.y = 2) AND b.w = 3",
         [](int x, int, int y, int w, int, int) { return (x == 1 || y == 2) && w == 3; }},
        // Neither a.x = 1 AND a.z = 2 nor b.y = 2: rejected.
        {"(a.x = 1 AND a.z = 2) OR b.y = 2",
         [](int x, int z, int y, int, int, int) { return (x == 1 && z == 2) || y == 2; }},
        {"a.x = b.y", [](int x, int, int y, int, int, int) { return x == y; }},
        {"a.z < b.y AND a.x = 0", [](int x, int z, int y, int, int, int) { return z < y && x == 0; }},
        {"b.y >= a.z OR a.x = 1", [](int x, int z, int y, int, int, int) { return y >= z || x == 1; }},
        {"a.z = b.y AND b.w <> 3", [](int, int z, int y, int w, int, int) { return z == y && w != 3; }},
        {"a.x = 5", [](int x, int, int, int, int, int) { return x == 5; }},
    };
    for (int pass = 0; pass < 3; pass++) {
        if (pass == 1) run({"CREATE INDEX ax ON a (x)", "CREATE INDEX bw ON b (w)"});
        if (pass == 2) run({"CREATE INDEX az ON a (z)", "CREATE INDEX iy ON b (y)"});
        for (const Case& c : cases) {
            if (std::string(c.where).find("+ 0") != std::string::npos)
                continue;  // no arithmetic in the language
            SCOPED_TRACE(std::string(c.where) + " pass " + std::to_string(pass));
            EXPECT_EQ(sorted(query(std::string("SELECT a.id, b.id FROM a, b WHERE ") + c.where)),
                      expectedPairs(c.holds));
        }
    }
}

TEST_F(Join, OrderAndGroupByBindToTheirOwnTable) {
    run({"CREATE TABLE a (k INT, v CHAR(4))", "CREATE TABLE b (k INT, v CHAR(4))",
         "INSERT INTO a VALUES (1, 'a1')", "INSERT INTO a VALUES (2, 'a2')",
         "INSERT INTO b VALUES (20, 'b2')", "INSERT INTO b VALUES (10, 'b1')"});
    EXPECT_EQ(query("SELECT a.k, b.k FROM a, b ORDER BY b.k DESC, a.k"),
              (Rows{{"1", "20"}, {"2", "20"}, {"1", "10"}, {"2", "10"}}));
    EXPECT_EQ(query("SELECT b.v FROM a, b ORDER BY a.k DESC, b.k").front(), (std::vector<std::string>{"b1"}));
    EXPECT_EQ(query("SELECT b.k, COUNT(*) AS c FROM a, b GROUP BY b.k"), (Rows{{"10", "2"}, {"20", "2"}}));
    // a.k is not b.k, although both are column 1 of their table.
    expectError(
        [&] { query("SELECT a.k FROM a, b GROUP BY b.k"); }, "vendrake.SQLParseException",
        "All non-aggregation function columns in the SELECT clause must also be in the GROUP BY clause.");
    expectError([&] { query("SELECT a.k FROM a, b GROUP BY a.k ORDER BY b.k"); },
                "vendrake.SQLParseException", "ORDER BY and GROUP BY clauses must match.");
    EXPECT_EQ(query("SELECT a.v, b.v FROM a, b WHERE a.k = b.k"), Rows{});
}

TEST_F(Join, SelfJoinPairsRowsOfTheSameTable) {
    run({"CREATE TABLE t (id INT, boss INT, name CHAR(6))", "INSERT INTO t VALUES (1, 0, 'ann')",
         "INSERT INTO t VALUES (2, 1, 'bob')", "INSERT INTO t VALUES (3, 1, 'cid')",
         "INSERT INTO t VALUES (4, 3, 'dan')"});
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "with indexes" : "without indexes");
        EXPECT_EQ(query("SELECT e.name, m.name FROM t e, t m WHERE e.boss = m.id ORDER BY e.name"),
                  (Rows{{"bob", "ann"}, {"cid", "ann"}, {"dan", "cid"}}));
        EXPECT_EQ(query("SELECT e.id, m.id FROM t e, t m WHERE e.boss = m.id AND m.id > 1"),
                  (Rows{{"4", "3"}}));
        EXPECT_EQ(query("SELECT COUNT(*) AS c FROM t e, t m WHERE e.id < m.id"), (Rows{{"6"}}));
        if (!pass) run({"CREATE INDEX id ON t (id)", "CREATE INDEX boss ON t (boss)"});
    }
}

TEST_F(Join, JoinHitsFromTheInnerIndex) {
    run({"CREATE TABLE o (k INT, v INT)", "CREATE TABLE i (k INT, w INT)", "CREATE INDEX ik ON i (k)"});
    for (int n = 0; n < 30; n++)
        db().executeUpdate("INSERT INTO o VALUES (" + std::to_string(n % 10) + ", " + std::to_string(n) +
                           ")");
    for (int n = 0; n < 12; n++)
        db().executeUpdate("INSERT INTO i VALUES (" + std::to_string(n) + ", " + std::to_string(n * n) + ")");
    db().executeUpdate("INSERT INTO o (v) VALUES (99)");
    db().executeUpdate("INSERT INTO i (w) VALUES (77)");
    TCObject engine = vendrake::detail::ConnectionAccess::object(db());
    auto* inner = static_cast<Table*>(vm.htGetPtr(connTables(engine), vm.hashCode("i")));
    ASSERT_NE(inner, nullptr);
    countedFile = &inner->store.rowsFile;
    realReadNext = inner->store.fileOps.readNext;
    inner->store.fileOps.readNext = countingReadNext;
    rowReads = 0;
    Rows rows = query("SELECT o.v, i.w FROM o, i WHERE o.k = i.k AND i.w > 10");
    inner->store.fileOps.readNext = realReadNext;
    EXPECT_EQ(rowReads, 30) << "only the matching row of i per row of o (its index is searched per row of o)";
    Rows expected;
    for (int n = 0; n < 30; n++)
        if ((n % 10) * (n % 10) > 10)
            expected.push_back({std::to_string(n), std::to_string((n % 10) * (n % 10))});
    EXPECT_EQ(sorted(rows), sorted(expected));
    EXPECT_EQ(query("SELECT COUNT(*) AS c FROM o, i WHERE i.k > o.k"),
              (Rows{{std::to_string(3 * (11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2))}}));
}

// Without indexes the larger table is the outer loop: its rows in row order, each with every row of the
// other in row order. An indexed condition on a value brings its table outside.
TEST_F(Join, TableOrderDecidesThePairOrder) {
    run({"CREATE TABLE s (x INT)", "CREATE TABLE l (y INT)", "INSERT INTO s VALUES (1)",
         "INSERT INTO s VALUES (2)", "INSERT INTO l VALUES (7)", "INSERT INTO l VALUES (8)",
         "INSERT INTO l VALUES (9)"});
    EXPECT_EQ(query("SELECT s.x, l.y FROM s, l"),
              (Rows{{"1", "7"}, {"2", "7"}, {"1", "8"}, {"2", "8"}, {"1", "9"}, {"2", "9"}}));
    run({"CREATE INDEX x ON s (x)"});
    EXPECT_EQ(query("SELECT s.x, l.y FROM s, l WHERE s.x > 0"),
              (Rows{{"1", "7"}, {"1", "8"}, {"1", "9"}, {"2", "7"}, {"2", "8"}, {"2", "9"}}));
    EXPECT_EQ(query("SELECT l.y FROM s, l WHERE s.x = 2"), (Rows{{"7"}, {"8"}, {"9"}}));
}

TEST_F(Join, EmptyTableEndsTheWalk) {
    run({"CREATE TABLE a (x INT)", "CREATE TABLE e (x INT)", "INSERT INTO a VALUES (1)"});
    EXPECT_EQ(query("SELECT a.x, e.x FROM a, e"), Rows{});
    EXPECT_EQ(query("SELECT COUNT(*) AS c FROM a, e WHERE a.x = 1"), (Rows{{"0"}}));
    EXPECT_EQ(query("SELECT MAX(a.x) AS m FROM a, e"), Rows{});
}

}  // namespace
