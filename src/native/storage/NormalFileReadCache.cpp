// The read cache of a disk file (NormalFile.cpp describes it): its slots, the budget all open files share,
// the reclaiming of idle caches of a connection, and reads through it.
#include "storage/NormalFileReadCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vendrake::engine {

namespace {

std::atomic<int64_t> readCacheBytesInUse{0};  // block bytes of every read cache in the process
// Advances at each read that goes through a read cache's slots (a reload or a read beside the window); a
// cache unused for IDLE_TICKS of them is idle, and its slots may go to a file of its group that needs room.
std::atomic<uint64_t> useClock{0};
constexpr uint64_t IDLE_TICKS = 1024;
std::mutex cacheListLock;  // guards the links of the list and nothing else
ReadCache* cacheList = nullptr;

// Gives the cache's slots back to the budget; the cache stays listed, empty, for the file's next read.
void releaseSlots(ReadCache* cache) {
    readCacheBytesInUse -= blockBytes(cache->slots);
    vm.privateXfree(cache->storage);
    cache->storage = cache->data = nullptr;
    cache->blockNo = cache->valid = nullptr;
    cache->slots = cache->misses = cache->shortHeld = 0;
}

}  // namespace

void freeReadCache(StorageFile* file) {
    ReadCache* cache = file->readCache;
    if (!cache) return;
    file->readCache = nullptr;
    {
        std::lock_guard<std::mutex> linking(cacheListLock);
        (cache->prev ? cache->prev->next : cacheList) = cache->next;
        if (cache->next) cache->next->prev = cache->prev;
    }
    releaseSlots(cache);
    vm.privateXfree(cache);
}

// A read served from held blocks: the cache counts as used now (the clock is not advanced for it).
void noteUse(ReadCache* cache) {
    cache->lastUse = useClock.load(std::memory_order_relaxed);
}

// Slots are in use and may hold blocks.
bool hasSlots(const ReadCache* cache) {
    return cache && cache->slots > 0;
}

