// The file layer: the cache window of a disk file, resizing, closing at the logical end, the OS layer and
// its injected failures, and the memory file.
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "storage/MemoryFile.h"
#include "storage/NormalFile.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

using storagetest::readFile;
using storagetest::writeFile;

namespace {

// Drives a StorageFile through its function tables on real files in the fixture's folder,
// comparing what a caller reads, the window fields and the bytes on disk. A write changes only the
// window; the bytes reach the disk through writeBackWindow, a move of the window or a close, so
// the tests look at the disk before and after such a step. The position moves with each access,
// which is why a seekTo comes before a read or write. Failures are injected at the OS layer to
// prove that a step was taken or skipped. PairedFilesTest adds a second file to check the order of
// write-backs between two linked files.
class NormalFileTest : public storagetest::StorageTest {
  protected:
    // Closes what a test left open, also after an ASSERT ended it midway. The close works with the
    // fixture's context, so it comes before the base TearDown.
    void TearDown() override {
        if (file.osHandle != INVALID_HANDLE) normalFileOps.closeStorage(context, &file);
        storagetest::StorageTest::TearDown();
    }

    // With createNew false the file must exist already; otherwise the call returns false, leaves
    // an exception pending and the handle at INVALID_HANDLE. The same `file` is used each time, so
    // a test closes it before it opens another.
    bool open(const std::string& name, bool createNew) {
        return openDiskFile(context, name.c_str(), createNew, (folder.path() + "/").c_str(), -1, &file, -1);
    }

    std::u16string wide(const std::string& path) { return host::utf8ToUtf16(path); }

    StorageFile file{};
};

TEST_F(NormalFileTest, ReadAtTheEndLoadsOnlyWhatExists) {
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
    writeFile(folder.file("w.db"), bytes);
    ASSERT_TRUE(open("w.db", false));
    EXPECT_EQ(file.byteSize, 3000);
    uint8_t tail[10];
    normalFileOps.seekTo(&file, 2990);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, tail, 10));
    EXPECT_EQ(file.winStart, 2990);
    // The window's capacity is 2048, but only 10 bytes exist from 2990 on, so its end is 3000 and
    // not 5038.
    EXPECT_EQ(file.winEnd, 3000);
    EXPECT_EQ(file.winCapacity, 2048);
    EXPECT_EQ(0, memcmp(tail, bytes.data() + 2990, 10));
    // Reads elsewhere come from the blocks the read cache holds and leave the window where it is.
    uint8_t big[1000];
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, big, 1000));
    EXPECT_EQ(file.winStart, 2990);
    EXPECT_EQ(0, memcmp(big, bytes.data(), 1000));
    // A write outside moves the window there; a larger one grows it to four times the access.
    std::vector<uint8_t> huge(bytes.begin() + 1900, bytes.begin() + 2500);
    normalFileOps.seekTo(&file, 1900);
    // The bytes written are the ones the file already holds at 1900, so `bytes` stays the right
    // model for the comparison at the end.
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, huge.data(), 600));
    EXPECT_EQ(file.winStart, 1900);
    // A full window from 1900 would reach 3948; the end of the file at 3000 limits it.
    EXPECT_EQ(file.winEnd, 3000);
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, bytes.data(), 3000));
    // 3000 bytes do not fit into 2048, so the capacity becomes 4 * 3000 = 12000.
    EXPECT_EQ(file.winCapacity, 12000);
    std::vector<uint8_t> larger(3000);
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, larger.data(), 3000));
    EXPECT_EQ(larger, bytes);
    expectNoPending();
}

TEST_F(NormalFileTest, WritesStayInTheCacheUntilWriteBack) {
    ASSERT_TRUE(open("c.db", true));
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 4096));
    // A resize takes effect on the disk at once, unlike a write, which waits in the window.
    EXPECT_EQ(readFile(folder.file("c.db")).size(), 4096u);
    const uint8_t data[4] = {1, 2, 3, 4};
    normalFileOps.seekTo(&file, 4094);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, data, 4));  // runs past the end of the disk data
    EXPECT_EQ(file.filePos, 4098);
    EXPECT_TRUE(file.hasDirty);
    auto before = readFile(folder.file("c.db"));
    EXPECT_EQ(before.size(), 4096u);
    // The growth to 4096 filled the file with zeros, so a zero here shows that the write has not
    // reached the disk.
    EXPECT_EQ(before[4094], 0);
    ASSERT_TRUE(writeBackWindow(context, &file));
    auto after = readFile(folder.file("c.db"));
    // The write-back makes the file longer: the write began at 4094 and took 4 bytes, two of them
    // past the old end, which gives 4098.
    ASSERT_EQ(after.size(), 4098u);
    EXPECT_EQ(after[4094], 1);
    EXPECT_EQ(after[4097], 4);
    // Reading back what was written past the old end goes through the cache.
    uint8_t back[4];
    normalFileOps.seekTo(&file, 4094);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, back, 4));
    EXPECT_EQ(0, memcmp(back, data, 4));
    expectNoPending();
}

