// Index changes: key insertion with node splitting, attaching a row to a key (moving a key's rows into
// the duplicates file when it gets its second row) and removing a row from a key.
#include "Index.h"
#include "IndexInternal.h"
#include "parser/VendrakeParserMessages.h"

using namespace indexinternal;

namespace {

// Moves key slot `count` (spare storage) to `position`, shifting the keys after it right by one, and
// fills it with `from`; the child right of it becomes `rightChild`.
void insertIntoNode(IndexNode* node, int32_t position, const IndexKey* from, const FieldValue* values,
                    int32_t rowRef, int32_t rightChild) {
    Index* index = node->owner;
    int32_t count = node->keyCount;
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

// Splits the full node at the end of the recorded path (depth entries), and its parents as they fill.
bool splitFromLeaf(Context context, Index* index, IndexNode* node, int32_t depth) {
    int32_t c = index->appendOnly ? node->keyCount - 1 : node->keyCount / 2;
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
    raiseMessage(context, MESSAGE_TOO_MANY_NODES);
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

bool raiseNotFoundOnDelete(Context context) {
    raiseMessage(context, MESSAGE_NOT_FOUND_ON_DELETE);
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
        raiseError(context, DRIVER_EXCEPTION, MESSAGE_INVALID_POSITION, row);
        return false;
    }
    IndexNode* node = index->rootNode;
    if (index->nodesInFile == 0) {
        setKeyFromValues(index, &node->keys[0], values, ~row);
        node->keyCount = 1;
        for (int32_t i = 0; i <= index->keysPerNode; i++) node->children[i] = -1;
        node->nodeNo = 0;
        return storeNode(context, node, true, 0, 1) >= 0;
    }
    int16_t pathCounts[MAX_TREE_DEPTH];
    int32_t depth = 0;
    while (true) {
        bool equal = false;
        int32_t position = searchNode(context, node, values, true, &equal);
        if (position < 0) return false;
        if (equal) {
            return attachRow(context, index, &node->keys[position], row) &&
                   writeRowRef(context, node, position);
        }
        if (depth >= MAX_TREE_DEPTH || depth >= index->nodesInFile) {
            raiseMessage(context, MESSAGE_LEAF_NOT_LOADED);
            return false;
        }
        index->pathNodes[depth] = node->nodeNo;
        index->pathPositions[depth] = static_cast<int16_t>(position);
        pathCounts[depth] = static_cast<int16_t>(node->keyCount);
        depth++;
        if (isLeaf(node)) {
            if (!checkNodeRoom(context, index, pathCounts, depth)) return false;
            insertIntoNode(node, position, nullptr, values, ~row, -1);
            if (node->keyCount < index->keysPerNode) return nodeChanged(context, node);
            return splitFromLeaf(context, index, node, depth);
        }
        if (!(node = fetchNode(context, index, node->children[position]))) return false;
    }
}

bool removeRow(Context context, Index* index, const FieldValue* values, int32_t row) {
    IndexNode* node;
    int32_t position;
    int32_t found = findEqualKey(context, index, values, &node, &position);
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
