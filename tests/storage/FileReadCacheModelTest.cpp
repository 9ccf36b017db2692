// Reads served straight from the read cache, beside the window: they must see what the window and the disk
// hold together, keep a table file's write-back at the next access elsewhere (failed writes show there), and
// stay right through write-backs, resizes, cuts and reopens against a plain byte array.
#include <errno.h>

#include <random>
#include <vector>

#include "storage/NormalFile.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

using storagetest::readFile;
using storagetest::writeFile;

namespace {

class FileReadCacheModelTest : public storagetest::StorageTest {
  protected:
    void TearDown() override {
        osClearInjectedFailures();
        if (file.osHandle != INVALID_HANDLE) normalFileOps.closeStorage(context, &file);
        host::clearPendingException(context);
        storagetest::StorageTest::TearDown();
    }

    bool open(const std::string& fileName) {
        name = fileName;
        return openDiskFile(context, name.c_str(), false, (folder.path() + "/").c_str(), -1, &file, -1);
    }

    bool create(const std::string& fileName, std::vector<uint8_t> bytes) {
        writeFile(folder.file(fileName), bytes);
        expected = std::move(bytes);
        return open(fileName);
    }

    void reopen() {
        ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
        ASSERT_EQ(readFile(folder.file(name)), expected);
        ASSERT_TRUE(open(name));
    }

    // Reads `count` bytes at `pos` and compares them with the model (zeros past its end).
    void expectRead(int32_t pos, int32_t count, bool inPlace = false) {
        std::vector<uint8_t> got(static_cast<size_t>(count), 0xEE);
        normalFileOps.seekTo(&file, pos);
        const uint8_t* view = inPlace ? normalFileOps.viewNext(&file, count) : nullptr;
        if (view) {
            std::copy(view, view + count, got.begin());
        } else {
            ASSERT_EQ(file.cursor, pos);
            ASSERT_TRUE(normalFileOps.readNext(context, &file, got.data(), count)) << pos;
        }
        ASSERT_EQ(file.cursor, pos + count);
        std::vector<uint8_t> want(static_cast<size_t>(count), 0);
        if (static_cast<size_t>(pos) < expected.size())
            std::copy(expected.begin() + pos,
                      expected.begin() + std::min(expected.size(), static_cast<size_t>(pos + count)),
                      want.begin());
        ASSERT_TRUE(got == want) << "a read of " << count << " at " << pos;
    }

    void write(int32_t pos, const std::vector<uint8_t>& bytes) {
        normalFileOps.seekTo(&file, pos);
        ASSERT_TRUE(
            normalFileOps.writeNext(context, &file, bytes.data(), static_cast<int32_t>(bytes.size())));
        if (expected.size() < pos + bytes.size()) expected.resize(pos + bytes.size());
        std::copy(bytes.begin(), bytes.end(), expected.begin() + pos);
    }

    void resize(int32_t size) {
        ASSERT_TRUE(normalFileOps.resizeTo(context, &file, size));
        expected.resize(static_cast<size_t>(size), 0);
    }

    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 4096);
        return bytes;
    }

    // Runs `steps` random reads, writes, write-backs, resizes and reopens against the model.
    void runModel(uint32_t seed, int32_t steps) {
        std::mt19937 rng(seed);
        auto below = [&rng](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
        for (int32_t step = 0; step < steps && !HasFailure(); step++) {
            auto size = static_cast<int32_t>(expected.size());
            // Most accesses land near a few hot spots, so blocks and the window are hit again.
            int32_t hot = (below(8) * 37411) % std::max(size, 1);
            int32_t pos = below(3) == 0 ? below(size + 200) : std::max(0, hot + below(9000) - 4500);
            int32_t op = below(100);
            if (op < 60) {
                expectRead(pos, below(5) == 0 ? 1 + below(9000) : 1 + below(64), below(2) == 0);
            } else if (op < 88) {
                write(std::min(pos, size),
                      pattern(static_cast<size_t>(1 + below(300)), static_cast<uint8_t>(step)));
            } else if (op < 93) {
                ASSERT_TRUE(!file.hasDirty || writeBackWindow(context, &file));
            } else if (op < 99) {
                resize(std::max(0, size / 2 + below(size + 1)));
            } else {
                reopen();
            }
        }
        reopen();
    }

    StorageFile file{};
    std::string name;
    std::vector<uint8_t> expected;
};