namespace {

// Blocks worth holding: those up to the logical end when the file is cut there at close, else all.
int32_t blocksOfFile(const StorageFile* file) {
    int64_t size = file->byteSize;
    if (file->logicalEnd > 0) size = std::min<int64_t>(size, file->logicalEnd);
    return static_cast<int32_t>((size + READ_BLOCK - 1) / READ_BLOCK);
}

bool cacheHasOutgrown(const StorageFile* file, const ReadCache* cache) {
    return cache->slots < READ_CACHE_MAX_SLOTS && cache->misses >= cache->slots &&
           blocksOfFile(file) > cache->slots;
}

int32_t powerOfTwoAtLeast(int32_t n) {
    int32_t p = 1;
    while (p < n) p *= 2;
    return p;
}

int32_t powerOfTwoAtMost(int64_t n) {
    int32_t p = 1;
    while (2 * static_cast<int64_t>(p) <= n) p *= 2;
    return p;
}

// Slots the file's cache should have next (a power of two): 4 at first, then four times the present ones but
// no more than cover the file's blocks and the per-file ceiling. Slots past the file's blocks stay untouched,
// so the memory they take from the system is that of the blocks read.
int32_t wantedSlotCount(const StorageFile* file, int32_t held) {
    if (held == 0) return READ_CACHE_MIN_SLOTS;
    return std::min({4 * held, powerOfTwoAtLeast(blocksOfFile(file)), READ_CACHE_MAX_SLOTS});
}

// Takes from the shared budget what growing from `held` slots towards `wanted` needs, as far as it goes:
// the slots the cache may have now (`held` when there is no room for more).
int32_t reserveSlots(int32_t wanted, int32_t held) {
    int64_t inUse = readCacheBytesInUse.load();
    for (;;) {
        int64_t room = READ_CACHE_BUDGET - inUse + blockBytes(held);
        if (room < READ_BLOCK) return held;
        int32_t slots = std::min(wanted, powerOfTwoAtMost(room / READ_BLOCK));
        if (slots <= held) return held;
        if (readCacheBytesInUse.compare_exchange_weak(inUse, inUse + blockBytes(slots) - blockBytes(held)))
            return slots;
    }
}

// Frees the slots of idle caches of the file's group, least recently used first, until `bytes` are free in
// the budget or no idle cache is left. Only caches of the same group are touched: files opened with one
// folder pointer belong to one connection, whose lock the caller holds, so no other thread uses them now;
// and no caller keeps a view of one file (viewNext) across an operation on another, so no pointer into the
// freed blocks survives. Caches of other connections are left alone (their owners may be reading them).
void reclaimIdleSlots(const ReadCache* self, int64_t bytes) {
    uint64_t now = useClock.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> walking(cacheListLock);
    while (READ_CACHE_BUDGET - readCacheBytesInUse.load() < bytes) {
        ReadCache* oldest = nullptr;
        for (ReadCache* c = cacheList; c; c = c->next)
            if (c != self && c->group == self->group && c->slots > 0 && now - c->lastUse >= IDLE_TICKS &&
                (!oldest || c->lastUse < oldest->lastUse))
                oldest = c;
        if (!oldest) return;
        releaseSlots(oldest);
    }
}

ReadCache* makeReadCache(StorageFile* file) {
    auto* cache = static_cast<ReadCache*>(vm.privateXmalloc(sizeof(ReadCache)));
    if (!cache) return nullptr;
    memset(cache, 0, sizeof *cache);
    cache->group = file->cacheGroup;
    std::lock_guard<std::mutex> linking(cacheListLock);
    cache->next = cacheList;
    if (cacheList) cacheList->prev = cache;
    cacheList = cache;
    return cache;
}

// The slots of a cache: what growing it replaces (the list links stay as they are, the list's lock guards
// them).
struct Slots {
    int32_t slots;
    int32_t* blockNo;
    int32_t* valid;
    uint8_t* data;
};

// Fresh storage of `slots` empty slots, or null.
uint8_t* makeSlots(int32_t slots, Slots* to) {
    size_t header = (2 * sizeof(int32_t) * slots + 15) & ~size_t{15};
    auto* bytes = static_cast<uint8_t*>(vm.privateXmalloc(header + static_cast<size_t>(blockBytes(slots))));
    if (!bytes) return nullptr;
    to->slots = slots;
    to->blockNo = reinterpret_cast<int32_t*>(bytes);
    to->valid = to->blockNo + slots;
    to->data = bytes + header;
    for (int32_t s = 0; s < slots; s++) to->blockNo[s] = -1;
    return bytes;
}

// Moves the blocks held in `from` into their slots of `to`.
void moveHeldBlocks(const ReadCache* from, Slots* to) {
    for (int32_t s = 0; s < from->slots; s++) {
        int32_t block = from->blockNo[s];
        if (block < 0) continue;
        int32_t slot = block & (to->slots - 1);
        to->blockNo[slot] = block;
        to->valid[slot] = from->valid[s];
        memcpy(to->data + static_cast<size_t>(slot) * READ_BLOCK,
               from->data + static_cast<size_t>(s) * READ_BLOCK, READ_BLOCK);
    }
}

// Remakes the cache's slots as `slots` (more than it has; the budget already holds them), keeping its blocks.
bool growSlots(ReadCache* cache, int32_t slots) {
    Slots fresh{};
    uint8_t* storage = makeSlots(slots, &fresh);
    if (!storage) return false;
    moveHeldBlocks(cache, &fresh);
    vm.privateXfree(cache->storage);
    cache->storage = storage;
    cache->slots = fresh.slots;
    cache->blockNo = fresh.blockNo;
    cache->valid = fresh.valid;
    cache->data = fresh.data;
    cache->misses = 0;
    return true;
}

// The file's read cache with slots, made on first use and given more slots when the file has outgrown them
// (taking them from idle caches of its group when the budget is spent); null when it has none (reads then
// go to the disk).
ReadCache* readCacheOf(StorageFile* file) {
    ReadCache* cache = file->readCache;
    uint64_t now = useClock.fetch_add(1, std::memory_order_relaxed) + 1;
    if (cache) cache->lastUse = now;
    if (hasSlots(cache) && !cacheHasOutgrown(file, cache)) return cache;
    if (!cache && !(cache = file->readCache = makeReadCache(file))) return nullptr;
    cache->lastUse = now;
    int32_t held = cache->slots;
    int32_t wanted = wantedSlotCount(file, held);
    int32_t slots = reserveSlots(wanted, held);
    if (slots < wanted && cache->group) {
        reclaimIdleSlots(cache, blockBytes(wanted) - blockBytes(slots));
        slots = reserveSlots(wanted, slots);
    }
    if (slots > held && !growSlots(cache, slots)) readCacheBytesInUse -= blockBytes(slots) - blockBytes(held);
    return hasSlots(cache) ? cache : nullptr;
}

// Slot s lets go of its block.
void releaseSlot(ReadCache* cache, int32_t s) {
    if (cache->blockNo[s] >= 0 && cache->valid[s] < READ_BLOCK) cache->shortHeld--;
    cache->blockNo[s] = -1;
}

}  // namespace

