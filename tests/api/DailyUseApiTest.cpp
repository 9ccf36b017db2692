// The API's guards for everyday mistakes: exec by first word, executeUpdate refusing what it cannot run,
// handles used after a move, unknown column names; and its conveniences (getColumnSqlType, getStringView by
// name, range-for over the rows).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;
using vendrake::ResultSet;

// Each test starts with a new folder and its own table p of two rows. Row 2 has NULL in name and
// born, so tests can rely on a missing value there and on a row count of 2.
class DailyUseApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connection_ = Connection::open("Dail", "path=" + folder_.path());
        connection_->exec("CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR(10), born DATE)");
        connection_->exec("INSERT INTO p VALUES (1, 'ann', '2001/02/03')");
        connection_->exec("INSERT INTO p VALUES (2, NULL, NULL)");
    }
    void TearDown() override { connection_->closeAll(); }

    // Members are destroyed in reverse order of declaration, so folder_ must stay above
    // connection_: the connection then goes first, while its folder object still exists.
    testsupport::TempFolder folder_;
    std::optional<Connection> connection_;
};

TEST_F(DailyUseApiTest, ExecRoutesByTheFirstWord) {
    // -1 marks a statement that has no row count, as opposed to 0 for one that changed no row. The
    // lower-case keyword shows that the first word is matched whatever its case.
    EXPECT_EQ(connection_->exec("create index i ON p(name)"), -1);
    // Leading blanks must be skipped before the first word is read.
    EXPECT_EQ(connection_->exec("  update p SET name = 'bob' WHERE id = 2"), 1);
    EXPECT_EQ(connection_->exec("DELETE FROM p WHERE id = 5"), 0);
    apitest::expectError([&] { connection_->exec("select id FROM p"); }, "vendrake.DriverException",
                         "exec does not run a SELECT: use executeQuery.");
    // Both fixture rows remain: the UPDATE changed one in place and the DELETE matched none.
    EXPECT_EQ(connection_->getRowCount("p"), 2);
}

TEST_F(DailyUseApiTest, ExecuteUpdateRefusesCreateAndSelectAndChangesNothing) {
    apitest::expectError([&] { connection_->executeUpdate("CREATE TABLE q (a INT)"); },
                         "vendrake.DriverException", "executeUpdate does not run a CREATE: use execute.");
    // The error alone would not show whether the CREATE had already run, so the table is looked
    // for as well.
    EXPECT_FALSE(connection_->exists("q"));
    apitest::expectError([&] { connection_->executeUpdate("SELECT id FROM p"); }, "vendrake.DriverException",
                         "executeUpdate does not run a SELECT: use executeQuery.");
    // The connection stays usable after the two refusals, and an UPDATE matching no row reports 0.
    EXPECT_EQ(connection_->executeUpdate("UPDATE p SET name = 'x' WHERE id = 9"), 0);
    EXPECT_FALSE(connection_->exists("q"));
}

TEST_F(DailyUseApiTest, MovedFromHandlesThrowLogicError) {
    ResultSet result = connection_->executeQuery("SELECT id FROM p");
    ResultSet taken = std::move(result);
    // The calls on the emptied handle must fail without touching the cursor that moved to taken,
    // which still stands before the first row and reaches id 1 below.
    EXPECT_THROW(result.next(), std::logic_error);
    EXPECT_THROW(result.getInt(1), std::logic_error);
    EXPECT_THROW(result.getInt("id"), std::logic_error);
    // Even the question whether it is closed throws, so a moved-from result is not mistaken for a
    // closed one.
    EXPECT_THROW(result.isClosed(), std::logic_error);
    EXPECT_THROW(result.getMetaData(), std::logic_error);
    EXPECT_TRUE(taken.next());
    EXPECT_EQ(taken.getInt(1), 1);

    vendrake::RowIterator rows = connection_->getRowIterator("p");
    vendrake::RowIterator kept = std::move(rows);
    EXPECT_THROW(rows.next(), std::logic_error);
    EXPECT_THROW(rows.getInt(1), std::logic_error);
    EXPECT_TRUE(kept.next());
    kept.close();

    Connection other = Connection::open("Dai2", "path=" + folder_.path());
    Connection moved = std::move(other);
    // This connection never created a table p, so a std::logic_error here has to come from the
    // handle's own check and not from running the statement.
    EXPECT_THROW(other.exec("DELETE FROM p"), std::logic_error);
    EXPECT_THROW(other.executeQuery("SELECT id FROM p"), std::logic_error);
    EXPECT_THROW(other.getRowCount("p"), std::logic_error);
    EXPECT_THROW(other.closeAll(), std::logic_error);
    other.interrupt();  // noexcept: does nothing
    // The open connection now belongs to moved, and TearDown closes connection_ alone, so it is
    // closed here.
    moved.closeAll();
}

