// SELECT binding at its limits: the star list without the row id, the cap on the number of items over
// several tables, qualified names over tables that share a column, and HAVING refusals in either order.
#include <gtest/gtest.h>

#include <string>

#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

class SelectBindingLimits : public StatementsFixture {
  protected:
    // For two columns this builds (c0 INT, c1 INT); the comma is left out before the first one.
    // Wide tables made here share their column names.
    void createWide(const std::string& name, int columns) {
        std::string sql = "CREATE TABLE " + name + " (";
        for (int c = 0; c < columns; c++) sql += (c ? ", c" : "c") + std::to_string(c) + " INT";
        conn().execute(sql + ")");
    }
};

TEST_F(SelectBindingLimits, StarListsEveryColumnButTheRowId) {
    run({"CREATE TABLE t (a INT, b CHAR(4))", "INSERT INTO t VALUES (1, 'x')"});
    vendrake::ResultSet rs = conn().executeQuery("SELECT * FROM t");
    vendrake::ResultSetMetaData meta = rs.getMetaData();
    ASSERT_EQ(meta.getColumnCount(), 2);
    EXPECT_EQ(meta.getColumnLabel(1), "a");
    EXPECT_EQ(meta.getColumnLabel(2), "b");
    ASSERT_TRUE(rs.next());
    // Columns brought in by the star answer to their qualified name as well as to the bare one.
    EXPECT_EQ(rs.getInt("t.a"), 1);
    EXPECT_EQ(rs.getString("b"), "x");
}

TEST_F(SelectBindingLimits, StarOverTablesOfMoreThan254ColumnsIsRefused) {
    createWide("w1", 200);
    createWide("w2", 200);
    // 200 columns from one table stay under the limit, which shows that the refusal below comes
    // from the sum of 400 over both tables and not from either table alone.
    EXPECT_EQ(conn().executeQuery("SELECT * FROM w1").getMetaData().getColumnCount(), 200);
    expectError([&] { conn().executeQuery("SELECT * FROM w1, w2"); }, "vendrake.SQLParseException",
                "The maximum number of fields in a SELECT clause was exceeded.");
}

TEST_F(SelectBindingLimits, QualifiedNamesBindOverTablesSharingAColumn) {
    run({"CREATE TABLE t1 (a INT)", "CREATE TABLE t2 (a INT, b INT)", "INSERT INTO t1 VALUES (1)",
         "INSERT INTO t2 VALUES (2, 3)"});
    expectError([&] { conn().executeQuery("SELECT a FROM t1, t2"); }, "vendrake.SQLParseException",
                "Column name in field list is ambiguous: a.");
    // Each table has one row, so the cross product has one row too. The first item is read by
    // position and the second by its alias, which tells the two columns named a apart.
    vendrake::ResultSet rs = conn().executeQuery("SELECT t1.a, t2.a AS other FROM t1, t2");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getInt(1), 1);
    EXPECT_EQ(rs.getInt("other"), 2);
}

TEST_F(SelectBindingLimits, HavingNamesTheUnlistedFieldWhateverTheOrder) {
    run({"CREATE TABLE t (a INT, b INT)"});
    const std::string unlisted =
        "z was not listed in the SELECT clause. All fields present in a HAVING clause must be listed in the "
        "SELECT clause as aliased aggregation funtions.";
    // Here m is a listed alias and z is not. The message must name z whether it comes first or
    // last and whether AND or OR joins the conditions, so the check cannot stop at the first valid
    // field. The table stays empty, because the refusal does not depend on rows.
    for (const char* having : {"m > 1 AND z > 2", "z > 2 AND m > 1", "z > 2 OR m > 1"})
        expectError(
            [&] {
                conn().executeQuery(std::string("SELECT a, MAX(b) AS m FROM t GROUP BY a HAVING ") + having);
            },
            "vendrake.SQLParseException", unlisted);
}

}  // namespace
}  // namespace statements
