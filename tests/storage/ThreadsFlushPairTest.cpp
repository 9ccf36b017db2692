// Connections on different threads writing back row files with texts at the same time: each pair of flushes
// either gets the one flush helper or flushes both itself, every write-back succeeds and every byte reaches
// its file. Runs under ThreadSanitizer too (make tsan-test).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage/NormalFile.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

namespace {

constexpr int32_t THREADS = 4;
constexpr int32_t WRITES = 50;

TEST(FlushPairThreads, ConcurrentPairsAllFlushAndWriteEverything) {
    storagetest::startStorage();
    testsupport::TempFolder folder;
    std::atomic<int32_t> failures{0};
    auto connection = [&](int32_t t) {
        Context context = host::currentContext();
        std::string path = folder.path() + "/";
        StorageFile texts{}, rows{};
        std::string base = "TEST-p" + std::to_string(t);
        if (!openDiskFile(context, (base + ".dbo").c_str(), true, path.c_str(), -1, &texts, -1) ||
            !openDiskFile(context, (base + ".db").c_str(), true, path.c_str(), -1, &rows, -1))
            failures++;
        rows.writtenFirst = &texts;
        texts.writtenBefore = true;
        for (int32_t i = 0; i < WRITES && failures == 0; i++) {
            normalFileOps.seekTo(&texts, i);
            normalFileOps.seekTo(&rows, i);
            if (!normalFileOps.writeNext(context, &texts, "t", 1) ||
                !normalFileOps.writeNext(context, &rows, "r", 1) || !writeBackWindow(context, &rows))
                failures++;
        }
        rows.writtenFirst = nullptr;
        if (!normalFileOps.closeStorage(context, &rows) || !normalFileOps.closeStorage(context, &texts))
            failures++;
        host::clearPendingException(context);
        host::releaseCurrentContext();
    };
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < THREADS; t++) threads.emplace_back(connection, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int32_t t = 0; t < THREADS; t++) {
        std::string base = folder.file("TEST-p" + std::to_string(t));
        EXPECT_EQ(storagetest::readFile(base + ".dbo"), std::vector<uint8_t>(WRITES, 't')) << t;
        EXPECT_EQ(storagetest::readFile(base + ".db"), std::vector<uint8_t>(WRITES, 'r')) << t;
    }
}

}  // namespace
