// One owner per table: a table open in one connection is refused to every other connection, of this process
// (another thread's connection) or of another process, until its owner closes it or dies; the refused side
// changes nothing on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

const char* const APP = "LOCK";
const char* const DRIVER = "vendrake.DriverException";
const char* const IN_USE_T = "Table is in use by another connection or process: t.";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TableOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
    }

    // A table t of `rows` rows (a = 1..rows, s = "row <a>"), closed.
    void createTable(int rows) {
        Connection connection = Connection::open(APP, folder.path());
        connection.execute("CREATE TABLE t (a INT PRIMARY KEY, s VARCHAR(20))");
        for (int a = 1; a <= rows; a++)
            connection.executeUpdate("INSERT INTO t VALUES (" + std::to_string(a) + ", 'row " +
                                     std::to_string(a) + "')");
        connection.closeAll();
    }

    // Every file of the table, concatenated: what the refused side must leave as it was.
    std::string tableFiles() const {
        return fileBytes(folder.file("LOCK-t.db")) + "|" + fileBytes(folder.file("LOCK-t.dbo")) + "|" +
               fileBytes(folder.file("LOCK-t$1.idk"));
    }

    // Every way a second connection may reach t, each refused with message 87 and changing nothing.
    void expectEveryUseRefused(Connection& other) {
        std::string before = tableFiles();
        apitest::expectError([&] { other.getRowCount("t"); }, DRIVER, IN_USE_T);
        apitest::expectError([&] { other.executeQuery("SELECT * FROM t"); }, DRIVER, IN_USE_T);
        apitest::expectError([&] { other.executeUpdate("INSERT INTO t VALUES (99, 'x')"); }, DRIVER,
                             IN_USE_T);
        apitest::expectError([&] { other.executeUpdate("DELETE FROM t"); }, DRIVER, IN_USE_T);
        apitest::expectError([&] { other.executeUpdate("DROP TABLE t"); }, DRIVER, IN_USE_T);
        apitest::expectError([&] { Connection::dropDatabase(APP, folder.path()); }, DRIVER, IN_USE_T);
        EXPECT_FALSE(other.isOpen("t"));
        EXPECT_TRUE(tableFiles() == before) << "the refused side changed the table files";
    }

    // The table still holds exactly its committed rows.
    void expectRows(Connection& connection, int rows) {
        EXPECT_EQ(connection.getRowCount("t"), rows);
        vendrake::ResultSet result = connection.executeQuery("SELECT a, s FROM t ORDER BY a");
        for (int a = 1; a <= rows; a++) {
            ASSERT_TRUE(result.next());
            EXPECT_EQ(result.getInt(1), a);
            EXPECT_EQ(result.getString(2), "row " + std::to_string(a));
        }
        EXPECT_FALSE(result.next());
    }

    // Runs `use` on a connection of its own, on another thread (so another connection of this process).
    void onAnotherConnection(const std::function<void(Connection&)>& use) {
        std::thread([&] {
            Connection other = Connection::open(APP, folder.path());
            use(other);
            other.closeAll();
        }).join();
    }

    testsupport::TempFolder folder;
};

TEST_F(TableOwnerTest, AnotherConnectionOfThisProcessIsRefusedUntilTheOwnerCloses) {
    createTable(5);
    Connection owner = Connection::open(APP, folder.path());
    owner.executeUpdate("UPDATE t SET s = 'row 5' WHERE a = 5");  // the owner has written since opening
    onAnotherConnection([&](Connection& other) { expectEveryUseRefused(other); });
    expectRows(owner, 5);
    owner.closeAll();
    onAnotherConnection([&](Connection& other) { expectRows(other, 5); });
}

TEST_F(TableOwnerTest, TheLockFollowsARenamedTableAndEndsWithItsDrop) {
    createTable(2);
    Connection owner = Connection::open(APP, folder.path());
    owner.executeUpdate("ALTER TABLE t RENAME TO u");
    onAnotherConnection([&](Connection& other) {
        apitest::expectError([&] { other.getRowCount("u"); }, DRIVER,
                             "Table is in use by another connection or process: u.");
    });
    owner.executeUpdate("DROP TABLE u");
    onAnotherConnection([&](Connection& other) {
        other.execute("CREATE TABLE u (a INT)");
        EXPECT_EQ(other.getRowCount("u"), 0);
    });
    owner.closeAll();
}

TEST_F(TableOwnerTest, DropDatabaseDropsEverythingOnceNoTableIsHeld) {
    createTable(1);
    Connection owner = Connection::open(APP, folder.path());
    owner.execute("CREATE TABLE other (b INT)");  // created and held: the whole drop is refused
    owner.closeAll();
    Connection holder = Connection::open(APP, folder.path());
    holder.getRowCount("other");
    std::string before = tableFiles();
    apitest::expectError([&] { Connection::dropDatabase(APP, folder.path()); }, DRIVER,
                         "Table is in use by another connection or process: other.");
    EXPECT_TRUE(tableFiles() == before) << "a refused drop changed the table files";
    holder.closeAll();
    Connection::dropDatabase(APP, folder.path());
    EXPECT_FALSE(std::ifstream(folder.file("LOCK-t.db")).good());
    EXPECT_FALSE(std::ifstream(folder.file("LOCK-other.db")).good());
}

// A child process that opens t and holds it: it reports through `ready` once it holds the table, then
// closes it when a byte arrives on `release` (or is killed before).
pid_t startHolder(const std::string& folder, int ready, int release) {
    pid_t child = fork();
    if (child != 0) return child;
    int status = 1;
    try {
        Connection holder = Connection::open(APP, folder);
        if (holder.getRowCount("t") > 0 && write(ready, "h", 1) == 1) {
            char byte;
            if (read(release, &byte, 1) == 1) {
                holder.closeAll();
                status = 0;
            }
        }
    } catch (...) {
    }
    _exit(status);
}

TEST_F(TableOwnerTest, AnotherProcessIsRefusedUntilTheOwnerClosesOrIsKilled) {
    createTable(50);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "owner killed" : "owner closes");
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t child = startHolder(folder.path(), ready[1], release[0]);
        ASSERT_GT(child, 0);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        Connection other = Connection::open(APP, folder.path());
        expectEveryUseRefused(other);
        int status = 0;
        if (killed) {
            kill(child, SIGKILL);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_EQ(write(release[1], "c", 1), 1);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        expectRows(other, 50);  // a lock dies with its process: no stale lock is left
        other.closeAll();
        for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    }
}

}  // namespace
