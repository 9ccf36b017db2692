// Prepared statements through the API: parameter numbering and types per kind, every refusal with its
// class and text, NULLs and defaults, BLOBs, the connection's cache, closing with the table or connection,
// and the texts kept for the logger.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "PreparedStatement.h"
#include "src/native/Natives.h"
#include "tests/query/UpdateDeleteTestSupport.h"

namespace updel {
namespace {

using apitest::expectError;
using vendrake::PreparedStatement;

// Runs prepared statements against one table with a column of each type and checks what was
// stored, which calls are refused and with which class and text. A statement is prepared, its
// values are set by positions counted from 1, and it is run; values stay set from run to run until
// they are replaced or cleared. Some errors come from the setter and others only from the run, and
// the tests pin down which. Later fixtures call the natives directly, where positions count from
// 0, and attach a logger to the connection class to look at the texts kept for it.
const char* const ILLEGAL_STATE = "java.lang.IllegalStateException";
const char* const ILLEGAL_ARGUMENT = "java.lang.IllegalArgumentException";
const char* const CLOSED = "Prepared statement closed. Please prepare it again.";
const char* const CONNECTION_CLOSED =
    "This driver instance was closed and cannot be used anymore. Please get a new instance of it.";
const char* const INCOMPATIBLE = "Incompatible types.";
const char* const BAD_INDEX = "Invalid parameter index.";
const char* const NULL_IN_WHERE = "A parameter in a where clause can't be null.";

class PreparedTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        // The base fixture has to be set up first, since the table is created through its
        // connection.
        DataChangeFixture::SetUp();
        // Two columns have defaults on purpose: name may be null, while nn may not. That tells a
        // value left unset apart from one set to null.
        run(
            {"CREATE TABLE t (k INT PRIMARY KEY, s SHORT, name CHAR(8) DEFAULT 'dflt', d DATE, "
             "l LONG, f FLOAT, x DOUBLE, b BLOB(70000), nn CHAR(4) DEFAULT 'z' NOT NULL)"});
    }
    // The connection keeps its statements by text, so preparing the same text twice gives the same
    // statement with its values cleared.
    PreparedStatement prepare(const std::string& sql) { return conn().prepareStatement(sql); }
};