TEST_F(FileReadCacheModelTest, ATableFileMatchesAByteArrayThroughRandomAccess) {
    ASSERT_TRUE(create("TEST-model.db", pattern(300000, 1)));
    runModel(20261222, 20000);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, AnIndexFileMatchesAByteArrayThroughRandomAccess) {
    ASSERT_TRUE(create("TEST-model$1.idk", pattern(300000, 2)));
    runModel(977, 20000);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, ASmallFileMatchesAByteArrayThroughRandomAccess) {
    ASSERT_TRUE(create("TEST-small.dbo", pattern(3000, 3)));
    runModel(4242, 10000);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, ReadsElsewhereLeaveACleanWindowAndSeeItsWrittenBytes) {
    ASSERT_TRUE(create("TEST-w.dbo", pattern(40000, 4)));
    expectRead(10000, 4);
    expectRead(30000, 100);  // the blocks near 10000 stay held
    write(10002, {9, 8, 7, 6});
    expectRead(10000, 8);  // inside the window: its change
    expectRead(1000, 50);  // elsewhere: the window's change is written back first, the window moves
    EXPECT_FALSE(file.hasDirty);
    int32_t windowAt = file.winStart;
    EXPECT_EQ(readFile(folder.file("TEST-w.dbo")), expected);
    expectRead(10000, 8);  // from the held block, which took the change
    expectRead(30010, 16);
    EXPECT_EQ(file.winStart, windowAt);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, AFailedWriteBackOfATableFileShowsAtTheNextReadElsewhere) {
    ASSERT_TRUE(create("TEST-f.db", pattern(60000, 5)));
    expectRead(40000, 64);  // held
    write(100, pattern(50, 6));
    osInjectFailure(OsFault::WRITE, 1, EIO);
    uint8_t bytes[64];
    normalFileOps.seekTo(&file, 40000);
    EXPECT_FALSE(normalFileOps.readNext(context, &file, bytes, 64));
    EXPECT_TRUE(context->pendingException != nullptr);
    host::clearPendingException(context);
    EXPECT_TRUE(file.hasDirty);  // the change is still waiting
    expectRead(120, 10);
    expectRead(40000, 64);  // now written back
    EXPECT_FALSE(file.hasDirty);
    EXPECT_EQ(readFile(folder.file("TEST-f.db")), expected);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, AnIndexFileReadsHeldBlocksBesideItsChangesWithoutWritingThem) {
    ASSERT_TRUE(create("TEST-x$2.idk", pattern(60000, 7)));
    expectRead(50000, 512);
    std::vector<uint8_t> onDisk = expected;
    write(10000, pattern(512, 8));
    osInjectFailure(OsFault::WRITE, 1, EIO);  // a write-back now would fail
    expectRead(50000, 512);
    EXPECT_TRUE(file.hasDirty);
    EXPECT_EQ(readFile(folder.file("TEST-x$2.idk")), onDisk);
    osClearInjectedFailures();
    // Within the window's reach but past what it holds: the window is written back and moves.
    expectRead(file.winStart + 600, file.winCapacity);
    EXPECT_EQ(readFile(folder.file("TEST-x$2.idk")), expected);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, HeldBlocksFollowResizesAndTheCutAtClose) {
    ASSERT_TRUE(create("TEST-r.dbo", pattern(20000, 9)));
    expectRead(19990, 10);  // the short last block is held
    expectRead(8190, 4);
    resize(12000);  // cuts through a held block
    expectRead(11990, 40);
    expectRead(8190, 4);
    resize(30000);
    expectRead(11990, 40);  // zeros where bytes were cut off
    write(29000, pattern(2000, 10));
    expectRead(100, 10);  // written back: the file now ends at 31000
    expectRead(28990, 3000);
    file.logicalEnd = 25000;
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    expected.resize(25000);
    EXPECT_EQ(readFile(folder.file("TEST-r.dbo")), expected);
    ASSERT_TRUE(open("TEST-r.dbo"));
    expectRead(24990, 20);
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, ACutThroughTheWindowsChangesKeepsThemOutOfLaterWriteBacks) {
    for (const char* fileName : {"TEST-cut.db", "TEST-cut$1.idk"}) {
        SCOPED_TRACE(fileName);
        ASSERT_TRUE(file.osHandle == INVALID_HANDLE || normalFileOps.closeStorage(context, &file));
        ASSERT_TRUE(create(fileName, pattern(8000, 11)));
        expectRead(0, 16);
        write(1500, pattern(10, 12));
        resize(1000);  // every change lies past the new end
        write(0, {1, 2, 3, 4});
        ASSERT_TRUE(writeBackWindow(context, &file));
        EXPECT_EQ(readFile(folder.file(fileName)), expected);
        write(900, pattern(300, 13));  // runs past the end again
        resize(1100);
        ASSERT_TRUE(writeBackWindow(context, &file));
        EXPECT_EQ(readFile(folder.file(fileName)), expected);
    }
    expectNoPending();
}

}  // namespace

