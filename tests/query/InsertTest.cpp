// INSERT through the API: every refusal with its class and text (and nothing written), column lists,
// defaults and NULLs, parameters written as text, cut strings, persistence across connections, and
// out-of-memory at each allocation of an INSERT.
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

// Class names are compared as text with the class of the raised exception. In the cases below,
// malformed values and bad column lists use this one, while nulls, missing keys and unknown tables
// use DRIVER.
const char* const PARSE = "vendrake.SQLParseException";
const char* const DRIVER = "vendrake.DriverException";

// Each kind of column the cases need is here: a key, a NOT NULL column without a default (name), a
// NOT NULL column with one (d), and two nullable columns (n and b). An INSERT that lists only k
// and name is therefore the shortest valid one. The refusal texts and row counts below depend on
// there being five columns in this order.
const char* const TABLE_T =
    "CREATE TABLE t (k INT PRIMARY KEY, name CHAR(5) NOT NULL, d CHAR(8) DEFAULT 'dflt' NOT NULL, "
    "n INT, b BLOB(16))";

class InsertTest : public StatementsFixture {
  protected:
    // Every test starts with this one row, ('1', 'one', 'dflt', NULL, NULL), so key 1 is taken and
    // the next row id is 2. The base SetUp runs first because conn() is used right after it.
    void SetUp() override {
        StatementsFixture::SetUp();
        conn().execute(TABLE_T);
        ASSERT_EQ(conn().executeUpdate("INSERT INTO t (k, name) VALUES (1, 'one')"), 1);
    }
};

// One refused statement with the exact exception class and message it must raise. The name doubles
// as the suffix of the generated test name, so it must be unique and hold only characters gtest
// accepts there.
struct InsertRefusal {
    const char* name;
    const char* sql;
    const char* className;
    const char* text;
};

// gtest shows a case by its name (not its bytes) in its messages.
void PrintTo(const InsertRefusal& c, std::ostream* os) {
    *os << c.name;
}

// Table t has five columns, so six values or six listed names are one too many. That text ends in
// 0, while two values without a list end in 2. Listing k six times is refused for its count, not
// for the repetition. The name abcdefghijklmnopqrstuvwx has 24 letters, one above the limit.
// RowIdInList would also break on the taken key 1 and the missing name, so its text shows that the
// column list is checked before the values are stored.
const InsertRefusal REFUSALS[] = {
    {"TableNameTooBig", "INSERT INTO abcdefghijklmnopqrstuvwx VALUES (1)", DRIVER,
     "Table name too big: must be <= 23."},
    {"UnknownTable", "INSERT INTO nothere VALUES (1)", DRIVER, "Table name not found: nothere."},
    {"RowIdInList", "INSERT INTO t (rowid, k) VALUES (5, 1)", PARSE, "ROWID can't be changed by the user!"},
    {"RowIdInListAnyCase", "INSERT INTO t (k, ROWID) VALUES (5, 1)", PARSE,
     "ROWID can't be changed by the user!"},
    {"TooManyValues", "INSERT INTO t VALUES (2, 'a', 'b', 3, NULL, 9)", PARSE,
     "The given number of values does not match the table definition 0."},
    {"TooManyListed", "INSERT INTO t (k, k, k, k, k, k) VALUES (1, 2, 3, 4, 5, 6)", PARSE,
     "The given number of values does not match the table definition 0."},
    {"TooFewValues", "INSERT INTO t VALUES (2, 'a')", PARSE,
     "The given number of values does not match the table definition 2."},
    {"UnknownColumn", "INSERT INTO t (k, zz) VALUES (2, 'a')", PARSE, "Invalid column name: zz."},
    {"BlobAsText", "INSERT INTO t (k, name, b) VALUES (2, 'a', 'bytes')", DRIVER,
     "It is only possible to insert or update a BLOB through prepared statements using setBlob()."},
    {"BadNumber", "INSERT INTO t (k, name, n) VALUES (2, 'a', '12x')", PARSE,
     "Value 12x is not a valid number for the desired type: number."},
    {"NullKey", "INSERT INTO t VALUES (NULL, 'a', 'b', 1, NULL)", DRIVER, "Primary key can't have null."},
    {"MissingKey", "INSERT INTO t (name) VALUES ('a')", DRIVER, "Primary key can't have null."},
    {"MissingNotNull", "INSERT INTO t (k) VALUES (2)", DRIVER, "Field can't be null: name."},
    {"NullIntoNotNull", "INSERT INTO t (k, name) VALUES (2, NULL)", DRIVER, "Field can't be null: name."},
    // An explicit NULL is refused even where a default exists: the default only fills a missing value.
    {"NullIntoNotNullWithDefault", "INSERT INTO t (k, name, d) VALUES (2, 'a', NULL)", DRIVER,
     "Field can't be null: d."},
    {"NullIntoNotNullWithDefaultNoList", "INSERT INTO t VALUES (2, 'a', NULL, 1, NULL)", DRIVER,
     "Field can't be null: d."},
    {"DuplicateKey", "INSERT INTO t (k, name) VALUES (1, 'again')", "vendrake.PrimaryKeyViolationException",
     "Statement creates a duplicated primary key in TEST-t."},
};

