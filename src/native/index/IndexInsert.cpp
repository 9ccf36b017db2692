// Index changes: key insertion with node splitting, attaching a row to a key (moving a key's rows into
// the duplicates file when it gets its second row) and removing a row from a key. An insertion that fails
// leaves the tree as it was, in memory and in the file: a splitting one keeps the images of the nodes it
// changes and puts them back.
#include <cassert>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Moves key slot `count` (spare storage) to `position`, shifting the keys after it right by one, and
// fills it with `from`; the child right of it becomes `rightChild`.
void insertIntoNode(IndexNode* node, int32_t position, const IndexKey* from, const FieldValue* values,
                    int32_t rowRef, int32_t rightChild) {
    Index* index = node->owner;
    int32_t count = node->keyCount;
    // Invariant 2: the spare slot after the keys exists; the key goes among them in order.
    assert(count <= index->keysPerNode && position >= 0 && position <= count);
    IndexKey spare = node->keys[count];
    for (int32_t k = count; k > position; k--) node->keys[k] = node->keys[k - 1];
    node->keys[position] = spare;
    if (from)
        copyKey(index, &node->keys[position], from);
    else
        setKeyFromValues(index, &node->keys[position], values, rowRef);
    for (int32_t i = count + 1; i > position + 1; i--) node->children[i] = node->children[i - 1];
    node->children[position + 1] = static_cast<int16_t>(rightChild);
    node->keyCount = static_cast<uint16_t>(count + 1);
}

// Takes key `position` out of a node again (the spare slot after the keys gets its storage back).
void removeFromNode(IndexNode* node, int32_t position) {
    int32_t count = node->keyCount;
    IndexKey removed = node->keys[position];
    for (int32_t k = position; k < count - 1; k++) node->keys[k] = node->keys[k + 1];
    node->keys[count - 1] = removed;
    for (int32_t i = position + 1; i < count; i++) node->children[i] = node->children[i + 1];
    node->children[count] = -1;
    node->keyCount = static_cast<uint16_t>(count - 1);
}

// Starts the undo record of an insertion: no node changed yet, the node count as it is.
void beginUndo(Index* index) {
    index->undoCount = 0;
    index->undoNodesInFile = index->nodesInFile;
}

// Room for the images of the `depth` nodes a splitting insertion may change, before it changes any.
bool reserveUndo(Context context, Index* index, int32_t depth) {
    beginUndo(index);
    if (index->undoCapacity >= depth) return true;
    int32_t capacity = depth < 4 ? 4 : depth;
    auto* images = static_cast<uint8_t*>(
        allocateOrRaise(context, index->heap, static_cast<size_t>(capacity) * index->nodeBytes));
    if (!images) return false;
    index->undoImages = images;
    index->undoCapacity = static_cast<uint8_t>(capacity);
    return true;
}

// Keeps the image of a node about to change.
void saveUndoImage(Index* index, const IndexNode* node) {
    int32_t u = index->undoCount++;
    index->undoNodes[u] = node->nodeNo;
    encodeNodeImage(index, node, 0, node->keyCount, index->undoImages + u * index->nodeBytes);
}

// Puts back one changed node: the cached copy takes its image (marked dirty while writes are delayed), and
// the file takes it unless the cached copy will be written later.
void undoNodeChange(Context context, Index* index, int32_t nodeNo, const uint8_t* image) {
    IndexNode* cached = cachedNodeOf(index, nodeNo);
    if (!cached && replaceCompactImage(index, nodeNo, image)) return;  // written with the delayed cache
    if (cached && !restoreNodeImage(context, index, cached, nodeNo, image)) cached = nullptr;
    if (cached && index->delayWrites) {
        cached->dirty = true;
        return;
    }
    if (!writeNodeImage(context, index, nodeNo, image) && cached) cached->dirty = true;  // retried at close
}

// Takes back a splitting insertion that failed: the nodes it added are dropped (and cut off the file when
// writes are not delayed), the nodes it changed get their images back. The failure's exception stays the
// one reported.
void undoSplit(Context context, Index* index) {
    TCObject pending = context->pendingException;
    context->pendingException = nullptr;
    for (int32_t n = index->undoNodesInFile; n < index->nodesInFile; n++) {
        if (n >= 1 && n <= index->keysPerNode && index->levelOne[n - 1])
            forgetCachedNode(index, index->levelOne[n - 1]);
        else if (n > index->keysPerNode)
            dropFromDelayedCache(index, n);
    }
    index->nodesInFile = index->undoNodesInFile;
    if (!index->delayWrites)
        normalFileOps.resizeTo(context, &index->nodeFile, index->nodesInFile * index->nodeBytes);
    for (int32_t u = index->undoCount - 1; u >= 0; u--)
        undoNodeChange(context, index, index->undoNodes[u], index->undoImages + u * index->nodeBytes);
    index->undoCount = 0;
    context->pendingException = pending;
}

