// The read-only integrity check: what it finds in tables with planted faults, that it says nothing about
// sound ones, and that it changes no byte of any file, a table not closed properly included.
#include "tests/table/RecoveryTestSupport.h"

namespace {

using namespace recoverytest;
using vendrake::Connection;

constexpr size_t HEADER = 512;
// Row id, a, b's text offset and the checksum take 4 bytes each and the null bitmap 1, so 17 in
// all. Row 2, counted from 0, starts at 512 + 2 * 17 = 546 and its a at 550.
constexpr size_t ROW = 4 + 4 + 4 + 1 + 4;  // t (a INT, b VARCHAR(20))
constexpr size_t COLUMN_A = 4;
constexpr size_t COLUMN_B = 8;

using Problems = std::vector<std::string>;

// Each test starts from a closed table of six rows with an index on b. Tests edit its files while
// no connection is open, then conn() opens a new one that meets the changed bytes. The members are
// public because the plant functions reach them through a plain TableCheckTest pointer, which
// protected access would refuse.
class TableCheckTest : public ::testing::Test {
  public:
    void SetUp() override {
        testsupport::startEngine();
        conn().execute("CREATE TABLE t (a INT, b VARCHAR(20))");
        conn().execute("CREATE INDEX ib ON t (b)");
        for (int i = 1; i <= 6; i++) insert(i);
        closeConnection();
    }
    void TearDown() override { closeConnection(); }
    Connection& conn() {
        if (!connection) connection = Connection::open("TEST", "path=" + folder.path());
        return *connection;
    }
    // Can be called repeatedly: once the connection is reset, a further call does nothing until
    // conn() opens another.
    void closeConnection() {
        if (connection) connection->closeAll();
        connection.reset();
    }
    void insert(int i) {
        conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) +
                             "')");
    }
    // Checks with a connection of its own, then compares every file with what it was before.
    Problems checkUnchanged() {
        // Closing first lets pending writes reach the files before the snapshot is taken.
        closeConnection();
        auto before = folderBytes(folder.path());
        Problems problems = conn().checkTable("t");
        // Closed before the comparison, so that a write made only at close would show up as well.
        closeConnection();
        EXPECT_EQ(folderBytes(folder.path()), before) << "the check changed a file";
        return problems;
    }
    std::string file(const std::string& suffix) const { return folder.file("TEST-t" + suffix); }
    void change(const std::string& suffix, const std::function<void(Bytes&)>& how) {
        Bytes bytes = readFile(file(suffix));
        how(bytes);
        writeFile(file(suffix), bytes);
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

TEST_F(TableCheckTest, SoundTableIsOkWhetherOpenHereOrNot) {
    EXPECT_EQ(checkUnchanged(), Problems{});
    conn().setRowInc("t", 50);  // bulk mode: rows and index nodes held back in memory
    for (int i = 7; i <= 60; i++) insert(i);
    conn().executeUpdate("DELETE FROM t WHERE a < 4");
    // Checked while the table is still open in bulk mode, so the check has to take account of what
    // memory holds.
    EXPECT_EQ(conn().checkTable("t"), Problems{});
    conn().setRowInc("t", -1);
    EXPECT_EQ(checkUnchanged(), Problems{});
}

TEST_F(TableCheckTest, DeepIndexesAndComposedKeysAreOk) {
    conn().execute("CREATE TABLE big (k INT PRIMARY KEY, s VARCHAR(40), n INT)");
    conn().execute("CREATE INDEX isn ON big (s, n)");
    conn().setRowInc("big", 1000);
    // 7919 and 3001 share no factor, so the 3000 keys are distinct yet arrive scattered: 0, 1917,
    // 833 and so on. The pair (s, n) repeats every 97 * 13 = 1261 rows, which gives the composed
    // index duplicate keys.
    for (int i = 0; i < 3000; i++)
        conn().executeUpdate("INSERT INTO big VALUES (" + std::to_string((i * 7919) % 3001) + ", 'name" +
                             std::to_string(i % 97) + "', " + std::to_string(i % 13) + ")");
    conn().setRowInc("big", -1);
    conn().executeUpdate("DELETE FROM big WHERE n = 3");
    conn().executeUpdate("UPDATE big SET s = NULL WHERE n = 5");
    closeConnection();
    EXPECT_EQ(conn().checkTable("big"), Problems{});
}

// Each planted fault is named by the line the check gives for it.
TEST_F(TableCheckTest, FindsEachPlantedFault) {
    // The number of problems must match exactly, but each expected text is only the start of its
    // line.
    struct Case {
        const char* what;
        std::function<void(TableCheckTest*)> plant;
        Problems expected;
    };
    // Rows are numbered from 0 in these messages while ids start at 1: row 2 is id 3.
    const std::vector<Case> cases = {
        {"a flipped byte in a row",
         [](TableCheckTest* t) { t->change(".db", [](Bytes& b) { b[HEADER + 2 * ROW + COLUMN_A] ^= 4; }); },
         {"row 2 (id 3): checksum mismatch"}},
        {"a .dbo cut short",
         [](TableCheckTest* t) {
             uint32_t last = le32(readFile(t->file(".db")), HEADER + 5 * ROW + COLUMN_B);
             // Keeps just the 2-byte length of the last text, so its offset is still inside the
             // file but its characters are not.
             t->change(".dbo", [last](Bytes& b) { b.resize(last + 2); });
         },
         {"row 5 (id 6): the text of column b lies outside the .dbo file"}},
        {"a key removed from an index",
         [](TableCheckTest* t) {
             Bytes index = readFile(t->file("$2.idk"));
             t->insert(7);
             // Closed before the old index is put back, so that nothing written at close can
             // replace it.
             t->closeConnection();
             writeFile(t->file("$2.idk"), index);
         },
         {"index on b: the key of row 6 is missing"}},
        {"a key for a deleted row",
         [](TableCheckTest* t) {
             // The reverse of the case above: the saved index still has the key of a = 4, which is
             // row 3, after that row is deleted.
             Bytes index = readFile(t->file("$2.idk"));
             t->conn().executeUpdate("DELETE FROM t WHERE a = 4");
             t->closeConnection();
             writeFile(t->file("$2.idk"), index);
         },
         {"index on b: holds a key for deleted row 3"}},
        {"two keys of an index node swapped",
         [](TableCheckTest* t) {
             t->change("$2.idk", [](Bytes& b) {  // node 0: count, then keys of a text offset and a row each
                 // The count takes 2 bytes and each key 8, so bytes 2-9 (v1, row 0) trade places
                 // with bytes 10-17 (v2, row 1).
                 std::swap_ranges(b.begin() + 2, b.begin() + 10, b.begin() + 10);
             });
         },
         {"index on b: keys out of order at row 0", "index on b: row 0 is not found under its key"}},
        {"a wrong deleted count",
         [](TableCheckTest* t) { t->change(".db", [](Bytes& b) { putLe32(b, 9, 2); }); },
         {"header: deleted count is 2, but 0 rows are marked deleted"}},
        {"an index file missing",
         [](TableCheckTest* t) { std::filesystem::remove(t->file("$2.idk")); },
         {"index on b: its files (TEST-t$2.idk) cannot be opened"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeConnection();
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        // The framework calls SetUp once per test, so each later case rebuilds the table itself in
        // the emptied folder.
        SetUp();
        c.plant(this);
        Problems problems = checkUnchanged();
        std::string all;
        for (const std::string& p : problems) all += "\n  " + p;
        // Must be an ASSERT: the loop below indexes both lists with the same i.
        ASSERT_EQ(problems.size(), c.expected.size()) << all;
        for (size_t i = 0; i < problems.size(); i++)
            EXPECT_EQ(problems[i].rfind(c.expected[i], 0), 0u) << problems[i];
    }
}

// On a table not closed properly the check reads what the crash left and leaves the mark as it is.
TEST_F(TableCheckTest, TableNotClosedProperlyKeepsItsMark) {
    // SetUp left the table closed, as the fork requires.
    writeThenDie("path=" + folder.path(), [](Connection& c) {
        c.executeUpdate("INSERT INTO t VALUES (7, 'v7')");
        c.executeUpdate("UPDATE t SET b = 'w1' WHERE a = 1");
    });
    Problems problems = checkUnchanged();
    EXPECT_FALSE(conn().isTableProperlyClosed("t"));
    // The index may lag behind the rows after the crash, so complaints about it are allowed but
    // not required. A complaint about a row or the header fails the test.
    for (const std::string& problem : problems) EXPECT_EQ(problem.rfind("index on b: ", 0), 0u) << problem;
    // Zero means no row was damaged; the check after it shows that the index agrees with the rows
    // again.
    EXPECT_EQ(conn().recoverTable("t"), 0);
    EXPECT_EQ(checkUnchanged(), Problems{});
}

TEST_F(TableCheckTest, MissingTableIsAnError) {
    apitest::expectError([&] { conn().checkTable("none"); }, "vendrake.DriverException",
                         "Table name not found: none.");
}

}  // namespace
