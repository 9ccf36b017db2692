// Connections through the public API: parameter forms, folders, sharing, errors, closing, languages and
// out-of-memory at every allocation of opening.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NativeMethods.h"
#include "Vendrake.h"
#include "host/Host.h"
#include "src/api/ApiInternal.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

using namespace vendrake::engine;

namespace {

using vendrake::Connection;

// Opens and closes connections through the public API and looks behind it at the engine's
// connection object and the registry. The registry's size is taken before a refused, failed or
// concurrent opening and compared afterwards, which shows whether a connection was left behind.
// Tests use their own application ids and close what they open, because opening the same id,
// folder and string format on one thread gives back the connection that is still open. The
// language, the host's data folder and the host's application id are shared by the whole process,
// so tests that change them put them back.
const char* const APP_ID_MESSAGE = "The application id must be four characters long.";
const char* const CLOSED_MESSAGE =
    "This driver instance was closed and cannot be used anymore. Please get a new instance of it.";

// Gives the engine object behind a public handle. Comparing these pointers tells whether two
// handles share one connection, and the engine's own accessors can read fields that the public
// class doesn't show.
TCObject engineObject(const Connection& connection) {
    return vendrake::detail::ConnectionAccess::object(connection);
}

// Reads the engine's registry directly. Tests compare it with a count taken earlier instead of
// with zero, so connections left open elsewhere don't matter.
int32_t registeredConnections() {
    return connectionRegistry.size;
}

// Expects `action` to throw a vendrake::Exception of type E with the class name and text given.
template <typename E>
void expectThrows(const std::function<void()>& action, const std::string& className,
                  const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << className;
    } catch (const E& error) {
        // The handler also accepts classes derived from E, so comparing the class name is what
        // makes the match exact.
        EXPECT_EQ(error.className(), className);
        EXPECT_EQ(std::string(error.what()), text);
    } catch (const vendrake::Exception& other) {
        ADD_FAILURE() << "caught " << other.className() << ": " << other.what();
    }
}

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        // Language 1 gives the English texts that the expected messages are written in. It is set
        // here and again in TearDown because a test that fails half-way could leave another
        // language behind.
        vendrake::setLanguage(1);
    }
    void TearDown() override { vendrake::setLanguage(1); }

    // getSourcePath returns the folder with a closing slash whichever way it was given, so this is
    // the form to compare with.
    std::string folderWithSlash() const { return folder.path() + "/"; }

    testsupport::TempFolder folder;
};

// One way of writing the parameters. `params` is a function because the folder is only known once
// the test runs; the lambdas capture nothing, so they convert to a plain function pointer.
struct ParamCase {
    const char* name;
    std::string (*params)(const std::string& folder);
    int32_t isAscii;
};

// With folder /x, for example, PathFormAscii gives "path=/x;chars_type=ascii". The parts may come
// in either order, may have spaces around them, and the folder may lack its "path=". Any
// chars_type other than ascii leaves the strings at sixteen bits.
const ParamCase PARAM_CASES[] = {
    {"PathForm", [](const std::string& f) { return "path=" + f; }, 0},
    {"BareFolder", [](const std::string& f) { return f; }, 0},
    {"BareFolderWithSlash", [](const std::string& f) { return f + "/"; }, 0},
    {"BareFolderAscii", [](const std::string& f) { return f + ";chars_type=ascii"; }, 1},
    {"PathFormAscii", [](const std::string& f) { return "path=" + f + ";chars_type=ascii"; }, 1},
    {"AsciiFirst", [](const std::string& f) { return "chars_type=ascii;path=" + f; }, 1},
    {"CharsTypeWithoutAscii", [](const std::string& f) { return "path=" + f + ";chars_type=unicode"; }, 0},
    {"SpacesAroundParts", [](const std::string& f) { return "  path= " + f + "  ;  chars_type=ascii "; }, 1},
};

TEST_F(ConnectionTest, EveryParameterFormGivesTheFolderAndStringFormat) {
    for (const ParamCase& c : PARAM_CASES) {
        SCOPED_TRACE(c.name);
        Connection connection = Connection::open("PARM", c.params(folder.path()));
        EXPECT_EQ(connection.getSourcePath(), folderWithSlash());
        EXPECT_EQ(connIsAscii(engineObject(connection)), c.isAscii);
        EXPECT_EQ(connection.getSlot(), -1);
        // The four characters are packed into one integer, the first in the highest byte: "PARM"
        // becomes 0x5041524D.
        EXPECT_EQ(connAppCrid(engineObject(connection)), ('P' << 24) | ('A' << 16) | ('R' << 8) | 'M');
        // The cases share one id and one folder, so a connection left open would be handed to the
        // next case with the same string format, and that case's parameters would prove nothing.
        connection.closeAll();
    }
}