// Inheriting SetUp from InsertTest gives each case its own fresh fixture, so one refusal can't
// influence the next.
class InsertRefusalTest : public InsertTest, public ::testing::WithParamInterface<InsertRefusal> {};

// A refusal must leave no trace in the rows, in the row id counter or in the key index. The last
// INSERT covers the index: many refused statements use key 2, and a key left behind by one of them
// would make this INSERT fail as a duplicate. It also shows that the connection still works after
// the error.
TEST_P(InsertRefusalTest, RaisesItsMessageAndWritesNothing) {
    const InsertRefusal& c = GetParam();
    expectError([&] { conn().executeUpdate(c.sql); }, c.className, c.text);
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"1", "one", "dflt", std::nullopt, std::nullopt})}));
    EXPECT_EQ(table("t")->currentRowId, 2);
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t (k, name) VALUES (2, 'two')"), 1);
}

INSTANTIATE_TEST_SUITE_P(Refusals, InsertRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertTest, ValuesWithoutListFillEveryColumnInOrder) {
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t VALUES (2, 'two', 'dd', 22, NULL)"), 1);
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t VALUES (3, 'three', 'x', NULL, NULL)"), 1);
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"1", "one", "dflt", std::nullopt, std::nullopt}),
                                           row({"2", "two", "dd", "22", std::nullopt}),
                                           row({"3", "three", "x", std::nullopt, std::nullopt})}));
    // Row positions count from 0, so this is the row with key 2. Row ids count from 1, so three
    // rows leave 4 as the next id.
    EXPECT_EQ(rowState("t", 1), ROW_NEW);
    EXPECT_EQ(table("t")->currentRowId, 4);
}

// Values go to columns by the listed name, not by position: (c, b, a) with ('c', 'b', 1) reads
// back as 1, b, c. A column left out takes its default, or NULL if it has none, so listing only b
// gives 5, x, zz. Table u has no primary key, which lets a row of three NULLs be stored.
TEST_F(InsertTest, ColumnListInAnyOrderWithDefaultsAndNulls) {
    conn().execute("CREATE TABLE u (a INT DEFAULT 5, b CHAR(3), c CHAR(3) DEFAULT 'zz')");
    EXPECT_EQ(conn().executeUpdate("INSERT INTO u (b) VALUES ('x')"), 1);
    EXPECT_EQ(conn().executeUpdate("INSERT INTO u (c, a) VALUES (NULL, NULL)"), 1);  // NULL beats a default
    EXPECT_EQ(conn().executeUpdate("INSERT INTO u (c, b, a) VALUES ('c', 'b', 1)"), 1);
    EXPECT_EQ(rows("u"),
              (std::vector<Row>{row({"5", "x", "zz"}), row({std::nullopt, std::nullopt, std::nullopt}),
                                row({"1", "b", "c"})}));
}

// A quoted '?' is a text like any other: stored by a text column, refused by a number or date column. A
// '?' written as such has no value outside a prepared statement and is refused.
TEST_F(InsertTest, QuestionMarkTextIsATextAndAParameterIsRefused) {
    conn().execute("CREATE TABLE q (a CHAR(4), n INT, d DATE)");
    EXPECT_EQ(conn().executeUpdate("INSERT INTO q VALUES ('?', 1, '2005/1/1')"), 1);
    expectError([&] { conn().executeUpdate("INSERT INTO q VALUES ('?', '?', NULL)"); }, PARSE,
                "Value ? is not a valid number for the desired type: number.");
    expectError([&] { conn().executeUpdate("INSERT INTO q VALUES ('?', 2, '?')"); }, PARSE,
                "Value is not a DATE: ?.");
    // The number in this text counts parameters from 0, not values: the '?' is the second value of
    // the list but the first parameter.
    expectError([&] { conn().executeUpdate("INSERT INTO q (n, a) VALUES (3, ?)"); }, DRIVER,
                "A value was not defined for the parameter 0.");
    // Only the first INSERT left a row. Its date was written as 2005/1/1 and reads back as
    // 20050101.
    EXPECT_EQ(rows("q"), (std::vector<Row>{row({"?", "1", "20050101"})}));
}

