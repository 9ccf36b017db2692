// Statement entry through the API and the natives: which native runs which statement, the results of
// executeUpdate, the guard, syntax errors, and out-of-memory in the statement frame.
#include <mutex>
#include <thread>

#include "query/QuerySizeCache.h"
#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace statements {
namespace {

// Sends single SQL statements through the Connection API, which reports failures as exceptions,
// and through the vVC_ natives, which leave a result in the call's params and an exception pending
// in the context. After a refusal the tests look at the database files or the live rows as well as
// the error, so a statement that was half carried out would show. The second group runs queries
// through the native and uses the shape hash each one leaves in the parser state to look up its
// entry in the result-size cache.
const char* const ONLY_CREATE = "Only CREATE TABLE and CREATE INDEX can be used in Vendrake.execute().";
const char* const PARSE = "vendrake.SQLParseException";
const char* const DRIVER = "vendrake.DriverException";

class StatementsEntryTest : public StatementsFixture {};

TEST_F(StatementsEntryTest, ExecuteRefusesEverythingButCreate) {
    // The table has to exist first: with a valid target, the refusals below can only come from the
    // kind of statement and not from a missing table.
    conn().execute("CREATE TABLE t (a INT)");
    const char* refused[] = {
        "DROP TABLE t",    "DROP INDEX * ON t", "ALTER TABLE t RENAME TO u", "INSERT INTO t VALUES (1)",
        "SELECT a FROM t", "DELETE FROM t"};
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        expectError([&] { conn().execute(sql); }, PARSE, ONLY_CREATE);
    }
    // Both files of t under their old name and no rows mean that neither the drops, the rename nor
    // the insert ran before the refusal.
    EXPECT_EQ(files(), (std::vector<std::string>{"TEST-t.db", "TEST-t.dbo"}));
    EXPECT_EQ(liveRows("t"), 0);
}

// The native answers -1 for them; the API turns that into an exception that names the right call.
TEST_F(StatementsEntryTest, ExecuteUpdateRefusesCreateAndSelectWithoutChanging) {
    const char* const USE_EXECUTE = "executeUpdate does not run a CREATE: use execute.";
    expectError([&] { conn().executeUpdate("CREATE TABLE t (a INT)"); }, DRIVER, USE_EXECUTE);
    // No table has been created yet, so a single file here would mean the refused CREATE had
    // already started its work.
    EXPECT_TRUE(files().empty());
    conn().execute("CREATE TABLE t (a INT, b INT)");
    expectError([&] { conn().executeUpdate("CREATE INDEX i ON t (b)"); }, DRIVER, USE_EXECUTE);
    expectError([&] { conn().executeUpdate("SELECT a FROM t"); }, DRIVER,
                "executeUpdate does not run a SELECT: use executeQuery.");
    EXPECT_EQ(nativeUpdateResult("CREATE TABLE u (a INT)"), -1);  // the native's answer, for hosts
    EXPECT_EQ(nativeUpdateResult("SELECT a FROM t"), -1);
    // Still only the two files of t: the refused CREATE INDEX added none, and neither did the
    // CREATE TABLE u sent straight to the native.
    EXPECT_EQ(files(), (std::vector<std::string>{"TEST-t.db", "TEST-t.dbo"}));
}

TEST_F(StatementsEntryTest, ExecuteUpdateResults) {
    conn().execute("CREATE TABLE t (a INT, b INT, c INT)");
    conn().execute("CREATE INDEX i ON t (b)");
    conn().execute("CREATE INDEX j ON t (c)");
    // The order matters from here on: the rename and the index drop need the table, and DROP TABLE
    // comes last so that the file list can be checked empty.
    EXPECT_EQ(conn().executeUpdate("INSERT INTO t VALUES (1, 2, 3)"), 1);
    EXPECT_EQ(conn().executeUpdate("ALTER TABLE t RENAME a TO x"), 0);
    // The result counts the dropped indexes: i on b and j on c give 2. The rename before it and
    // the table drop after it report 0.
    EXPECT_EQ(conn().executeUpdate("DROP INDEX * ON t"), 2);
    EXPECT_EQ(conn().executeUpdate("DROP TABLE t"), 0);
    EXPECT_TRUE(files().empty());
}