// A widened window stays where it writes while reads go forward beside it (through its side buffer) or jump
// (through the read cache); every read sees the disk as the write-backs left it, a resize included.
TEST_F(NormalFileTest, AWidenedWindowStaysWhereItWritesAndReadsBesideItSeeTheWrittenBytes) {
    // The distances matter: a window of 65536 bytes at 300000 reaches to 365536, so neither the
    // walk below 200000 nor the jump to 390000 falls within it.
    constexpr int32_t SIZE = 400000, WIDE = 65536, APPEND_AT = 300000;
    std::vector<uint8_t> bytes(SIZE);
    // The term i / 251 keeps the pattern from repeating every 256 bytes: position 0 holds 0 and
    // position 256 holds 1. Bytes taken from a place 256 off would therefore be noticed.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
    writeFile(folder.file("w.db"), bytes);
    ASSERT_TRUE(open("w.db", false));
    ASSERT_TRUE(widenWindow(context, &file, WIDE));
    EXPECT_EQ(file.winCapacity, WIDE);
    // Keeps `bytes` in step with the file, so it is the model for later reads and for the final
    // comparison with the disk. A failing ASSERT leaves only the lambda: the test goes on and the
    // model stays without that change.
    auto write = [&](int32_t at, uint8_t value, int32_t count) {
        std::vector<uint8_t> data(count, value);
        normalFileOps.seekTo(&file, at);
        ASSERT_TRUE(normalFileOps.writeNext(context, &file, data.data(), count));
        std::fill(bytes.begin() + at, bytes.begin() + at + count, value);
    };
    auto expectRead = [&](int32_t at, int32_t count) {
        std::vector<uint8_t> got(count);
        normalFileOps.seekTo(&file, at);
        ASSERT_TRUE(normalFileOps.readNext(context, &file, got.data(), count));
        EXPECT_EQ(0, memcmp(got.data(), bytes.data() + at, count)) << "read at " << at;
    };
    write(APPEND_AT, 0xA1, 100);
    for (int32_t at = 0; at < 200000; at += 997) expectRead(at, 23);  // forward, as a walk in slot order
    expectRead(390000, 40);                                           // a jump
    expectRead(1500, 5000);
    // The reads above must not have moved the window or written it back; otherwise each append
    // after a read would have to bring the window back again.
    EXPECT_EQ(file.winStart, APPEND_AT);
    EXPECT_TRUE(file.hasDirty);
    for (int32_t at = 0; at < 30000; at += 997) expectRead(at, 23);  // the side buffer holds these now
    // Bytes the side buffer holds change under it: a write elsewhere moves the window (writing back the
    // first change), the next write moves it back (writing back the second); reads see both.
    write(20000, 0xB2, 300);
    // The window now starts exactly at this write, at 300100. The 100 bytes written first, at
    // 300000, lie just before it and have to come from the disk or a buffer that saw their
    // write-back.
    write(APPEND_AT + 100, 0xC3, 50);
    EXPECT_EQ(file.winStart, APPEND_AT + 100);
    // The steps cross both edges of the change at 20000 to 20299. The read at 20250, for example,
    // takes 50 changed bytes and then 50 old ones.
    for (int32_t at = 19000; at < 22000; at += 250) expectRead(at, 100);
    // The 120 bytes join three sources: 10 untouched ones, the 100 of 0xA1, and the first 10 of
    // 0xC3, which begin where the window does.
    expectRead(APPEND_AT - 10, 120);  // written back, beside the window's new place
    // A growth empties the side buffer: what it held reads the same from the disk.
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, SIZE + 1000));
    bytes.resize(SIZE + 1000, 0);
    for (int32_t at = 4500; at < 80000; at += 3001) expectRead(at, 64);
    // Covers the last 20 bytes of the old file and the 1000 zeros that the growth added.
    expectRead(SIZE - 20, 1020);
    // Going back to the small window must not lose the changes of the wide one: they are written
    // back, so hasDirty is false afterwards, and the side buffer is released.
    ASSERT_TRUE(restoreWindow(context, &file, 2048));
    EXPECT_EQ(file.winCapacity, 2048);
    EXPECT_EQ(file.sideBuf, nullptr);
    EXPECT_FALSE(file.hasDirty);
    // Reads 10 bytes of 0xA1, all 50 of 0xC3 and 10 old ones, now that the wide window is gone.
    expectRead(APPEND_AT + 90, 70);
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    EXPECT_EQ(readFile(folder.file("w.db")), bytes);
    expectNoPending();
}