// Where a full node of `count` keys splits: the key that moves up. An appendOnly index keeps all keys but
// the last on the left; a key that went at the end of the rightmost leaf (an ascending load) leaves the
// left node one key short of full and the new key alone on the right, so sequential appends fill their
// nodes instead of leaving them half full; any other insertion splits in the middle.
int32_t splitPosition(const Index* index, int32_t count, bool atRightEdge) {
    if (index->appendOnly) return count - 1;
    return atRightEdge ? count - 2 : count / 2;
}

// Splits the full node at the end of the recorded path (depth entries), and its parents as they fill.
bool splitFromLeaf(Context context, Index* index, IndexNode* node, int32_t depth, bool atRightEdge) {
    int32_t c = splitPosition(index, node->keyCount, atRightEdge);
    for (int32_t level = depth - 1;; level--) {
        int32_t count = node->keyCount;
        int32_t right = storeNode(context, node, true, c + 1, count);
        if (right < 0) return false;
        if (node->nodeNo == 0) {
            int32_t left = storeNode(context, node, true, 0, c);
            if (left < 0) return false;
            IndexKey middle = node->keys[c];
            node->keys[c] = node->keys[0];
            node->keys[0] = middle;
            node->keyCount = 1;
            for (int32_t i = 0; i <= index->keysPerNode; i++) node->children[i] = -1;
            node->children[0] = static_cast<int16_t>(left);
            node->children[1] = static_cast<int16_t>(right);
            return nodeChanged(context, node);
        }
        copyKey(index, &index->splitKey, &node->keys[c]);
        node->keyCount = static_cast<uint16_t>(c);
        for (int32_t i = c + 1; i <= index->keysPerNode; i++) node->children[i] = -1;
        if (!nodeChanged(context, node)) return false;
        IndexNode* parent = fetchNode(context, index, index->pathNodes[level - 1]);
        if (!parent) return false;
        saveUndoImage(index, parent);
        insertIntoNode(parent, index->pathPositions[level - 1], &index->splitKey, nullptr, 0, right);
        if (parent->keyCount < index->keysPerNode) return nodeChanged(context, parent);
        node = parent;
    }
}

// Refuses an insertion whose splits would need node numbers past the file's limit, before any change:
// the full node and each full parent above it split into one new node, the root into two.
bool checkNodeRoom(Context context, Index* index, const int16_t* pathCounts, int32_t depth) {
    int32_t needed = 0;
    for (int32_t level = depth - 1; level >= 0 && pathCounts[level] == index->keysPerNode - 1; level--)
        needed += level == 0 ? 2 : 1;
    if (index->nodesInFile + needed <= MAX_INDEX_NODES) return true;
    raiseMessage(context, Message::TOO_MANY_NODES);
    return false;
}

// Makes sure the rows of a key can go into list entries: both row numbers and the entry numbers needed
// must fit 3 bytes. Checked before anything is written.
bool checkListRoom(Context context, Index* index, int32_t rowRef, int32_t row) {
    int32_t needed = rowRef < 0 ? 2 : 1;
    bool fits = row <= MAX_LIST_NUMBER && (rowRef >= 0 || ~rowRef <= MAX_LIST_NUMBER) &&
                listEntryCount(index) + needed - 1 <= MAX_LIST_NUMBER;
    if (!fits) raiseListFull(context, index);
    return fits;
}

// Adds a row to a key's rowRef: the first row is kept in the key itself; a second one moves both into a
// list of the duplicates file, created on first need.
bool attachRow(Context context, Index* index, IndexKey* key, int32_t row) {
    if (key->rowRef == NO_ROW) {
        key->rowRef = ~row;
        return true;
    }
    if (!checkListRoom(context, index, key->rowRef, row)) return false;
    if (!index->dupFile && !createListFile(context, index)) return false;
    int32_t entry;
    if (key->rowRef < 0) {
        if (!appendListEntry(context, index, ~key->rowRef, EMPTY_LIST, &entry)) return false;
        key->rowRef = entry;
    }
    if (!appendListEntry(context, index, row, key->rowRef, &entry)) return false;
    key->rowRef = entry;
    return true;
}

// Adds a key to a leaf that keeps room for it; a failed write takes it out again.
bool insertIntoLeaf(Context context, IndexNode* node, int32_t position, const FieldValue* values,
                    int32_t row) {
    insertIntoNode(node, position, nullptr, values, ~row, -1);
    if (nodeChanged(context, node)) return true;
    removeFromNode(node, position);
    return false;
}

// Adds a key to a leaf it fills, splitting it and the parents it fills in turn; a failure on the way puts
// every node back as it was.
bool insertSplitting(Context context, Index* index, IndexNode* node, int32_t position,
                     const FieldValue* values, int32_t row, int32_t depth, bool atRightEdge) {
    if (!reserveUndo(context, index, depth)) return false;
    saveUndoImage(index, node);
    insertIntoNode(node, position, nullptr, values, ~row, -1);
    if (splitFromLeaf(context, index, node, depth, atRightEdge)) return true;
    undoSplit(context, index);
    return false;
}

