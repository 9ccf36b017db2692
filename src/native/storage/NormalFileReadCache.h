// The read cache of a disk file, shared by the window code of NormalFile.cpp (which describes it) and the
// cache itself (NormalFileReadCache.cpp). Internal to the storage layer.
#pragma once

#include <cstdint>

#include "storage/NormalFile.h"

namespace vendrake::engine {

inline constexpr int32_t READ_BLOCK = 4096;
inline constexpr int32_t READ_CACHE_MIN_SLOTS = 4;
inline constexpr int32_t READ_CACHE_MAX_SLOTS = 4096;  // 16 MiB of blocks at most per file
inline constexpr int64_t READ_CACHE_BUDGET = int64_t{24} << 20;

struct ReadCache {
    int32_t slots;      // a power of two; 0 while the blocks are given back (reclaimed)
    int32_t misses;     // blocks read from the disk since the slots were made
    int32_t shortHeld;  // held blocks that end short of READ_BLOCK (read at the file's end)
    int32_t* blockNo;
    int32_t* valid;
    uint8_t* data;
    uint8_t* storage;   // the one allocation of blockNo, valid and data; null with no slots
    const void* group;  // the folder pointer the file was opened with (one per connection); set once
    uint64_t lastUse;   // useClock at the file's latest read through the cache
    ReadCache* prev;    // the list of every read cache in the process (cacheListLock)
    ReadCache* next;
};

inline int32_t slotOf(const ReadCache* cache, int32_t block) {
    return block & (cache->slots - 1);
}
inline int64_t blockBytes(int32_t slots) {
    return static_cast<int64_t>(slots) * READ_BLOCK;
}

// Frees the file's read cache and gives its slots back to the budget.
void freeReadCache(StorageFile* file);
// Marks the cache used now (it is not idle).
void noteUse(ReadCache* cache);
// True when the cache holds slots.
bool hasSlots(const ReadCache* cache);
// Drops the held blocks whose bytes lie in [from, to).
void dropCachedBlocks(StorageFile* file, int64_t from, int64_t to);
// Copies `count` bytes just written at `from` into the held blocks they cover.
void patchCachedBlocks(StorageFile* file, int32_t from, const uint8_t* bytes, int32_t count);
// Reads up to `count` disk bytes from `pos` through the cache, as osReadAt does; the system's error code.
int32_t readThroughCache(StorageFile* file, int32_t pos, uint8_t* dst, int32_t count, int32_t* bytesRead);
// Block bytes of every read cache in the process.
int64_t readCacheBytesInUseNow();

}  // namespace vendrake::engine