TEST_F(NormalFileTest, ResizeShrinksWithoutWritingAndSameSizeWritesNothing) {
    ASSERT_TRUE(open("r.db", true));
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 5000));
    osInjectFailure(OsFault::WRITE, 1, EIO);  // any write would fail
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 5000));
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 100));
    EXPECT_EQ(readFile(folder.file("r.db")).size(), 100u);
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 0));
    EXPECT_EQ(readFile(folder.file("r.db")).size(), 0u);
    // None of the resizes above wrote anything, so the injected failure is still armed and would
    // hit the write-back below.
    osClearInjectedFailures();
    // Bytes written before a cut do not come back with a later write-back.
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "0123456789", 10));
    ASSERT_TRUE(writeBackWindow(context, &file));
    // The window held all ten bytes before this cut. It has to forget the last six, or the
    // write-back after the next change could make the file ten bytes long again. The disk holds
    // 0123 now, and the x replaces the 1.
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 4));
    normalFileOps.seekTo(&file, 1);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "x", 1));
    ASSERT_TRUE(writeBackWindow(context, &file));
    auto cut = readFile(folder.file("r.db"));
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "0x23");
    expectNoPending();
}

TEST_F(NormalFileTest, CloseCutsAtTheLogicalEndOnlyWhenSet) {
    ASSERT_TRUE(open("keep.db", true));
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 3000));
    // No logical end was set, so the close keeps the whole 3000 bytes, although nothing was
    // written into them.
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    EXPECT_EQ(readFile(folder.file("keep.db")).size(), 3000u);
    EXPECT_TRUE(normalFileOps.closeStorage(context, &file));  // closing twice is harmless

    ASSERT_TRUE(open("cut.dbo", true));
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 3000));
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "abc", 3));
    // At this point abc is still in the window only. The close has to write it back and also cut
    // the file from 3000 bytes to 3; the check for c shows that the cut did not cost the data.
    file.logicalEnd = 3;
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    auto bytes = readFile(folder.file("cut.dbo"));
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[2], 'c');
    expectNoPending();
}

// The file's name decides whether a write-back ends with an OS flush. An armed flush failure makes
// this visible: the write-back succeeds exactly for the names that skip the flush.
TEST_F(NormalFileTest, IndexFileNamesSkipTheOsFlush) {
    struct Case {
        const char* name;
        bool skips;
    } cases[] = {{"TEST-t$1.idk", true}, {"TEST-t&2.idr", true}, {"TEST-t.db", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.name, true)) << c.name;
        EXPECT_EQ(file.skipOsFlush, c.skips) << c.name;
        osInjectFailure(OsFault::FLUSH, 1, EIO);
        normalFileOps.seekTo(&file, 0);
        ASSERT_TRUE(normalFileOps.writeNext(context, &file, "x", 1));
        EXPECT_EQ(writeBackWindow(context, &file), c.skips) << c.name;
        if (!c.skips) expectPending("vendrake.DriverException", std::string(strerror(EIO)) + " " + c.name);
        // For the names that skip the flush the failure was never used up; left armed, it could
        // strike in the close or in the next case.
        osClearInjectedFailures();
        ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
        expectNoPending();
    }
}