// Adds a row to the key at `position`; a failure leaves the key's rowRef as it was (list entries already
// appended stay unused).
bool attachRowToKey(Context context, Index* index, IndexNode* node, int32_t position, int32_t row) {
    IndexKey* key = &node->keys[position];
    int32_t rowRef = key->rowRef;
    if (attachRow(context, index, key, row) && writeRowRef(context, node, position)) return true;
    key->rowRef = rowRef;
    return false;
}

bool raiseNotFoundOnDelete(Context context) {
    raiseMessage(context, Message::NOT_FOUND_ON_DELETE);
    return false;
}

// Unlinks `row` from the list that starts at the key's rowRef.
bool removeFromList(Context context, Index* index, IndexNode* node, int32_t position, int32_t row) {
    IndexKey* key = &node->keys[position];
    int32_t entries = listEntryCount(index);
    int32_t previous = -1, previousRow = 0;
    for (int32_t entry = key->rowRef, steps = 0; entry != EMPTY_LIST; steps++) {
        int32_t entryRow, next;
        if (steps >= entries) {
            raiseCorrupted(context, index);
            return false;
        }
        if (!readListEntry(context, index, entry, &entryRow, &next)) return false;
        if (entryRow == row) {
            if (previous >= 0) return writeListEntry(context, index, previous, previousRow, next);
            key->rowRef = next;
            return writeRowRef(context, node, position);
        }
        previous = entry;
        previousRow = entryRow;
        entry = next;
    }
    return raiseNotFoundOnDelete(context);
}

}  // namespace

bool insertKey(Context context, Index* index, const FieldValue* values, int32_t row) {
    if (row < 0) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, row);
        return false;
    }
    bool placedEqual = false, failed = false;
    int32_t placedAt = 0;
    IndexNode* placed = takePlace(context, index, values, &placedAt, &placedEqual, &failed);
    if (failed) return false;
    if (placed) {
        // The primary-key check just found the key's place: no second descent, unless the leaf must split
        // (which needs the path).
        if (placedEqual) return attachRowToKey(context, index, placed, placedAt, row);
        if (placed->keyCount + 1 < index->keysPerNode) {
            index->insertedAtRightEdge = false;
            return insertIntoLeaf(context, placed, placedAt, values, row);
        }
    }
    IndexNode* node = index->rootNode;
    if (index->nodesInFile == 0) {
        setKeyFromValues(index, &node->keys[0], values, ~row);
        node->keyCount = 1;
        for (int32_t i = 0; i <= index->keysPerNode; i++) node->children[i] = -1;
        node->nodeNo = 0;
        beginUndo(index);
        if (storeNode(context, node, true, 0, 1) >= 0) return true;
        node->keyCount = 0;
        undoSplit(context, index);  // cuts off what the file may have grown
        return false;
    }
    int16_t pathCounts[MAX_TREE_DEPTH];
    int32_t depth = 0;
    bool atRightEdge = true;  // every position so far after the node's last key
    while (true) {
        bool equal = false;
        int32_t position = searchNode(context, node, values, true, &equal);
        if (position < 0) return false;
        if (equal) return attachRowToKey(context, index, node, position, row);
        if (depth >= MAX_TREE_DEPTH || depth >= index->nodesInFile) {
            raiseMessage(context, Message::LEAF_NOT_LOADED);
            return false;
        }
        index->pathNodes[depth] = node->nodeNo;
        index->pathPositions[depth] = static_cast<int16_t>(position);
        pathCounts[depth] = static_cast<int16_t>(node->keyCount);
        atRightEdge = atRightEdge && position == node->keyCount;
        depth++;
        if (isLeaf(node)) {
            index->insertedAtRightEdge = atRightEdge;
            if (!checkNodeRoom(context, index, pathCounts, depth)) return false;
            if (node->keyCount + 1 < index->keysPerNode)
                return insertIntoLeaf(context, node, position, values, row);
            return insertSplitting(context, index, node, position, values, row, depth, atRightEdge);
        }
        if (!(node = fetchNode(context, index, node->children[position]))) return false;
        prefetchNode(index, node);
    }
}

bool removeRow(Context context, Index* index, const FieldValue* values, int32_t row) {
    IndexNode* node;
    int32_t position;
    int32_t found = findEqualKey(context, index, values, &node, &position, false);
    if (found < 0) return false;
    if (found == 0) return raiseNotFoundOnDelete(context);
    IndexKey* key = &node->keys[position];
    if (key->rowRef < 0) {
        if (~key->rowRef != row) return raiseNotFoundOnDelete(context);
        key->rowRef = NO_ROW;
        return writeRowRef(context, node, position);
    }
    if (!hasRows(key->rowRef)) return raiseNotFoundOnDelete(context);
    return removeFromList(context, index, node, position, row);
}

}  // namespace vendrake::engine