// Drops the cached blocks that overlap file bytes [from, to), and every block read at the end of the file
// (where the file's length, which a write or resize may change, ends the block).
void dropCachedBlocks(StorageFile* file, int64_t from, int64_t to) {
    ReadCache* cache = file->readCache;
    if (!hasSlots(cache)) return;
    int64_t first = from / READ_BLOCK;
    int64_t last = to > from ? (to - 1) / READ_BLOCK : first - 1;
    for (int32_t s = 0; s < cache->slots; s++) {
        int32_t block = cache->blockNo[s];
        if (block >= 0 && ((block >= first && block <= last) || cache->valid[s] < READ_BLOCK))
            releaseSlot(cache, s);
    }
}

namespace {

// Copies into held block `s` the part of `count` bytes written at `from` that falls in it.
void patchSlot(ReadCache* cache, int32_t s, int32_t from, const uint8_t* bytes, int32_t count) {
    int64_t start = static_cast<int64_t>(cache->blockNo[s]) * READ_BLOCK;
    int64_t first = std::max<int64_t>(start, from);
    int64_t last = std::min<int64_t>(start + READ_BLOCK, static_cast<int64_t>(from) + count);
    if (first < last)
        memcpy(cache->data + static_cast<size_t>(s) * READ_BLOCK + (first - start), bytes + (first - from),
               static_cast<size_t>(last - first));
}

}  // namespace

// Brings the cached blocks in line with `count` bytes just written at `from`: a block whose bytes on the
// disk the write changed takes the new bytes, one that ended short of them (the file's end) is dropped.
// Without short blocks only the slots of the written blocks can be concerned.
void patchCachedBlocks(StorageFile* file, int32_t from, const uint8_t* bytes, int32_t count) {
    ReadCache* cache = file->readCache;
    if (!hasSlots(cache)) return;
    if (cache->shortHeld == 0) {
        int32_t last = static_cast<int32_t>((static_cast<int64_t>(from) + count - 1) / READ_BLOCK);
        for (int32_t block = from / READ_BLOCK; block <= last; block++) {
            int32_t s = slotOf(cache, block);
            if (cache->blockNo[s] == block) patchSlot(cache, s, from, bytes, count);
        }
        return;
    }
    for (int32_t s = 0; s < cache->slots; s++) {
        if (cache->blockNo[s] < 0) continue;
        if (cache->valid[s] < READ_BLOCK)
            releaseSlot(cache, s);
        else
            patchSlot(cache, s, from, bytes, count);
    }
}

namespace {

// Block `block` in its slot, read from the disk unless held.
int32_t holdBlock(StorageFile* file, ReadCache* cache, int32_t block, const uint8_t** bytes, int32_t* valid) {
    int32_t slot = slotOf(cache, block);
    uint8_t* data = cache->data + static_cast<size_t>(slot) * READ_BLOCK;
    if (cache->blockNo[slot] != block) {
        releaseSlot(cache, slot);
        cache->misses++;
        int32_t error = osReadAt(file, block * READ_BLOCK, data, READ_BLOCK, &cache->valid[slot]);
        if (error != 0) return error;
        cache->blockNo[slot] = block;
        if (cache->valid[slot] < READ_BLOCK) cache->shortHeld++;
    }
    *bytes = data;
    *valid = cache->valid[slot];
    return 0;
}

}  // namespace

// Reads up to `count` disk bytes from `pos` as osReadAt does, through the read cache.
int32_t readThroughCache(StorageFile* file, int32_t pos, uint8_t* dst, int32_t count, int32_t* bytesRead) {
    *bytesRead = 0;
    ReadCache* cache = readCacheOf(file);
    if (!cache || pos < 0) return osReadAt(file, pos, dst, count, bytesRead);
    int32_t done = 0;
    while (done < count) {
        int64_t at = static_cast<int64_t>(pos) + done;
        if (at / READ_BLOCK > INT32_MAX / READ_BLOCK) break;  // past any 32-bit offset
        auto block = static_cast<int32_t>(at / READ_BLOCK);
        auto offset = static_cast<int32_t>(at % READ_BLOCK);
        const uint8_t* bytes = nullptr;
        int32_t valid = 0;
        int32_t error = holdBlock(file, cache, block, &bytes, &valid);
        if (error != 0) return error;
        if (valid <= offset) break;
        int32_t n = std::min(valid - offset, count - done);
        memcpy(dst + done, bytes + offset, n);
        done += n;
        if (valid < READ_BLOCK) break;  // the end of the file
    }
    *bytesRead = done;
    return 0;
}

int64_t readCacheBytesInUseNow() {
    return readCacheBytesInUse;
}

}  // namespace vendrake::engine
