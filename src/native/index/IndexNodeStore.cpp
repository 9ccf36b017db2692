// Fetching and storing nodes: node 0 in the root, nodes 1 .. keysPerNode in levelOne, others in the ring
// (or, while writes are delayed, the cache of IndexNodeCache.cpp); new nodes grow the node file.
#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Grows the node file so that node `number` has room.
bool growNodeFile(Context context, Index* index, int32_t number) {
    int32_t size;
    if (!index->delayWrites)
        size = (number + 1) * index->nodeBytes;
    else if (number % DELAYED_GROWTH == 0)
        size = (number + DELAYED_GROWTH) * index->nodeBytes;
    else
        return true;
    if (size <= index->nodeFile.byteSize) return true;
    return normalFileOps.resizeTo(context, &index->nodeFile, size);
}

// Makes `to` node `number` with keys first .. end - 1 and children first .. end of `from` (their loaded
// texts too), clean.
void copyNodePart(Index* index, IndexNode* to, const IndexNode* from, int32_t number, int32_t first,
                  int32_t end) {
    forgetLoadedText(index, to);  // every key is replaced
    for (int32_t k = first; k < end; k++) copyKey(index, &to->keys[k - first], &from->keys[k]);
    for (int32_t i = 0; i <= index->keysPerNode; i++)
        to->children[i] = i <= end - first ? from->children[first + i] : -1;
    to->keyCount = static_cast<uint16_t>(end - first);
    to->nodeNo = static_cast<int16_t>(number);
    to->dirty = false;
}

// The levelOne slot of `number`, allocated on first need.
IndexNode* levelOneSlot(Context context, Index* index, int32_t number) {
    IndexNode*& slot = index->levelOne[number - 1];
    if (!slot) slot = allocateNode(context, index);
    return slot;
}

// Copies keys first .. end - 1 and children first .. end of `from` into the levelOne slot of `number`.
bool copyIntoLevelOne(Context context, Index* index, const IndexNode* from, int32_t number, int32_t first,
                      int32_t end) {
    IndexNode* slot = levelOneSlot(context, index, number);
    if (!slot) return false;
    copyNodePart(index, slot, from, number, first, end);
    return true;
}

// While writes are delayed, a new node past the root goes into levelOne or the delayed cache, dirty and
// with its keys' texts, instead of being written now and read back (texts loaded again) by the next fetch;
// with only the ring it is written.
bool keepsNewNodes(const Index* index, int32_t number) {
    return index->delayWrites && number >= 1 && (number <= index->keysPerNode || index->delayedCache);
}

bool keepNewNode(Context context, Index* index, const IndexNode* from, int32_t number, int32_t first,
                 int32_t end) {
    IndexNode* slot = number <= index->keysPerNode ? levelOneSlot(context, index, number)
                                                   : newNodeInDelayedCache(context, index, number);
    if (!slot) return false;
    copyNodePart(index, slot, from, number, first, end);
    slot->dirty = true;
    return true;
}

// Writes keys first .. end - 1 of `node` as node `number`.
bool writeNodePart(Context context, Index* index, const IndexNode* node, int32_t number, int32_t first,
                   int32_t end) {
    encodeNodeImage(index, node, first, end, index->ioBuffer);
    normalFileOps.seekTo(&index->nodeFile, number * index->nodeBytes);
    return normalFileOps.writeNext(context, &index->nodeFile, index->ioBuffer, index->nodeBytes);
}

// Adds keys first .. end - 1 of `node` as the node after the file's last; its number, or -1.
int32_t storeNewNode(Context context, Index* index, const IndexNode* node, int32_t first, int32_t end) {
    int32_t number = index->nodesInFile;
    if (number >= MAX_INDEX_NODES) {
        raiseMessage(context, Message::TOO_MANY_NODES);
        return -1;
    }
    if (!growNodeFile(context, index, number)) return -1;
    if (keepsNewNodes(index, number)) {
        if (!keepNewNode(context, index, node, number, first, end)) return -1;
        index->nodesInFile = static_cast<uint16_t>(number + 1);
        return number;
    }
    if (!writeNodePart(context, index, node, number, first, end)) return -1;
    index->nodesInFile = static_cast<uint16_t>(number + 1);
    if (number >= 1 && number <= index->keysPerNode &&
        !copyIntoLevelOne(context, index, node, number, first, end))
        return -1;
    return number;
}