TEST_F(DailyUseApiTest, GettersByNameResolveInTheApi) {
    // One column is plain, one is renamed and the table has an alias, yet the lookups below still
    // accept the table's real name, as in p.id, and ignore case, as in ID and Who.
    ResultSet result = connection_->executeQuery("SELECT id, name AS who, born FROM p x WHERE id = 1");
    ASSERT_TRUE(result.next());
    EXPECT_EQ(result.getInt("ID"), 1);
    EXPECT_EQ(result.getInt("p.id"), 1);
    EXPECT_EQ(result.getString("who"), "ann");
    EXPECT_EQ(result.getStringView("Who"), std::optional<std::string_view>("ann"));
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(result.getDate("born"), (vendrake::Date{2001, 2, 3}));
    EXPECT_FALSE(result.isNull("who"));
    // The names are an unknown one, an empty one and one that is a single letter longer than the
    // alias who, which a lookup comparing just the beginning would wrongly accept.
    for (const char* name : {"nobody", "", "whoo"}) {
        apitest::expectError([&] { result.getInt(name); }, "java.lang.IllegalArgumentException",
                             std::string("Invalid column name: ") + name + ".");
        apitest::expectError([&] { result.getStringView(name); }, "java.lang.IllegalArgumentException",
                             std::string("Invalid column name: ") + name + ".");
        apitest::expectError([&] { result.isNull(name); }, "java.lang.IllegalArgumentException",
                             std::string("Invalid column name: ") + name + ".");
    }
    result.close();
    // The column id exists, so the closed state is the one reason left for an error, and it has
    // its own exception class.
    apitest::expectError([&] { result.getInt("id"); }, "java.lang.IllegalStateException",
                         "ResultSet already closed!");
}

// The position is where the parser stopped (as " Near position N." counts), the text's length at its end,
// and -1 for an error the parser did not find.
TEST_F(DailyUseApiTest, ParseErrorsCarryThePosition) {
    struct Case {
        const char* sql;
        int position;
    };
    // The text ending in WHERE is 22 characters long and the parser stops at its end. With SELEC
    // it stops at 6, after the five letters and the blank. The last case parses, but names a
    // column that p lacks, hence -1.
    const Case cases[] = {
        {"SELEC id FROM p", 6},           {"SELECT id FROM p WHERE", 22}, {"CREATE TABLE u (a CHAR(0))", 26},
        {"INSERT INTO p VALUES (1,", 24}, {"SELECT nothing FROM p", -1},
    };
    for (const Case& c : cases) {
        try {  // a syntax error first, whose position must not stay behind for the next error
            // The added letter spoils the first word, so SELEC becomes xSELEC. An exception of
            // another type is not caught here and fails the test.
            connection_->exec(std::string("x") + c.sql);
        } catch (const vendrake::SQLParseException&) {
        }
        try {
            // exec refuses a SELECT with a different exception, so the statements starting with S,
            // the misspelled one included, go through executeQuery.
            if (c.sql[0] == 'S')
                connection_->executeQuery(c.sql);
            else
                connection_->exec(c.sql);
            ADD_FAILURE() << "no exception: " << c.sql;
        } catch (const vendrake::SQLParseException& e) {
            EXPECT_EQ(e.position(), c.position) << c.sql << ": " << e.what();
        }
    }
}