TEST_F(NormalFileTest, InjectedFailuresNameTheFileAndCloseStillCompletes) {
    struct Case {
        OsFault kind;
        int32_t code;
    } cases[] = {{OsFault::WRITE, ENOSPC}, {OsFault::FLUSH, EIO}, {OsFault::RESIZE, EFBIG}};
    for (const Case& c : cases) {
        ASSERT_TRUE(open("f.db", true));
        osInjectFailure(c.kind, 1, c.code);
        // Where the failure strikes depends on its kind, so `ok` gathers the resize, the write and
        // the write-back, and the test asks only that one of them failed and that the error names
        // the file.
        bool ok = normalFileOps.resizeTo(context, &file, 100);
        if (ok) {
            normalFileOps.seekTo(&file, 0);
            ok = normalFileOps.writeNext(context, &file, "y", 1) && writeBackWindow(context, &file);
        }
        EXPECT_FALSE(ok);
        expectPending("vendrake.DriverException", std::string(strerror(c.code)) + " f.db");
        osClearInjectedFailures();
        // After a failed write-back the window may still hold the change. With the failure cleared
        // the close can finish, and the next case can open the same name again.
        EXPECT_TRUE(normalFileOps.closeStorage(context, &file));
        EXPECT_EQ(file.osHandle, INVALID_HANDLE);
        expectNoPending();
    }
}

TEST_F(NormalFileTest, AppendsAtTheEndOfTheDataStayInTheWindow) {
    ASSERT_TRUE(open("a.idr", true));
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "abc", 3));
    ASSERT_TRUE(writeBackWindow(context, &file));
    uint8_t first[3];
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, first, 3));
    // The window must end exactly at the end of the data, since the writes below count as
    // continuing it only when they start at winEnd.
    ASSERT_EQ(file.winEnd, 3);
    // Each write continues the window's bytes: no write-back, and the bytes read back from the window.
    osInjectFailure(OsFault::WRITE, 1, EIO);
    // Writes at 3 and at 6, each starting where the window's bytes end. A write-back in between
    // would meet the injected failure and make writeNext return false.
    for (int32_t at = 3; at < 9; at += 3) {
        normalFileOps.seekTo(&file, at);
        ASSERT_TRUE(normalFileOps.writeNext(context, &file, "xyz", 3));
    }
    EXPECT_EQ(file.winStart, 0);
    EXPECT_EQ(file.winEnd, 9);
    EXPECT_EQ(readFile(folder.file("a.idr")).size(), 3u);
    char back[9];
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.readNext(context, &file, back, 9));
    EXPECT_EQ(std::string(back, 9), "abcxyzxyz");
    osClearInjectedFailures();
    // A write past the end of the window's bytes still moves the window (after writing them back).
    normalFileOps.seekTo(&file, 20);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "q", 1));
    // Position 20 leaves a gap after the window's end at 9, so the window cannot simply grow. Its
    // nine bytes go to the disk first, which needs the failure cleared above.
    EXPECT_EQ(file.winStart, 20);
    ASSERT_TRUE(writeBackWindow(context, &file));
    auto bytes = readFile(folder.file("a.idr"));
    // The q at position 20 is the last byte, so the size is 21. The gap from 9 to 19 was never
    // written, and its content is not checked.
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 9), "abcxyzxyz");
    EXPECT_EQ(bytes[20], 'q');
    expectNoPending();
}

// A row file and the text file it writes back first, as a table's store pairs them.
class PairedFilesTest : public NormalFileTest {
  protected:
    // Links the files from both sides: writtenFirst leads from the row file to the texts, and
    // writtenBefore marks the texts as the file that goes first. `texts` has to live as long as
    // the link does.
    void SetUp() override {
        NormalFileTest::SetUp();
        ASSERT_TRUE(openDiskFile(context, "p.dbo", true, (folder.path() + "/").c_str(), -1, &texts, -1));
        ASSERT_TRUE(open("p.db", true));
        file.writtenFirst = &texts;
        texts.writtenBefore = true;
    }
    // The link is cut before the texts are closed. The base class closes the row file later, and a
    // write-back there would otherwise follow writtenFirst to a file that is already closed.
    void TearDown() override {
        file.writtenFirst = nullptr;
        if (texts.osHandle != INVALID_HANDLE) normalFileOps.closeStorage(context, &texts);
        NormalFileTest::TearDown();
    }
    // The length comes from strlen, so the bytes must be text without a zero byte in it.
    void write(StorageFile* target, int32_t at, const char* bytes) {
        normalFileOps.seekTo(target, at);
        ASSERT_TRUE(normalFileOps.writeNext(context, target, bytes, static_cast<int32_t>(strlen(bytes))));
    }
    std::string onDisk(const char* name) {
        auto bytes = readFile(folder.file(name));
        return std::string(bytes.begin(), bytes.end());
    }
    StorageFile texts{};
};