TEST_F(StatementsEntryTest, FailuresLeaveMinusOneInTheResult) {
    conn().execute("CREATE TABLE t (a INT PRIMARY KEY)");
    const char* failing[] = {
        "DROP TABLE nothere",                 // DROP handler
        "DROP INDEX z ON t",                  // DROP INDEX handler
        "ALTER TABLE t DROP PRIMARY KEY xx",  // syntax
        "ALTER TABLE t ADD PRIMARY KEY (a)",  // ALTER handler
        "ALTER TABLE nothere RENAME TO u",    // ALTER on a missing table
        "INSERT INTO t VALUES (NULL)",        // INSERT
        "INSERT INTO t VALUES (1, 2)",
        "SELEKT * FROM t",
    };
    // The native is used because -1 is its own answer to a failure, whichever handler or the
    // parser raised it; through the API the same failure arrives as an exception.
    for (const char* sql : failing) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(nativeUpdateResult(sql), -1);
    }
    // After eight failures a correct insert still reports its one row, so none of them leaves
    // anything behind that blocks the next statement.
    EXPECT_EQ(nativeUpdateResult("INSERT INTO t VALUES (7)"), 1);
}

TEST_F(StatementsEntryTest, SyntaxErrorsAndTheGuard) {
    expectError([&] { conn().executeUpdate("CREATE TABLE"); }, PARSE, "syntax error");
    expectError([&] { conn().execute("DROP TABLE t t"); }, PARSE, "syntax error");
    {
        // The native is called directly here in order to hand it a null object in the place of the
        // sql string.
        vendrake::detail::NativeCall call;
        call.objs[0] = engineConnection();
        call.objs[1] = nullptr;
        vVC_executeUpdate_s(&call.params());
        // Both signs of failure are required together: -1 in the result and an exception pending
        // in the context.
        EXPECT_EQ(call.params().retValue.asInt, -1);
        EXPECT_EQ(host::pendingExceptionClass(call.context()), "java.lang.NullPointerException");
        EXPECT_EQ(host::pendingExceptionMessage(call.context()), "Argument sql cannot be null.");
        // The exception stays pending until somebody clears it, and the calls that follow should
        // not meet it.
        host::clearPendingException(call.context());
    }
    Connection closed = conn();
    closed.closeAll();
    const std::string message =
        "This driver instance was closed and cannot be used anymore. Please get a new instance of it.";
    expectError([&] { closed.execute("CREATE TABLE t (a INT)"); }, "java.lang.IllegalStateException",
                message);
    // Table t does not exist, yet the error is the one for a closed connection: that check comes
    // before any lookup of the table.
    expectError([&] { closed.executeUpdate("DROP TABLE t"); }, "java.lang.IllegalStateException", message);
    EXPECT_TRUE(files().empty());
    // Gives the fixture a newly opened connection in place of the one used for the close above.
    connection.emplace(open());
}

// Through the native: the API's ResultSet comes with the result-set module.
TEST_F(StatementsEntryTest, ExecuteQueryRefusesStatementsWithoutResult) {
    conn().execute("CREATE TABLE t (a INT)");
    vendrake::detail::NativeCall call;
    vendrake::detail::HostString text(call.context(), "DROP TABLE t");
    call.objs[0] = engineConnection();
    call.objs[1] = text.get();
    vVC_executeQuery_s(&call.params());
    // A null result object goes with the pending exception, so a caller has to test for it before
    // using the result set.
    EXPECT_EQ(call.params().retObject, nullptr);
    EXPECT_EQ(host::pendingExceptionClass(call.context()), DRIVER);
    EXPECT_EQ(host::pendingExceptionMessage(call.context()), "Query does not return result set.");
    host::clearPendingException(call.context());
    // The query native refuses the DROP before running it, since the files of t are still there.
    EXPECT_EQ(files(), (std::vector<std::string>{"TEST-t.db", "TEST-t.dbo"}));
}

