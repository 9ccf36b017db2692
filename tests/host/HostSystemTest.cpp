// Folder listing, path checks, identity, folders, settings and the file constructor native.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks what the host takes from the operating system and from its settings: folder listings,
// path rules, error texts, identity, the clock and the native file constructor. The fixture starts
// the host, takes this thread's context for objects and pending exceptions, and gives the test a
// temporary folder. TearDown runs before that folder member is destroyed, so file objects a test
// has unpinned are swept while the folder still exists.
class HostSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        host::start();
        context = host::currentContext();
        host::clearPendingException(context);
    }
    void TearDown() override {
        host::clearPendingException(context);
        host::sweep();
    }
    Context context = nullptr;
    testsupport::TempFolder folder;
};

// The stream is a temporary that is closed at the end of the statement, so the file exists with
// its one byte when this returns.
void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST_F(HostSystem, ListFilesNamesTheRegularFilesOfAFolder) {
    touch(folder.file("person.db"));
    touch(folder.file("person.dbo"));
    // The literal is split because b is a hex digit: in one piece it would be read as part of the
    // escape before it.
    touch(
        folder.file("t\xC3\xA1"
                    "bua.db"));
    // The subfolder must not be listed, so the count below is 3 for four entries in the folder.
    mkdir(folder.file("sub").c_str(), 0755);
    Heap heap = host::privateHeapCreate();
    FileEntry* list = nullptr;
    int32_t count = -1;
    std::u16string path = host::utf8ToUtf16(folder.path() + "/");
    ASSERT_EQ(host::listFiles(path.c_str(), 0, &list, &count, heap, 0), 0);
    // The order of a listing is not fixed, so the names go into a set. A set hides a name listed
    // twice, which the separate count would show.
    std::set<std::string> names;
    for (FileEntry* entry = list; entry; entry = entry->next)
        names.insert(host::utf16ToUtf8(entry->name, -1));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names, (std::set<std::string>{"person.db", "person.dbo",
                                            "t\xC3\xA1"
                                            "bua.db"}));

    // The list and count still hold the first result here, so the checks below show that a failed
    // call resets both.
    std::u16string missing = host::utf8ToUtf16(folder.file("missing"));
    EXPECT_EQ(host::listFiles(missing.c_str(), 0, &list, &count, heap, 0), ENOENT);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    host::heapDestroyPrivate(heap);
}

