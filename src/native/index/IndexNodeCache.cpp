// Node cache of an index while its writes are delayed (bulk loads, DELETE, index builds). Nodes past
// levelOne are looked up by number in a map with one entry per possible node number (a descent through
// random keys takes one load per level to find its node, not a walk along a hash chain) and replaced by
// a clock; a replaced dirty node is written first. The cache lives in a heap of its own, so that switching
// delays off frees it.
//
// A tree whose decoded nodes would outgrow the memory bound is held in two tiers: a few decoded nodes,
// and compact copies (IndexNodeCompact.cpp) of the nodes the clock replaces, a third or less of their
// size. A node fetched from its copy is unpacked into the slot of the one replaced, which takes the
// copy's record; only copies replaced in turn (round the records) are written, when dirty.
//
//   | field         | entries             | content                                          |
//   |---------------|---------------------|--------------------------------------------------|
//   | slots         | capacity            | the cached nodes; the first `used` are allocated |
//   | slotOfNode    | MAX_INDEX_NODES + 1 | slot holding node n, or -1                       |
//   | linkedNode    | capacity            | node number the slot is mapped from, or -1       |
//   | referenced    | capacity            | clock bit: fetched since the hand last passed    |
//   | records       | recordLimit         | compact copies; the first recordCount allocated  |
//   | recordOfNode  | MAX_INDEX_NODES + 1 | record holding node n, or -1                     |
//   | freeRecords   | recordLimit         | records holding nothing (freeCount of them)       |
//
// Invariants:
//   1. slotOfNode[n] == s exactly when linkedNode[s] == n >= 0, and then slot s's node holds node n.
//   2. A node number is never both here and in the ring: the ring is emptied (its nodes are clean while
//      writes are not delayed) when the cache starts, and the cache never shares its time with the ring.
//   3. The node returned by the latest fetch is not replaced by the next one: callers hold it meanwhile.
//      The cache starts with two nodes so that there is always another one to replace.
//   4. A node number is in at most one of slots and records: recordOfNode[n] == r exactly when
//      records[r]->nodeNo == n >= 0. A record's image is the node as it is (dirty: not yet in the file).
//   5. All records have recordBytes; `spare` is one more, holding nothing between two fetches.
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
    // The compact tier (recordLimit 0: none).
    CompactNode** records;
    int16_t* recordOfNode;
    int16_t* freeRecords;
    CompactNode* spare;
    size_t recordBytes;
    uint32_t recordChars;
    int32_t recordLimit;
    int32_t recordCount;
    int32_t freeCount;
    int32_t recordHand;
    size_t boundBytes;  // the memory bound of nodes and records together
    bool
        tiersPending;  // two tiers chosen from the columns' full sizes, to settle once the decoded tier fills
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

void linkRecord(IndexNodeCache* cache, int32_t r, int32_t nodeNo) {
    cache->records[r]->nodeNo = static_cast<int16_t>(nodeNo);
    cache->recordOfNode[nodeNo] = static_cast<int16_t>(r);
}

void freeRecord(IndexNodeCache* cache, int32_t r) {
    CompactNode* record = cache->records[r];
    if (record->nodeNo >= 0) cache->recordOfNode[record->nodeNo] = -1;
    record->nodeNo = -1;
    record->dirty = false;
    cache->freeRecords[cache->freeCount++] = static_cast<int16_t>(r);
}

int32_t recordOf(const IndexNodeCache* cache, int32_t nodeNo) {
    return cache->recordLimit > 0 && nodeNo >= 0 && nodeNo < NODE_NUMBERS ? cache->recordOfNode[nodeNo] : -1;
}

CompactNode* allocateRecord(IndexNodeCache* cache) {
    auto* record = static_cast<CompactNode*>(vm.heapAlloc(cache->heap, cache->recordBytes));
    if (!record) return nullptr;
    record->nodeNo = -1;
    record->dirty = false;
    record->charBytes = cache->recordChars;
    return record;
}

// A new record while the limit and the memory bound allow; the first one sizes them all (and the spare).
bool addRecord(const Index* index, IndexNodeCache* cache) {
    if (cache->recordCount >= cache->recordLimit) return false;
    if (!cache->spare) {
        cache->recordChars = compactCharBytes(index);
        cache->recordBytes = compactNodeBytes(index, cache->recordChars);
        if (cache->bytesLeft < 2 * cache->recordBytes || !(cache->spare = allocateRecord(cache)))
            return false;
        cache->bytesLeft -= cache->recordBytes;
    }
    CompactNode* record = cache->bytesLeft >= cache->recordBytes ? allocateRecord(cache) : nullptr;
    if (!record) return false;
    cache->bytesLeft -= cache->recordBytes;
    cache->records[cache->recordCount++] = record;
    return true;
}

constexpr int32_t NO_RECORD = -1;
constexpr int32_t RECORD_FAILED = -2;