TEST_F(ConnectionTest, WithoutParametersTheHostDataFolderHoldsSixteenBitStrings) {
    host::setDataPath(folder.path());
    Connection connection = Connection::open("NOPA");
    EXPECT_EQ(connection.getSourcePath(), folderWithSlash());
    EXPECT_EQ(connIsAscii(engineObject(connection)), 0);
    connection.closeAll();

    // Parameters that name no folder still use the host's data folder; only the string format
    // changes.
    Connection asciiOnly = Connection::open("NOPA", "chars_type=ascii");
    EXPECT_EQ(asciiOnly.getSourcePath(), folderWithSlash());
    EXPECT_EQ(connIsAscii(engineObject(asciiOnly)), 1);
    asciiOnly.closeAll();
    host::setDataPath("");
}

TEST_F(ConnectionTest, TheDefaultConnectionUsesTheHostApplicationId) {
    host::setDataPath(folder.path());
    // The host's id belongs to the whole process, so it is saved here and put back at the end.
    int32_t hostId = host::getApplicationId();
    host::setApplicationId(('H' << 24) | ('O' << 16) | ('S' << 8) | 'T');
    Connection connection = Connection::openDefault();
    EXPECT_EQ(connAppCrid(engineObject(connection)), ('H' << 24) | ('O' << 16) | ('S' << 8) | 'T');
    // Naming the host's id without parameters leads to the same key as the default connection, so
    // both handles are equal.
    EXPECT_TRUE(connection == Connection::open("HOST"));
    connection.closeAll();
    host::setApplicationId(hostId);
    host::setDataPath("");
}