// An exhausted statement heap at each allocation of a parse ends in OutOfMemoryError with parserLock free
// and nothing changed; the same statement then runs.
TEST_F(StatementsEntryTest, OutOfMemoryWhileParsingReleasesEverything) {
    conn().execute("CREATE TABLE t (a INT, b CHAR(10))");
    const std::string sql = "INSERT INTO t (a, b) VALUES (1, 'some text here')";
    int failures = 0;
    // Each round lets a later allocation fail: the first with n = 1, the second with n = 2, and so
    // on, until the statement needs fewer than n and succeeds. The limit of 200 only ends a loop
    // that never gets there, and the row count at the end would then fail the test.
    for (int64_t n = 1; n < 200; n++) {
        host::failHeapAllocationAfter(n);
        try {
            conn().executeUpdate(sql);
            // The failure armed for this round was not used up, so it is switched off before
            // leaving the loop; otherwise it could strike in liveRows below.
            host::failHeapAllocationAfter(0);
            break;
        } catch (const vendrake::OutOfMemoryError&) {
            failures++;
        }
        host::failHeapAllocationAfter(0);
        // parserLock is recursive, so this thread could take it again even while still holding it.
        // Only an attempt from another thread shows that the failed parse released it.
        std::thread other([] {
            std::unique_lock<std::recursive_mutex> lock(parserLock, std::try_to_lock);
            EXPECT_TRUE(lock.owns_lock());
        });
        other.join();
        EXPECT_EQ(liveRows("t"), 0);
    }
    // Without at least one failure the loop would have passed on its first round and tested
    // nothing.
    EXPECT_GT(failures, 0);
    // Exactly one row: the failed rounds stored nothing and the last one inserted once.
    EXPECT_EQ(liveRows("t"), 1);
}

}  // namespace
}  // namespace statements

namespace statements {
namespace {

// Runs a query through the native and closes its result set; the shape hash of the statement.
int32_t runQueryAndClose(Connection& connection, const std::string& sql) {
    vendrake::detail::NativeCall call;
    vendrake::detail::HostString text(call.context(), sql);
    call.objs[0] = vendrake::detail::ConnectionAccess::object(connection);
    call.objs[1] = text.get();
    vVC_executeQuery_s(&call.params());
    TCObject resultSet = call.params().retObject;
    // An ASSERT cannot be used in a function that returns a value, so the test goes on after a
    // null result and the close below needs its own check.
    EXPECT_NE(resultSet, nullptr) << host::pendingExceptionMessage(call.context());
    // The hash is read before the close, from the parser state that the query just left in the
    // context.
    int32_t hash = static_cast<ParserState*>(call.context()->parserState)->selectList.queryHash;
    if (resultSet) {
        // The slot that held the connection is reused, because vRS_close takes the result set as
        // its first object.
        call.objs[0] = resultSet;
        vRS_close(&call.params());
    }
    host::clearPendingException(call.context());
    return hash;
}

class QuerySizeCacheTest : public StatementsFixture {};

TEST_F(QuerySizeCacheTest, QueriesDifferingInLiteralsShareOneEntry) {
    run({"CREATE TABLE t (a INT, b CHAR(20))", "INSERT INTO t VALUES (1, 'one')",
         "INSERT INTO t VALUES (2, 'two')", "INSERT INTO t VALUES (3, 'three three three')"});
    // The cache belongs to the whole engine and may hold entries of earlier queries, so the test
    // compares with this count instead of a fixed number.
    int32_t entries = querySizeCache.size;
    // Of the rows 1, 2 and 3 only the last satisfies a > 2, while a > 0 further down matches all
    // three. The two texts differ in nothing but that literal, so their hashes must be equal.
    int32_t first = runQueryAndClose(conn(), "SELECT b, a FROM t WHERE a > 2");
    EXPECT_EQ(querySizeCache.size, entries + 1);
    int32_t rowsFirst = -1, textFirst = -1;
    ASSERT_TRUE(querySizeCacheGet(first, &rowsFirst, &textFirst));
    int32_t second = runQueryAndClose(conn(), "SELECT b, a FROM t WHERE a > 0");
    EXPECT_EQ(second, first);
    EXPECT_EQ(querySizeCache.size, entries + 1);
    int32_t rowsSecond = -1, textSecond = -1;
    ASSERT_TRUE(querySizeCacheGet(second, &rowsSecond, &textSecond));
    EXPECT_GE(rowsSecond, rowsFirst);  // the second answer (three rows) overwrote the first (one row)
}

}  // namespace
}  // namespace statements
