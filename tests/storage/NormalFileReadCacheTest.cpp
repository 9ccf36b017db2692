// The read cache behind a disk file's window: reads all over a file, write-backs, resizes and the end of the
// file must always give what the disk (plus the window's changes) holds.
#include <errno.h>

#include <vector>

#include "storage/NormalFile.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

using storagetest::readFile;
using storagetest::writeFile;

namespace {

constexpr int32_t FILE_BYTES = 300000;  // more blocks than the cache's largest size holds

class NormalFileReadCacheTest : public storagetest::StorageTest {
  protected:
    void TearDown() override {
        if (file.osHandle != INVALID_HANDLE) normalFileOps.closeStorage(context, &file);
        storagetest::StorageTest::TearDown();
    }

    bool open(const std::string& name, std::vector<uint8_t> bytes) {
        writeFile(folder.file(name), bytes);
        expected = std::move(bytes);
        return openDiskFile(context, name.c_str(), false, (folder.path() + "/").c_str(), -1, &file, -1);
    }

    // Reads `count` bytes at `pos` through the file and compares them with the model.
    void expectRead(int32_t pos, int32_t count) {
        std::vector<uint8_t> got(static_cast<size_t>(count));
        normalFileOps.seekTo(&file, pos);
        ASSERT_TRUE(normalFileOps.readNext(context, &file, got.data(), count)) << pos;
        for (int32_t i = 0; i < count; i++) {
            size_t at = static_cast<size_t>(pos + i);
            uint8_t want = at < expected.size() ? expected[at] : 0;
            ASSERT_EQ(got[static_cast<size_t>(i)], want) << "byte " << at;
        }
    }

    void write(int32_t pos, const std::vector<uint8_t>& bytes) {
        normalFileOps.seekTo(&file, pos);
        ASSERT_TRUE(
            normalFileOps.writeNext(context, &file, bytes.data(), static_cast<int32_t>(bytes.size())));
        if (expected.size() < pos + bytes.size()) expected.resize(pos + bytes.size());
        std::copy(bytes.begin(), bytes.end(), expected.begin() + pos);
    }

    // Positions spread over the file in a fixed pseudo-random order, so blocks are read, evicted and read
    // again.
    void readAllOver(int32_t reads) {
        uint32_t state = 12345;
        for (int32_t i = 0; i < reads; i++) {
            state = state * 1103515245u + 12345u;
            int32_t size = static_cast<int32_t>(expected.size());
            expectRead(static_cast<int32_t>(state % static_cast<uint32_t>(size - 64)), 1 + i % 64);
            if (HasFailure()) return;
        }
    }

    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 31 + seed + i / 4096);
        return bytes;
    }

    StorageFile file{};
    std::vector<uint8_t> expected;
};

TEST_F(NormalFileReadCacheTest, ReadsAllOverAFileMatchTheDiskWhileItIsChanged) {
    ASSERT_TRUE(open("TEST-c.db", pattern(FILE_BYTES, 1)));
    readAllOver(3000);
    // Changes written back reach the blocks already held; reads elsewhere then find them.
    for (int32_t k = 0; k < 200 && !HasFailure(); k++) {
        write((k * 7919) % (FILE_BYTES - 100), pattern(1 + k % 90, static_cast<uint8_t>(k)));
        expectRead((k * 104729) % (FILE_BYTES - 200), 150);
        expectRead((k * 7919) % (FILE_BYTES - 100), 100);
    }
    readAllOver(2000);
    ASSERT_TRUE(normalFileOps.closeStorage(context, &file));
    EXPECT_EQ(readFile(folder.file("TEST-c.db")), expected);
    expectNoPending();
}

TEST_F(NormalFileReadCacheTest, TheEndOfTheFileMovesWithWritesAndResizes) {
    ASSERT_TRUE(open("TEST-e.db", pattern(5000, 2)));
    expectRead(4990, 10);  // the short last block is held
    write(5000, pattern(3000, 3));
    ASSERT_TRUE(writeBackWindow(context, &file));
    expectRead(100, 10);  // the window moves away
    expectRead(4995, 3000);
    // Shrinking drops what was past the new end; growing reads zeros there.
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 4200));
    expected.resize(4200);
    ASSERT_TRUE(normalFileOps.resizeTo(context, &file, 12000));
    expected.resize(12000, 0);
    expectRead(100, 10);
    expectRead(4000, 8000);
    expectRead(4100, 10);
    expectNoPending();
}

TEST_F(NormalFileReadCacheTest, AnIndexFileReadsBesideItsChangesWithoutWritingThemBack) {
    ASSERT_TRUE(open("TEST-i$1.idk", pattern(40000, 4)));
    readAllOver(200);
    std::vector<uint8_t> onDisk = expected;
    write(20000, pattern(512, 5));
    expectRead(1000, 512);  // beside the window: from the disk, the change stays in the window
    EXPECT_TRUE(file.hasDirty);
    EXPECT_EQ(readFile(folder.file("TEST-i$1.idk")), onDisk);
    expectRead(20100, 300);  // inside the window: the change
    ASSERT_TRUE(writeBackWindow(context, &file));
    EXPECT_EQ(readFile(folder.file("TEST-i$1.idk")), expected);
    expectRead(19000, 2000);
    expectNoPending();
}

TEST_F(NormalFileReadCacheTest, AFailedWriteBackLeavesNoChangedBytesInTheCache) {
    ASSERT_TRUE(open("TEST-f.db", pattern(30000, 6)));
    readAllOver(300);
    std::vector<uint8_t> before = expected;
    write(8000, pattern(700, 7));
    osInjectFailure(OsFault::WRITE, 1, EIO);
    EXPECT_FALSE(writeBackWindow(context, &file));
    osClearInjectedFailures();
    host::clearPendingException(context);
    ASSERT_TRUE(writeBackWindow(context, &file));  // the window still has the changes
    expectRead(20000, 100);
    expectRead(7900, 1000);
    EXPECT_EQ(readFile(folder.file("TEST-f.db")), expected);
    EXPECT_NE(before, expected);
    expectNoPending();
}

}  // namespace
