/*
 * Keeps a pair of sizes per statement hash, so that a later run with the same hash can look up
 * what an earlier one stored. Each function here holds one mutex for its whole body, and the
 * entries are heap blocks that the table owns once stored.
 */
#include "query/QuerySizeCache.h"

#include <mutex>

namespace vendrake::engine {

HashTable querySizeCache;

namespace {

std::mutex querySizeCacheLock;

// The two sizes recorded for one statement shape (row file and string file of its result table).
struct QuerySizes {
    int32_t first;
    int32_t second;
};

void freeQuerySizes(void* element) {
    vm.privateXfree(element);
}

}  // namespace

bool createQuerySizeCache() {
    std::lock_guard<std::mutex> guard(querySizeCacheLock);
    querySizeCache = vm.htNew(QUERY_SIZE_CACHE_BUCKETS);
    return querySizeCache.impl != nullptr;
}

void freeQuerySizeCache() {
    std::lock_guard<std::mutex> guard(querySizeCacheLock);
    if (querySizeCache.impl) vm.htFree(&querySizeCache, freeQuerySizes);
    // Leaves impl null, so a second call skips htFree.
    querySizeCache = HashTable{};
}

bool querySizeCacheGet(int32_t queryHash, int32_t* first, int32_t* second) {
    std::lock_guard<std::mutex> guard(querySizeCacheLock);
    auto* sizes = static_cast<QuerySizes*>(vm.htGetPtr(&querySizeCache, queryHash));
    // The sizes are copied out under the lock, so no caller keeps a pointer to an entry that could
    // be freed.
    if (!sizes) return false;
    *first = sizes->first;
    *second = sizes->second;
    return true;
}

bool querySizeCachePut(int32_t queryHash, int32_t first, int32_t second) {
    std::lock_guard<std::mutex> guard(querySizeCacheLock);
    auto* sizes = static_cast<QuerySizes*>(vm.htGetPtr(&querySizeCache, queryHash));
    if (sizes) {
        *sizes = {first, second};
        return true;
    }
    sizes = static_cast<QuerySizes*>(vm.privateXmalloc(sizeof(QuerySizes)));
    if (!sizes) return false;
    *sizes = {first, second};
    // The entry belongs to the table only after a successful put; until then it must be freed
    // here.
    if (!vm.htPutPtr(&querySizeCache, queryHash, sizes)) {
        vm.privateXfree(sizes);
        return false;
    }
    return true;
}

}  // namespace vendrake::engine