TEST_F(DailyUseApiTest, TableSchemaRecreatesTheTable) {
    // The C++ literal's doubled backslash leaves one in the SQL text, where it escapes the quote:
    // the default value is it's.
    connection_->exec(
        "CREATE TABLE k (a SHORT DEFAULT 7, b VARCHAR(8) NOCASE DEFAULT 'it\\'s', c DATETIME, "
        "PRIMARY KEY (a, b))");
    connection_->exec("CREATE INDEX x ON k(c, a)");
    // The index was created as x but is listed as k_c_a, the table's name joined with the indexed
    // columns in their order.
    const std::vector<std::string> expected = {
        "CREATE TABLE k (a SHORT DEFAULT 7, b VARCHAR(8) NOCASE DEFAULT 'it\\'s', c DATETIME, PRIMARY KEY "
        "(a, b))",
        "CREATE INDEX k_c_a ON k(c, a)"};
    EXPECT_EQ(connection_->getTableSchema("K"), expected);
    EXPECT_EQ(connection_->getTableSchema("p"),
              (std::vector<std::string>{"CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR(10), born DATE)"}));
    apitest::expectError([&] { connection_->getTableSchema("none"); }, "vendrake.DriverException",
                         "Table name not found: none.");
    // The statements make the same table again, elsewhere.
    testsupport::TempFolder other;
    // The database name is the same as the fixture's, but the folder differs, so the copy starts
    // without a table k.
    Connection copy = Connection::open("Dail", "path=" + other.path());
    // The order of the list matters: the table's statement comes first because the index needs the
    // table.
    for (const std::string& statement : expected) copy.exec(statement);
    // The index was made under the name k_c_a this time, and the listing has to come out the same.
    EXPECT_EQ(copy.getTableSchema("k"), expected);
    copy.closeAll();
}

TEST_F(DailyUseApiTest, ColumnSqlTypeIsTheEnum) {
    ResultSet result = connection_->executeQuery("SELECT id, name, born FROM p");
    vendrake::ResultSetMetaData meta = result.getMetaData();
    EXPECT_EQ(meta.getColumnSqlType(1), vendrake::SqlType::Int);
    // A VARCHAR column is reported as Chars; there is no separate value for it in this check.
    EXPECT_EQ(meta.getColumnSqlType(2), vendrake::SqlType::Chars);
    EXPECT_EQ(meta.getColumnSqlType(3), vendrake::SqlType::Date);
    EXPECT_EQ(meta.getColumnType(3), static_cast<int>(vendrake::SqlType::Date));
}

TEST_F(DailyUseApiTest, RangeForWalksTheRowsFromTheCurrentOne) {
    ResultSet result = connection_->executeQuery("SELECT id, name FROM p");
    std::vector<std::string> seen;
    for (ResultSet& row : result)
        seen.push_back(std::to_string(*row.getInt(1)) + row.getString(2).value_or("-"));
    // The first entry is id 1 followed by ann; the second is id 2 followed by the dash that stands
    // in for the NULL name.
    EXPECT_EQ(seen, (std::vector<std::string>{"1ann", "2-"}));
    int again = 0;
    for (ResultSet& row : result) again += *row.getInt(1);  // after the last row: nothing left
    EXPECT_EQ(again, 0);
    // The loop goes on from the cursor and does not rewind it, so a second pass needs this call.
    // The sum is still 0 here and becomes 1 + 2 = 3.
    result.beforeFirst();
    for (ResultSet& row : result) again += *row.getInt(1);
    EXPECT_EQ(again, 3);
    ResultSet empty = connection_->executeQuery("SELECT id FROM p WHERE id > 5");
    for (ResultSet& row : empty) ADD_FAILURE() << *row.getInt(1);
}

}  // namespace
