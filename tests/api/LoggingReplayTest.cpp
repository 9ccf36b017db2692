// Command logging and replay through the public API: what is logged, the default log file, removing old
// logs, and replays that rebuild the same tables row for row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

// Every row of a table in row id order: row id, then each column's text ("<null>" for NULL), a BLOB as its
// bytes in hex.
std::vector<std::string> tableRows(const Connection& db, const std::string& table,
                                   const std::string& columns) {
    std::vector<std::string> rows;
    // The row id is selected as the first column, so the metadata count and the loop below take it
    // in with the caller's columns. A table with row id 2, a = 2 and b = 'two' gives "2|2|two|".
    vendrake::ResultSet rs =
        db.executeQuery("SELECT rowid, " + columns + " FROM " + table + " ORDER BY rowid");
    vendrake::ResultSetMetaData meta = rs.getMetaData();
    int count = meta.getColumnCount();
    while (rs.next()) {
        std::string row;
        for (int c = 1; c <= count; c++) {
            // BLOBs are told apart by type name and written byte by byte. Every value ends with a
            // bar, so a shift between neighbouring columns changes the text.
            if (meta.getColumnTypeName(c) != "BLOB") {
                row += rs.getString(c).value_or("<null>") + "|";
                continue;
            }
            std::optional<std::vector<uint8_t>> bytes = rs.getBlob(c);
            // A NULL BLOB leaves "<null>" before the bar and an empty one leaves nothing, so the
            // two compare as different.
            if (!bytes) row += "<null>";
            for (uint8_t b : bytes.value_or(std::vector<uint8_t>{}))
                row += "0123456789abcdef"[b >> 4], row += "0123456789abcdef"[b & 15];
            row += "|";
        }
        rows.push_back(row);
    }
    return rows;
}

// What must match after a replay: besides the visible rows, the count of deleted rows and the
// value of getCurrentRowId. A replay that gave the right rows but skipped a deletion or a purge
// could differ only in these two.
struct TableState {
    std::vector<std::string> rows;
    int deleted;
    int nextRowId;
    bool operator==(const TableState&) const = default;
};

TableState stateOf(const Connection& db, const std::string& table, const std::string& columns) {
    return {tableRows(db, table, columns), db.getRowCountDeleted(table), db.getCurrentRowId(table)};
}

// The data folder of the whole test program: the default logger keeps its file for the life of the process.
const testsupport::TempFolder& dataFolder() {
    // Created on first use and kept until the program ends, unlike the source and copy folders,
    // which are new for each test. Files that one test leaves here are therefore still present for
    // the next one.
    static testsupport::TempFolder folder;
    return folder;
}

// The logger is state of the whole process, not of a connection, so the fixture switches it off on
// both sides of each test.
class LoggingReplay : public ::testing::Test {
  protected:
    void SetUp() override {
        host::setDataPath(dataFolder().path());
        vendrake::setLogger(nullptr);
    }
    // This also runs when a failed ASSERT leaves the test body early, so a callback that captured
    // a local vector by reference does not stay installed.
    void TearDown() override { vendrake::setLogger(nullptr); }

    std::string params(const testsupport::TempFolder& folder) const { return "path=" + folder.path(); }

    // Commands are logged while working in one folder and replayed into the other, so a replay
    // cannot find tables that the first run made.
    testsupport::TempFolder source, copy;
};

constexpr const char* PERSON_COLUMNS = "id, name, note, born, score";
constexpr const char* MEDIA_COLUMNS = "id, label, data, taken, big, small, ratio, exact";

std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (int v : values) bytes.push_back(std::byte(v));
    return bytes;
}

// Every byte value, twice over, so that a BLOB holds each of them and more than one hex chunk.
std::vector<std::byte> everyByte() {
    std::vector<std::byte> bytes;
    // Counts down from 255 to 0 and starts again: i = 0 gives 255, i = 255 gives 0, i = 256 gives
    // 255. The 512 bytes fit the BLOB(1000) column.
    for (int i = 0; i < 512; i++) bytes.push_back(std::byte(255 - i % 256));
    return bytes;
}

