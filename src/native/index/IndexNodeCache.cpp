// Node cache of an index while its writes are delayed (bulk loads, DELETE, index builds). Nodes past
// levelOne are looked up by number in a map with one entry per possible node number (a descent through
// random keys takes one load per level to find its node, not a walk along a hash chain) and replaced by
// a clock; a replaced dirty node is written first. The cache lives in a heap of its own, so that switching
// delays off frees it.
//
//   | field         | entries             | content                                          |
//   |---------------|---------------------|--------------------------------------------------|
//   | slots         | capacity            | the cached nodes; the first `used` are allocated |
//   | slotOfNode    | MAX_INDEX_NODES + 1 | slot holding node n, or -1                       |
//   | linkedNode    | capacity            | node number the slot is mapped from, or -1       |
//   | referenced    | capacity            | clock bit: fetched since the hand last passed    |
//
// Invariants:
//   1. slotOfNode[n] == s exactly when linkedNode[s] == n >= 0, and then slot s's node holds node n.
//   2. A node number is never both here and in the ring: the ring is emptied (its nodes are clean while
//      writes are not delayed) when the cache starts, and the cache never shares its time with the ring.
//   3. The node returned by the latest fetch is not replaced by the next one: callers hold it meanwhile.
//      The cache starts with two nodes so that there is always another one to replace.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

struct IndexNodeCache {
    Heap heap;
    IndexNode** slots;
    int16_t* slotOfNode;
    int16_t* linkedNode;
    uint8_t* referenced;
    int32_t capacity;  // most nodes it may hold
    size_t bytesLeft;  // of the memory bound, for more nodes
    int32_t used;
    int32_t hand;
    int32_t lastFetched;
};

namespace {

constexpr int32_t NODE_NUMBERS = MAX_INDEX_NODES + 1;

int32_t findSlot(const IndexNodeCache* cache, int32_t nodeNo) {
    return nodeNo >= 0 && nodeNo < NODE_NUMBERS ? cache->slotOfNode[nodeNo] : -1;
}

void linkSlot(IndexNodeCache* cache, int32_t slot, int32_t nodeNo) {
    cache->slotOfNode[nodeNo] = static_cast<int16_t>(slot);
    cache->linkedNode[slot] = static_cast<int16_t>(nodeNo);
}

void unlinkSlot(IndexNodeCache* cache, int32_t slot) {
    int32_t nodeNo = cache->linkedNode[slot];
    if (nodeNo < 0) return;
    cache->slotOfNode[nodeNo] = -1;
    cache->linkedNode[slot] = -1;
}

// The clock: the first slot past the hand not fetched since the hand last passed it.
int32_t clockVictim(IndexNodeCache* cache) {
    while (true) {
        int32_t s = cache->hand;
        cache->hand = (cache->hand + 1) % cache->used;
        if (s == cache->lastFetched && cache->used > 1) continue;
        if (cache->referenced[s]) {
            cache->referenced[s] = 0;
            continue;
        }
        return s;
    }
}

bool addNode(const Index* index, IndexNodeCache* cache) {
    IndexNode* node = tryAllocateNode(index, cache->heap);
    if (!node) return false;
    size_t bytes = nodeHeapBytes(index, node->textCapacity);
    cache->bytesLeft = cache->bytesLeft > bytes ? cache->bytesLeft - bytes : 0;
    cache->linkedNode[cache->used] = -1;
    cache->slots[cache->used++] = node;
    return true;
}

// More nodes while the count and the memory bound allow (the memory bound never below the minimum count).
bool mayGrow(const Index* index, const IndexNodeCache* cache) {
    if (cache->used >= cache->capacity) return false;
    return cache->used < DELAYED_CACHE_MIN_NODES ||
           cache->bytesLeft >= nodeHeapBytes(index, textAreaChars(index));
}

// A slot to load a node into: a new one while the cache may grow and memory allows, else the clock's
// victim, written first when dirty. -1 with an exception raised when that write fails.
int32_t slotForLoad(Context context, Index* index, IndexNodeCache* cache) {
    if (mayGrow(index, cache)) {
        if (addNode(index, cache)) return cache->used - 1;
        cache->capacity = cache->used;  // no more memory: replace nodes from now on
    }
    int32_t s = clockVictim(cache);
    IndexNode* victim = cache->slots[s];
    if (victim->dirty && victim->nodeNo >= 0 && storeNode(context, victim, false, 0, victim->keyCount) < 0)
        return -1;
    unlinkSlot(cache, s);
    victim->nodeNo = -1;
    return s;
}

// Nodes the cache may hold: the tree that `expectedKeys` more keys grow to, its nodes half full at worst,
// within DELAYED_CACHE_MAX_NODES at least and the file's limit at most. Nodes are only allocated as they
// are loaded, so a large bound costs nothing until the tree is that large.
int32_t cacheNodesFor(const Index* index, int32_t expectedKeys) {
    int64_t nodes =
        index->nodesInFile + int64_t{2} * (expectedKeys > 0 ? expectedKeys : 0) / index->keysPerNode + 1;
    if (nodes < DELAYED_CACHE_MAX_NODES) return DELAYED_CACHE_MAX_NODES;
    return nodes > MAX_INDEX_NODES ? MAX_INDEX_NODES : static_cast<int32_t>(nodes);
}

// The memory bound of a cache of `nodes` nodes: theirs at the present text area size, within
// DELAYED_CACHE_BYTES at least and DELAYED_CACHE_MOST_BYTES at most.
size_t cacheBytesFor(const Index* index, int32_t nodes) {
    size_t bytes = static_cast<size_t>(nodes) * nodeHeapBytes(index, textAreaChars(index));
    if (bytes < DELAYED_CACHE_BYTES) return DELAYED_CACHE_BYTES;
    return bytes > DELAYED_CACHE_MOST_BYTES ? DELAYED_CACHE_MOST_BYTES : bytes;
}

}  // namespace

