// The catalogue calls of a connection: existence, row counts, the next row id, bulk mode, the table list
// and dropping every file of an application.
#include <fstream>

#include "VendrakeCatalogue.h"
#include "storage/NormalFile.h"
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace {

using namespace statements;

// Checks the catalogue calls of a connection against real files in the fixture's folder. A test
// builds tables through SQL, makes a catalogue call, and compares the answer, the engine's own
// table record reached by table(), or the file names left on disk. Where an answer has to come
// from disk rather than from an open table, reopen() comes between the change and the question.
// Tests that close the fixture's connection put a new one into `connection` afterwards, because
// conn() hands out whatever that holds.
const char* const DRIVER = "vendrake.DriverException";
const char* const ILLEGAL_ARGUMENT = "java.lang.IllegalArgumentException";
const char* const ILLEGAL_STATE = "java.lang.IllegalStateException";
const char* const NAME_TOO_BIG = "Table name too big: must be <= 23.";
const char* const BAD_INCREMENT = "The increment must be greater than 0 or -1.";
const char* const NOT_FOUND = "Database not found.";
// At 24 characters this is one past the limit of 23 that NAME_TOO_BIG states.
const std::string LONG_NAME(24, 'n');

class CatalogueTest : public StatementsFixture {
  protected:
    // The stream is a temporary, so the file is written and closed before the next statement runs.
    void touch(const std::string& name) { std::ofstream(folder.file(name)) << "x"; }
    // Sorts the names so that no test depends on the order in which listAllTables returns them.
    std::vector<std::string> sortedTables() {
        std::vector<std::string> names = conn().listAllTables();
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CatalogueTest, ExistsLooksAtFilesWithoutOpening) {
    EXPECT_FALSE(conn().exists("t"));
    conn().execute("CREATE TABLE t (a INT)");
    reopen();
    EXPECT_TRUE(conn().exists("t"));
    EXPECT_TRUE(conn().exists("T"));  // names are case-blind
    // Two calls to exists have just found the table, yet it is still not open: the answer must
    // come from the files alone.
    EXPECT_FALSE(conn().isOpen("t"));
    EXPECT_FALSE(conn().exists("u"));
    expectError([&] { conn().exists(LONG_NAME); }, DRIVER, NAME_TOO_BIG);
    // The longest name allowed gets a plain "no" instead of an error, which pins the limit between
    // 23 and 24.
    EXPECT_FALSE(conn().exists(std::string(23, 'n')));
}

TEST_F(CatalogueTest, ExistsSeesTablesOfAnotherConnectionOfTheApplication) {
    // The id is the fixture's own; the different string format is what makes this a second
    // connection. Without it, the same thread, id and folder would give back the connection that
    // is already open.
    Connection other = Connection::open("TEST", "path=" + folder.path() + ";chars_type=ascii");
    other.execute("CREATE TABLE shared (a INT)");
    EXPECT_TRUE(conn().exists("shared"));
    EXPECT_FALSE(conn().isOpen("shared"));
    // The folder is shared but the id differs, and table files carry the id as a prefix, so this
    // connection must not see "shared".
    Connection stranger = Connection::open("OTHR", "path=" + folder.path());
    EXPECT_FALSE(stranger.exists("shared"));
    other.closeAll();
    stranger.closeAll();
}

TEST_F(CatalogueTest, RowCountsAndRowIdsAfterInsertsAndDeletes) {
    conn().execute("CREATE TABLE t (a INT)");
    EXPECT_EQ(conn().getRowCount("t"), 0);
    EXPECT_EQ(conn().getCurrentRowId("t"), 1);
    for (int i = 1; i <= 5; i++) conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ")");
    EXPECT_EQ(conn().executeUpdate("DELETE FROM t WHERE a = 2 OR a = 4"), 2);
    EXPECT_EQ(conn().getRowCount("t"), 3);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 2);
    // Five inserts used ids 1 to 5. The two deletes lower the row count from 5 to 3 but give no id
    // back, so the next id is 6.
    EXPECT_EQ(conn().getCurrentRowId("t"), 6);
    reopen();  // the counters are in the header
    EXPECT_EQ(conn().getRowCount("t"), 3);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 2);
    EXPECT_EQ(conn().getCurrentRowId("t"), 6);
}

TEST_F(CatalogueTest, TableNameCallsRefuseLongAndMissingNames) {
    using Call = std::function<void()>;
    // None of these tables exists, so getting the length message shows that the name's length is
    // checked before the table is looked up.
    const std::vector<Call> longCalls = {
        [&] { conn().getRowCount(LONG_NAME); }, [&] { conn().getRowCountDeleted(LONG_NAME); },
        [&] { conn().getCurrentRowId(LONG_NAME); }, [&] { conn().setRowInc(LONG_NAME, 5); }};
    for (const Call& call : longCalls) expectError(call, DRIVER, NAME_TOO_BIG);
    expectError([&] { conn().getRowCount("nothere"); }, DRIVER, "Table name not found: nothere.");
    expectError([&] { conn().setRowInc("nothere", 5); }, DRIVER, "Table name not found: nothere.");
}