// Prepared statements on a table with every kind of value: BLOBs (every byte value, empty, NULL), dates
// and datetimes, numbers the lexer could not read in their shortest form, a parameter never given a value,
// a question mark inside a quoted text, a quoted text that is only a question mark beside a parameter,
// texts that look like BLOB literals, and a statement prepared (its first values set) while no logger was
// set.
void preparedWorkload(const Connection& db) {
    db.execute(
        "CREATE TABLE media (id INT PRIMARY KEY, label VARCHAR(40) DEFAULT 'none', data BLOB(1000), "
        "taken DATETIME, big LONG, small SHORT, ratio FLOAT, exact DOUBLE)");
    vendrake::PreparedStatement insert =
        db.prepareStatement("INSERT INTO media VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.setInt(1, 1);
    insert.setString(2, "x'00' is no blob");
    insert.setBlob(3, everyByte());
    insert.setDateTime(4, vendrake::DateTime{2024, 2, 29, 23, 59, 58, 999});
    insert.setLong(5, INT64_MIN);
    insert.setShort(6, -32768);
    insert.setFloat(7, 3.4e38f);
    insert.setDouble(8, 1e-7);
    insert.executeUpdate();
    // Parameters 2, 5 and 6 are not set again for this second row, in contrast with the third row,
    // where clearParameters comes first.
    insert.setInt(1, 2);
    insert.setBlob(3, {});
    insert.setDate(4, vendrake::Date{1900, 1, 1});
    insert.setDouble(8, -1.5e300);
    insert.setFloat(7, 1.17549435e-38f);
    insert.executeUpdate();
    insert.clearParameters();
    insert.setInt(1, 3);
    // Parameters 2 and 3 are given NULL by a call while 4 to 8 get nothing after the clear, so one
    // execution holds both kinds.
    insert.setNull(3);
    insert.setString(2, std::nullopt);
    insert.executeUpdate();  // the others never set: their defaults or NULL

    vendrake::PreparedStatement update =
        db.prepareStatement("UPDATE media SET label = 'why?', data = ? WHERE id = ? AND exact < ?");
    update.setBlob(1, bytesOf({0, 0x7f, 0x80, 0xff}));
    update.setInt(2, 2);
    // Row 2 was inserted with exact = -1.5e300, which is below -1e299, so both conditions hold for
    // that one row.
    update.setDouble(3, -1e299);
    EXPECT_EQ(update.executeUpdate(), 1);

    vendrake::PreparedStatement quoted =
        db.prepareStatement("INSERT INTO media (id, label, data) VALUES (?, '?', ?)");
    // Parameter 1 is the id and parameter 2 the BLOB: the quoted question mark between them is
    // text and takes no number. The BLOB's single byte 0x3f is itself the ASCII code of a question
    // mark.
    quoted.setInt(1, 0);
    quoted.setBlob(2, bytesOf({0x3f}));
    quoted.executeUpdate();

    vendrake::setLogger(nullptr);  // prepared and given its first values with no logger set
    vendrake::PreparedStatement early =
        db.prepareStatement("INSERT INTO media (id, data, label) VALUES (?, ?, ?)");
    early.setInt(1, 4);
    early.setBlob(2, bytesOf({1, 2, 3}));
    // The default log continues in the same file. It has no prepareStatement line for this
    // statement, so the execution lines must carry all that a replay needs.
    vendrake::useDefaultLogger();
    early.setString(3, "set while logging");
    early.executeUpdate();
    early.setInt(1, 5);
    early.executeUpdate();

    vendrake::PreparedStatement remove = db.prepareStatement("DELETE FROM media WHERE exact = ? OR id > ?");
    // No row has this value in exact, so only the second condition selects: of the ids 0 to 5 just
    // 5 is above 4. That leaves the five rows and one deletion the caller checks. The bound "4" is
    // a string compared with an INT column.
    remove.setDouble(1, 12345.678);
    remove.setString(2, "4");
    EXPECT_EQ(remove.executeUpdate(), 1);
}

// A mixed workload with the default logger on, replayed into an empty folder.
TEST_F(LoggingReplay, DefaultLogReplaysIntoAnEmptyFolderRowForRow) {
    std::string logPath = vendrake::useDefaultLogger();
    EXPECT_EQ(vendrake::useDefaultLogger(), logPath) << "a second call keeps the same file";
    EXPECT_EQ(std::filesystem::path(logPath).parent_path(), std::filesystem::path(dataFolder().path()));
    std::string name = std::filesystem::path(logPath).filename();
    EXPECT_EQ(name.rfind("VENDRAKE_", 0), 0u) << name;
    EXPECT_NE(name.find(".LOGS"), std::string::npos) << name;
    auto log = [&] { return vendrake::readLogFile(logPath); };
    // Other tests in the same process may have written to this file already. Their records are
    // counted here and cut off before the replay.
    size_t before = log().size();

    auto db = Connection::open("LOGT", params(source));
    db.execute(
        "CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(60), note VARCHAR(200) NOCASE, "
        "born DATE, score DOUBLE)");
    db.execute("create index by_name on person (name)");
    db.execute("CREATE TABLE gone (a INT)");
    db.executeUpdate("INSERT INTO person VALUES (1, 'O\\'Brien', 'back\\\\slash', '1970/01/02', 1.5)");
    // The line feeds and the carriage return are real characters inside the quotes. The whole
    // command must still come back from the file as one record, which is checked further down.
    db.executeUpdate("INSERT INTO person VALUES (2, 'Zoë 東京', 'two\nlines\r\nand CR', '2001/12/31', -2)");
    db.executeUpdate("INSERT INTO person (id, name) VALUES (3, 'third')");
    db.setRowInc("person", 50);
    for (int i = 4; i < 40; i++)
        db.executeUpdate("INSERT INTO person VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                         "', NULL, NULL, " + std::to_string(i) + ".25)");
    db.setRowInc("person", -1);
    db.executeUpdate("UPDATE person SET note = 'upd\\'ated' WHERE id < 3");
    // Ids 1 to 39 exist at this point, and 31 to 39 go, which leaves 30. The leading spaces test
    // that a replay still recognises the command.
    db.executeUpdate("  DELETE FROM person WHERE id > 30");
    EXPECT_EQ(db.getRowCount("person"), 30);
    db.executeUpdate("DELETE FROM person WHERE id = 20 OR id = 30");
    // Nine rows from the first deletion and two from the second make the 11 that purge returns.
    EXPECT_EQ(db.purge("person"), 11);
    db.executeUpdate("DELETE FROM person WHERE id = 29");
    // This and the SELECT below change no data. They put reading commands into the log, which the
    // replay has to get past.
    db.getRowIterator("person").close();
    db.executeQuery("SELECT name FROM person WHERE id = 1").close();
    {
        vendrake::PreparedStatement insert = db.prepareStatement("INSERT INTO person VALUES (?, ?, ?, ?, ?)");
        insert.setInt(1, 100);
        insert.setString(2, "it's a \\ 'quoted' name");
        insert.setString(3, std::nullopt);
        insert.setDate(4, vendrake::Date{1999, 3, 4});
        insert.setDouble(5, 0.1);
        EXPECT_EQ(insert.executeUpdate(), 1);
        insert.setInt(1, 101);
        insert.setString(2, "line\nbreak é");
        EXPECT_EQ(insert.executeUpdate(), 1);
        vendrake::PreparedStatement update = db.prepareStatement("UPDATE person SET note = ? WHERE id = ?");
        update.setString(1, "n'ote");
        update.setInt(2, 100);
        EXPECT_EQ(update.executeUpdate(), 1);
        vendrake::PreparedStatement remove = db.prepareStatement("DELETE FROM person WHERE name = ?");
        // The value has to match in a WHERE clause on replay too, so a line feed or an accented
        // letter altered in the log would leave row 101 in the copy.
        remove.setString(1, "line\nbreak é");
        EXPECT_EQ(remove.executeUpdate(), 1);
    }
    db.executeUpdate("INSERT INTO gone VALUES (1)");
    db.executeUpdate("DROP TABLE gone");
    preparedWorkload(db);
    // The states are read before closeAll, while the connection is open. The logger is still on,
    // so these reads are logged as well.
    TableState original = stateOf(db, "person", PERSON_COLUMNS);
    TableState originalMedia = stateOf(db, "media", MEDIA_COLUMNS);
    EXPECT_EQ(originalMedia.rows.size(), 5u);
    EXPECT_EQ(originalMedia.deleted, 1);
    db.closeAll();
    // Switched off only after closeAll, so that closeAll is the last record.
    vendrake::setLogger(nullptr);

    std::vector<std::string> commands = log();
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(before));
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "new VendrakeConnection(LOGT," + params(source) + ")");
    EXPECT_EQ(commands.back(), "closeAll");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "setRowInc person 50"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "getRowCount person"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "purge person"), commands.end());
    EXPECT_NE(
        std::find(commands.begin(), commands.end(),
                  "INSERT INTO person VALUES (2, 'Zoë 東京', 'two\nlines\r\nand CR', '2001/12/31', -2)"),
        commands.end());

    // The logged connection line names the source folder. The parameters passed here take its
    // place, so the commands run in the copy.
    EXPECT_FALSE(vendrake::replay(commands, params(copy)).has_value()) << "the log ends with closeAll";
    auto replayed = Connection::open("LOGT", params(copy));
    EXPECT_EQ(stateOf(replayed, "person", PERSON_COLUMNS), original);
    EXPECT_EQ(stateOf(replayed, "media", MEDIA_COLUMNS), originalMedia);
    EXPECT_FALSE(replayed.exists("gone"));
    replayed.closeAll();
}