namespace {

// Many large files read all over: their caches together stay within the shared budget, a file left without
// room still reads right, and closing gives the room back.
// Bytes seen in place: the window's (with its changes) or a held block's when a read would take them from
// there; otherwise nothing, so that the read that follows does what it must (a write-back first).
TEST_F(FileReadCacheModelTest, InPlaceViewsShowWhatAReadWouldAndNoMore) {
    ASSERT_TRUE(create("TEST-v.db", pattern(40000, 14)));
    expectRead(30000, 8);  // held
    write(100, {5, 6, 7});
    normalFileOps.seekTo(&file, 101);
    const uint8_t* view = normalFileOps.viewNext(&file, 5);  // in the window, with its change
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(view, view + 5),
              std::vector<uint8_t>(expected.begin() + 101, expected.begin() + 106));
    EXPECT_EQ(file.cursor, 106);
    normalFileOps.seekTo(&file, 30000);
    EXPECT_EQ(normalFileOps.viewNext(&file, 8), nullptr);  // a table file writes its changes back first
    EXPECT_EQ(file.cursor, 30000);
    expectRead(30000, 8);
    EXPECT_FALSE(file.hasDirty);
    normalFileOps.seekTo(&file, 30000 - 30000 % 4096 + 4090);
    EXPECT_EQ(normalFileOps.viewNext(&file, 12), nullptr);  // two blocks
    expectRead(100, 16, true);
    expectRead(30002, 16, true);
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));

    ASSERT_TRUE(create("TEST-v$1.idk", pattern(40000, 15)));
    expectRead(30000, 8);
    write(100, {5, 6, 7});
    normalFileOps.seekTo(&file, 30000);
    view = normalFileOps.viewNext(&file, 8);  // an index file reads beside its changes
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(view, view + 8),
              std::vector<uint8_t>(expected.begin() + 30000, expected.begin() + 30008));
    EXPECT_TRUE(file.hasDirty);

    StorageFile memory{};
    ASSERT_TRUE(memoryFileOps.resizeTo(context, &memory, 16));
    memoryFileOps.seekTo(&memory, 4);
    ASSERT_TRUE(memoryFileOps.writeNext(context, &memory, "abcd", 4));
    memoryFileOps.seekTo(&memory, 4);
    view = memoryFileOps.viewNext(&memory, 4);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(0, memcmp(view, "abcd", 4));
    EXPECT_EQ(memory.filePos, 8);
    EXPECT_EQ(memoryFileOps.viewNext(&memory, 9), nullptr);  // past the end: the read reports it
    EXPECT_EQ(memory.filePos, 8);
    ASSERT_TRUE(memoryFileOps.closeStorage(context, &memory));
    expectNoPending();
}

TEST_F(FileReadCacheModelTest, ManyLargeFilesShareOneBoundedBudget) {
    constexpr int32_t FILES = 9;
    constexpr int32_t SIZE = 4 << 20;
    int64_t heldBefore = readCacheBytesHeld();
    std::vector<StorageFile> files(FILES);
    std::vector<std::vector<uint8_t>> contents;
    std::string path = folder.path() + "/";
    for (int32_t f = 0; f < FILES; f++) {
        std::string fileName = "TEST-big" + std::to_string(f) + ".dbo";
        contents.push_back(pattern(SIZE, static_cast<uint8_t>(f)));
        writeFile(folder.file(fileName), contents.back());
        ASSERT_TRUE(openDiskFile(context, fileName.c_str(), false, path.c_str(), -1, &files[f], -1));
    }
    uint8_t got[64];
    for (int32_t pass = 0; pass < 3; pass++) {
        for (int32_t f = 0; f < FILES; f++) {
            for (int32_t at = pass * 100; at + 64 <= SIZE; at += 4096) {
                normalFileOps.seekTo(&files[f], at);
                ASSERT_TRUE(normalFileOps.readNext(context, &files[f], got, 64));
                ASSERT_EQ(0, memcmp(got, contents[f].data() + at, 64)) << f << " at " << at;
            }
            EXPECT_LE(readCacheBytesHeld() - heldBefore, readCacheBudget());
        }
    }
    EXPECT_GT(readCacheBytesHeld() - heldBefore, readCacheBudget() / 2);
    for (StorageFile& one : files) ASSERT_TRUE(normalFileOps.closeStorage(context, &one));
    EXPECT_EQ(readCacheBytesHeld(), heldBefore);
    expectNoPending();
}