TEST_F(CatalogueTest, SetRowIncRefusesZeroAndBelowMinusOne) {
    conn().execute("CREATE TABLE t (a INT)");
    // Zero and the negatives on the far side of -1 are refused; -1 itself is valid and ends bulk
    // mode.
    for (int increment : {0, -2, -100}) {
        SCOPED_TRACE(increment);
        expectError([&] { conn().setRowInc("t", increment); }, ILLEGAL_ARGUMENT, BAD_INCREMENT);
    }
    // A refused call must leave the increment as it was when the table was created.
    EXPECT_EQ(table("t")->store.rowInc, DISK_ROW_INC);
}

TEST_F(CatalogueTest, SetRowIncSwitchesBulkModeOnAndOff) {
    conn().execute("CREATE TABLE t (a INT PRIMARY KEY, b CHAR(10), c INT)");
    conn().execute("CREATE INDEX i ON t (b)");
    conn().execute("CREATE INDEX j ON t (b, c)");
    conn().setRowInc("t", 500);
    // The pointer is kept across the INSERT and the second setRowInc, so the later checks read the
    // same live record.
    Table* t = table("t");
    EXPECT_EQ(t->store.rowInc, 500);
    EXPECT_TRUE(t->store.rowsFile.skipOsFlush);
    EXPECT_TRUE(t->store.textFile.skipOsFlush);
    // Slot 1 is the primary key's index on a and slot 2 is index i on b. Index j covers two
    // columns and is therefore found in composed[0].
    EXPECT_TRUE(t->colIndexes[1]->delayWrites);
    EXPECT_TRUE(t->colIndexes[2]->delayWrites);
    EXPECT_TRUE(t->composed[0]->index->delayWrites);
    // Gives the bulk phase something to write, so the hasDirty checks after -1 have a change to
    // report on.
    conn().executeUpdate("INSERT INTO t VALUES (1, 'x', 2)");
    conn().setRowInc("t", -1);
    EXPECT_EQ(t->store.rowInc, DISK_ROW_INC);
    EXPECT_FALSE(t->store.rowsFile.skipOsFlush);
    EXPECT_FALSE(t->store.textFile.skipOsFlush);
    EXPECT_FALSE(t->store.rowsFile.hasDirty);
    EXPECT_FALSE(t->store.textFile.hasDirty);
    EXPECT_FALSE(t->colIndexes[1]->delayWrites);
    EXPECT_FALSE(t->composed[0]->index->delayWrites);
}

// What a bulk phase wrote back before its end (here the header save of a DELETE, which leaves the row
// file's window holding nothing) reached the system unflushed: ending bulk mode flushes both files all the
// same, and reports a failed flush. Out of bulk mode, -1 flushes nothing.
TEST_F(CatalogueTest, EndingBulkModeFlushesFilesWhoseWindowsHoldNothing) {
    conn().execute("CREATE TABLE t (a INT PRIMARY KEY, c INT)");
    conn().setRowInc("t", 500);
    for (int a = 1; a <= 20; a++)
        conn().executeUpdate("INSERT INTO t VALUES (" + std::to_string(a) + ", " + std::to_string(a * 3) +
                             ")");
    EXPECT_EQ(conn().executeUpdate("DELETE FROM t WHERE a = 1"), 1);
    Table* t = table("t");
    // With both windows holding nothing, a flush in the next call can't be a side effect of
    // writing pending data back; it has to be made for its own sake.
    ASSERT_FALSE(t->store.rowsFile.hasDirty);
    ASSERT_FALSE(t->store.textFile.hasDirty);
    // Makes the next flush fail with EIO, so the exception below proves that a flush was
    // attempted.
    osInjectFailure(OsFault::FLUSH, 1, EIO);
    EXPECT_THROW(conn().setRowInc("t", -1), vendrake::DriverException);
    osClearInjectedFailures();
    conn().setRowInc("t", -1);  // a failure part-way leaves the rest to flush: -1 again ends it
    EXPECT_FALSE(t->store.rowsFile.skipOsFlush);
    EXPECT_FALSE(t->store.textFile.skipOsFlush);
    // The same trap is set again outside bulk mode. The call would run into EIO if it flushed, so
    // returning normally shows that it doesn't.
    osInjectFailure(OsFault::FLUSH, 1, EIO);
    EXPECT_NO_THROW(conn().setRowInc("t", -1));
    osClearInjectedFailures();
    reopen();
    EXPECT_EQ(conn().getRowCount("t"), 19);
}

