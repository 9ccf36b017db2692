// Data definition through the API: every refusal with its class and text, the files each statement leaves
// in the folder, drops of open and unopened tables, primary keys added and refused, renames.
#include <fstream>

#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

// Classes that the refusals are checked against. The same text can come with different classes: a
// table name of 24 characters is refused as PARSE by CREATE TABLE but as DRIVER by DROP TABLE and
// by RENAME TO. That is why each case states both.
const char* const PARSE = "vendrake.SQLParseException";
const char* const DRIVER = "vendrake.DriverException";
const char* const CREATED = "vendrake.AlreadyCreatedException";

using Files = std::vector<std::string>;

// Adds nothing to StatementsFixture; it gives the tests below a suite name of their own.
class DataDefinitionTest : public StatementsFixture {};

// One statement that must be refused, with the class and the exact text of its exception. The
// statements in `setup` run first and have to succeed; an empty list means that the folder starts
// without tables.
struct RefusalCase {
    const char* name;
    std::vector<std::string> setup;
    const char* sql;
    const char* className;
    const char* text;
};

// gtest shows a case by its name (not its bytes) in its messages.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string NAME_24 = "abcdefghijklmnopqrstuvwx";
const std::string DIGITS_39 = "123456789012345678901234567890123456789";

// Several cases sit right at a limit. The long table names have 24 characters where 23 are
// allowed. A number default of 40 digits is refused for its length, while one of 39 digits passes
// that check and then fails to convert. 40000 lies above the largest SHORT, 32767. Where a message
// gives a column by number, the hidden rowid is column 0, so "column 2" is b in a table (a, b).
const RefusalCase REFUSALS[] = {
    {"CreateNameTooBig",
     {},
     "CREATE TABLE abcdefghijklmnopqrstuvwx (a INT)",
     PARSE,
     "Table name too big: must be <= 23."},
    {"DropNameTooBig",
     {},
     "DROP TABLE abcdefghijklmnopqrstuvwx",
     DRIVER,
     "Table name too big: must be <= 23."},
    {"NumberDefaultOf40",
     {},
     "CREATE TABLE t (n INT DEFAULT 1234567890123456789012345678901234567890)",
     PARSE,
     "Length of default value is bigger than column size."},
    {"NumberDefaultOf39DoesNotConvert",
     {},
     "CREATE TABLE t (n INT DEFAULT 123456789012345678901234567890123456789)",
     PARSE,
     "Value 123456789012345678901234567890123456789 is not a valid number for the desired type: number."},
    {"CharDefaultTooLong",
     {},
     "CREATE TABLE t (c CHAR(3) DEFAULT 'abcd')",
     PARSE,
     "Length of default value is bigger than column size."},
    {"IntDefaultNotANumber",
     {},
     "CREATE TABLE t (n INT DEFAULT 'x')",
     PARSE,
     "Value x is not a valid number for the desired type: number."},
    // U+0431 must not be read as its low byte, the digit '1'.
    {"IntDefaultWideCharacterIsNotADigit",
     {},
     "CREATE TABLE t (n INT DEFAULT '\xD0\xB1')",
     PARSE,
     "Value ? is not a valid number for the desired type: number."},
    {"ShortDefaultOutOfRange",
     {},
     "CREATE TABLE t (n SHORT DEFAULT 40000)",
     PARSE,
     "Value 40000 is not a valid number for the desired type: number."},
    {"BlobInPrimaryKey",
     {},
     "CREATE TABLE t (a INT, b BLOB(10), PRIMARY KEY (a, b))",
     PARSE,
     "A blob type can't be part of a primary key."},
    {"RepeatedKeyColumn",
     {},
     "CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, a))",
     PARSE,
     "Duplicated column name: a."},
    {"UnknownKeyColumn", {}, "CREATE TABLE t (a INT, PRIMARY KEY (z))", PARSE, "Unknown column z."},
    {"DuplicatedColumn", {}, "CREATE TABLE t (a INT, a CHAR(2))", PARSE, "Duplicated column name: a."},
    {"TableExists",
     {"CREATE TABLE t (a INT)"},
     "CREATE TABLE t (b INT)",
     CREATED,
     "Table already created: t."},
    {"IndexRepeatedColumn",
     {"CREATE TABLE t (a INT)"},
     "CREATE INDEX i ON t (a, a)",
     PARSE,
     "Duplicated column name: a."},
    {"IndexUnknownTable", {}, "CREATE INDEX i ON u (a)", DRIVER, "Table name not found: u."},
    {"IndexUnknownColumn",
     {"CREATE TABLE t (a INT)"},
     "CREATE INDEX i ON t (z)",
     DRIVER,
     "Column not found z."},
    {"IndexTwice",
     {"CREATE TABLE t (a INT)", "CREATE INDEX i ON t (a)"},
     "CREATE INDEX j ON t (a)",
     CREATED,
     "Index already created for column a."},
    {"IndexOnBlob",
     {"CREATE TABLE t (a INT, b BLOB(10))"},
     "CREATE INDEX i ON t (b)",
     PARSE,
     "A BLOB column can't be indexed."},
    {"DropAbsentTable", {}, "DROP TABLE t", DRIVER, "Table name not found: t."},
    {"DropKeyIndex",
     {"CREATE TABLE t (a INT PRIMARY KEY)"},
     "DROP INDEX a ON t",
     DRIVER,
     "Can't drop a primary key index withdrop index."},
    {"DropComposedKeyIndex",
     {"CREATE TABLE t (a INT, b INT, c INT, PRIMARY KEY (a, b))"},
     "DROP INDEX a, b, c ON t",
     DRIVER,
     "Can't drop a primary key index withdrop index."},
    {"DropIndexUnknownColumn",
     {"CREATE TABLE t (a INT)"},
     "DROP INDEX z ON t",
     DRIVER,
     "Invalid column name: z."},
    {"DropMissingIndex",
     {"CREATE TABLE t (a INT)"},
     "DROP INDEX a ON t",
     DRIVER,
     "The following column(s) does (do) not have an associated index a."},
    {"DropIndexUnknownTable", {}, "DROP INDEX a ON u", DRIVER, "Table name not found: u."},
    {"DropAbsentPrimaryKey",
     {"CREATE TABLE t (a INT)"},
     "ALTER TABLE t DROP PRIMARY KEY",
     DRIVER,
     "Table does not have a primary key."},
    {"AddSecondPrimaryKey",
     {"CREATE TABLE t (a INT PRIMARY KEY, b INT)"},
     "ALTER TABLE t ADD PRIMARY KEY (b)",
     CREATED,
     "A primary key was already defined for this table."},
    {"AddKeyUnknownColumn",
     {"CREATE TABLE t (a INT)"},
     "ALTER TABLE t ADD PRIMARY KEY (z)",
     DRIVER,
     "Invalid column name: z."},
    {"AddKeyRepeatedColumn",
     {"CREATE TABLE t (a INT)"},
     "ALTER TABLE t ADD PRIMARY KEY (a, a)",
     PARSE,
     "Duplicated column name: a."},
    {"AddKeyOnBlob",
     {"CREATE TABLE t (a INT, b BLOB(4))"},
     "ALTER TABLE t ADD PRIMARY KEY (b)",
     PARSE,
     "A BLOB column can't be indexed."},
    {"AddKeyOnIndexedColumn",
     {"CREATE TABLE t (a INT, b INT)", "CREATE INDEX i ON t (b)"},
     "ALTER TABLE t ADD PRIMARY KEY (b)",
     CREATED,
     "Index already created for column 2."},
    {"AddComposedKeyOverIndex",
     {"CREATE TABLE t (a INT, b INT)", "CREATE INDEX i ON t (a, b)"},
     "ALTER TABLE t ADD PRIMARY KEY (a, b)",
     CREATED,
     "Index already created for column a, b."},
    {"RenameOntoExisting",
     {"CREATE TABLE t (a INT)", "CREATE TABLE u (a INT)"},
     "ALTER TABLE t RENAME TO u",
     CREATED,
     "Table already created: u."},
    {"RenameToNameTooBig",
     {"CREATE TABLE t (a INT)"},
     "ALTER TABLE t RENAME TO abcdefghijklmnopqrstuvwx",
     DRIVER,
     "Table name too big: must be <= 23."},
    {"RenameUnknownColumn",
     {"CREATE TABLE t (a INT)"},
     "ALTER TABLE t RENAME z TO y",
     DRIVER,
     "Column not found z."},
    {"RenameOntoColumn",
     {"CREATE TABLE t (a INT, b INT)"},
     "ALTER TABLE t RENAME a TO b",
     DRIVER,
     "Column already exists: b."},
};