// Reads the whole file, 64 bytes in each block (in place for every other block when it can), and compares.
void expectWholeFile(Context context, StorageFile* file, const std::vector<uint8_t>& content) {
    uint8_t got[64];
    for (int32_t at = 0; at + 64 <= static_cast<int32_t>(content.size()); at += 4096) {
        normalFileOps.seekTo(file, at);
        const uint8_t* view = at % 8192 == 0 ? normalFileOps.viewNext(file, 64) : nullptr;
        if (!view) {
            normalFileOps.seekTo(file, at);
            ASSERT_TRUE(normalFileOps.readNext(context, file, got, 64));
            view = got;
        }
        ASSERT_EQ(0, memcmp(view, content.data() + at, 64)) << file->fileName << " at " << at;
    }
}

// Files of one connection share its folder pointer: a file read after the others spent the budget takes
// the slots of the idle ones, never those of another connection's file, and a file whose slots were taken
// and then written still reads what the disk holds.
TEST_F(FileReadCacheModelTest, ALaterFileTakesTheSlotsOfIdleFilesOfItsConnectionOnly) {
    constexpr int32_t SIZE = 4 << 20;  // a cache of 1024 slots covers it
    constexpr int32_t OF_GROUP = 6;    // with the other connection's file, they need more than the budget
    std::string group = folder.path() + "/";
    std::string otherGroup = group;  // the same folder through another pointer: another connection
    int64_t heldBefore = readCacheBytesHeld();
    std::vector<StorageFile> files(OF_GROUP + 1);
    std::vector<std::vector<uint8_t>> contents;
    for (int32_t f = 0; f <= OF_GROUP; f++) {
        std::string fileName = "TEST-late" + std::to_string(f) + ".dbo";
        contents.push_back(pattern(SIZE, static_cast<uint8_t>(f)));
        writeFile(folder.file(fileName), contents.back());
        const char* path = f == 0 ? otherGroup.c_str() : group.c_str();
        ASSERT_TRUE(openDiskFile(context, fileName.c_str(), false, path, -1, &files[f], -1));
    }
    for (int32_t f = 0; f <= OF_GROUP; f++) {
        for (int32_t pass = 0; pass < 2; pass++) expectWholeFile(context, &files[f], contents[f]);
        EXPECT_LE(readCacheBytesHeld() - heldBefore, readCacheBudget());
    }
    StorageFile& other = files[0];
    StorageFile& first = files[1];
    StorageFile& late = files[OF_GROUP];
    EXPECT_EQ(readCacheBytesOf(&late), SIZE);
    EXPECT_EQ(readCacheBytesOf(&other), SIZE);
    EXPECT_EQ(readCacheBytesOf(&first), 0);

    // Write into the file whose slots were taken, then read it all again, and the others too.
    std::vector<uint8_t> changed(100, 0xA5);
    for (int32_t at : {0, 4096 * 7 + 10, SIZE / 2 - 50, SIZE - 100}) {
        normalFileOps.seekTo(&first, at);
        ASSERT_TRUE(normalFileOps.writeNext(context, &first, changed.data(), 100));
        ASSERT_TRUE(writeBackWindow(context, &first));
        std::copy(changed.begin(), changed.end(), contents[1].begin() + at);
    }
    for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t f = 0; f <= OF_GROUP; f++) expectWholeFile(context, &files[f], contents[f]);
    EXPECT_EQ(readCacheBytesOf(&other), SIZE);
    EXPECT_LE(readCacheBytesHeld() - heldBefore, readCacheBudget());
    for (StorageFile& one : files) ASSERT_TRUE(normalFileOps.closeStorage(context, &one));
    EXPECT_EQ(readCacheBytesHeld(), heldBefore);
    EXPECT_EQ(readFile(folder.file("TEST-late1.dbo")), contents[1]);
    expectNoPending();
}

}  // namespace