// A record for a node leaving the decoded tier: a free one, a new one, or the next one round the
// records, its node written first when dirty. NO_RECORD when there are none; RECORD_FAILED with an
// exception raised when the write fails.
int32_t recordForCopy(Context context, Index* index, IndexNodeCache* cache) {
    if (cache->freeCount > 0) return cache->freeRecords[--cache->freeCount];
    if (addRecord(index, cache)) return cache->recordCount - 1;
    cache->recordLimit = cache->recordCount;  // no more memory: replace records from now on
    if (cache->recordCount == 0) return NO_RECORD;
    int32_t r = cache->recordHand;
    cache->recordHand = (r + 1) % cache->recordCount;
    CompactNode* record = cache->records[r];
    if (record->dirty && !writeNodeImage(context, index, record->nodeNo, compactImage(record)))
        return RECORD_FAILED;
    cache->recordOfNode[record->nodeNo] = -1;
    record->nodeNo = -1;
    return r;
}

// Empties slot s for another node: its node goes into a compact copy or, dirty, to the file. False with
// an exception raised when a write fails.
bool vacateSlot(Context context, Index* index, IndexNodeCache* cache, int32_t s) {
    IndexNode* victim = cache->slots[s];
    if (victim->nodeNo >= 0) {
        int32_t r = cache->recordLimit > 0 ? recordForCopy(context, index, cache) : NO_RECORD;
        if (r == RECORD_FAILED) return false;
        if (r >= 0) {
            packNode(index, victim, cache->records[r]);
            linkRecord(cache, r, victim->nodeNo);
        } else if (victim->dirty && storeNode(context, victim, false, 0, victim->keyCount) < 0) {
            return false;
        }
    }
    unlinkSlot(cache, s);
    victim->nodeNo = -1;
    return true;
}

bool outgrowsBound(const Index* index, const IndexNodeCache* cache, size_t nodes) {
    return nodes * nodeHeapBytes(index, textAreaChars(index)) > cache->boundBytes;
}

// Decoded nodes beside compact copies of a tree of `nodes` nodes: what the copies leave of the bound, at
// least a share of it.
int32_t decodedTierNodes(const Index* index, const IndexNodeCache* cache, size_t nodes) {
    size_t copies = nodes * compactNodeBytes(index, compactCharBytes(index));
    size_t bytes = cache->boundBytes / DECODED_TIER_SHARE;
    if (cache->boundBytes > copies && cache->boundBytes - copies > bytes) bytes = cache->boundBytes - copies;
    size_t decoded = bytes / nodeHeapBytes(index, textAreaChars(index));
    if (decoded > nodes) decoded = nodes;
    return decoded < static_cast<size_t>(DELAYED_CACHE_MIN_NODES) ? DELAYED_CACHE_MIN_NODES
                                                                  : static_cast<int32_t>(decoded);
}

// Two tiers when the decoded nodes of the tree expected would outgrow the memory bound: compact copies of
// every node expected get their memory first, the decoded tier what remains. Before any text is loaded,
// sizes are the columns' full ones: the choice is settled when the decoded tier first fills.
void chooseTiers(const Index* index, IndexNodeCache* cache) {
    size_t nodes = static_cast<size_t>(cache->capacity);
    if (!outgrowsBound(index, cache, nodes)) return;
    cache->recordLimit = cache->capacity;
    cache->capacity = decodedTierNodes(index, cache, nodes);
    cache->tiersPending = true;
}

// With the texts loaded so far: one tier when the tree fits decoded after all, else the decoded tier as
// large as the copies leave room for.
void settleTiers(const Index* index, IndexNodeCache* cache) {
    cache->tiersPending = false;
    size_t nodes = static_cast<size_t>(cache->recordLimit);
    if (!outgrowsBound(index, cache, nodes)) {
        cache->capacity = cache->recordLimit;
        cache->recordLimit = 0;
        return;
    }
    int32_t decoded = decodedTierNodes(index, cache, nodes);
    if (decoded > cache->capacity) cache->capacity = decoded;
}

// A new slot while the cache may grow and memory allows, else -1.
int32_t grownSlot(const Index* index, IndexNodeCache* cache) {
    if (cache->tiersPending && cache->used >= cache->capacity) settleTiers(index, cache);
    if (!mayGrow(index, cache)) return -1;
    if (addNode(index, cache)) return cache->used - 1;
    cache->capacity = cache->used;  // no more memory: replace nodes from now on
    return -1;
}

// A slot to load a node into: a new one while the cache may grow and memory allows, else the clock's
// victim, kept as a compact copy or written first when dirty. -1 with an exception raised when a write
// fails.
int32_t slotForLoad(Context context, Index* index, IndexNodeCache* cache) {
    int32_t s = grownSlot(index, cache);
    if (s >= 0) return s;
    s = clockVictim(cache);
    return vacateSlot(context, index, cache, s) ? s : -1;
}

void prefetchBytes(const void* start, size_t bytes) {
    constexpr size_t LINE = 64;
    const char* line = static_cast<const char*>(start);
    for (const char* end = line + bytes; line < end; line += LINE) __builtin_prefetch(line);
}

// Starts loading the node at the clock's hand, with its text area: most often the next one replaced,
// whose keys and texts the replacement reads, long after it was last used.
void prefetchNextVictim(const Index* index, const IndexNodeCache* cache) {
    if (cache->used > 0) prefetchBytes(cache->slots[cache->hand], nodeHeapBytes(index, textAreaChars(index)));
}

