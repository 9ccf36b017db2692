// Tables after a crash: the closed mark, recovery (damaged rows, spare slots, row ids, indexes), conversion
// from the previous format, and the refusals of both.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include "storage/NormalFile.h"
#include "tests/table/RecoveryTestSupport.h"

namespace {

using namespace recoverytest;
using apitest::expectError;
using vendrake::Connection;
using vendrake::engine::osClearInjectedFailures;
using vendrake::engine::OsFault;
using vendrake::engine::osInjectFailure;

const char* const DRIVER = "vendrake.DriverException";
const char* const NOT_CLOSED = "vendrake.TableNotClosedException";
// CREATE TABLE t (a INT, b VARCHAR(20)): row id, a, b's text offset, the null bitmap and the checksum.
constexpr size_t HEADER = 512;
constexpr size_t ROW = 4 + 4 + 4 + 1 + 4;
constexpr size_t COLUMN_A = 4;

class RecoveryTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::startEngine(); }
    void TearDown() override {
        if (connection) connection->closeAll();
    }
    std::string params(bool ascii = false) const {
        return "path=" + folder.path() + (ascii ? ";chars_type=ascii" : "");
    }
    Connection& conn(bool ascii = false) {
        if (!connection) connection = Connection::open("TEST", params(ascii));
        return *connection;
    }
    void closeConnection() {
        if (connection) connection->closeAll();
        connection.reset();
    }
    // t (a INT, b VARCHAR(20)) with an index on b, closed; then a child inserts `rows` rows (a = i, b =
    // "v<i>") and dies without closing.
    void crashedTable(int rows, bool ascii = false) {
        conn(ascii).execute("CREATE TABLE t (a INT, b VARCHAR(20))");
        conn(ascii).execute("CREATE INDEX ib ON t (b)");
        closeConnection();
        writeThenDie(params(ascii), [rows](Connection& c) {
            for (int i = 1; i <= rows; i++)
                c.executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) +
                                "')");
        });
    }
    std::string db() const { return folder.file("TEST-t.db"); }
    std::string dbo() const { return folder.file("TEST-t.dbo"); }
    void changeRowsFile(const std::function<void(Bytes&)>& change) {
        Bytes bytes = readFile(db());
        change(bytes);
        writeFile(db(), bytes);
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

TEST_F(RecoveryTest, CrashedTableIsRefusedUntilRecoveredThenKeepsEveryRow) {
    crashedTable(3);
    EXPECT_FALSE(conn().isTableProperlyClosed("t"));
    expectError([&] { conn().executeQuery("SELECT * FROM t"); }, NOT_CLOSED, "Table not closed properly: t.");
    // The file grew by spare zero slots that were never written: they are not damaged rows.
    EXPECT_GT(readFile(db()).size(), HEADER + 3 * ROW);
    EXPECT_EQ(conn().recoverTable("t"), 0);
    EXPECT_TRUE(conn().isTableProperlyClosed("t"));
    EXPECT_EQ(readFile(db()).size(), HEADER + 3 * ROW);
    EXPECT_EQ(rowsOf(conn(), "SELECT a, b FROM t"), (std::vector<std::string>{"1|v1", "2|v2", "3|v3"}));
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'v2'"), std::vector<std::string>{"2"});
    EXPECT_EQ(conn().getCurrentRowId("t"), 4);
    EXPECT_TRUE(conn().checkTable("t").empty());
    conn().executeUpdate("INSERT INTO t VALUES (4, 'v4')");
    EXPECT_EQ(rowsOf(conn(), "SELECT rowid FROM t WHERE a = 4"), std::vector<std::string>{"4"});
}

TEST_F(RecoveryTest, DamagedRowBecomesDeletedWithRowIdZeroAndTheIdsGoOn) {
    crashedTable(5);
    changeRowsFile([](Bytes& b) { b[HEADER + 2 * ROW + COLUMN_A] ^= 0x40; });  // the third row
    EXPECT_EQ(conn().recoverTable("t"), 1);
    EXPECT_EQ(le32(readFile(db()), HEADER + 2 * ROW), 0xC0000000u);
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t"), (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'v3'"), std::vector<std::string>{});
    EXPECT_EQ(conn().getRowCount("t"), 4);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 1);
    EXPECT_EQ(conn().getCurrentRowId("t"), 6);
    EXPECT_TRUE(conn().checkTable("t").empty());
}