TEST_F(ConnectionTest, AMissingFolderIsCreatedWithItsAncestors) {
    std::string nested = folder.path() + "/one/two/three";
    Connection connection = Connection::open("MKDR", "path=" + nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_EQ(connection.getSourcePath(), nested + "/");
    connection.closeAll();
}

TEST_F(ConnectionTest, TheSameKeyOnTheSameThreadGivesTheSameConnection) {
    Connection first = Connection::open("SAME", folder.path());
    Connection second = Connection::open("SAME", folder.path());
    EXPECT_TRUE(first == second);
    EXPECT_EQ(engineObject(first), engineObject(second));

    // The string format and the application id are both part of the key: changing either one gives
    // a separate connection on the same folder.
    Connection ascii = Connection::open("SAME", folder.path() + ";chars_type=ascii");
    Connection otherId = Connection::open("SAMF", folder.path());
    EXPECT_NE(engineObject(ascii), engineObject(first));
    EXPECT_NE(engineObject(otherId), engineObject(first));
    // `second` is left out because it shares the connection of `first`. Once that is closed,
    // closing through `second` must be refused like any other call.
    for (Connection* c : {&first, &ascii, &otherId}) c->closeAll();
    expectThrows<vendrake::IllegalStateException>([&] { second.closeAll(); },
                                                  "java.lang.IllegalStateException", CLOSED_MESSAGE);
}

TEST_F(ConnectionTest, AnotherThreadGetsItsOwnConnection) {
    Connection mine = Connection::open("THRD", folder.path());
    std::optional<Connection> theirs;
    // The thread is joined before `theirs` is read, so the two threads never touch it at the same
    // time.
    std::thread([&] { theirs = Connection::open("THRD", folder.path()); }).join();
    ASSERT_TRUE(theirs);
    EXPECT_NE(engineObject(mine), engineObject(*theirs));
    EXPECT_EQ(theirs->getSourcePath(), mine.getSourcePath());
    mine.closeAll();
    EXPECT_EQ(theirs->getSourcePath(), folderWithSlash());  // closing one leaves the other open
    theirs->closeAll();
}

TEST_F(ConnectionTest, ThreadsOpenAndCloseConnectionsTogether) {
    // All connections opened by the threads are closed by them too, so the registry must come back
    // to this size.
    int32_t registeredBefore = registeredConnections();
    std::vector<std::thread> threads;
    // Threads only count mismatches; the one expectation is made after all of them have been
    // joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; round++) {
                // Thread 3 in round 27 uses "T37X". No two threads share an id, and each id comes
                // back every ten rounds, so later rounds reopen a key that was closed before.
                std::string id =
                    std::string("T").append(std::to_string(t)).append(std::to_string(round % 10)).append("X");
                Connection first = Connection::open(id, folder.path());
                Connection again = Connection::open(id, folder.path());
                // The second opening must find the first one's connection while seven other
                // threads are adding to and removing from the same registry.
                if (!(first == again) || first.getSourcePath() != folderWithSlash()) mismatches++;
                first.closeAll();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(registeredConnections(), registeredBefore);
}

TEST_F(ConnectionTest, AfterClosingAFreshConnectionIsOpened) {
    Connection old = Connection::open("FRSH", folder.path());
    old.closeAll();
    Connection fresh = Connection::open("FRSH", folder.path());
    // A closed connection must no longer be found under its key, or this opening would return an
    // object that refuses every call.
    EXPECT_NE(engineObject(old), engineObject(fresh));
    EXPECT_EQ(fresh.getSourcePath(), folderWithSlash());
    fresh.closeAll();
}

TEST_F(ConnectionTest, AnApplicationIdMustHaveFourCharacters) {
    for (const char* id : {"ABC", "ABCDE", ""}) {
        SCOPED_TRACE(id);
        expectThrows<vendrake::DriverException>([&] { Connection::open(id, folder.path()); },
                                                "vendrake.DriverException", APP_ID_MESSAGE);
    }
}

TEST_F(ConnectionTest, AnApplicationIdHoldsOnlyLettersDigitsUnderscoresAndDashes) {
    // `shown` is kept apart from `id` because a character outside the message's range appears as
    // '?' in the text.
    struct IdCase {
        const char* id;
        const char* shown;  // as message 88 shows it
    };
    // All of these are four characters long, so they pass the length check and are refused for
    // what they contain.
    const IdCase refused[] = {
        {"../a", "../a"},   {"a/bc", "a/bc"}, {"ab c", "ab c"},      {"ab.c", "ab.c"},
        {"AB\\C", "AB\\C"}, {"AB;C", "AB;C"}, {"AB\u012DD", "AB?D"},  // U+012D would be cut to '-'
    };
    int32_t registered = registeredConnections();
    for (const IdCase& c : refused) {
        SCOPED_TRACE(c.id);
        expectThrows<vendrake::DriverException>([&] { Connection::open(c.id, folder.path()); },
                                                "vendrake.DriverException",
                                                std::string("Invalid application id: ") + c.shown + ".");
    }
    EXPECT_EQ(registeredConnections(), registered);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // Looks beside the test's folder as well: used as a file prefix, the id "../a" would name a
    // table t's file "../a-t.db".
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()).parent_path() / "a-t.db"));
    // Opening alone would not show how the id is used, so a table is created and its file must
    // carry the id unchanged: "A_-9" gives "A_-9-t.db".
    for (const char* id : {"A_-9", "zz00", "----"}) {
        SCOPED_TRACE(id);
        Connection connection = Connection::open(id, folder.path());
        connection.execute("CREATE TABLE t (a INT)");
        EXPECT_TRUE(std::filesystem::exists(folder.file(std::string(id) + "-t.db")));
        connection.closeAll();
    }
}