TEST_F(CatalogueTest, ListAllTablesKeepsOnlyTheApplicationsRowFiles) {
    EXPECT_TRUE(conn().listAllTables().empty());
    conn().execute("CREATE TABLE alpha (a INT PRIMARY KEY, b INT)");
    conn().execute("CREATE INDEX i ON alpha (b)");
    conn().execute("CREATE INDEX j ON alpha (a, b)");
    conn().execute("CREATE TABLE beta (a CHAR(5))");
    Connection other = Connection::open("OTHR", "path=" + folder.path());
    other.execute("CREATE TABLE gamma (a INT)");
    other.closeAll();
    // Each of these misses one part of the pattern: the wrong extension twice, no dash after the
    // id, and the id in lower case. Together with the OTHR table they must all stay out of the
    // list.
    touch("TEST-orphan.dbo");
    touch("TEST-notes.txt");
    touch("TESTX.db");
    touch("test-lower.db");
    EXPECT_EQ(sortedTables(), (std::vector<std::string>{"alpha", "beta"}));
    conn().executeUpdate("DROP TABLE beta");
    EXPECT_EQ(sortedTables(), (std::vector<std::string>{"alpha"}));
}

TEST_F(CatalogueTest, ListAllTablesOnAClosedConnection) {
    // The copy refers to the same engine connection, so closing it also closes the fixture's; that
    // is why a new one is put in place at the end.
    Connection closed = conn();
    closed.closeAll();
    expectError(
        [&] { closed.listAllTables(); }, ILLEGAL_STATE,
        "This driver instance was closed and cannot be used anymore. Please get a new instance of it.");
    connection.emplace(open());
}

TEST_F(CatalogueTest, DropDatabaseRemovesOnlyThatApplicationsFiles) {
    conn().execute("CREATE TABLE a (x INT PRIMARY KEY, y INT)");
    conn().execute("CREATE INDEX i ON a (y)");
    conn().executeUpdate("INSERT INTO a VALUES (1, 2)");
    conn().execute("CREATE TABLE b (x INT)");
    Connection other = Connection::open("OTHR", "path=" + folder.path());
    other.execute("CREATE TABLE c (x INT)");
    other.closeAll();
    touch("TESTnotes.txt");  // begins with the id but is not one of the engine's files
    conn().closeAll();
    Connection::dropDatabase("TEST", folder.path());
    EXPECT_EQ(files(), (std::vector<std::string>{"OTHR-c.db", "OTHR-c.dbo", "TESTnotes.txt"}));
    // The first drop removed every file of the application, so a second finds nothing and reports
    // that as an error.
    expectError([&] { Connection::dropDatabase("TEST", folder.path()); }, DRIVER, NOT_FOUND);
    expectError([&] { Connection::dropDatabase("test", folder.path()); }, DRIVER, NOT_FOUND);  // case counts
    connection.emplace(open());
    EXPECT_FALSE(conn().exists("a"));
    conn().execute("CREATE TABLE a (x INT)");  // the application starts afresh
    EXPECT_EQ(conn().getCurrentRowId("a"), 1);
}

TEST_F(CatalogueTest, DropDatabaseRefusals) {
    expectError([&] { Connection::dropDatabase("TEST", folder.path()); }, DRIVER, NOT_FOUND);
    // One character over the limit, so the folder is refused by its length.
    std::string longFolder(MAX_DROP_FOLDER_CHARS + 1, 'f');
    expectError([&] { Connection::dropDatabase("TEST", longFolder); }, DRIVER,
                "Invalid path: " + longFolder + ".");
    // Only the exception's type is checked here, not its text.
    try {
        Connection::dropDatabase("TEST", folder.path() + "/missing");
        ADD_FAILURE() << "listing a missing folder succeeded";
    } catch (const vendrake::DriverException&) {
    }
}

TEST_F(CatalogueTest, DropDatabaseNullArguments) {
    const char* expected[] = {"Argument crid cannot be null.", "Argument sourcePath cannot be null."};
    // The native is called directly because a std::string argument can't be null. When sourcePath
    // is the missing one, crid holds a folder path, which is no valid id, so the null check has to
    // come before the id is looked at.
    for (int missing = 0; missing < 2; missing++) {
        vendrake::detail::NativeCall call;
        vendrake::detail::HostString text(call.context(), folder.path());
        call.objs[0] = missing == 0 ? nullptr : text.get();
        call.objs[1] = missing == 1 ? nullptr : text.get();
        call.ints[0] = -1;
        expectError([&] { call.run(vVC_dropDatabase_ssi); }, "java.lang.NullPointerException",
                    expected[missing]);
    }
}

}  // namespace