// Value-parameterized tests need WithParamInterface beside the fixture, so they can't share
// DataDefinitionTest.
class DataDefinitionRefusalTest : public StatementsFixture,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DataDefinitionRefusalTest, RaisesItsMessageAndChangesNoFile) {
    const RefusalCase& c = GetParam();
    run(c.setup);
    // Taken after the setup, so that the files the setup makes are not counted as a change. The
    // comparison covers the names in the folder, not the contents of the files.
    Files before = files();
    std::string sql = c.sql;
    // True when the statement starts with CREATE in capitals; the cases have to be written that
    // way. Those statements go through execute(), the others through executeUpdate().
    bool create = sql.rfind("CREATE", 0) == 0;
    // The cast gives both arms of the conditional the type void, without which it would not
    // compile.
    expectError([&] { create ? conn().execute(sql) : (void)conn().executeUpdate(sql); }, c.className, c.text);
    EXPECT_EQ(files(), before);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Refusals, DataDefinitionRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows how index files are named. A one-column index carries '$' and its column number, where
// rowid is 0, so a has $1 and b has $2. A composed index carries '&' and a number counted from 1.
// The primary key has an index file like any other index. The expected names are listed in
// character order, with '$' before '&' before '.'.
TEST_F(DataDefinitionTest, FilesOfCreateIndexAndDrop) {
    conn().execute("CREATE TABLE t (a INT PRIMARY KEY, b CHAR(10), c INT)");
    EXPECT_EQ(files(), (Files{"TEST-t$1.idk", "TEST-t.db", "TEST-t.dbo"}));
    conn().execute("CREATE INDEX i ON t (b)");
    conn().execute("CREATE INDEX j ON t (b, c)");
    EXPECT_EQ(files(), (Files{"TEST-t$1.idk", "TEST-t$2.idk", "TEST-t&1.idk", "TEST-t.db", "TEST-t.dbo"}));
    conn().executeUpdate("INSERT INTO t VALUES (1, 'x', 2)");
    // DROP INDEX returns the number of indexes dropped, whereas DROP TABLE returns 0.
    EXPECT_EQ(conn().executeUpdate("DROP INDEX b ON t"), 1);
    EXPECT_EQ(files(), (Files{"TEST-t$1.idk", "TEST-t&1.idk", "TEST-t.db", "TEST-t.dbo"}));
    EXPECT_EQ(conn().executeUpdate("DROP TABLE t"), 0);
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(conn().isOpen("t"));
}

// The slot of a composed key counts from 0 while its file counts from 1, so slot 0 belongs to
// TEST-t&1.idk. A key over two columns creates no '$' file for either of them.
TEST_F(DataDefinitionTest, ComposedPrimaryKeyOfANewTable) {
    conn().execute("CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b))");
    EXPECT_EQ(files(), (Files{"TEST-t&1.idk", "TEST-t.db", "TEST-t.dbo"}));
    Table* t = table("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pkComposedSlot, 0);
    EXPECT_EQ(t->pkColsCount, 2);
    // The hidden rowid can be named as the key although the statement does not declare it; as
    // column 0 it gives a `pkColumn` of 0, which is therefore a real key and not "none".
    conn().execute("CREATE TABLE r (a INT, PRIMARY KEY (rowid))");
    EXPECT_EQ(table("r")->pkColumn, 0);
}

// Every index of an open table is deleted once and the table then freed without closing them again
// (the sanitizer sees a second close as a use after free).
TEST_F(DataDefinitionTest, DropOpenTableWithManyIndexes) {
    // Gives the table two one-column indexes (a and b) and two composed ones. Both rows agree in
    // b, c and d, so every index except that of the key holds a repeated value.
    run({"CREATE TABLE t (a INT PRIMARY KEY, b CHAR(4), c INT, d INT)", "CREATE INDEX i ON t (b)",
         "CREATE INDEX j ON t (c, d)", "CREATE INDEX k ON t (d, b)", "INSERT INTO t VALUES (1, 'a', 2, 3)",
         "INSERT INTO t VALUES (2, 'a', 2, 3)"});
    std::ofstream(folder.file("TEST-tx.db")) << "x";  // another table's name that starts the same
    std::ofstream(folder.file("OTHR-t.db")) << "x";   // another application's table
    EXPECT_EQ(conn().executeUpdate("DROP TABLE t"), 0);
    // Both foreign files must remain. Matching by the prefix "TEST-t" alone would have removed
    // TEST-tx.db too.
    EXPECT_EQ(files(), (Files{"OTHR-t.db", "TEST-tx.db"}));
    conn().execute("CREATE TABLE t (a INT)");  // the name is free again
}

TEST_F(DataDefinitionTest, DropTableNeverOpenedDeletesItsFilesByName) {
    run({"CREATE TABLE t (a INT PRIMARY KEY, b INT)", "CREATE INDEX i ON t (a, b)",
         "INSERT INTO t VALUES (1, 2)"});
    // The new connection has not opened t yet, so the drop can't rely on a table in memory and has
    // to find the files by name.
    reopen();
    // This file belongs to none of the indexes of t, which has just two columns, yet it carries
    // the name of the table and has to go as well.
    std::ofstream(folder.file("TEST-t$9.idr")) << "x";
    std::ofstream(folder.file("TEST-tx.db")) << "x";
    EXPECT_EQ(conn().executeUpdate("DROP TABLE t"), 0);
    EXPECT_EQ(files(), (Files{"TEST-tx.db"}));
    // With its files gone the table no longer exists for the connection, so a second drop is
    // refused.
    expectError([&] { conn().executeUpdate("DROP TABLE t"); }, DRIVER, "Table name not found: t.");
}

TEST_F(DataDefinitionTest, DropAllIndexesKeepsThePrimaryKey) {
    run({"CREATE TABLE t (a INT PRIMARY KEY, b INT, c INT)", "CREATE INDEX i ON t (b)",
         "CREATE INDEX j ON t (c)", "CREATE INDEX k ON t (b, c)"});
    // Counts the indexes on b, on c and on (b, c). The index of the key is neither dropped nor
    // counted.
    EXPECT_EQ(conn().executeUpdate("DROP INDEX * ON t"), 3);
    EXPECT_EQ(files(), (Files{"TEST-t$1.idk", "TEST-t.db", "TEST-t.dbo"}));
    // With '*' it is no error to find nothing to drop, unlike naming a column that has no index.
    EXPECT_EQ(conn().executeUpdate("DROP INDEX * ON t"), 0);
    EXPECT_EQ(table("t")->pkColumn, 1);
}

TEST_F(DataDefinitionTest, DropComposedIndexThatIsNotTheKey) {
    // The key and the index i are both composed and share column b, so the drop has to match the
    // whole column list to pick the right one.
    run({"CREATE TABLE t (a INT, b INT, c INT, PRIMARY KEY (a, b))", "CREATE INDEX i ON t (b, c)"});
    EXPECT_EQ(conn().executeUpdate("DROP INDEX b, c ON t"), 1);
    expectError([&] { conn().executeUpdate("DROP INDEX b, c ON t"); }, DRIVER,
                "The following column(s) does (do) not have an associated index b, c.");
    // The composed index that is left is the one of the primary key.
    EXPECT_EQ(table("t")->composedCount, 1);
}

TEST_F(DataDefinitionTest, PrimaryKeyDroppedAndAddedAgain) {
    run({"CREATE TABLE t (a INT PRIMARY KEY, b INT)", "INSERT INTO t VALUES (1, 10)"});
    // Dropping the key also deletes its index file, and the rows stay.
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t DROP PRIMARY KEY"), 0);
    EXPECT_EQ(files(), (Files{"TEST-t.db", "TEST-t.dbo"}));
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t VALUES (1, 11)"), 1);  // no key: duplicates are fine
    expectError([&] { conn().executeUpdate("ALTER TABLE t ADD PRIMARY KEY (a)"); },
                "vendrake.PrimaryKeyViolationException",
                "Statement creates a duplicated primary key in TEST-t.");
    // Both rows have 1 in a, so building the key fails halfway. The table must then be as before,
    // with -1 for "no key column" and no index file left behind.
    EXPECT_EQ(table("t")->pkColumn, -1);
    EXPECT_EQ(files(), (Files{"TEST-t.db", "TEST-t.dbo"}));
    // The pair of columns works as a key because (1, 10) and (1, 11) differ.
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t ADD PRIMARY KEY (a, b)"), 0);
    EXPECT_EQ(files(), (Files{"TEST-t&1.idk", "TEST-t.db", "TEST-t.dbo"}));
    reopen();
    // Fetched after the reopen, since a Table obtained earlier belongs to the closed connection.
    // What it shows was read from the files, so the key was really saved.
    Table* t = table("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pkComposedSlot, 0);
    EXPECT_EQ(t->pkColsCount, 2);
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t DROP PRIMARY KEY"), 0);
    // The same pointer is still used here: dropping the key changes the open table in place.
    EXPECT_EQ(t->pkColsCount, 0);
    EXPECT_EQ(t->composedCount, 0);
}

// A composed key refused (an index on its columns exists) leaves no trace, in memory or on disk.
TEST_F(DataDefinitionTest, RefusedComposedKeyLeavesNoTrace) {
    run({"CREATE TABLE t (a INT, b INT, c INT)", "CREATE INDEX i ON t (a, b)"});
    expectError([&] { conn().executeUpdate("ALTER TABLE t ADD PRIMARY KEY (a, b)"); }, CREATED,
                "Index already created for column a, b.");
    // Run twice, on the table in memory and on the one loaded again. A slot of -1 means no
    // composed key, and the one composed index counted is i. A failed ASSERT leaves just this
    // lambda, not the test.
    auto expectNoKey = [&] {
        Table* t = table("t");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pkColumn, -1);
        EXPECT_EQ(t->pkComposedSlot, -1);
        EXPECT_EQ(t->pkColsCount, 0);
        EXPECT_EQ(t->composedCount, 1);
    };
    expectNoKey();
    reopen();
    expectNoKey();
    // If a trace of the refused key had been saved, this statement would find something to drop.
    expectError([&] { conn().executeUpdate("ALTER TABLE t DROP PRIMARY KEY"); }, DRIVER,
                "Table does not have a primary key.");
    // Other columns than those of i are accepted, so the earlier refusal does not block a later
    // key.
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t ADD PRIMARY KEY (b, c)"), 0);
    EXPECT_EQ(table("t")->pkColsCount, 2);
}

// Renaming a table has to move the data files and each index file together. The new column names
// have to reach the files too, which the reopen checks; "longername" takes more room than the "b"
// it replaces, and the row stored before must still read back.
TEST_F(DataDefinitionTest, RenameTableAndColumnPersist) {
    run({"CREATE TABLE t (a INT PRIMARY KEY, b CHAR(5))", "CREATE INDEX i ON t (a, b)",
         "INSERT INTO t VALUES (1, 'one')"});
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t RENAME TO u"), 0);
    EXPECT_EQ(files(), (Files{"TEST-u$1.idk", "TEST-u&1.idk", "TEST-u.db", "TEST-u.dbo"}));
    EXPECT_FALSE(conn().isOpen("t"));
    EXPECT_TRUE(conn().isOpen("u"));
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE u RENAME b TO longername"), 0);
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE u RENAME a TO z"), 0);
    // Lists the columns in another order than the table has them, so the values have to be placed
    // by the new names.
    EXPECT_EQ(conn().executeUpdate("INSERT INTO u (longername, z) VALUES ('two', 2)"), 1);
    reopen();
    Table* u = table("u");
    ASSERT_NE(u, nullptr);
    // Column 0 is rowid, so the declared columns start at 1.
    EXPECT_STREQ(u->colNames[1], "z");
    EXPECT_STREQ(u->colNames[2], "longername");
    EXPECT_EQ(rows("u"), (std::vector<Row>{row({"1", "one"}), row({"2", "two"})}));
    expectError([&] { conn().executeUpdate("INSERT INTO t VALUES (3, 'x')"); }, DRIVER,
                "Table name not found: t.");
}

TEST_F(DataDefinitionTest, DefaultsOfEveryTypeReadBack) {
    conn().execute(
        "CREATE TABLE t (s SHORT DEFAULT -7, i INT DEFAULT 42, l LONG DEFAULT 9000000000, f FLOAT DEFAULT "
        "1.5, "
        "d DOUBLE DEFAULT 2.25, c CHAR(5) DEFAULT 'abc', n VARCHAR(4) NOCASE DEFAULT 'Ab', "
        "dt DATE DEFAULT '2024/02/29', x INT)");
    // Makes the insert use defaults loaded from the files instead of those left in memory by
    // CREATE TABLE.
    reopen();
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t (x) VALUES (1)"), 1);
    // to_string writes six decimals, so the expected texts are "1.500000" and "2.250000". The LONG
    // default does not fit in 32 bits, and the date, a leap day, reads back as the digits of year,
    // month and day.
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"-7", "42", "9000000000", std::to_string(1.5f),
                                                std::to_string(2.25), "abc", "Ab", "20240229", "1"})}));
}

}  // namespace
}  // namespace statements