TEST_F(PreparedTest, InsertTakesTypedValuesTextsAndDatesInColumnOrder) {
    PreparedStatement insert = prepare("INSERT INTO t (k, s, name, d, l, f, x) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.setInt(1, 1);
    insert.setShort(2, 7);
    insert.setString(3, "abc");
    insert.setDate(4, vendrake::Date{2024, 2, 29});
    // 2 to the power of 40 is 1099511627776, too large for 32 bits, so a value cut to an int would
    // show.
    insert.setLong(5, 1LL << 40);
    insert.setFloat(6, 1.5f);
    insert.setDouble(7, 2.25);
    EXPECT_EQ(insert.executeUpdate(), 1);
    // Only parameters 1, 2 and 4 are set anew. The second row therefore repeats "abc", the long
    // and both fractions from the first run.
    insert.setInt(1, 2);
    insert.setString(2, "12");  // text for a number column is converted when the statement runs
    insert.setString(4, "2001/01/02");
    EXPECT_EQ(insert.executeUpdate(), 1);
    EXPECT_EQ(query("SELECT k, s, name, d, l, f, x FROM t"),
              (std::vector<Row>{row({"1", "7", "abc", "2024/02/29", "1099511627776", "1.5", "2.25"}),
                                row({"2", "12", "abc", "2001/01/02", "1099511627776", "1.5", "2.25"})}));
}

TEST_F(PreparedTest, InsertRefusesWhatTheColumnsRefuse) {
    PreparedStatement insert = prepare("INSERT INTO t (k, s, b) VALUES (?, ?, ?)");
    // The setter must match the column's type exactly: 1 would fit into a SHORT, but setInt is
    // still refused.
    expectError([&] { insert.setInt(2, 1); }, DRIVER, INCOMPATIBLE);  // s is SHORT
    // Text is accepted for number and date columns but not for a BLOB.
    expectError([&] { insert.setString(3, "x"); }, DRIVER, INCOMPATIBLE);
    expectError([&] { insert.setBlob(2, {}); }, DRIVER, INCOMPATIBLE);
    expectError([&] { insert.setInt(0, 1); }, ILLEGAL_ARGUMENT, BAD_INDEX);  // indexes count from 1
    // The statement has three parameters, so 4 is the first index past the end.
    expectError([&] { insert.setInt(4, 1); }, ILLEGAL_ARGUMENT, BAD_INDEX);
    expectError([&] { insert.executeQuery(); }, DRIVER, "Query does not return result set.");
    insert.setInt(1, 1);
    // The setter takes the text without looking at it; the conversion and its error come with the
    // run.
    insert.setString(2, "abc");
    expectError([&] { insert.executeUpdate(); }, PARSE,
                "Value abc is not a valid number for the desired type: number.");
    // In an INSERT a null is accepted by the setter, even for the primary key, and refused when
    // the row is about to be stored.
    insert.setNull(1);
    // Replaces the "abc" from before, so that the next run can only fail because of the key.
    insert.setShort(2, 1);
    expectError([&] { insert.executeUpdate(); }, DRIVER, "Primary key can't have null.");
    // None of the refused runs may have left a row behind.
    EXPECT_EQ(liveRows("t"), 0);
    PreparedStatement notNull = prepare("INSERT INTO t (k, nn) VALUES (?, ?)");
    notNull.setInt(1, 1);
    // The column has the default 'z', but a null given on purpose isn't replaced by it; the row is
    // refused.
    notNull.setNull(2);
    expectError([&] { notNull.executeUpdate(); }, DRIVER, "Field can't be null: nn.");
}

TEST_F(PreparedTest, UnfilledInsertValuesAreNullOrTheDefault) {
    PreparedStatement insert = prepare("INSERT INTO t (k, name, s) VALUES (?, ?, ?)");
    // Only k is set. The unset name falls back to 'dflt', s has no default and becomes null, and
    // nn isn't listed and gets 'z'.
    insert.setInt(1, 1);
    EXPECT_EQ(insert.executeUpdate(), 1);
    insert.setInt(1, 2);
    EXPECT_EQ(insert.executeUpdate(), 1);
    // Clearing also removes k, and an unset primary key counts as null.
    insert.clearParameters();
    expectError([&] { insert.executeUpdate(); }, DRIVER, "Primary key can't have null.");
    EXPECT_EQ(
        query("SELECT k, name, s, nn FROM t"),
        (std::vector<Row>{row({"1", "dflt", std::nullopt, "z"}), row({"2", "dflt", std::nullopt, "z"})}));
}

// Values are stored as given: a parameter is known by its position, not by a "?" text.
TEST_F(PreparedTest, TextsThatLookLikeMarkersAreStoredAsGiven) {
    PreparedStatement insert = prepare("INSERT INTO t (k, name) VALUES (?, ?)");
    // "unfilled" is the word that the logger's text shows for a missing value; as a real value it
    // must be stored like any other. The last text is empty and must come back as an empty text,
    // not as null.
    const char* texts[] = {"?", "unfilled", "a?b", ""};
    for (int i = 0; i < 4; i++) {
        insert.setInt(1, i);
        insert.setString(2, texts[i]);
        EXPECT_EQ(insert.executeUpdate(), 1);
    }
    insert.setInt(1, 9);
    insert.setString(2, "?");
    // This replaces the 9 set just before: the last setter for a position wins, even when it gives
    // a value of another type.
    insert.setString(1, "?");  // a "?" text for a number column is converted, and refused
    expectError([&] { insert.executeUpdate(); }, PARSE,
                "Value ? is not a valid number for the desired type: number.");
    EXPECT_EQ(query("SELECT k, name FROM t"),
              (std::vector<Row>{row({"0", "?"}), row({"1", "unfilled"}), row({"2", "a?b"}), row({"3", ""})}));
}

// A quoted '?' is a text of the statement, never one of its parameters: the parameters are only the
// question marks written as such, numbered as if the text were not there, and the text is stored or
// compared as written.
TEST_F(PreparedTest, QuotedQuestionMarkIsATextBesideRealParameters) {
    struct Case {
        const char* sql;
        std::vector<std::string> values;  // for parameters 1, 2, ... (digits by setInt); one more is refused
        // An index out of range raises a different class for each kind of statement:
        // IllegalArgumentException for INSERT, IllegalStateException for UPDATE and DELETE, and
        // DriverException for SELECT.
        const char* badIndexClass;
        int changed;  // executeUpdate's count; -1 for a query, whose answer is `expected`
        const char* check;
        std::vector<Row> expected;
    };
    // The expected rows follow from the three rows inserted before each case. The DELETE, for
    // example, matches row 2 because its nn is the text '?' and row 3 because its k is 3, so two
    // rows go and row 1 stays.
    const Case cases[] = {
        {"INSERT INTO t (k, name) VALUES (?, '?')",
         {"4"},
         ILLEGAL_ARGUMENT,
         1,
         "SELECT k, name, nn FROM t WHERE k = 4",
         {row({"4", "?", "z"})}},
        {"INSERT INTO t (name, nn, k) VALUES ('?', ?, ?)",
         {"n", "4"},
         ILLEGAL_ARGUMENT,
         1,
         "SELECT k, name, nn FROM t WHERE k = 4",
         {row({"4", "?", "n"})}},
        {"INSERT INTO t VALUES (?, NULL, '?', NULL, NULL, NULL, NULL, NULL, ?)",
         {"4", "?"},
         ILLEGAL_ARGUMENT,
         1,
         "SELECT k, name, nn FROM t WHERE k = 4",
         {row({"4", "?", "?"})}},
        {"UPDATE t SET name = '?', nn = ? WHERE k = ?",
         {"u", "3"},
         ILLEGAL_STATE,
         1,
         "SELECT k, name, nn FROM t WHERE k = 3",
         {row({"3", "?", "u"})}},
        {"UPDATE t SET nn = ? WHERE name = '?'",
         {"u"},
         ILLEGAL_STATE,
         1,
         "SELECT k FROM t WHERE nn = 'u'",
         {row({"1"})}},
        {"DELETE FROM t WHERE nn = '?' OR k = ?", {"3"}, ILLEGAL_STATE, 2, "SELECT k FROM t", {row({"1"})}},
        {"SELECT k FROM t WHERE name = '?' OR nn = ?", {"c"}, DRIVER, -1, nullptr, {row({"1"}), row({"3"})}},
        {"SELECT k FROM t WHERE name LIKE '?' AND k < ?", {"5"}, DRIVER, -1, nullptr, {row({"1"})}},
        {"SELECT k FROM t WHERE nn <> '?' AND k >= ?", {"2"}, DRIVER, -1, nullptr, {row({"3"})}},
        {"SELECT name, count(*) AS c FROM t WHERE name <> '?' GROUP BY name HAVING c >= ?",
         {"1"},
         DRIVER,
         -1,
         nullptr,
         {row({"b", "1"}), row({"c", "1"})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Every case starts from the same rows, as the statements before it may have changed or
        // removed some: (1, '?', 'a'), (2, 'b', '?') and (3, 'c', 'c').
        run({"DELETE FROM t", "INSERT INTO t (k, name, nn) VALUES (1, '?', 'a')",
             "INSERT INTO t (k, name, nn) VALUES (2, 'b', '?')",
             "INSERT INTO t (k, name, nn) VALUES (3, 'c', 'c')"});
        PreparedStatement statement = prepare(c.sql);
        int count = static_cast<int>(c.values.size());
        for (int i = 0; i < count; i++) {
            const std::string& value = c.values[i];
            // The cast matters because isdigit isn't defined for negative values, which a plain
            // char can have.
            if (std::isdigit(static_cast<unsigned char>(value[0])))
                statement.setInt(i + 1, std::stoi(value));
            else
                statement.setString(i + 1, value);
        }
        // If the quoted mark were counted as a parameter, this index would be accepted.
        expectError([&] { statement.setString(count + 1, "x"); }, c.badIndexClass, BAD_INDEX);
        if (c.changed < 0) {
            vendrake::ResultSet result = statement.executeQuery();
            std::vector<Row> got;
            // next() steps to the first row, from which getStrings(-1) reads all the rows; with an
            // empty answer `got` simply stays empty.
            if (result.next()) got = result.getStrings(-1);
            // Not one of the queries has an ORDER BY, so the rows are sorted before they are
            // compared.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.expected);
            continue;
        }
        EXPECT_EQ(statement.executeUpdate(), c.changed);
        EXPECT_EQ(query(c.check), c.expected);
    }
}

// setString converts UTF-8 into one buffer reused by every call: each parameter keeps its own text, a
// longer text after a shorter one and the other way round, invalid bytes as U+FFFD, and as a WHERE value.
TEST_F(PreparedTest, StringParametersKeepTheirOwnUtf8Texts) {
    PreparedStatement insert = prepare("INSERT INTO t (k, name, nn) VALUES (?, ?, ?)");
    // The first text is six bytes but four characters. The emoji is four bytes and becomes two
    // sixteen-bit units. A lone 0xFF isn't valid UTF-8, so it reads back as EF BF BD, the encoding
    // of U+FFFD. "abcdefgh" fills its CHAR(8) column completely.
    const std::pair<const char*, const char*> texts[] = {
        {"d\xC3\xA9j\xC3\xA0", "ab"}, {"x", "\xF0\x9F\x98\x80"}, {"abcdefgh", "\xFF"}};
    for (int i = 0; i < 3; i++) {
        insert.setInt(1, i);
        insert.setString(2, texts[i].first);
        insert.setString(3, texts[i].second);
        EXPECT_EQ(insert.executeUpdate(), 1);
    }
    EXPECT_EQ(query("SELECT name, nn FROM t"),  // sorted rows
              (std::vector<Row>{row({"abcdefgh", "\xEF\xBF\xBD"}), row({"d\xC3\xA9j\xC3\xA0", "ab"}),
                                row({"x", "\xF0\x9F\x98\x80"})}));
    PreparedStatement select = prepare("SELECT k FROM t WHERE name = ?");
    // The accented text has to be converted the same way for a comparison as it was for storing,
    // or row 0 would not be found.
    select.setString(1, "d\xC3\xA9j\xC3\xA0");
    vendrake::ResultSet result = select.executeQuery();
    ASSERT_TRUE(result.next());
    EXPECT_EQ(result.getInt(1), 0);
    EXPECT_FALSE(result.next());
}

// A prepared INSERT keeps its own NULL marks: plain INSERTs between its runs cannot change what it stores.
TEST_F(PreparedTest, NullMarksBelongToTheStatement) {
    // The two statements reach a null name by different ways: this one has NULL written in its
    // text, the other gets it through setNull.
    PreparedStatement literal = prepare(
        "INSERT INTO t (k, s, name, d, l, f, x, b, nn) "
        "VALUES (?, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'a')");
    PreparedStatement noList = prepare("INSERT INTO t VALUES (?, ?, ?, NULL, NULL, NULL, NULL, NULL, 'a')");
    // Set once before the loop, so the null has to last through both runs; only k changes from run
    // to run.
    noList.setNull(3);
    noList.setShort(2, 1);
    for (int k = 1; k <= 4; k += 2) {
        literal.setInt(1, k);
        noList.setInt(1, k + 1);
        ASSERT_EQ(literal.executeUpdate(), 1);
        ASSERT_EQ(noList.executeUpdate(), 1);
        // Stores 'p' in the same name column between the runs. If the null marks belonged to the
        // table, this INSERT would change them and rows 3 and 4 would no longer have a null name.
        update("INSERT INTO t VALUES (" + std::to_string(100 + k) + ", 1, 'p', NULL, 1, 1, 1, NULL, 'a')");
    }
    EXPECT_EQ(query("SELECT k, name FROM t WHERE k < 100"),
              (std::vector<Row>{row({"1", std::nullopt}), row({"2", std::nullopt}), row({"3", std::nullopt}),
                                row({"4", std::nullopt})}));
}

TEST_F(PreparedTest, DateSetToNullAfterADateIsNull) {
    PreparedStatement insert = prepare("INSERT INTO t (k, d) VALUES (?, ?)");
    insert.setInt(1, 1);
    insert.setDate(2, vendrake::Date{2005, 5, 6});
    // Setting a null must also undo the date given just before, not merely leave it in place.
    insert.setDate(2, std::nullopt);
    EXPECT_EQ(insert.executeUpdate(), 1);
    EXPECT_EQ(query("SELECT d FROM t"), (std::vector<Row>{row({std::nullopt})}));
}

TEST_F(PreparedTest, BlobOf64KilobytesReadsBackByteForByte) {
    std::vector<std::byte> bytes(65536);
    // The i / 256 part makes each block of 256 bytes start differently: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 after masking. A block that is stored twice or in the wrong
    // place therefore shows.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<std::byte>((i * 7 + i / 256) & 0xFF);
    // The same bytes as uint8_t, the element type that getBlob's result is compared with.
    std::vector<uint8_t> expected(bytes.size());
    std::memcpy(expected.data(), bytes.data(), bytes.size());
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with indexes" : "without indexes");
        // Removes the fixture's table in the first pass and the table without an index in the
        // second.
        update("DROP TABLE t");
        run({"CREATE TABLE t (k INT PRIMARY KEY, name CHAR(8), b BLOB(70000))"});
        if (indexed) run({"CREATE INDEX i ON t (name)"});
        PreparedStatement insert = prepare("INSERT INTO t VALUES (?, ?, ?)");
        for (int k = 1; k <= 3; k++) {
            insert.setInt(1, k);
            insert.setString(2, "n" + std::to_string(k));
            insert.setBlob(3, bytes);
            ASSERT_EQ(insert.executeUpdate(), 1);
        }
        PreparedStatement select = prepare("SELECT b FROM t WHERE name = ?");
        // Asks for the middle one of three rows with equal BLOBs, so finding exactly one row
        // depends on the name.
        select.setString(1, "n2");
        vendrake::ResultSet result = select.executeQuery();
        ASSERT_TRUE(result.next());
        EXPECT_EQ(result.getBlob(1), expected);
        EXPECT_FALSE(result.next());
        // After reopening, the BLOB has to come from the files and not from anything the old
        // connection still held.
        reopen();
        vendrake::ResultSet again = conn().executeQuery("SELECT b FROM t WHERE k = 3");
        ASSERT_TRUE(again.next());
        EXPECT_EQ(again.getBlob(1), expected);
    }
}

TEST_F(PreparedTest, UpdateNumbersSetValuesFirstAndRefusesMissingValues) {
    run({"INSERT INTO t (k, name) VALUES (1, 'a')", "INSERT INTO t (k, name) VALUES (2, 'b')"});
    PreparedStatement change = prepare("UPDATE t SET name = ?, s = ? WHERE k = ?");
    change.setString(1, "new");
    change.setShort(2, 3);
    // The message counts from 0 while the setters count from 1, so the missing value for k, set by
    // index 3, is called parameter 2.
    expectError([&] { change.executeUpdate(); }, DRIVER, "A value was not defined for the parameter 2.");
    change.setInt(3, 2);
    EXPECT_EQ(change.executeUpdate(), 1);
    change.clearParameters();
    // Values may be set in any order. Index 2 is left out this time, which the message calls
    // parameter 1.
    change.setInt(3, 1);
    change.setString(1, "x");
    // An unfilled SET value is refused: an UPDATE never silently does nothing.
    expectError([&] { change.executeUpdate(); }, DRIVER, "A value was not defined for the parameter 1.");
    // In a SET list a null is a value like any other, so this fills the gap and the update runs.
    change.setNull(2);
    EXPECT_EQ(change.executeUpdate(), 1);
    // The third parameter stands in the where clause, where a null is refused by the setter
    // itself, whether given through setNull or as an empty optional.
    expectError([&] { change.setNull(3); }, PARSE, NULL_IN_WHERE);
    expectError([&] { change.setString(3, std::nullopt); }, PARSE, NULL_IN_WHERE);
    expectError([&] { change.setBlob(3, {}); }, PARSE, "A BLOB can't be in the where clause.");
    // A LONG isn't narrowed to the INT column, even when the value would fit.
    expectError([&] { change.setLong(3, 1); }, DRIVER, INCOMPATIBLE);
    expectError([&] { change.setInt(4, 1); }, ILLEGAL_STATE, BAD_INDEX);
    expectError([&] { change.executeQuery(); }, DRIVER, "Query does not return result set.");
    EXPECT_EQ(query("SELECT k, s, name FROM t"),
              (std::vector<Row>{row({"1", std::nullopt, "x"}), row({"2", "3", "new"})}));
}

TEST_F(PreparedTest, DeleteRunsWithEachValueAndRefusesAMissingOne) {
    for (int k = 1; k <= 5; k++) update("INSERT INTO t (k, s) VALUES (" + std::to_string(k) + ", 1)");
    PreparedStatement remove = prepare("DELETE FROM t WHERE k = ? OR k > ?");
    // The first run removes rows 1 and 5 once the second value is set. The second removes row 2
    // alone, since no key is above 100, so rows 3 and 4 remain.
    remove.setInt(1, 1);
    expectError([&] { remove.executeUpdate(); }, DRIVER, "A value was not defined for the parameter 1.");
    remove.setInt(2, 4);
    EXPECT_EQ(remove.executeUpdate(), 2);
    remove.setInt(1, 2);
    remove.setInt(2, 100);
    EXPECT_EQ(remove.executeUpdate(), 1);
    expectError([&] { remove.setNull(1); }, PARSE, NULL_IN_WHERE);
    expectError([&] { remove.setInt(3, 1); }, ILLEGAL_STATE, BAD_INDEX);
    EXPECT_EQ(query("SELECT k FROM t"), (std::vector<Row>{row({"3"}), row({"4"})}));
    // Checks that the rows removed through the statement are gone from the indexes as well.
    expectIndexesConsistent("t");
}

TEST_F(PreparedTest, SelectRunsManyTimesFromOneCopyOfItsTree) {
    for (int k = 1; k <= 20; k++)
        update("INSERT INTO t (k, s, name) VALUES (" + std::to_string(k) + ", " + std::to_string(k % 3) +
               ", 'n" + std::to_string(k) + "')");
    PreparedStatement select = prepare("SELECT k FROM t WHERE k >= ? AND k < ? AND name LIKE ? ORDER BY k");
    expectError([&] { select.executeQuery(); }, DRIVER,
                "Not all parameters of the query had their values defined.");
    expectError([&] { select.executeUpdate(); }, DRIVER, "Query does not perform updates in the database.");
    expectError([&] { select.setNull(1); }, PARSE, NULL_IN_WHERE);
    expectError([&] { select.setInt(4, 1); }, DRIVER, BAD_INDEX);
    // Set once for all fifteen runs below; only the two bounds change.
    select.setString(3, "n1%");
    for (int from = 1; from <= 15; from++) {
        select.setInt(1, from);
        select.setInt(2, from + 5);
        std::vector<std::string> expected;
        // Works out the answer without the engine: a name matches 'n1%' exactly when its number
        // starts with 1. From 8, the keys 8 to 12 leave 10, 11 and 12; from 2 the answer is empty.
        for (int k = from; k < from + 5; k++)
            if (std::to_string(k)[0] == '1') expected.push_back(std::to_string(k));
        vendrake::ResultSet result = select.executeQuery();
        std::vector<std::string> got;
        while (result.next()) got.push_back(*result.getString(1));
        EXPECT_EQ(got, expected) << "from " << from;
    }
    // Parameters are numbered on from WHERE into HAVING. Of the keys 1 to 20, seven leave
    // remainder 1, seven leave 2 and six leave 0, so a count above 6 keeps two groups.
    PreparedStatement grouped = prepare("SELECT s, count(*) AS c FROM t WHERE k > ? GROUP BY s HAVING c > ?");
    grouped.setInt(1, 0);
    grouped.setInt(2, 6);
    // Running it repeatedly with the same values shows that one run's counts don't carry over into
    // the next.
    for (int run = 0; run < 3; run++) {
        vendrake::ResultSet result = grouped.executeQuery();
        std::vector<Row> got;
        if (result.next()) got = result.getStrings(-1);
        EXPECT_EQ(got, (std::vector<Row>{row({"1", "7"}), row({"2", "7"})})) << "run " << run;
    }
}

TEST_F(PreparedTest, PreparingTheSameTextGivesTheSameStatementCleared) {
    run({"INSERT INTO t (k) VALUES (1)"});
    PreparedStatement first = prepare("SELECT k FROM t WHERE k = ?");
    first.setInt(1, 1);
    PreparedStatement second = prepare("SELECT k FROM t WHERE k = ?");
    // The value set through `first` is gone: preparing the text again cleared the one statement
    // behind both handles.
    expectError([&] { first.executeQuery(); }, DRIVER,
                "Not all parameters of the query had their values defined.");
    // Set through one handle and run through the other.
    second.setInt(1, 1);
    EXPECT_TRUE(first.executeQuery().next()) << "both handles are one statement";
    expectError([&] { prepare("   "); }, PARSE, "Syntax error.");
}

TEST_F(PreparedTest, UnparsedTextsRunThroughTheConnection) {
    // CREATE and DROP aren't parsed at preparation; the text goes to the connection when the
    // statement is run, and the count is 0.
    PreparedStatement create = prepare("create table other (a INT)");
    create.setInt(1, 5);  // no parameters of its own: the setters do nothing
    EXPECT_EQ(create.executeUpdate(), 0);
    // Succeeds only if running the prepared CREATE really made the table.
    EXPECT_EQ(update("INSERT INTO other VALUES (1)"), 1);
    PreparedStatement drop = prepare("DROP TABLE other");
    EXPECT_EQ(drop.executeUpdate(), 0);
    EXPECT_FALSE(conn().exists("other"));
    expectError([&] { drop.executeQuery(); }, DRIVER, "Query does not return result set.");
}

TEST_F(PreparedTest, StatementsCloseWithTheirTableAndConnection) {
    run({"CREATE TABLE u (a INT)", "CREATE INDEX i ON t (s)"});
    PreparedStatement insert = prepare("INSERT INTO t (k) VALUES (?)");
    PreparedStatement join = prepare("SELECT t.k FROM t, u WHERE u.a = ?");
    PreparedStatement onU = prepare("DELETE FROM u WHERE a = ?");
    // Changing the indexes of t closes the statements prepared on it, since they were built for
    // the table as it was. The index is named here by its column s.
    update("DROP INDEX s ON t");
    expectError([&] { insert.setInt(1, 1); }, ILLEGAL_STATE, CLOSED);
    // The join reads t as well as u, so a change to either of its tables is enough to close it.
    expectError([&] { join.executeQuery(); }, ILLEGAL_STATE, CLOSED);
    onU.setInt(1, 1);
    EXPECT_EQ(onU.executeUpdate(), 0) << "statements on other tables stay open";
    // Preparing the closed statement's text again must give a working statement and not the closed
    // one.
    PreparedStatement again = prepare("INSERT INTO t (k) VALUES (?)");
    again.setInt(1, 1);
    EXPECT_EQ(again.executeUpdate(), 1);
    // Renaming closes the statements on the table too.
    update("ALTER TABLE t RENAME TO t2");
    expectError([&] { again.executeUpdate(); }, ILLEGAL_STATE, CLOSED);
    update("DROP TABLE u");
    expectError([&] { onU.executeUpdate(); }, ILLEGAL_STATE, CLOSED);
    expectError([&] { onU.toString(); }, ILLEGAL_STATE, CLOSED);
    PreparedStatement select = prepare("SELECT k FROM t2 WHERE k = ?");
    // An unparsed text belongs to no table, so only closing the connection ends it.
    PreparedStatement other = prepare("drop table nothing");
    conn().closeAll();
    // With the connection closed, its message is given instead of the one about the prepared
    // statement.
    expectError([&] { select.setInt(1, 1); }, ILLEGAL_STATE, CONNECTION_CLOSED);
    expectError([&] { other.executeUpdate(); }, ILLEGAL_STATE, CONNECTION_CLOSED);
    // The fixture's connection was closed above. The new one still finds the single row that
    // `again` inserted before the table was renamed.
    connection.emplace(open());
    EXPECT_EQ(conn().getRowCount("t2"), 1);
}

TEST_F(PreparedTest, MovedStatementsKeepWorking) {
    PreparedStatement insert = prepare("INSERT INTO t (k) VALUES (?)");
    PreparedStatement moved = std::move(insert);
    moved.setInt(1, 4);
    EXPECT_EQ(moved.executeUpdate(), 1);
    // Using the emptied handle on purpose: it must fail with a std::logic_error, which is no
    // engine exception, instead of reaching a statement.
    EXPECT_THROW(insert.setInt(1, 1), std::logic_error);
    EXPECT_THROW(insert.executeUpdate(), std::logic_error);
}

// Running out of memory at any allocation of preparing or running raises OutOfMemoryError and leaves
// nothing half-made: the statements that were made still work, the indexes agree with the rows.
TEST_F(PreparedTest, OutOfMemoryAtEachAllocation) {
    // Gives the statements an index besides the primary key to maintain, so a run broken off
    // between the row and its index entries would be noticed.
    run({"CREATE INDEX i ON t (name)"});
    struct Case {
        const char* sql;
        // Sets the values and runs the statement. The key follows the attempt's number, so each
        // INSERT attempt uses a new primary key.
        void (*run)(PreparedStatement& statement, int key);
    };
    const Case cases[] = {
        {"INSERT INTO t (k, name, b) VALUES (?, ?, ?)",
         [](PreparedStatement& s, int key) {
             s.setInt(1, key);
             s.setString(2, "v" + std::to_string(key % 3));
             s.setBlob(3, std::vector<std::byte>(40));
             s.executeUpdate();
         }},
        {"UPDATE t SET name = ? WHERE k = ?",
         [](PreparedStatement& s, int key) {
             s.setString(1, "u");
             s.setInt(2, key - 1);
             s.executeUpdate();
         }},
        {"DELETE FROM t WHERE k = ? AND name = ?",
         [](PreparedStatement& s, int key) {
             s.setInt(1, key - 2);
             s.setString(2, "u");
             s.executeUpdate();
         }},
        {"SELECT name, count(*) AS c FROM t WHERE k > ? GROUP BY name HAVING c > ? ORDER BY name",
         [](PreparedStatement& s, int key) {
             s.setInt(1, key);
             s.setInt(2, 0);
             s.executeQuery().next();
         }},
    };
    // Goes through all the statements twice, once for each kind of allocation that can be made to
    // fail.
    for (void (*arm)(int64_t) : {host::failHeapAllocationAfter, host::failPlainAllocationAfter}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            int failures = 0;
            // As n grows, the failure moves from preparing into setting and running, until an
            // attempt gets through untouched.
            for (int64_t n = 1; n < 500; n++) {
                std::string text =
                    c.sql + std::string(static_cast<size_t>(n), ' ');  // a new statement each time
                arm(n);
                bool done = false;
                try {
                    PreparedStatement statement = prepare(text);
                    c.run(statement, static_cast<int>(n));
                    done = true;
                } catch (const vendrake::OutOfMemoryError&) {
                    failures++;
                } catch (const vendrake::Exception& other) {
                    // Running out of memory must show as OutOfMemoryError; any other library error
                    // would mean that a failed allocation was taken for something else.
                    ADD_FAILURE() << "allocation " << n << ": " << other.className() << ": " << other.what();
                }
                // Switched off before the next attempt's text is built and before the index check,
                // since both need memory.
                arm(0);
                // Ends at the first attempt that meets no failure, or as soon as an expectation
                // has failed.
                if (done || HasFailure()) break;
            }
            // Without at least one failure the allocation counter never took effect and the case
            // proved nothing.
            EXPECT_GT(failures, 0);
            expectIndexesConsistent("t");
        }
    }
    // After all the injected failures, the connection must still be able to prepare and run a new
    // statement.
    PreparedStatement count = prepare("SELECT count(*) AS c FROM t WHERE k > ?");
    count.setInt(1, 0);
    EXPECT_TRUE(count.executeQuery().next());
}

// ---------------------------------------------------------------------------------------------------------
// Natives: what the API cannot show

class PreparedNativeTest : public PreparedTest {
  protected:
    // Prepares through the native and returns the engine's statement object, which the C++ handle
    // would hide. The connection and the text are its two objects. The text is unlocked after the
    // call, as the test no longer needs it.
    TCObject prepareNative(const char* sql) {
        Context context = host::currentContext();
        TCObject text = host::createStringFromUtf8(context, sql);
        TCObject args[2] = {engineConnection(), text};
        NativeParams p{};
        p.objArgs = args;
        p.context = context;
        vVC_prepareStatement_s(&p);
        host::setObjectLock(text, 0);
        EXPECT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
        return p.retObject;
    }
    // Runs a native of a prepared statement with the arguments laid out as the engine passes them:
    // the statement and an optional object, then the index and an optional int. A failed ASSERT
    // leaves only this helper, so the calling test goes on.
    void call(void (*native)(NativeParams*), TCObject statement, int32_t index, TCObject object = nullptr,
              int32_t value = 0) {
        Context context = host::currentContext();
        int32_t ints[2] = {index, value};
        TCObject objects[2] = {statement, object};
        NativeParams p{};
        p.intArgs = ints;
        p.objArgs = objects;
        p.context = context;
        native(&p);
        ASSERT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
    }
};

// The setter copies the text: the caller's String may change after the call without changing the row.
TEST_F(PreparedNativeTest, SettersCopyWhatTheyAreGiven) {
    TCObject insert = prepareNative("INSERT INTO t (k, name) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    TCObject text = host::createStringFromUtf8(host::currentContext(), "abcd");
    // The native counts parameters from 0, so this is what setInt(1, 1) does through the API.
    call(vPS_setInt_ii, insert, 0, nullptr, 1);
    call(vPS_setString_is, insert, 1, text);
    // Overwrites the caller's String between setting and running. The row must still read "abcd",
    // so the setter can't have kept a reference to it.
    stringChars(text)[0] = u'X';
    call(vPS_executeUpdate, insert, 0);
    host::setObjectLock(text, 0);
    EXPECT_EQ(query("SELECT name FROM t"), (std::vector<Row>{row({"abcd"})}));
}

TEST_F(PreparedNativeTest, EachRunReusesTheCopyOfTheLastRun) {
    run({"INSERT INTO t (k) VALUES (1)"});
    TCObject remove = prepareNative("DELETE FROM t WHERE k = ? AND s IS NULL");
    // No row has k = 5, so the runs delete nothing and the table's one row is still there at the
    // end.
    call(vPS_setInt_ii, remove, 0, nullptr, 5);
    call(vPS_executeUpdate, remove, 0);
    // The first run makes the statement's working copy of its where clause. The ten runs after it
    // must find the same node, which shows that they don't build a new tree each time.
    ExprNode* first = preparedRecord(remove)->whereCopy;
    ASSERT_TRUE(first);
    for (int i = 0; i < 10; i++) call(vPS_executeUpdate, remove, 0);
    EXPECT_EQ(preparedRecord(remove)->whereCopy, first);
    EXPECT_EQ(liveRows("t"), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Texts for the logger

class PreparedTextTest : public PreparedTest {
  protected:
    void SetUp() override {
        PreparedTest::SetUp();
        Context context = host::currentContext();
        TCObject name = host::createStringFromUtf8(context, "vendrake");
        const int64_t lookup[] = {reinterpret_cast<int64_t>(name), -1, 0};
        // The static method returns its object as a 64-bit value, which is cast back here. Passing
        // null as the instance fits a static call.
        logger = reinterpret_cast<TCObject>(
            host::executeMethod(context, nullptr, host::logger::GET_LOGGER_STATIC, lookup, 3));
        host::setObjectLock(name, 0);
        ASSERT_TRUE(logger);
        objInt(logger, host::logger::LEVEL) = 0;  // no output: only the texts are looked at
    }
    void TearDown() override {
        // The logger is a static field of the connection class and would outlive this test, so it
        // is taken off before the base fixture is taken down.
        setLogger(nullptr);
        PreparedTest::TearDown();
    }
    // Sets the field that the engine looks at when a statement is prepared; null switches logging
    // off.
    void setLogger(TCObject object) {
        host::findClass(managed::CONNECTION_CLASS)->staticObjs[managed::connection::STATIC_LOGGER] = object;
    }
    // Sends the logger's lines to a file of the test's folder; returns its path.
    std::string logToFile() {
        Context context = host::currentContext();
        std::string path = folder.file("log.txt");
        TCObject file = host::createObject(context, managed::FILE_CLASS);
        TCObject pathString = host::createStringFromUtf8(context, path);
        int32_t ints[] = {5, 1};
        TCObject objects[] = {file, pathString};
        NativeParams params{};
        params.intArgs = ints;
        params.objArgs = objects;
        params.context = context;
        // Creates the file through the host's own native, with the file object and its path passed
        // as it expects them.
        host::oiF_create_sii(&params);
        const int64_t output[] = {reinterpret_cast<int64_t>(file)};
        // The output is attached before the level is raised from the 0 that SetUp left.
        host::executeMethod(context, logger, host::logger::ADD_OUTPUT_HANDLER, output, 1);
        objInt(logger, host::logger::LEVEL) = host::logger::DEFAULT_LEVEL;
        host::setObjectLock(file, 0);
        host::setObjectLock(pathString, 0);
        return path;
    }
    TCObject logger = nullptr;
};

TEST_F(PreparedTextTest, PreparationAndEachRunAreLogged) {
    std::string path = logToFile();
    setLogger(logger);
    PreparedStatement insert = prepare("INSERT INTO t (k, name) VALUES (?, ?)");
    insert.setInt(1, 7);
    insert.setString(2, "seven");
    insert.executeUpdate();
    // Logging stops here, so nothing the test does later can add lines to the text being compared.
    setLogger(nullptr);
    objInt(logger, host::logger::LEVEL) = 0;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line comes from preparing, with the markers as written, and one from the run, with the
    // values in their place. Setting the values writes nothing.
    EXPECT_EQ(text,
              "prepareStatement INSERT INTO t (k, name) VALUES (?, ?)\n"
              "PREP: INSERT INTO t (k, name) VALUES (7, 'seven')\n");
}

TEST_F(PreparedTextTest, ToStringShowsTheValuesWhenALoggerWasSetAtPreparation) {
    // Prepared before the logger is set, so this statement keeps no text with values and shows its
    // markers to the end.
    PreparedStatement plain = prepare("SELECT k FROM t WHERE k = ? AND name = ?");
    setLogger(logger);
    PreparedStatement select = prepare("SELECT k FROM t WHERE k > ? AND name = ?");
    // Each parameter that has no value yet is shown as the bare word unfilled, without quotes,
    // unlike a text of the same letters.
    EXPECT_EQ(select.toString(), "PREP: SELECT k FROM t WHERE k > unfilled AND name = unfilled");
    select.setInt(1, 5);
    select.setString(2, "x");
    EXPECT_EQ(select.toString(), "PREP: SELECT k FROM t WHERE k > 5 AND name = 'x'");
    EXPECT_FALSE(select.executeQuery().next());
    EXPECT_EQ(plain.toString(), "SELECT k FROM t WHERE k = ? AND name = ?");
    PreparedStatement insert = prepare("INSERT INTO t (k, name, b, x, d) VALUES (?, ?, ?, ?, ?)");
    insert.setInt(1, 1);
    insert.setNull(2);
    // Three zero bytes, shown in the text as two hexadecimal digits each: x'000000'.
    insert.setBlob(3, std::vector<std::byte>(3));
    insert.setDouble(4, 0.1);
    insert.setDate(5, vendrake::Date{2020, 1, 2});
    EXPECT_EQ(insert.toString(),
              "PREP: INSERT INTO t (k, name, b, x, d) VALUES (1, null, x'000000', 0.1, '2020/01/02')");
    // The text is far longer than the null it replaces and than its CHAR(8) column. It must appear
    // in full and the values after it must keep their places; the statement is never run.
    insert.setString(2, "a much longer text than eight characters");
    EXPECT_EQ(insert.toString(),
              "PREP: INSERT INTO t (k, name, b, x, d) VALUES (1, 'a much longer text than "
              "eight characters', x'000000', 0.1, '2020/01/02')");
    insert.clearParameters();
    EXPECT_EQ(
        insert.toString(),
        "PREP: INSERT INTO t (k, name, b, x, d) VALUES (unfilled, unfilled, unfilled, unfilled, unfilled)");
}

// A question mark inside a quoted string is a position of the text, not a parameter of the statement.
TEST_F(PreparedTextTest, QuotedQuestionMarkCountsOnlyForTheText) {
    setLogger(logger);
    PreparedStatement select = prepare("SELECT k FROM t WHERE name = 'a?' AND k = ?");
    // The statement has one real parameter, so the second index is refused even though the text
    // holds two question marks.
    expectError([&] { select.setInt(2, 1); }, DRIVER, BAD_INDEX);
    select.setInt(1, 3);
    EXPECT_EQ(select.toString(), "PREP: SELECT k FROM t WHERE name = 'a3' AND k = unfilled");
    EXPECT_FALSE(select.executeQuery().next());
}

}  // namespace
}  // namespace updel