namespace indexinternal {

void startDelayedCache(Index* index, int32_t expectedKeys) {
    if (index->delayedCache) return;
    Heap heap = vm.privateHeapCreate();
    if (!heap) return;
    IndexNodeCache* cache = static_cast<IndexNodeCache*>(vm.heapAlloc(heap, sizeof(IndexNodeCache)));
    int32_t capacity = cacheNodesFor(index, expectedKeys);
    if (cache) {
        cache->heap = heap;
        cache->capacity = capacity;
        cache->bytesLeft = cacheBytesFor(index, capacity);
        cache->slots = static_cast<IndexNode**>(vm.heapAlloc(heap, sizeof(IndexNode*) * capacity));
        cache->slotOfNode = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * NODE_NUMBERS));
        cache->linkedNode = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * capacity));
        cache->referenced = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(capacity)));
    }
    if (!cache || !cache->slots || !cache->slotOfNode || !cache->linkedNode || !cache->referenced ||
        !addNode(index, cache) || !addNode(index, cache)) {
        vm.heapDestroyPrivate(heap);
        return;  // the ring serves instead
    }
    cache->lastFetched = -1;
    memset(cache->slotOfNode, 0xFF, sizeof(int16_t) * NODE_NUMBERS);  // every entry -1
    for (IndexNode* node : index->ring) forgetCachedNode(index, node);
    index->delayedCache = cache;
}

void endDelayedCache(Index* index) {
    if (!index->delayedCache) return;
    vm.heapDestroyPrivate(index->delayedCache->heap);
    index->delayedCache = nullptr;
}

IndexNode* fetchFromDelayedCache(Context context, Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t s = findSlot(cache, nodeNo);
    if (s < 0) {
        s = slotForLoad(context, index, cache);
        if (s < 0 || !decodeNodeInto(context, index, cache->slots[s], nodeNo)) return nullptr;
        linkSlot(cache, s, nodeNo);
    }
    cache->referenced[s] = 1;
    cache->lastFetched = s;
    return cache->slots[s];
}

IndexNode* nodeInDelayedCache(Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t s = cache ? findSlot(cache, nodeNo) : -1;
    return s >= 0 ? cache->slots[s] : nullptr;
}

IndexNode* newNodeInDelayedCache(Context context, Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t s = slotForLoad(context, index, cache);
    if (s < 0) return nullptr;
    linkSlot(cache, s, nodeNo);
    cache->referenced[s] = 1;  // the latest fetched node stays the one its caller holds
    return cache->slots[s];
}

void dropFromDelayedCache(Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t s = cache ? findSlot(cache, nodeNo) : -1;
    if (s < 0) return;
    unlinkSlot(cache, s);
    forgetCachedNode(index, cache->slots[s]);
}

// In the order of their numbers, so that the writes go through the node file's window in sequence.
bool writeDirtyCachedNodes(Context context, Index* index) {
    IndexNodeCache* cache = index->delayedCache;
    if (!cache) return true;
    for (int32_t nodeNo = index->keysPerNode + 1; nodeNo < index->nodesInFile; nodeNo++) {
        int32_t s = findSlot(cache, nodeNo);
        IndexNode* node = s >= 0 ? cache->slots[s] : nullptr;
        if (node && node->dirty && storeNode(context, node, false, 0, node->keyCount) < 0) return false;
    }
    return true;
}

void forgetDelayedCache(Index* index) {
    IndexNodeCache* cache = index->delayedCache;
    if (!cache) return;
    for (int32_t s = 0; s < cache->used; s++) {
        forgetCachedNode(index, cache->slots[s]);
        unlinkSlot(cache, s);
    }
    memset(cache->referenced, 0, static_cast<size_t>(cache->capacity));
    cache->hand = 0;
    cache->lastFetched = -1;
}

int32_t delayedCacheCapacity(const Index* index) {
    return index->delayedCache ? index->delayedCache->capacity : 0;
}

void limitDelayedCache(Index* index, int32_t nodes) {
    IndexNodeCache* cache = index->delayedCache;
    if (!cache) return;
    int32_t floor = cache->used > 2 ? cache->used : 2;
    if (nodes < floor) nodes = floor;
    if (nodes < cache->capacity) cache->capacity = nodes;
}

}  // namespace indexinternal

}  // namespace vendrake::engine