// Text that is too long is no error: the eight letters for name, a CHAR(5), lose their last three
// and the INSERT still counts one row.
TEST_F(InsertTest, LongTextIsCutToTheColumnSize) {
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t (k, name, d) VALUES (2, 'abcdefgh', 'ok')"), 1);
    EXPECT_EQ(rows("t")[1][1], "abcde");
}

TEST_F(InsertTest, BadNumberIsRefusedBeforeTheTableIsChanged) {
    // SetUp has already written to the table, so the connection is reopened to make the flag
    // checked below tell about the refused INSERT alone.
    reopen();
    // Forty digits are all valid characters but far beyond the range of an INT, so this takes the
    // overflow path rather than the bad character path of '12x'.
    const std::string forty(40, '7');
    expectError([&] { conn().executeUpdate("INSERT INTO t (k, name) VALUES (" + forty + ", 'a')"); }, PARSE,
                "Value " + forty + " is not a valid number for the desired type: number.");
    EXPECT_FALSE(table("t")->changedSinceOpen);
}

// Rows written in one run of the program are there in the next.
TEST_F(InsertTest, RowsSurviveClosingTheConnection) {
    // Keys 2 to 20 add 19 rows to the one from SetUp, which gives 20.
    for (int k = 2; k <= 20; k++)
        ASSERT_EQ(conn().executeUpdate("INSERT INTO t (k, name, n) VALUES (" + std::to_string(k) + ", 'r" +
                                       std::to_string(k) + "', " + std::to_string(k * 10) + ")"),
                  1);
    reopen();
    // The table is not open yet after reopening, so the rows read next come from storage and not
    // from memory kept by the old connection.
    EXPECT_FALSE(conn().isOpen("t"));
    std::vector<Row> stored = rows("t");
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_EQ(stored[19], row({"20", "r20", "dflt", "200", std::nullopt}));
    // The row id counter continues after the 20 stored rows instead of starting again. The
    // duplicate of key 7 then shows that the key check also covers rows written before the reopen.
    EXPECT_EQ(table("t")->currentRowId, 21);
    expectError([&] { conn().executeUpdate("INSERT INTO t (k, name) VALUES (7, 'dup')"); },
                "vendrake.PrimaryKeyViolationException",
                "Statement creates a duplicated primary key in TEST-t.");
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t (k, name) VALUES (21, 'new')"), 1);
}

// An allocation failure at each allocation of an INSERT in turn (heap, then plain allocator) raises
// OutOfMemoryError and writes nothing; the table stays readable and the same INSERT then succeeds.
void insertUnderFailures(InsertTest* test, Connection& conn, void (*arm)(int64_t)) {
    const std::string sql = "INSERT INTO t (k, name, n) VALUES (2, 'two', 3)";
    int failures = 0;
    for (int64_t n = 1; n < 500; n++) {
        arm(n);
        bool done = false;
        try {
            done = conn.executeUpdate(sql) == 1;
        } catch (const vendrake::OutOfMemoryError&) {
            failures++;
        } catch (const vendrake::Exception& other) {
            ADD_FAILURE() << "allocation " << n << ": " << other.className() << ": " << other.what();
        }
        // Disarming comes before the break because a successful INSERT may leave the failure
        // pending, and it would then hit the caller's next query.
        arm(0);
        if (done) break;
        (void)test;
    }
    // Without this check the test would pass even if the armed failure never fired and the first
    // attempt succeeded.
    EXPECT_GT(failures, 0);
}

// The table is still open from SetUp here, so the failures fall within the INSERT itself and not
// within opening the table.
TEST_F(InsertTest, OutOfMemoryAtEachHeapAllocation) {
    insertUnderFailures(this, conn(), host::failHeapAllocationAfter);
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"1", "one", "dflt", std::nullopt, std::nullopt}),
                                           row({"2", "two", "dflt", "3", std::nullopt})}));
    // Reading again through a new connection shows that what was stored is also one row per key,
    // with nothing added by the failed attempts.
    reopen();
    EXPECT_EQ(rows("t").size(), 2u);
}

TEST_F(InsertTest, OutOfMemoryAtEachPlainAllocation) {
    reopen();  // the table is opened by the INSERT itself, so its allocations are failed in turn too
    insertUnderFailures(this, conn(), host::failPlainAllocationAfter);
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"1", "one", "dflt", std::nullopt, std::nullopt}),
                                           row({"2", "two", "dflt", "3", std::nullopt})}));
    reopen();
    EXPECT_EQ(rows("t").size(), 2u);
}

}  // namespace
}  // namespace statements