// The result counts every deleted row up to the last damaged one: rows deleted before and rows marked now.
TEST_F(RecoveryTest, ResultCountsDeletedRowsUpToTheLastDamagedOne) {
    conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
    closeConnection();
    writeThenDie(params(), [](Connection& c) {
        for (int i = 1; i <= 6; i++) c.executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
        c.executeUpdate("DELETE FROM t WHERE a = 1");
        c.executeUpdate("DELETE FROM t WHERE a = 6");
    });
    changeRowsFile([](Bytes& b) {
        b[HEADER + 2 * ROW + COLUMN_A] ^= 1;
        b[HEADER + 3 * ROW + COLUMN_A] ^= 1;
    });
    EXPECT_EQ(conn().recoverTable("t"), 3);  // row 1 deleted before, rows 3 and 4 damaged; row 6 comes after
    EXPECT_EQ(conn().getRowCountDeleted("t"), 4);
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t"), (std::vector<std::string>{"2", "5"}));
}

// The ids of damaged and deleted rows count for the next id, so that no id is given twice, unless they are
// beyond anything the table could have reached (a torn id word).
TEST_F(RecoveryTest, NextRowIdSurvivesTheReopenAndIgnoresATornIdWord) {
    struct Case {
        uint32_t lastIdWord;
        int nextId;
    };
    for (Case c : {Case{0, 6}, Case{0x40000000u | 7, 8}, Case{0x40000000u | 0x3FFFFFFF, 5}}) {
        SCOPED_TRACE(c.lastIdWord);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        crashedTable(5);
        changeRowsFile([&](Bytes& b) {
            if (c.lastIdWord)
                putLe32(b, HEADER + 4 * ROW, c.lastIdWord);
            else
                b[HEADER + 4 * ROW + COLUMN_A] ^= 1;  // the last row damaged, its id word intact
        });
        EXPECT_EQ(conn().recoverTable("t"), 1);
        closeConnection();
        EXPECT_EQ(conn().getCurrentRowId("t"), c.nextId);
        conn().executeUpdate("INSERT INTO t VALUES (9, 'n')");
        EXPECT_EQ(rowsOf(conn(), "SELECT rowid FROM t WHERE a = 9"),
                  std::vector<std::string>{std::to_string(c.nextId)});
        closeConnection();
    }
}

// A text whose offset or length lies outside the .dbo file (cut by the crash) makes its row damaged; the
// recovery goes on with the other rows.
TEST_F(RecoveryTest, RowWhoseTextIsCutOffIsDamagedAndRecoveryGoesOn) {
    crashedTable(3);
    Bytes text = readFile(dbo());
    uint32_t lastText = le32(readFile(db()), HEADER + 2 * ROW + 8);
    text.resize(lastText + 3);  // the length of "v3" and half of its first character
    writeFile(dbo(), text);
    EXPECT_EQ(conn().recoverTable("t"), 1);
    EXPECT_EQ(rowsOf(conn(), "SELECT a, b FROM t"), (std::vector<std::string>{"1|v1", "2|v2"}));
    EXPECT_TRUE(conn().checkTable("t").empty());
}

// A recovery that fails part-way (a write refused at any point) leaves a table that is still marked not
// closed and that a second recovery brings back whole.
TEST_F(RecoveryTest, RecoveryCutShortAtAnyWriteCanBeRunAgain) {
    crashedTable(30);
    changeRowsFile([](Bytes& b) { b[HEADER + 7 * ROW + COLUMN_A] ^= 2; });
    auto crashed = folderBytes(folder.path());
    int failed = 0;
    for (int failAt = 1; failAt <= 24; failAt++) {
        SCOPED_TRACE(failAt);
        for (const auto& [name, bytes] : crashed) writeFile(folder.file(name), bytes);
        osInjectFailure(OsFault::WRITE, failAt, ENOSPC);
        bool done = true;
        try {
            conn().recoverTable("t");
        } catch (const vendrake::DriverException&) {
            done = false;
        }
        osClearInjectedFailures();
        if (!done) {
            failed++;
            EXPECT_FALSE(conn().isTableProperlyClosed("t"));
            EXPECT_LE(conn().recoverTable("t"), 1);  // 0 when the first run had marked the damaged row
        }
        EXPECT_EQ(conn().getRowCount("t"), 29);
        EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'v30'"), std::vector<std::string>{"30"});
        EXPECT_TRUE(conn().checkTable("t").empty());
        closeConnection();
    }
    EXPECT_GT(failed, 3);
}

// Ascii tables store one byte per character; their checksum takes each as a 2-byte character with a zero
// high byte, and recovery computes it the same way.
TEST_F(RecoveryTest, AsciiTableRowsPassTheirCheck) {
    conn(true).execute("CREATE TABLE t (a INT, b VARCHAR(20))");
    closeConnection();
    writeThenDie(params(true), [](Connection& c) {
        c.executeUpdate("INSERT INTO t VALUES (1, 'plain')");
        c.executeUpdate("INSERT INTO t VALUES (2, 'caf\xC3\xA9')");       // é, 233: kept
        c.executeUpdate("INSERT INTO t VALUES (3, '\xC4\x80\xC4\x81')");  // above 255: low bytes kept
        c.executeUpdate("UPDATE t SET b = 'later' WHERE a = 1");
    });
    EXPECT_EQ(conn(true).recoverTable("t"), 0);
    EXPECT_EQ(conn(true).getRowCount("t"), 3);
    EXPECT_EQ(rowsOf(conn(true), "SELECT b FROM t WHERE a < 3"),
              (std::vector<std::string>{"later", "caf\xC3\xA9"}));
    EXPECT_TRUE(conn(true).checkTable("t").empty());
}

