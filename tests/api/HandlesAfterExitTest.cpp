// Handles that outlive the library: a program may keep API objects in static storage, and their destructors
// and assignments may run after the library has stopped at exit, when the host has freed every object.
// Nothing may touch the host then. Each case runs in a child process that registers its exit handler before
// the library starts, so the handler runs after the library's own and uses the handles left over.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "src/api/ApiInternal.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using vendrake::Connection;

constexpr int HOST_STILL_RUNNING = 3;  // the library started before the handler was registered
constexpr int SETUP_FAILED = 4;

// What the exit handler does with the handles a case made; leaked on purpose, the handler frees them.
std::function<void()>* lateUse = nullptr;
Connection* lateConnection = nullptr;

void useHandlesAfterExit() {
    if (vendrake::detail::hostRunning()) _exit(HOST_STILL_RUNNING);
    (*lateUse)();
    delete lateConnection;  // the last handle on the connection
    _exit(0);
}

struct LateUse {
    const char* name;
    // Makes the case's handles on the connection; returns what is done with them after exit.
    std::function<std::function<void()>(Connection&)> prepare;
};

template <typename Handle>
std::function<void()> assignAndDrop(Handle* target, Handle* source) {
    return [target, source] {
        *target = std::move(*source);
        delete source;
        delete target;
    };
}

const LateUse CASES[] = {
    {"ResultSet assigned over",
     [](Connection& c) {
         return assignAndDrop(new vendrake::ResultSet(c.executeQuery("SELECT * FROM t")),
                              new vendrake::ResultSet(c.executeQuery("SELECT a FROM t WHERE a > 1")));
     }},
    {"RowIterator assigned over",
     [](Connection& c) {
         return assignAndDrop(new vendrake::RowIterator(c.getRowIterator("t")),
                              new vendrake::RowIterator(c.getRowIterator("u")));
     }},
    {"PreparedStatement assigned over",
     [](Connection& c) {
         return assignAndDrop(
             new vendrake::PreparedStatement(c.prepareStatement("SELECT * FROM t WHERE a = ?")),
             new vendrake::PreparedStatement(c.prepareStatement("INSERT INTO u VALUES (?)")));
     }},
    {"ResultSet outliving its connection's handle",
     [](Connection& c) {
         auto* rows = new vendrake::ResultSet(c.executeQuery("SELECT * FROM t"));
         return std::function<void()>([rows] { delete rows; });
     }},
    {"Connection alone", [](Connection&) { return std::function<void()>([] {}); }},
};

// Runs the case in a child process; its exit status.
int runCase(const LateUse& use, const std::string& folder) {
    pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return status;
    }
    std::atexit(useHandlesAfterExit);
    try {
        lateConnection = new Connection(Connection::open("Late", folder));
        apitest::runStatements(
            *lateConnection, {"CREATE TABLE t (a INT)", "CREATE TABLE u (b INT)", "INSERT INTO t VALUES (1)",
                              "INSERT INTO t VALUES (2)", "INSERT INTO u VALUES (3)"});
        lateUse = new std::function<void()>(use.prepare(*lateConnection));
    } catch (...) {
        _exit(SETUP_FAILED);
    }
    std::exit(0);
}

TEST(HandlesAfterExit, AssigningOrDroppingAHandleAfterTheLibraryStoppedTouchesNothing) {
    for (const LateUse& use : CASES) {
        SCOPED_TRACE(use.name);
        testsupport::TempFolder folder;
        int status = runCase(use, folder.path());
        if (WIFEXITED(status) && WEXITSTATUS(status) == HOST_STILL_RUNNING)
            GTEST_SKIP() << "the library was started in this process before the test";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
    }
}

}  // namespace
