// GROUP BY, aggregates and HAVING through the public API: groups closed on the GROUP BY columns with nulls
// forming one group, the null rules of each aggregate, MIN and MAX from indexes, and HAVING on aliases.
#include "host/Host.h"
#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;

// Tests call fillSample themselves rather than getting it from set-up, because
// MinAndMaxFromIndexes creates its own table t with other columns.
class Grouping : public OrderingFixture {
  protected:
    // Six rows in three groups of a: a = 1 with b of 1, 2 and null; a = 2 with b of 10; a null
    // with b of 5 and 7, where s and d are null too. The expected results below are worked out
    // from these rows, so a changed row changes them.
    void fillSample() {
        run({"CREATE TABLE t (a INT, b INT, s VARCHAR(10) NOCASE, d DATE)",
             "INSERT INTO t VALUES (1, 1, 'abc', '2005/01/02')",
             "INSERT INTO t VALUES (1, 2, 'ABC', '2004/01/02')", "INSERT INTO t (a, s) VALUES (1, 'b')",
             "INSERT INTO t VALUES (2, 10, 'a', '2006/01/01')", "INSERT INTO t (b) VALUES (5)",
             "INSERT INTO t (b) VALUES (7)"});
    }
};

TEST_F(Grouping, GroupsPerDistinctValueWithNullsAsOneGroup) {
    fillSample();
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "with indexes" : "without indexes");
        EXPECT_EQ(query("SELECT a, COUNT(*) AS c FROM t GROUP BY a"),
                  (Rows{{"1", "3"}, {"2", "1"}, {"NULL", "2"}}));
        EXPECT_EQ(query("SELECT a, COUNT(*) AS c FROM t GROUP BY a ORDER BY a DESC"),
                  (Rows{{"NULL", "2"}, {"2", "1"}, {"1", "3"}}));
        // The comparison is not true for a null b, so group 1 survives only through its row with b
        // = 2.
        EXPECT_EQ(query("SELECT a FROM t WHERE b > 1 GROUP BY a"), (Rows{{"1"}, {"2"}, {"NULL"}}));
        // Null b is a group of its own within a = 1 and comes after the values.
        EXPECT_EQ(query("SELECT a, b FROM t GROUP BY a, b"),
                  (Rows{{"1", "1"}, {"1", "2"}, {"1", "NULL"}, {"2", "10"}, {"NULL", "5"}, {"NULL", "7"}}));
        // Runs once, at the end of the first pass, so the second pass repeats the same queries
        // with the grouping columns indexed.
        if (!pass) run({"CREATE INDEX a ON t (a)", "CREATE INDEX b ON t (b)", "CREATE INDEX ab ON t (a, b)"});
    }
}

TEST_F(Grouping, AggregatesFollowTheirNullRules) {
    fillSample();
    vendrake::ResultSet rs = db().executeQuery(
        "SELECT a, COUNT(*) AS c, AVG(b) AS av, SUM(b) AS su, MAX(b) AS mx, MIN(s) AS mn FROM t GROUP BY a");
    ASSERT_TRUE(rs.next());
    // COUNT(*) counts rows, so the row with a null b is included here, while AVG below divides 3
    // by the two values present.
    EXPECT_EQ(rs.getInt("c"), 3);
    EXPECT_EQ(rs.getDouble("av"), 1.5);  // 1, 2 and a null
    EXPECT_EQ(rs.getDouble("su"), 3.0);
    EXPECT_EQ(rs.getInt("mx"), 2);
    // abc and ABC are equal without case; the sort by a leaves their order open.
    std::string least = rs.getChars("mn").value_or("");
    EXPECT_TRUE(least == "abc" || least == "ABC") << least;
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getInt("a"), 2);
    ASSERT_TRUE(rs.next());  // the group of null a: no s at all
    EXPECT_FALSE(rs.getInt("a").has_value());
    EXPECT_EQ(rs.getInt("c"), 2);
    EXPECT_EQ(rs.getDouble("av"), 6.0);
    EXPECT_FALSE(rs.getChars("mn").has_value());
    EXPECT_FALSE(rs.next());
    // The count is of groups, not of the six rows read.
    EXPECT_EQ(rs.getRowCount(), 3);
    EXPECT_EQ(rs.getMetaData().getColumnCount(), 6);
}