TEST_F(PairedFilesTest, RowWriteBackWritesTheTextsFirstAndFlushesBoth) {
    struct Case {
        int32_t failingFlush;  // 0: none
        const char* failedFile;
    } cases[] = {{0, nullptr}, {1, "p.dbo"}, {2, "p.db"}};
    // Counts the letters in each file. Every case appends one, also when its flush fails, so after
    // the three cases both files hold three letters.
    int32_t at = 0;
    for (const Case& c : cases) {
        write(&texts, at, "t");
        write(&file, at, "r");
        if (c.failingFlush) osInjectFailure(OsFault::FLUSH, c.failingFlush, EIO);
        EXPECT_EQ(writeBackWindow(context, &file), c.failingFlush == 0);
        osClearInjectedFailures();
        // expectPending also takes the exception away, which is why expectNoPending can follow in
        // every case.
        if (c.failedFile)
            expectPending("vendrake.DriverException", std::string(strerror(EIO)) + " " + c.failedFile);
        expectNoPending();
        at++;
        // Both writes happened before either flush; a failed flush is reported, nothing is held back.
        EXPECT_EQ(onDisk("p.dbo"), std::string(at, 't'));
        EXPECT_EQ(onDisk("p.db"), std::string(at, 'r'));
        // A failed flush does not make the texts dirty again, since their bytes were already
        // handed to the system.
        EXPECT_FALSE(texts.hasDirty);
    }
    // A text write that cannot be written stops the row write-back before the row is written.
    write(&texts, at, "t");
    write(&file, at, "r");
    osInjectFailure(OsFault::WRITE, 1, ENOSPC);
    // The first write is the texts' own, so the single injected failure hits p.dbo. The row file
    // keeps its three letters: a row must not reach the disk before the text it refers to.
    EXPECT_FALSE(writeBackWindow(context, &file));
    expectPending("vendrake.DriverException", std::string(strerror(ENOSPC)) + " p.dbo");
    osClearInjectedFailures();
    EXPECT_EQ(onDisk("p.db"), std::string(at, 'r'));
}

// Reading an older text must not force out a newer one whose row is not written yet: the window
// stays dirty and in place, and the disk keeps 5000 bytes until the row's write-back.
TEST_F(PairedFilesTest, OlderTextsAreReadBesideANewTextThatWaitsForItsRow) {
    write(&texts, 0, std::string(5000, 'o').c_str());
    ASSERT_TRUE(writeBackWindow(context, &texts));
    write(&texts, 5000, "new");
    int32_t winStart = texts.winStart;
    char old[4];
    normalFileOps.seekTo(&texts, 10);
    ASSERT_TRUE(normalFileOps.readNext(context, &texts, old, 4));
    EXPECT_EQ(std::string(old, 4), "oooo");
    EXPECT_TRUE(texts.hasDirty);
    EXPECT_EQ(texts.winStart, winStart);
    EXPECT_EQ(onDisk("p.dbo").size(), 5000u);
    // The row's write-back carries the text to the disk before the row.
    write(&file, 0, "row");
    ASSERT_TRUE(writeBackWindow(context, &file));
    EXPECT_EQ(onDisk("p.dbo").substr(5000), "new");
    EXPECT_EQ(onDisk("p.db"), "row");
    expectNoPending();
}