// The line of an execution holds each parameter's value as the lexer reads it back, composed from the
// values at execution, whenever they were set: a question mark in a quoted text stays; a BLOB is x'...'; a
// WHERE number the lexer cannot read is n'...'; a value never given is "?"; a statement without
// parameters logs its SQL.
TEST_F(LoggingReplay, PreparedExecutionsLogTheirValues) {
    // Opening, creating and preparing happen with no logger, so the expected lines begin with the
    // first execution.
    auto db = Connection::open("LOGB", params(source));
    db.execute("CREATE TABLE b (a INT, data BLOB(16), name VARCHAR(10), d DOUBLE)");
    vendrake::PreparedStatement insert = db.prepareStatement("INSERT INTO b VALUES (?, ?, ?, ?)");
    insert.setInt(1, 7);  // before any logger
    std::vector<std::string> lines;
    // The text is copied into a string, because a string_view does not own its characters and the
    // vector is read after the calls have ended.
    vendrake::setLogger([&](std::string_view line) { lines.emplace_back(line); });
    insert.setBlob(2, bytesOf({0x00, 0xAB, 0x10}));
    // Parameter 3 is skipped on purpose and appears as a bare ? in the expected line.
    insert.setDouble(4, 1e-7);
    insert.executeUpdate();
    vendrake::PreparedStatement select = db.prepareStatement("SELECT a FROM b WHERE name = 'a?' AND d > ?");
    select.setDouble(1, 1.5e-40);
    select.executeQuery().close();
    // The second execution of the same statement adds only a PREP line. The value decides the
    // form: 1.5e-40 is wrapped in n'...', while -0.5 is written plainly.
    select.setDouble(1, -0.5);
    select.executeQuery().close();
    db.prepareStatement("DELETE FROM b").executeUpdate();
    // Stopped before closeAll, which would otherwise add a line to the list.
    vendrake::setLogger(nullptr);
    db.closeAll();
    std::vector<std::string> expected = {
        "PREP: INSERT INTO b VALUES (7, x'00ab10', ?, 0.0000001)",
        "prepareStatement SELECT a FROM b WHERE name = 'a?' AND d > ?",
        "PREP: SELECT a FROM b WHERE name = 'a?' AND d > n'1.5e-40'",
        "PREP: SELECT a FROM b WHERE name = 'a?' AND d > -0.5",
        "prepareStatement DELETE FROM b",
        "DELETE FROM b",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LoggingReplay, CallbackGetsEveryCommandAndNothingOnceStopped) {
    std::vector<std::string> lines;
    vendrake::setLogger([&](std::string_view line) { lines.emplace_back(line); });
    auto db = Connection::open("LOGC", params(source));
    db.execute("CREATE TABLE t (a INT)");
    db.setRowInc("t", 5);
    db.getRowCount("t");
    db.getRowCountDeleted("t");
    db.getCurrentRowId("t");
    // The INSERT and closeAll below run without a logger, so neither is in the expected list.
    vendrake::setLogger(nullptr);
    db.executeUpdate("INSERT INTO t VALUES (1)");
    db.closeAll();
    std::vector<std::string> expected = {"new VendrakeConnection(LOGC," + params(source) + ")",
                                         "CREATE TABLE t (a INT)",
                                         "setRowInc t 5",
                                         "getRowCount t",
                                         "getRowCountDeleted t",
                                         "getCurrentRowId t"};
    EXPECT_EQ(lines, expected);
}

TEST_F(LoggingReplay, FailingCallbackStopsTheCommandBeforeItRuns) {
    auto db = Connection::open("LOGF", params(source));
    vendrake::setLogger([](std::string_view) { throw std::runtime_error("disk full"); });
    try {
        db.execute("CREATE TABLE t (a INT)");
        // FAIL returns from the test without throwing, so the handler below does not catch it, and
        // TearDown still removes the throwing logger.
        FAIL() << "the logger's failure must reach the caller";
    } catch (const vendrake::DriverException& e) {
        EXPECT_STREQ(e.what(), "Logger failed: disk full");
    }
    // Must come before closeAll, which is logged too and would fail in the same way.
    vendrake::setLogger(nullptr);
    EXPECT_FALSE(db.exists("t"));
    db.closeAll();
}

TEST_F(LoggingReplay, LogFileRecordsReadBackExactly) {
    std::string path = source.file("mine.LOGS");
    vendrake::setLogFile(path);
    auto db = Connection::open("LOGR", params(copy));
    // The SQL text holds two backslashes followed by the letter n, then a real line feed, and a
    // backslash before the last quote. A reader that confused an escaped backslash and n with a
    // line feed would not return the same string.
    std::string tricky = "CREATE TABLE t (a VARCHAR(20) DEFAULT 'x\\\\n\ny\\')";
    EXPECT_THROW(db.execute(tricky), vendrake::Exception);  // logged before it runs, whatever it does
    db.closeAll();
    vendrake::setLogger(nullptr);
    std::vector<std::string> records = vendrake::readLogFile(path);
    // The connection line, the failed CREATE TABLE and closeAll.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], tricky);
    EXPECT_EQ(records[2], "closeAll");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read. The record has no line end and is not counted.
    std::ofstream(path, std::ios::app) << "INSERT INTO t VALUES (1";  // a record cut by a crash
    EXPECT_EQ(vendrake::readLogFile(path).size(), 3u);
}

TEST_F(LoggingReplay, DeleteLogFilesKeepsTheFileInUse) {
    std::string inUse = vendrake::useDefaultLogger();
    // The first two names have both the VENDRAKE_ prefix and the .LOGS ending and are removed. The
    // other two lack one or the other and must stay.
    for (const char* name :
         {"VENDRAKE_20200101000000.ABCD.LOGS", "VENDRAKE_1.WXYZ.LOGS", "VENDRAKE.txt", "other.LOGS"})
        std::ofstream(dataFolder().file(name)) << "x\n";
    EXPECT_EQ(vendrake::deleteLogFiles(), 2);
    EXPECT_TRUE(std::filesystem::exists(inUse));
    EXPECT_FALSE(std::filesystem::exists(dataFolder().file("VENDRAKE_1.WXYZ.LOGS")));
    EXPECT_TRUE(std::filesystem::exists(dataFolder().file("VENDRAKE.txt")));
    EXPECT_TRUE(std::filesystem::exists(dataFolder().file("other.LOGS")));
}

TEST_F(LoggingReplay, ReplayEdgeCases) {
    // An empty log is no error: it gives no connection.
    EXPECT_FALSE(vendrake::replay({}, params(copy)).has_value());

    std::string open = "new VendrakeConnection(LOGE,path=/ignored)";
    struct Case {
        std::vector<std::string> commands;
        int failingNumber;
        std::string message;
    };
    // The cases run in order on the same copy folder, so table t from the third case is still
    // there for the check after the loop. Command numbers start at 1 and count the connection
    // line, which makes the INSERT into the missing table number 3.
    const Case cases[] = {
        {{"CREATE TABLE t (a INT)"},
         1,
         "Command 1 of the log has no connection: a log must start with a \"new VendrakeConnection\" line."},
        {{"new VendrakeConnection(LO"}, 1, "Invalid connection line in the log: new VendrakeConnection(LO."},
        {{open, "CREATE TABLE t (a INT)", "INSERT INTO missing VALUES (1)", "INSERT INTO t VALUES (1)"},
         3,
         "Table name not found: missing."},
        {{open, "setRowInc t 0"}, 2, "The increment must be greater than 0 or -1."},
    };
    for (const Case& c : cases) {
        try {
            vendrake::replay(c.commands, params(copy));
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const vendrake::ReplayError& e) {
            EXPECT_EQ(e.className(), "vendrake.DriverException");
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.commandNumber(), c.failingNumber);
            EXPECT_EQ(e.command(), c.commands[c.failingNumber - 1]);
        }
    }
    auto db = Connection::open("LOGE", params(copy));
    // That t exists shows that command 2 took effect, and its zero rows show that command 4 did
    // not run.
    EXPECT_EQ(db.getRowCount("t"), 0) << "nothing after the failing command ran";
    db.closeAll();
}