TEST_F(HostSystem, ListFilesOfAnEmptyFolderIsAnEmptyList) {
    Heap heap = host::privateHeapCreate();
    // The pointer 1 and the count -1 are marks that the call must overwrite even when it finds
    // nothing; the pointer is never followed.
    FileEntry* list = reinterpret_cast<FileEntry*>(1);
    int32_t count = -1;
    std::u16string path = host::utf8ToUtf16(folder.path());
    EXPECT_EQ(host::listFiles(path.c_str(), 1, &list, &count, heap, 0), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    host::heapDestroyPrivate(heap);
}

TEST_F(HostSystem, ValidatePathRefusesWhatCannotBeAFolder) {
    struct Case {
        std::u16string path;
        bool ok;
    };
    // The length limit counts UTF-8 bytes, not characters: 254 letters pass and 255 fail, while
    // U+00E9 takes two bytes, so 127 of them make 254 and pass and 128 make 256 and fail. Control
    // characters, U+0085 among them, and half a surrogate pair are refused too.
    const Case cases[] = {{u"/tmp/data", true},
                          {u"relative/dir", true},
                          {u"/t\u00E1bua/\u4E2D", true},
                          {u"", false},
                          {u"/tmp/a\tb", false},
                          {u"/tmp/\u007F", false},
                          {u"/tmp/\u0085", false},
                          {std::u16string{u'/', u'x', char16_t(0xD800), u'y'}, false},
                          {std::u16string(254, u'a'), true},
                          {std::u16string(255, u'a'), false},
                          {std::u16string(127, u'\u00E9'), true},
                          {std::u16string(128, u'\u00E9'), false}};
    for (const Case& c : cases) {
        // The zeroed buffer supplies the terminator that the copy leaves out.
        JChar buffer[300] = {};
        std::copy(c.path.begin(), c.path.end(), buffer);
        EXPECT_EQ(host::validatePath(buffer, 300), c.ok) << host::utf16ToUtf8(c.path.c_str(), -1);
    }
    // No terminator lies within the four units, so the path is refused instead of being read past
    // its end.
    JChar unterminated[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_FALSE(host::validatePath(unterminated, 4));
    // Backslashes are turned into slashes in place, so the path has to be a writable array.
    JChar windows[] = u"C:\\data\\app";
    ASSERT_TRUE(host::validatePath(windows, 20));
    EXPECT_EQ(std::u16string(windows), u"C:/data/app");
}

TEST_F(HostSystem, ErrorMessagesComeFromTheCLibrary) {
    char buffer[128];
    EXPECT_STREQ(host::getErrorMessage(ENOENT, buffer, sizeof buffer), "No such file or directory");
    // Four bytes leave room for three characters and the terminator, so the message is cut to fit.
    char tiny[4];
    EXPECT_STREQ(host::getErrorMessage(ENOENT, tiny, sizeof tiny), "No ");
}

TEST_F(HostSystem, IdentityFoldersAndSettings) {
    char buffer[256];
    EXPECT_EQ(host::getApplicationId(), ('V' << 24) | ('D' << 16) | ('R' << 8) | 'K');
    // The identity packs four characters, the first in the highest byte: 0x41 is A and 0x44 is D.
    // The old value is put back below because it outlives the test.
    host::setApplicationId(0x41424344);
    EXPECT_STREQ(host::int2CRID(host::getApplicationId(), buffer), "ABCD");
    host::setApplicationId(('V' << 24) | ('D' << 16) | ('R' << 8) | 'K');

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The buffer handed to getAppPath has 256 bytes, so a longer current folder could not be
    // compared.
    if (std::strlen(cwd) < 256) {
        ASSERT_TRUE(host::getAppPath(buffer));
        EXPECT_STREQ(buffer, cwd);
    }
    host::setAppPath("/opt/app");
    ASSERT_TRUE(host::getAppPath(buffer));
    EXPECT_STREQ(buffer, "/opt/app");
    host::setAppPath("");

    unsetenv("VENDRAKE_DATA_PATH");
    EXPECT_FALSE(host::getDataPath(buffer));
    setenv("VENDRAKE_DATA_PATH", "/srv/d\xC3\xA1ta", 1);
    ASSERT_TRUE(host::getDataPath(buffer));
    EXPECT_STREQ(buffer, "/srv/d\xE1ta") << "handed over as 8-bit text";
    // The environment variable is still set, so this shows that a path set by the program wins
    // over it.
    host::setDataPath("/data");
    ASSERT_TRUE(host::getDataPath(buffer));
    EXPECT_STREQ(buffer, "/data");
    host::setDataPath("");
    unsetenv("VENDRAKE_DATA_PATH");

    HostSettings* settings = host::getSettingsPtr();
    EXPECT_EQ(settings->dateFormat, 3);
    EXPECT_EQ(settings->dateSeparator, '/');
    EXPECT_EQ(settings->timeSeparator, ':');
    EXPECT_EQ(settings->is24Hour, 1);
    // Both ways to the settings must lead to one object, or a change made through the pointer
    // would be missed by readers of the reference.
    EXPECT_EQ(&host::settings(), settings);
}

TEST_F(HostSystem, DateTimeIsPlausible) {
    int32_t year, month, day, hour, minute, second, millis;
    host::getDateTime(&year, &month, &day, &hour, &minute, &second, &millis);
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    // A second of 60 is allowed for a leap second.
    EXPECT_TRUE(hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second <= 60);
    EXPECT_TRUE(millis >= 0 && millis < 1000);
}

// Holds the arguments of a native call: the mode comes first among the ints, the file and then its
// path among the objects. params points into this object's own arrays, so it must live until the
// native returns and must not be copied, as the copy's pointers would still lead to the original.
struct FileCall {
    int32_t ints[2];
    TCObject objects[2];
    NativeParams params{};
    FileCall(Context context, TCObject file, TCObject path, int32_t mode)
        : ints{mode, 1}, objects{file, path} {
        params.intArgs = ints;
        params.objArgs = objects;
        params.context = context;
    }
};

TEST_F(HostSystem, FileConstructorOpensCreatesAndReportsErrors) {
    namespace f = managed::file;
    std::string path = folder.file("VENDRAKE_1.VDRK.LOGS");
    TCObject file = host::createObject(context, managed::FILE_CLASS);
    TCObject name = host::createStringFromUtf8(context, path);
    // Mode 2 needs an existing file and fails here; mode 5 creates it, after which mode 2 succeeds
    // on the same path.
    FileCall open(context, file, name, 2);
    host::oiF_create_sii(&open.params);
    EXPECT_EQ(host::pendingExceptionClass(context), managed::IO_EXCEPTION_CLASS);
    EXPECT_NE(host::pendingExceptionMessage(context).find("No such file"), std::string::npos);
    host::clearPendingException(context);

    FileCall create(context, file, name, 5);
    host::oiF_create_sii(&create.params);
    ASSERT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
    // The handle field holds a plain system descriptor, so the test can write to it without going
    // through the host.
    int fd = objInt(file, f::HANDLE);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "log\n", 4), 4);
    EXPECT_EQ(host::executeMethod(context, file, "close", nullptr, 0), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4);

    FileCall reopen(context, file, name, 2);
    host::oiF_create_sii(&reopen.params);
    EXPECT_FALSE(host::hasPendingException(context));
    host::setObjectLock(file, 0);  // freeing the object closes its descriptor
    host::setObjectLock(name, 0);

    // A null path must raise an exception that names the argument, even in the mode that creates
    // files.
    FileCall noPath(context, host::createObject(context, managed::FILE_CLASS), nullptr, 5);
    host::oiF_create_sii(&noPath.params);
    EXPECT_EQ(host::pendingExceptionMessage(context), "Argument path cannot be null.");
    host::setObjectLock(noPath.objects[0], 0);
}

}  // namespace
