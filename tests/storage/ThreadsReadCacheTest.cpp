// Connections on different threads reading files that together need more than the read cache budget: each
// takes back only the idle slots of its own files, the budget bounds them all at every moment, and every read
// sees the disk. Runs under ThreadSanitizer too (make tsan-test).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage/NormalFile.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

namespace {

constexpr int32_t THREADS = 4;
constexpr int32_t FILES_EACH = 4;
constexpr int32_t FILE_BYTES = 2 << 20;  // 16 files of 2 MiB: more than the budget
constexpr int32_t ROUNDS = 3;

// 7 * 4096 is 112 * 256, so without the i / 4096 term all 4096-byte pages of a file would be alike
// and a read of the wrong page could pass. With it neighbouring pages differ by one; the pattern
// repeats after 256 pages, 1 MiB. t * 31 + f differs for all 16 files.
std::vector<uint8_t> contentOf(int32_t t, int32_t f) {
    std::vector<uint8_t> bytes(FILE_BYTES);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + t * 31 + f + i / 4096);
    return bytes;
}

TEST(ReadCacheThreads, ConnectionsTakeBackOnlyTheirOwnIdleSlots) {
    storagetest::startStorage();
    testsupport::TempFolder folder;
    for (int32_t t = 0; t < THREADS; t++)
        for (int32_t f = 0; f < FILES_EACH; f++)
            storagetest::writeFile(
                folder.file("TEST-t" + std::to_string(t) + "f" + std::to_string(f) + ".dbo"),
                contentOf(t, f));
    // The count is process-wide, so what was held before this test is taken off in the budget
    // check and expected again at the end.
    int64_t heldBefore = readCacheBytesHeld();
    std::atomic<int32_t> wrongReads{0}, failures{0}, overBudget{0};
    auto connection = [&](int32_t t) {
        Context context = host::currentContext();
        std::string group = folder.path() + "/";  // this thread's own folder pointer
        // Sized once and never grown, so the addresses handed to openDiskFile stay valid until the
        // files are closed.
        std::vector<StorageFile> files(FILES_EACH);
        std::vector<std::vector<uint8_t>> contents;
        for (int32_t f = 0; f < FILES_EACH; f++) {
            contents.push_back(contentOf(t, f));
            std::string name = "TEST-t" + std::to_string(t) + "f" + std::to_string(f) + ".dbo";
            if (!openDiskFile(context, name.c_str(), false, group.c_str(), -1, &files[f], -1)) failures++;
        }
        uint8_t got[64];
        // A failure in one thread keeps the others from starting another round. Round 0 reads at
        // 0, 4096, 8192 and so on, round 1 at 64, 4160: 512 reads a file, none repeating an
        // earlier range.
        for (int32_t round = 0; round < ROUNDS && failures == 0; round++)
            for (int32_t f = 0; f < FILES_EACH; f++)
                for (int32_t at = (round * 64) % 4096; at + 64 <= FILE_BYTES; at += 4096) {
                    normalFileOps.seekTo(&files[f], at);
                    const uint8_t* view = normalFileOps.viewNext(&files[f], 64);
                    if (!view) {
                        // Seeks again so that the fallback read starts at `at`, wherever the
                        // refused view left the position.
                        normalFileOps.seekTo(&files[f], at);
                        if (!normalFileOps.readNext(context, &files[f], got, 64)) failures++;
                        view = got;
                    }
                    if (memcmp(view, contents[f].data() + at, 64) != 0) wrongReads++;
                    // Sampled after each read while the other threads are still taking and giving
                    // back slots.
                    if (readCacheBytesHeld() - heldBefore > readCacheBudget()) overBudget++;
                }
        for (StorageFile& file : files)
            if (!normalFileOps.closeStorage(context, &file)) failures++;
        host::clearPendingException(context);
        host::releaseCurrentContext();
    };
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < THREADS; t++) threads.emplace_back(connection, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(overBudget.load(), 0);
    // Holds only because the threads closed their files before the join.
    EXPECT_EQ(readCacheBytesHeld(), heldBefore);
}

}  // namespace