TEST_F(ConnectionTest, AFolderWhoseNameHoldsASemicolonIsRefused) {
    // `shown` is what the message names: the folder alone, without "path=" and without a
    // chars_type part.
    struct FolderCase {
        std::string params;
        std::string shown;
    };
    const std::string f = folder.path();
    // Text after a semicolon that isn't a known part counts as belonging to the folder's name,
    // which is then refused as a whole. In the last case even a closing semicolon with nothing
    // after it is kept and shown.
    const FolderCase cases[] = {
        {"path=" + f + "/a;b", f + "/a;b"},
        {f + "/a;b", f + "/a;b"},
        {"path=" + f + "/a;b;chars_type=ascii", f + "/a;b"},
        {f + "/a;b;chars_type=ascii", f + "/a;b"},
        {f + "/a;", f + "/a;"},
    };
    int32_t registered = registeredConnections();
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.params);
        expectThrows<vendrake::DriverException>([&] { Connection::open("SEMI", c.params); },
                                                "vendrake.DriverException",
                                                "A folder name can't contain ';': " + c.shown + ".");
    }
    // The refusal must come before a connection is registered and before any folder is made, not
    // even a shortened "a".
    EXPECT_EQ(registeredConnections(), registered);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(ConnectionTest, InvalidPathsAreRefusedWithMessage74) {
    struct PathCase {
        std::string params;
        std::string text;
    };
    std::string longFolder = "/dev/shm/" + std::string(250, 'x');  // 259 bytes with the separator
    // The folder itself is short here; the 300 spaces make the parameter text too long. The
    // message therefore shows the whole text instead of a folder cut out of it.
    std::string longParams = folder.path() + ";chars_type=ascii" + std::string(300, ' ');
    const PathCase cases[] = {
        {"   ", "Invalid path: ."},
        {"path=   ", "Invalid path: ."},
        {"", "Invalid path: ."},
        {longFolder, "Invalid path: " + longFolder + "."},
        {longParams, "Invalid path: " + longParams + "."},
    };
    int32_t registered = registeredConnections();
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.params.substr(0, 40));
        expectThrows<vendrake::DriverException>([&] { Connection::open("PATH", c.params); },
                                                "vendrake.DriverException", c.text);
    }
    EXPECT_EQ(registeredConnections(), registered);
    // The path must be refused before the step that creates missing folders.
    EXPECT_FALSE(std::filesystem::exists(longFolder));
}

TEST_F(ConnectionTest, TheLongestAcceptedFolderIs255BytesWithItsSeparator) {
    std::string base = folder.path() + "/";
    // Fills the path up to exactly 254 bytes whatever the temporary folder is called. This needs a
    // base shorter than that, since the subtraction is unsigned.
    std::string longest = base + std::string(254 - base.size(), 'y');  // 254 bytes, 255 with "/"
    Connection connection = Connection::open("LONG", longest);
    EXPECT_EQ(connection.getSourcePath(), longest + "/");
    connection.closeAll();
    // One more byte makes 255, or 256 with the separator, which is just past the limit.
    expectThrows<vendrake::DriverException>([&] { Connection::open("LONG", longest + "z"); },
                                            "vendrake.DriverException", "Invalid path: " + longest + "z.");
}

TEST_F(ConnectionTest, AClosedConnectionRefusesEverythingButGetSlot) {
    Connection connection = Connection::open("CLOS", folder.path());
    connection.closeAll();
    const std::function<void()> refused[] = {
        [&] { connection.getSourcePath(); },
        [&] { connection.closeAll(); },
        [&] { connection.isOpen("people"); },
    };
    for (const auto& action : refused)
        expectThrows<vendrake::IllegalStateException>(action, "java.lang.IllegalStateException",
                                                      CLOSED_MESSAGE);
    // The slot can still be read after closing, unlike the calls above.
    EXPECT_EQ(connection.getSlot(), -1);
    EXPECT_EQ(connIsClosed(engineObject(connection)), 1);
}

TEST_F(ConnectionTest, MessagesFollowTheLanguageOfTheConnectionClass) {
    Connection connection = Connection::open("LANG", folder.path());
    // Calls on a closed connection fail the same way each time, which makes them a handy source
    // for one message in several languages.
    connection.closeAll();
    // The language is changed after the connection was closed, so the text must be chosen when the
    // error is raised and not when the connection was opened.
    vendrake::setLanguage(2);
    EXPECT_EQ(vendrake::getLanguage(), 2);
    try {
        connection.getSourcePath();
        ADD_FAILURE() << "no exception";
    } catch (const vendrake::IllegalStateException& error) {
        EXPECT_STREQ(error.what(),
                     "Esta instância do driver foi fechada e não pode mais ser usada. "
                     "Por favor, obtenha uma nova instância.");
    }
    // Language 0 gives the English text as well.
    vendrake::setLanguage(0);
    expectThrows<vendrake::IllegalStateException>([&] { connection.getSourcePath(); },
                                                  "java.lang.IllegalStateException", CLOSED_MESSAGE);
}

TEST_F(ConnectionTest, IsOpenChecksTheTableNameLength) {
    Connection connection = Connection::open("ISOP", folder.path());
    EXPECT_FALSE(connection.isOpen("people"));
    // A name of 23 characters still fits and only gets "not open"; one more character is an error.
    EXPECT_FALSE(connection.isOpen(std::string(23, 't')));
    expectThrows<vendrake::DriverException>([&] { connection.isOpen(std::string(24, 't')); },
                                            "vendrake.DriverException", "Table name too big: must be <= 23.");
    connection.closeAll();
}

