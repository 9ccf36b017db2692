// The query-size cache: statement shape hash -> the sizes of the row file and the text file of its result
// table, so the next run of the same shape sizes its temporary table at once. It has a lock of its own;
// the frame creates it at start-up and frees it at shutdown.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

inline constexpr int32_t QUERY_SIZE_CACHE_BUCKETS = 100;

// The cache's table (tests read its size); use the functions below.
extern HashTable querySizeCache;

// Creates the empty cache; false when the host has no memory for it.
[[nodiscard]] bool createQuerySizeCache();
// Frees the cache and every entry (shutdown, or a failed start-up).
void freeQuerySizeCache();
// The two sizes recorded for `queryHash`; false when none are.
bool querySizeCacheGet(int32_t queryHash, int32_t* first, int32_t* second);
// Records (or replaces) the sizes for `queryHash`; false when the host has no memory for the entry.
[[nodiscard]] bool querySizeCachePut(int32_t queryHash, int32_t first, int32_t second);

}  // namespace vendrake::engine