TEST_F(Grouping, AggregatesWithoutGroupBy) {
    fillSample();
    db().executeUpdate("DELETE FROM t WHERE b = 7");  // a deleted row never counts
    // SUM(a) is 1 + 1 + 1 + 2 = 5; the remaining row with a null a adds nothing.
    EXPECT_EQ(query("SELECT MAX(s) AS m, MIN(d) AS n, SUM(a) AS x FROM t"), (Rows{{"b", "2004/01/02", "5"}}));
    EXPECT_EQ(query("SELECT COUNT(*) AS c, MAX(b) AS m FROM t WHERE a = 1"), (Rows{{"3", "2"}}));
    // In row order, the first of two values equal without case is kept.
    EXPECT_EQ(query("SELECT MIN(s) AS m FROM t WHERE a = 1"), (Rows{{"abc"}}));
    EXPECT_EQ(query("SELECT MIN(s) AS m FROM t WHERE b < 3"), (Rows{{"abc"}}));
    // When no row passes the WHERE, the result has no row at all, unlike standard SQL, which gives
    // one row holding a null.
    EXPECT_EQ(query("SELECT MAX(b) AS m FROM t WHERE a = 7"), Rows{});
    // One row passes here and its a is null, so there is a result row, holding a null.
    EXPECT_EQ(query("SELECT MAX(a) AS m FROM t WHERE b = 5"), (Rows{{"NULL"}}));
    run({"CREATE TABLE e (a INT)"});
    EXPECT_EQ(query("SELECT MAX(a) AS m FROM e"), Rows{});
}

TEST_F(Grouping, SumOfDatesFailsWhenTheFirstDateIsMet) {
    fillSample();
    const char* message =
        "SUM and AVG aggregation functions are not used with DATE and DATETIME type fields.";
    expectError([&] { query("SELECT SUM(d) AS x FROM t"); }, "vendrake.SQLParseException", message);
    expectError([&] { query("SELECT a, AVG(d) AS x FROM t GROUP BY a"); }, "vendrake.SQLParseException",
                message);
    // The error depends on the values met, not on the column's type alone: the three rows left
    // have a null d, so the sum is null.
    EXPECT_EQ(query("SELECT SUM(d) AS x FROM t WHERE d IS NULL"), (Rows{{"NULL"}}));
}

TEST_F(Grouping, MinAndMaxFromIndexes) {
    run({"CREATE TABLE t (a INT, b INT, c CHAR(5), d INT NOT NULL)", "CREATE INDEX a ON t (a)",
         "CREATE INDEX b ON t (b)", "CREATE INDEX c ON t (c)", "CREATE INDEX da ON t (d, a)"});
    EXPECT_EQ(query("SELECT MAX(a) AS m, MIN(b) AS n FROM t"), Rows{});
    // No row sets b, so MIN(b) is null although b has an index, and the last row also leaves a
    // null.
    run({"INSERT INTO t (a, c, d) VALUES (4, 'kiwi', 3)", "INSERT INTO t (a, c, d) VALUES (9, 'fig', 1)",
         "INSERT INTO t (c, d) VALUES ('plum', 0)"});
    EXPECT_EQ(query("SELECT MAX(a) AS m, MIN(b) AS n, MIN(c) AS x, MAX(c) AS y FROM t"),
              (Rows{{"9", "NULL", "fig", "plum"}}));
    EXPECT_EQ(query("SELECT MIN(a) AS m FROM t WHERE c > 'g'"), (Rows{{"4"}}));
    // (d, a) holds no row whose a is null: MIN(d) must see the row with d = 0 all the same.
    EXPECT_EQ(query("SELECT MIN(d) AS m, MAX(d) AS n FROM t"), (Rows{{"0", "3"}}));
    // This row holds the greatest a, so MAX must move on to the next value, 4.
    db().executeUpdate("DELETE FROM t WHERE a = 9");
    EXPECT_EQ(query("SELECT MAX(a) AS m FROM t"), (Rows{{"4"}}));
}