TEST_F(RecoveryTest, IndexesAreRebuiltFromTheRowsThatSurvive) {
    conn().execute("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(20), c INT)");
    conn().execute("CREATE INDEX ibc ON t (b, c)");
    closeConnection();
    writeThenDie(params(), [](Connection& c) {
        for (int i = 1; i <= 40; i++)
            c.executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'k" + std::to_string(i % 4) +
                            "', " + std::to_string(i) + ")");
        c.executeUpdate("DELETE FROM t WHERE a > 35");
        c.executeUpdate("UPDATE t SET b = 'moved' WHERE a = 7");
    });
    EXPECT_EQ(conn().recoverTable("t"), 0);
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'moved'"), std::vector<std::string>{"7"});
    EXPECT_EQ(rowsOf(conn(), "SELECT COUNT(*) AS n FROM t WHERE b = 'k1' AND c > 0"),
              std::vector<std::string>{"9"});
    EXPECT_EQ(rowsOf(conn(), "SELECT c FROM t WHERE a = 35"), std::vector<std::string>{"35"});
    expectError([&] { conn().executeUpdate("INSERT INTO t VALUES (3, 'x', 0)"); },
                "vendrake.PrimaryKeyViolationException",
                "Statement creates a duplicated primary key in TEST-t.");
    EXPECT_TRUE(conn().checkTable("t").empty());
}

TEST_F(RecoveryTest, RecoveryAndConversionRefusals) {
    conn().execute("CREATE TABLE t (a INT)");
    expectError([&] { conn().recoverTable("t"); }, DRIVER,
                "An opened table can't be recovered or converted: t.");
    expectError([&] { conn().convert("t"); }, DRIVER, "An opened table can't be recovered or converted: t.");
    EXPECT_TRUE(conn().isTableProperlyClosed("t"));  // open here: answered without reading the file
    closeConnection();
    EXPECT_TRUE(conn().isTableProperlyClosed("T"));
    expectError([&] { conn().recoverTable("t"); }, DRIVER,
                "A properly closed table can't be used in recoverTable(): TEST-t.db.");
    expectError([&] { conn().convert("t"); }, DRIVER, "The table format is not the previous one: TEST-t.db.");
    for (auto call :
         {+[](Connection& c) { c.isTableProperlyClosed("none"); },
          +[](Connection& c) { c.recoverTable("none"); }, +[](Connection& c) { c.convert("none"); }})
        expectError([&] { call(conn()); }, DRIVER, "No such file or directory TEST-none.db");
    const std::string tooLong(24, 'n');
    expectError([&] { conn().recoverTable(tooLong); }, DRIVER, "Table name too big: must be <= 23.");
    expectError([&] { conn().isTableProperlyClosed(tooLong); }, DRIVER, "Table name too big: must be <= 23.");
    writeFile(folder.file("TEST-short.db"), Bytes{0, 0, 0, 0, 0, 2});
    writeFile(folder.file("TEST-short.dbo"), Bytes{});
    expectError([&] { conn().isTableProperlyClosed("short"); }, DRIVER, "Table is corrupted: TEST-short.db.");
    expectError([&] { conn().recoverTable("short"); }, DRIVER, "Table is corrupted: TEST-short.db.");
}