// Unpacks record r into a slot: a new one, or the clock's victim, whose node takes the record's place
// (packed into the spare first). The slot, or -1 with an exception raised.
int32_t slotFromRecord(Context context, Index* index, IndexNodeCache* cache, int32_t r) {
    CompactNode* record = cache->records[r];
    prefetchBytes(record, cache->recordBytes);  // arrives while the victim is packed
    int32_t nodeNo = record->nodeNo;
    int32_t s = grownSlot(index, cache);
    int32_t moved = -1;
    if (s < 0) {
        s = clockVictim(cache);
        IndexNode* victim = cache->slots[s];
        if (victim->nodeNo >= 0) {
            packNode(index, victim, cache->spare);
            moved = victim->nodeNo;
        }
        unlinkSlot(cache, s);
        victim->nodeNo = -1;
    }
    bool unpacked = unpackNode(context, index, record, cache->slots[s]);
    if (moved >= 0) {
        cache->recordOfNode[nodeNo] = -1;
        cache->records[r] = cache->spare;
        cache->spare = record;
        record->nodeNo = -1;
        linkRecord(cache, r, moved);
    } else {
        freeRecord(cache, r);
    }
    if (!unpacked) return -1;
    linkSlot(cache, s, nodeNo);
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
        cache->boundBytes = cache->bytesLeft;
        cache->tiersPending = false;
        cache->recordLimit = 0;
        cache->slots = static_cast<IndexNode**>(vm.heapAlloc(heap, sizeof(IndexNode*) * capacity));
        cache->slotOfNode = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * NODE_NUMBERS));
        cache->linkedNode = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * capacity));
        cache->referenced = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(capacity)));
        cache->records = static_cast<CompactNode**>(vm.heapAlloc(heap, sizeof(CompactNode*) * capacity));
        cache->recordOfNode = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * NODE_NUMBERS));
        cache->freeRecords = static_cast<int16_t*>(vm.heapAlloc(heap, sizeof(int16_t) * capacity));
    }
    if (!cache || !cache->slots || !cache->slotOfNode || !cache->linkedNode || !cache->referenced ||
        !cache->records || !cache->recordOfNode || !cache->freeRecords || !addNode(index, cache) ||
        !addNode(index, cache)) {
        vm.heapDestroyPrivate(heap);
        return;  // the ring serves instead
    }
    cache->lastFetched = -1;
    memset(cache->slotOfNode, 0xFF, sizeof(int16_t) * NODE_NUMBERS);  // every entry -1
    memset(cache->recordOfNode, 0xFF, sizeof(int16_t) * NODE_NUMBERS);
    chooseTiers(index, cache);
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
        int32_t r = recordOf(cache, nodeNo);
        if (r >= 0) {
            if ((s = slotFromRecord(context, index, cache, r)) < 0) return nullptr;
            prefetchNextVictim(index, cache);
        } else {
            s = slotForLoad(context, index, cache);
            if (s < 0 || !decodeNodeInto(context, index, cache->slots[s], nodeNo)) return nullptr;
            linkSlot(cache, s, nodeNo);
        }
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

const uint8_t* compactImageOf(Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t r = cache ? recordOf(cache, nodeNo) : -1;
    return r >= 0 ? compactImage(cache->records[r]) : nullptr;
}

bool replaceCompactImage(Index* index, int32_t nodeNo, const uint8_t* image) {
    IndexNodeCache* cache = index->delayedCache;
    int32_t r = cache ? recordOf(cache, nodeNo) : -1;
    if (r < 0) return false;
    replacePackedImage(index, cache->records[r], image);
    return true;
}

void dropFromDelayedCache(Index* index, int32_t nodeNo) {
    IndexNodeCache* cache = index->delayedCache;
    if (!cache) return;
    int32_t r = recordOf(cache, nodeNo);
    if (r >= 0) freeRecord(cache, r);
    int32_t s = findSlot(cache, nodeNo);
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
        int32_t r = recordOf(cache, nodeNo);
        CompactNode* record = r >= 0 ? cache->records[r] : nullptr;
        if (!record || !record->dirty) continue;
        if (!writeNodeImage(context, index, nodeNo, compactImage(record))) return false;
        record->dirty = false;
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
    cache->freeCount = 0;
    for (int32_t r = 0; r < cache->recordCount; r++) freeRecord(cache, r);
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
    cache->tiersPending = false;
}

void useCompactCopies(Index* index, int32_t hotNodes, int32_t records) {
    IndexNodeCache* cache = index->delayedCache;
    if (!cache) return;
    int32_t most = cache->recordLimit > 0 ? cache->recordLimit : cache->capacity;
    cache->recordLimit = records < most ? records : most;
    limitDelayedCache(index, hotNodes);
}

int32_t compactCopyCount(const Index* index) {
    IndexNodeCache* cache = index->delayedCache;
    return cache ? cache->recordCount - cache->freeCount : 0;
}

}  // namespace indexinternal

}  // namespace vendrake::engine