TEST_F(Grouping, HavingFiltersGroupsByAlias) {
    fillSample();
    EXPECT_EQ(query("SELECT a, COUNT(*) AS c FROM t GROUP BY a HAVING c > 1"),
              (Rows{{"1", "3"}, {"NULL", "2"}}));
    // The maxima are 2, 10 and 7 for a = 1, 2 and null; only 7 lies between the bounds.
    EXPECT_EQ(query("SELECT a, MAX(b) AS m FROM t GROUP BY a HAVING m > 4 AND m < 9"), (Rows{{"NULL", "7"}}));
    EXPECT_EQ(query("SELECT a, COUNT(*) AS c FROM t GROUP BY a HAVING c > 10"), Rows{});
    vendrake::ResultSet rs = db().executeQuery("SELECT a, COUNT(*) AS c FROM t GROUP BY a HAVING c = 1");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getInt("c"), 1);
    EXPECT_EQ(rs.getInt(1), 2);
}

TEST_F(Grouping, BindingRefusals) {
    fillSample();
    const char* parse = "vendrake.SQLParseException";
    expectError(
        [&] { query("SELECT a, b FROM t GROUP BY a"); }, parse,
        "All non-aggregation function columns in the SELECT clause must also be in the GROUP BY clause.");
    // An ORDER BY column must be one of the grouped ones; its direction is free, as the DESC query
    // in the first test shows.
    expectError([&] { query("SELECT a FROM t GROUP BY a ORDER BY b"); }, parse,
                "ORDER BY and GROUP BY clauses must match.");
}

}  // namespace

namespace {

// Running out of memory anywhere in sorting, grouping, HAVING or a join raises OutOfMemoryError and
// leaves nothing behind (the sanitizer build reports leaks and double frees); the query then succeeds.
class GroupingOutOfMemory : public orderingtest::OrderingFixture {};

// For each kind of allocation and each query, the failure point moves one step later per run until
// the query gets through.
TEST_F(GroupingOutOfMemory, EveryAllocationFailureIsReported) {
    run({"CREATE TABLE t (a INT, b INT, s CHAR(6))", "CREATE TABLE u (a INT, c INT)",
         "CREATE INDEX ua ON u (a)"});
    // With i % 4 over 30 rows, a = 0 and a = 1 get 8 rows and the others 7, so HAVING c > 7 keeps
    // two groups.
    for (int i = 0; i < 30; i++) {
        db().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i % 4) + ", " + std::to_string(i) +
                           ", 'x" + std::to_string(i % 3) + "')");
        db().executeUpdate("INSERT INTO u VALUES (" + std::to_string(i % 5) + ", " + std::to_string(i) + ")");
    }
    const char* queries[] = {
        "SELECT a, COUNT(*) AS c, MAX(s) AS m FROM t GROUP BY a HAVING c > 7",
        "SELECT t.b, u.c FROM t, u WHERE t.a = u.a ORDER BY u.c DESC",
        "SELECT s, b FROM t ORDER BY s, b DESC",
    };
    for (auto fail : {host::failHeapAllocationAfter, host::failPlainAllocationAfter})
        for (const char* sql : queries) {
            SCOPED_TRACE(sql);
            // Taken from a run with no failure armed. The join has many rows with equal u.c, so
            // the later comparisons also rely on ties coming out in the same order every time.
            Rows expected = query(sql);
            int failures = 0;
            for (int n = 1; n < 400; n++) {
                fail(n);
                try {
                    Rows rows = query(sql);
                    // Disarmed before the check, as in the handler below, so that allocations made
                    // by the test itself cannot fail.
                    fail(0);
                    EXPECT_EQ(rows, expected) << "allocation " << n;
                    break;
                } catch (const vendrake::Exception& error) {
                    fail(0);
                    EXPECT_EQ(error.className(), "java.lang.OutOfMemoryError") << "allocation " << n;
                    failures++;
                }
            }
            // Without this, a query that never met an armed failure would pass on its first run.
            EXPECT_GT(failures, 0);
            // Runs once more with nothing armed, to show that the failed runs left the connection
            // usable and the data unchanged.
            EXPECT_EQ(query(sql), expected);
        }
}

}  // namespace