// A forked child has only the thread that called fork, so a helper thread started in the parent
// does not exist there. The paired flush must not wait for it.
TEST_F(PairedFilesTest, PairedFlushesWorkInAForkedChild) {
    write(&texts, 0, "t");
    write(&file, 0, "r");
    ASSERT_TRUE(writeBackWindow(context, &file));  // the parent's flush helper runs
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child whose flush never ends fails instead of hanging the test
        StorageFile* failed = nullptr;
        // _exit ends the child without exit handlers or the fixture's TearDown, which belong to
        // the parent. The result travels in the exit status, 0 for a good flush.
        _exit(osFlushPair(&texts, &file, &failed) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child stopped by the alarm was killed by a signal, so WIFEXITED is false and the test
    // fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(NormalFileTest, MissingFileReportsTheSystemText) {
    EXPECT_FALSE(open("absent.db", false));
    expectPending("vendrake.DriverException", std::string(strerror(ENOENT)) + " absent.db");
    EXPECT_EQ(file.osHandle, INVALID_HANDLE);
}

TEST_F(NormalFileTest, RenameKeepsCachedChangesForTheNewName) {
    ASSERT_TRUE(open("old.db", true));
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "hello", 5));
    // The text hello may still be in the window only when the name changes; the close afterwards
    // has to bring it into new.db and must not create old.db again.
    ASSERT_TRUE(renameDiskFile(context, &file, "new.db", (folder.path() + "/").c_str(), -1));
    EXPECT_STREQ(file.fileName, "new.db");
    EXPECT_FALSE(std::filesystem::exists(folder.file("old.db")));
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    auto bytes = readFile(folder.file("new.db"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
    expectNoPending();
}

TEST_F(NormalFileTest, DeleteDiscardsTheCache) {
    ASSERT_TRUE(open("gone.db", true));
    normalFileOps.seekTo(&file, 0);
    ASSERT_TRUE(normalFileOps.writeNext(context, &file, "zz", 2));
    // The unwritten bytes are dropped together with the buffer. The handle is invalid afterwards,
    // so TearDown does not try to close the file again.
    ASSERT_TRUE(deleteDiskFile(context, &file, nullptr, -1));
    EXPECT_EQ(file.osHandle, INVALID_HANDLE);
    EXPECT_EQ(file.cacheBuf, nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.file("gone.db")));
    expectNoPending();
}

TEST_F(NormalFileTest, OsLayerDeleteAndFolders) {
    std::u16string missing = wide(folder.file("nothing"));
    EXPECT_EQ(osDelete(INVALID_HANDLE, missing.c_str(), false), OS_FILE_NOT_FOUND);
    std::u16string nested = wide(folder.file("a/b/c"));
    // One call creates a, b and c together; the delete below removes only c, and a trailing slash
    // in the path does not disturb it.
    EXPECT_EQ(osCreateFolder(nested.c_str()), 0);
    EXPECT_TRUE(osExists(nested.c_str(), 0));
    std::u16string withSlash = nested + u"/";
    EXPECT_EQ(osDelete(INVALID_HANDLE, withSlash.c_str(), false), 0);
    EXPECT_FALSE(osExists(nested.c_str(), 0));
    EXPECT_TRUE(osExists(wide(folder.file("a/b")).c_str(), 0));
    // The bytes are UTF-8 for two accented letters. The path goes through UTF-16 and must come out
    // as the same bytes, since the folder is looked up by its UTF-8 name.
    std::u16string unicode = wide(folder.file("d\xC3\xA9j\xC3\xA0"));
    EXPECT_EQ(osCreateFolder(unicode.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("d\xC3\xA9j\xC3\xA0")));
}

TEST_F(NormalFileTest, MemoryFileGrowsZeroedAndRefusesAccessOutside) {
    StorageFile memory{};
    memory.osHandle = INVALID_HANDLE;
    ASSERT_TRUE(memoryFileOps.resizeTo(context, &memory, 8));
    memoryFileOps.seekTo(&memory, 4);
    ASSERT_TRUE(memoryFileOps.writeNext(context, &memory, "abcd", 4));
    // Growing from 8 to 64 has to keep the first 8 bytes and clear the new ones: the read of 12
    // gives four zeros, abcd and four zeros.
    ASSERT_TRUE(memoryFileOps.resizeTo(context, &memory, 64));
    uint8_t back[12];
    memoryFileOps.seekTo(&memory, 0);
    ASSERT_TRUE(memoryFileOps.readNext(context, &memory, back, 12));
    EXPECT_EQ(0, memcmp(back, "\0\0\0\0abcd\0\0\0\0", 12));
    memoryFileOps.seekTo(&memory, 60);
    // Seeking to 60 is accepted; the read is refused because 60 + 8 passes the end at 64. The
    // message names the start of the access, not its end.
    EXPECT_FALSE(memoryFileOps.readNext(context, &memory, back, 8));
    expectPending("vendrake.DriverException", "Invalid file position: 60.");
    // `memory` is a local that TearDown does not know, so the test releases its buffer itself.
    EXPECT_TRUE(memoryFileOps.closeStorage(context, &memory));
    EXPECT_EQ(memory.memBuf, nullptr);
}

}  // namespace