TEST_F(ConnectionTest, NullArgumentsRaiseNullPointerExceptionNamingThem) {
    expectThrows<vendrake::NullPointerException>(
        [] {
            // No argument is filled in, so the application id reaches the native as null. The
            // public open can't do this, as it takes a std::string.
            vendrake::detail::NativeCall call;
            call.run(vVC_privateGetInstance_s);
        },
        "java.lang.NullPointerException", "Argument appCrid cannot be null.");

    Connection connection = Connection::open("NULL", folder.path());
    expectThrows<vendrake::NullPointerException>(
        [&] {
            vendrake::detail::NativeCall call;
            // The connection is the first object and the table name the second. Only the name is
            // left out, so the message must name tableName.
            call.objs[0] = engineObject(connection);
            call.run(vVC_isOpen_s);
        },
        "java.lang.NullPointerException", "Argument tableName cannot be null.");
    connection.closeAll();
}

TEST_F(ConnectionTest, OutOfMemoryAtEveryAllocationOfOpeningLeavesNothingBehind) {
    // Arms one kind of allocation failure: failAfter(n) makes an allocation fail after a count of
    // n, and failAfter(0) switches that off again.
    struct Injector {
        const char* name;
        void (*failAfter)(int64_t);
    };
    const Injector injectors[] = {{"plain", host::failPlainAllocationAfter},
                                  {"heap", host::failHeapAllocationAfter}};
    std::string nested = folder.path() + "/oom";
    // Made beforehand so that all attempts meet the same existing folder.
    std::filesystem::create_directory(nested);
    // Clears out garbage from earlier work first; otherwise the sweep at the end could remove it
    // and hide objects that this test leaked.
    host::sweep();
    int64_t liveBefore = host::liveObjectCount();
    int32_t registeredBefore = registeredConnections();
    for (const Injector& injector : injectors) {
        SCOPED_TRACE(injector.name);
        bool opened = false;
        int failures = 0;
        // Each attempt lets the opening get one allocation further than the last, until one
        // succeeds. The bound of 200 only keeps a never-ending failure from hanging the test, and
        // `opened` is checked afterwards.
        for (int64_t n = 1; n < 200 && !opened; n++) {
            SCOPED_TRACE(n);
            injector.failAfter(n);
            try {
                Connection connection = Connection::open("OOME", "path=" + nested + ";chars_type=ascii");
                // Switched off before the checks, which allocate memory themselves and would
                // otherwise run into the failure.
                injector.failAfter(0);
                opened = true;
                EXPECT_EQ(connection.getSourcePath(), nested + "/");
                EXPECT_EQ(registeredConnections(), registeredBefore + 1);
                connection.closeAll();
            } catch (const vendrake::OutOfMemoryError& error) {
                injector.failAfter(0);
                failures++;
                EXPECT_EQ(error.className(), "java.lang.OutOfMemoryError");
                // A failed opening must take back its registration, if it got that far, before the
                // error leaves the library.
                EXPECT_EQ(registeredConnections(), registeredBefore);
            }
        }
        EXPECT_TRUE(opened);
        if (injector.failAfter == host::failPlainAllocationAfter) {
            EXPECT_GE(failures, 5);  // the API's strings, the object, the folder and the two maps at least
        }
    }
    EXPECT_EQ(registeredConnections(), registeredBefore);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), liveBefore);
}

TEST_F(ConnectionTest, ShutdownClosesOpenConnectionsAndTheLibraryStartsAgain) {
    Connection connection = Connection::open("SHUT", folder.path());
    // The connection is still open at this point, so shutdown has to close it; the handle must
    // then give the usual "closed" error instead of reaching into freed memory.
    vendrake::shutdown();
    expectThrows<vendrake::IllegalStateException>([&] { connection.getSourcePath(); },
                                                  "java.lang.IllegalStateException", CLOSED_MESSAGE);
    // Opening again without any explicit start shows that the library starts itself anew.
    Connection again = Connection::open("SHUT", folder.path());
    EXPECT_NE(engineObject(again), engineObject(connection));
    EXPECT_EQ(again.getSourcePath(), folderWithSlash());
    again.closeAll();
}

}  // namespace