TEST_F(LoggingReplay, ReplayRunsWhatTheEngineLogsAndSkipsWhatOnlyRead) {
    // There is no closeAll in this log, so the replay hands back the open connection. The
    // prepareStatement line inserts nothing; row 1 comes from the PREP line after it.
    std::optional<Connection> db = vendrake::replay(
        {
            "new VendrakeConnection(LOGS,null)",
            "CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10))",  // upper case goes to execute as well
            "Create Index ib ON t (b)",
            "prepareStatement INSERT INTO t VALUES (?, ?)",
            "PREP: INSERT INTO t VALUES (1, 'one')",
            "setRowInc t 20",
            "insert into t values (2, 'two')",
            "setRowInc t -1",
            "getRowCount t",
            "getRowCountDeleted t",
            "getCurrentRowId t",
            "getRowIterator t",
            "recover table t",
            "convert t",
            "",
            "SELECT * FROM t",
            "PREP: select * from t where a = 1",
            "PREP: INSERT INTO t VALUES (3, ?)",
            "PREP: DELETE FROM t WHERE a = n'1' OR b = 'x\\'1\\''",
        },
        params(copy));
    ASSERT_TRUE(db.has_value()) << "the last connection line's connection";
    EXPECT_EQ(db->getSourcePath(), copy.path() + "/") << "opened with the replay's parameters";
    // Three rows are inserted and the last command deletes the one with a = 1; no row has the
    // quoted text as its b.
    EXPECT_EQ(db->getRowCount("t"), 2);
    // Rows 2 and 3 keep their row ids after row 1 is deleted, so the first value on each line is
    // still 2 and 3.
    EXPECT_EQ(tableRows(*db, "t", "a, b"), (std::vector<std::string>{"2|2|two|", "3|3|<null>|"}))
        << "row 1 deleted by its n'...' value, row 3 inserted with b never given";
    db->closeAll();
}

}  // namespace