IndexNode* markRingFetched(Index* index, int32_t slot) {
    index->ringReferenced |= 1u << slot;
    index->ringLastFetched = static_cast<uint8_t>(slot);
    return index->ring[slot];
}

// The ring's clock: the next slot not fetched since the hand last passed it, never the latest fetched one
// (its caller may still hold it).
int32_t ringVictim(Index* index) {
    while (true) {
        int32_t slot = index->ringNext;
        index->ringNext = static_cast<uint8_t>((slot + 1) % RING_SIZE);
        if (slot == index->ringLastFetched) continue;
        uint32_t bit = 1u << slot;
        if (!(index->ringReferenced & bit)) return slot;
        index->ringReferenced &= ~bit;
    }
}

void forgetNode(const Index* index, IndexNode* node) {
    if (!node) return;
    node->nodeNo = -1;
    node->dirty = false;
    node->keyCount = 0;
    forgetLoadedText(index, node);
    forgetKeyLeads(index, node);
}

}  // namespace

namespace indexinternal {

void forgetCachedNode(const Index* index, IndexNode* node) {
    forgetNode(index, node);
}

IndexNode* cachedNodeOf(Index* index, int32_t nodeNo) {
    if (nodeNo == 0) return index->rootNode;
    if (nodeNo < 0) return nullptr;
    if (nodeNo <= index->keysPerNode) {
        IndexNode* slot = index->levelOne[nodeNo - 1];
        return slot && slot->nodeNo == nodeNo ? slot : nullptr;
    }
    if (index->delayedCache) return nodeInDelayedCache(index, nodeNo);
    for (IndexNode* node : index->ring)
        if (node && node->nodeNo == nodeNo) return node;
    return nullptr;
}

bool nodeChanged(Context context, IndexNode* node) {
    if (node->owner->delayWrites) {
        node->dirty = true;
        return true;
    }
    return storeNode(context, node, false, 0, node->keyCount) >= 0;
}

bool writeDirtyNodes(Context context, Index* index) {
    bool ok = true;
    auto write = [&](IndexNode* node) {
        if (ok && node && node->dirty && node->nodeNo >= 0)
            ok = storeNode(context, node, false, 0, node->keyCount) >= 0;
    };
    write(index->rootNode);
    for (int32_t i = 0; i < index->keysPerNode; i++) write(index->levelOne[i]);
    for (IndexNode* node : index->ring) write(node);
    return ok && writeDirtyCachedNodes(context, index);
}

}  // namespace indexinternal

IndexNode* fetchNode(Context context, Index* index, int32_t nodeNo) {
    if (nodeNo == 0) return index->rootNode;
    if (nodeNo < 0 || nodeNo >= index->nodesInFile) {
        raiseMessage(context, Message::LEAF_NOT_LOADED);
        return nullptr;
    }
    if (nodeNo <= index->keysPerNode) {
        IndexNode*& slot = index->levelOne[nodeNo - 1];
        if (!slot && !(slot = allocateNode(context, index))) return nullptr;
        if (slot->nodeNo != nodeNo && !decodeNodeInto(context, index, slot, nodeNo)) return nullptr;
        return slot;
    }
    if (index->delayedCache) return fetchFromDelayedCache(context, index, nodeNo);
    for (int32_t i = 0; i < RING_SIZE; i++) {
        IndexNode* node = index->ring[i];
        if (node && node->nodeNo == nodeNo) return markRingFetched(index, i);
    }
    int32_t victim = ringVictim(index);
    IndexNode*& slot = index->ring[victim];
    if (!slot && !(slot = allocateNode(context, index))) return nullptr;
    if (slot->dirty && index->delayWrites && slot->nodeNo >= 0 &&
        storeNode(context, slot, false, 0, slot->keyCount) < 0)
        return nullptr;
    if (!decodeNodeInto(context, index, slot, nodeNo)) return nullptr;
    return markRingFetched(index, victim);
}

int32_t storeNode(Context context, IndexNode* node, bool isNew, int32_t first, int32_t end) {
    Index* index = node->owner;
    if (isNew) return storeNewNode(context, index, node, first, end);
    if (!writeNodePart(context, index, node, node->nodeNo, first, end)) return -1;
    node->dirty = false;
    return node->nodeNo;
}

}  // namespace vendrake::engine