// Recovery, conversion and the check take the table's lock first: a table another connection or process
// holds is never read or rewritten under its owner.
TEST_F(RecoveryTest, TableHeldElsewhereIsRefusedUntouched) {
    crashedTable(2);
    int holder = ::open(db().c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    Bytes before = readFile(db());
    const char* const IN_USE = "Table is in use by another connection or process: t.";
    expectError([&] { conn().recoverTable("t"); }, DRIVER, IN_USE);
    expectError([&] { conn().convert("t"); }, DRIVER, IN_USE);
    expectError([&] { conn().checkTable("t"); }, DRIVER, IN_USE);
    EXPECT_EQ(readFile(db()), before);
    ::close(holder);
    EXPECT_EQ(conn().recoverTable("t"), 0);
}

// A close whose writes fail (the header or the closing mark among them) leaves the table marked not closed:
// it is recovered like a crashed one.
TEST_F(RecoveryTest, TableLeftNotClosedByAFailedCloseIsRecovered) {
    int leftNotClosed = 0;
    for (int failAt = 1; failAt <= 6; failAt++) {
        SCOPED_TRACE(failAt);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
        conn().execute("CREATE INDEX ib ON t (b)");
        for (int i = 1; i <= 4; i++)
            conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
        conn().executeUpdate("DELETE FROM t WHERE a = 2");
        osInjectFailure(OsFault::WRITE, failAt, ENOSPC);
        try {
            conn().closeAll();
        } catch (const vendrake::Exception&) {
        }
        osClearInjectedFailures();
        connection.reset();
        if (!conn().isTableProperlyClosed("t")) {
            leftNotClosed++;
            EXPECT_EQ(conn().recoverTable("t"), 0);
        }
        EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'x'"), (std::vector<std::string>{"1", "3", "4"}));
        EXPECT_TRUE(conn().checkTable("t").empty());
        closeConnection();
    }
    EXPECT_GT(leftNotClosed, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Conversion from format 202

// Rewrites a closed table of format 203 as format 202 wrote it: version 202, rows without their checksum,
// and (notClosed) the mark of a table that was open when its program stopped, with spare zero slots after.
void makePreviousFormat(const std::string& path, size_t rowLength, bool notClosed) {
    Bytes bytes = readFile(path);
    Bytes old(bytes.begin(), bytes.begin() + HEADER);
    old[7] = 202;
    if (notClosed) old[6] &= static_cast<uint8_t>(~1u);
    for (size_t at = HEADER; at + rowLength <= bytes.size(); at += rowLength)
        old.insert(old.end(), bytes.begin() + at, bytes.begin() + at + rowLength - 4);
    if (notClosed) old.resize(old.size() + 3 * (rowLength - 4));
    writeFile(path, old);
}

TEST_F(RecoveryTest, PreviousFormatTableConvertsAndRecoveryAcceptsEveryRow) {
    conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
    conn().execute("CREATE INDEX ib ON t (b)");
    for (int i = 1; i <= 12; i++)
        conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'w" + std::to_string(i) +
                             "')");
    conn().executeUpdate("DELETE FROM t WHERE a = 5");
    closeConnection();
    makePreviousFormat(db(), ROW, true);
    expectError([&] { conn().executeQuery("SELECT * FROM t"); }, NOT_CLOSED, "Table not closed properly: t.");
    conn().convert("t");
    EXPECT_EQ(readFile(db()).size(), HEADER + 12 * ROW);
    EXPECT_FALSE(std::filesystem::exists(folder.file("TEST-t.db.convert")));
    EXPECT_EQ(conn().recoverTable("t"), 0);  // no row failed its check
    EXPECT_EQ(conn().getRowCount("t"), 11);
    EXPECT_EQ(rowsOf(conn(), "SELECT a FROM t WHERE b = 'w12'"), std::vector<std::string>{"12"});
    EXPECT_TRUE(conn().checkTable("t").empty());
    expectError([&] { conn().convert("t"); }, DRIVER, "An opened table can't be recovered or converted: t.");
}

// Counts are read against the rows of the previous format: most rows deleted is no corrupt header.
TEST_F(RecoveryTest, ClosedPreviousFormatTableOpensAfterConversion) {
    conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
    conn().executeUpdate("INSERT INTO t VALUES (1, 'one')");
    for (int i = 2; i <= 10; i++)
        conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
    conn().executeUpdate("DELETE FROM t WHERE a > 1");
    closeConnection();
    makePreviousFormat(db(), ROW, false);
    expectError([&] { conn().executeQuery("SELECT * FROM t"); }, DRIVER,
                "The table format (202) is incompatible with Vendrake version. Please update your tables.");
    closeConnection();
    conn().convert("t");
    EXPECT_EQ(rowsOf(conn(), "SELECT a, b FROM t"), std::vector<std::string>{"1|one"});
    EXPECT_TRUE(conn().checkTable("t").empty());
}

// A conversion that fails part-way leaves the table of format 202 untouched: it can be converted again.
TEST_F(RecoveryTest, FailedConversionLeavesThePreviousFormatTable) {
    conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
    for (int i = 1; i <= 300; i++)
        conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
    closeConnection();
    makePreviousFormat(db(), ROW, false);
    Bytes before = readFile(db());
    for (int failAt = 1; failAt <= 3; failAt++) {
        osInjectFailure(OsFault::WRITE, failAt, 28);  // ENOSPC
        EXPECT_THROW(conn().convert("t"), vendrake::DriverException);
        osClearInjectedFailures();
        EXPECT_EQ(readFile(db()), before);
    }
    conn().convert("t");
    EXPECT_EQ(conn().getRowCount("t"), 300);
}

}  // namespace
