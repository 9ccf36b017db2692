// Filling an index from collected keys: the key sorts (a radix sort over the keys' order prefixes, with a
// quicksort for the keys whose prefixes tie or that have none) and the bottom-up writing of the tree.
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

constexpr int32_t SORT_STACK = 64;
constexpr int32_t RUN_BYTES = 256 * 1024;  // finished nodes or list entries written at once

int32_t compareBuildKeys(const IndexBuildKey* a, const IndexBuildKey* b, int32_t columnCount,
                         const int8_t* types) {
    for (int32_t c = 0; c < columnCount; c++) {
        int32_t order = compareValues(&a->values[c], &b->values[c], types[c], false, false);
        if (order != 0) return order;
    }
    return 0;
}

// The walks over sorted keys reach them out of memory order: the keys a few steps ahead, and their values
// a few steps less ahead, are asked for early.
constexpr int32_t PREFETCH_KEYS = 32;
constexpr int32_t PREFETCH_VALUES = 16;

void prefetchKeys(IndexBuildKey* const* keys, int32_t at, int32_t count) {
    if (at + PREFETCH_KEYS < count) __builtin_prefetch(keys[at + PREFETCH_KEYS]);
    if (at + PREFETCH_VALUES < count) __builtin_prefetch(keys[at + PREFETCH_VALUES]->values);
}

bool sortedByLead(IndexBuildKey* const* keys, int32_t count) {
    for (int32_t i = 1; i < count; i++)
        if (keys[i - 1]->lead > keys[i]->lead) return false;
    return true;
}

// Stable sort by `lead`, a byte at a time from the lowest, skipping the bytes every key has alike.
void sortByLead(IndexBuildKey** keys, int32_t count, IndexBuildKey** scratch) {
    if (count < 2 || sortedByLead(keys, count)) return;
    uint64_t all = ~uint64_t{0}, any = 0;
    for (int32_t i = 0; i < count; i++) {
        all &= keys[i]->lead;
        any |= keys[i]->lead;
    }
    uint64_t differing = all ^ any;
    IndexBuildKey** source = keys;
    IndexBuildKey** target = scratch;
    for (int32_t shift = 0; shift < 64; shift += 8) {
        if (((differing >> shift) & 0xFF) == 0) continue;
        int32_t counts[257] = {0};
        for (int32_t i = 0; i < count; i++) {
            if (i + PREFETCH_KEYS < count) __builtin_prefetch(source[i + PREFETCH_KEYS]);
            counts[((source[i]->lead >> shift) & 0xFF) + 1]++;
        }
        for (int32_t b = 0; b < 256; b++) counts[b + 1] += counts[b];
        for (int32_t i = 0; i < count; i++) {
            if (i + PREFETCH_KEYS < count) __builtin_prefetch(source[i + PREFETCH_KEYS]);
            target[counts[(source[i]->lead >> shift) & 0xFF]++] = source[i];
        }
        IndexBuildKey** swap = source;
        source = target;
        target = swap;
    }
    if (source != keys) memcpy(keys, source, sizeof(IndexBuildKey*) * static_cast<size_t>(count));
}

// Sorts the keys of the index: by their leads, then each run of equal leads that does not decide the
// order column by column; keys without leads (a floating first column) column by column throughout.
void sortBuildKeys(const Index* index, IndexBuildKey** keys, int32_t count, IndexBuildKey** scratch) {
    if (count < 2) return;
    int8_t type = index->keyTypes[0];
    bool hasLead = true;
    for (int32_t i = 0; i < count && hasLead; i++)
        hasLead = leadOfType(type, &keys[i]->values[0], &keys[i]->lead);
    if (!hasLead) {
        sortKeyArrays(keys, index->keyColumns, index->keyTypes, 0, count - 1);
        return;
    }
    sortByLead(keys, count, scratch);
    if (index->keyColumns == 1 && leadIsWholeValue(type)) return;
    for (int32_t from = 0; from < count;) {
        int32_t to = from + 1;
        while (to < count && keys[to]->lead == keys[from]->lead) to++;
        if (to - from > 1) sortKeyArrays(keys, index->keyColumns, index->keyTypes, from, to - 1);
        from = to;
    }
}

// Whether two neighbours of the sorted keys are the same key (their leads taken by sortBuildKeys).
bool sameKey(const Index* index, const IndexBuildKey* a, const IndexBuildKey* b, bool hasLead) {
    if (hasLead && a->lead != b->lead) return false;
    if (hasLead && index->keyColumns == 1 && leadIsWholeValue(index->keyTypes[0])) return true;
    return compareBuildKeys(a, b, index->keyColumns, index->keyTypes) == 0;
}

void put16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put24BigEndian(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

bool writeAt(Context context, StorageFile* file, int32_t position, const uint8_t* bytes, int32_t count) {
    int32_t written = 0;
    int32_t error = osWriteAt(file, position, bytes, count, &written);
    if (error == 0) return true;
    raiseFileError(context, error, file->fileName);
    return false;
}

// Nodes the tree of `keys` distinct keys takes when every node but the last of its level holds
// `perNode` keys (a level of a keys sends a / (perNode + 1) of them up); false past the tree's limits.
bool countTreeNodes(int32_t keys, int32_t perNode, int32_t* nodes) {
    int64_t total = 0;
    int64_t arriving = keys;
    for (int32_t depth = 1; depth <= MAX_TREE_DEPTH; depth++) {
        int64_t up = arriving / (perNode + 1);
        total += up + 1;
        if (total > MAX_INDEX_NODES) return false;
        if (up == 0) {
            *nodes = static_cast<int32_t>(total);
            return true;
        }
        arriving = up;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// The tree written bottom-up from keys in ascending order. Each level fills one node at a time; a full node
// (keysPerNode - 1 keys, as an ascending insertion leaves them) is finished when the next key comes, which
// goes up into the parent, and the level starts an empty node. Finished nodes are numbered from 1 in the
// order they finish, children before their parents, and written in runs; the top level's node, finished
// last, is the root, node 0.

struct TreeLevel {
    uint8_t image[NODE_BUFFER_BYTES];  // keys from offset 2; count and children added when it finishes
    int16_t children[256];             // keys + 1 of them; the last one is the node being filled below
    int32_t keys;
};

struct TreeWriter {
    Index* index;
    TreeLevel* levels;  // MAX_TREE_DEPTH
    int32_t depth;
    int32_t perNode;
    int32_t nextNumber;
    uint8_t* run;  // finished nodes runFirst .. runFirst + runCount - 1
    int32_t runFirst;
    int32_t runCount;
    int32_t runCapacity;
    uint8_t root[NODE_BUFFER_BYTES];
};

void resetLevel(const Index* index, TreeLevel* level) {
    memset(level->image, 0, index->nodeBytes);
    level->keys = 0;
}

bool writeRun(Context context, TreeWriter* w) {
    Index* index = w->index;
    if (w->runCount == 0) return true;
    if (!writeAt(context, &index->nodeFile, w->runFirst * index->nodeBytes, w->run,
                 w->runCount * index->nodeBytes))
        return false;
    w->runFirst += w->runCount;
    w->runCount = 0;
    return true;
}

// Finishes the node of level `l` (its count and children put in) as the root or as the next number.
bool finishNode(Context context, TreeWriter* w, int32_t l, bool isRoot, int32_t* number) {
    Index* index = w->index;
    TreeLevel* level = &w->levels[l];
    uint8_t* image = level->image;
    put16(image, level->keys);
    uint8_t* children = image + 2 + level->keys * index->keyBytes;
    for (int32_t i = 0; i <= level->keys; i++) put16(children + 2 * i, l == 0 ? -1 : level->children[i]);
    if (isRoot) {
        *number = 0;
        memcpy(w->root, image, index->nodeBytes);
    } else {
        if (w->runCount == w->runCapacity && !writeRun(context, w)) return false;
        *number = w->nextNumber++;
        memcpy(w->run + w->runCount * index->nodeBytes, image, index->nodeBytes);
        w->runCount++;
    }
    resetLevel(index, level);
    return true;
}

bool addTreeKey(Context context, TreeWriter* w, const uint8_t* key) {
    Index* index = w->index;
    for (int32_t l = 0;; l++) {
        TreeLevel* level = &w->levels[l];
        if (level->keys < w->perNode) {
            memcpy(level->image + 2 + level->keys * index->keyBytes, key, index->keyBytes);
            level->keys++;
            return true;
        }
        int32_t number;
        if (!finishNode(context, w, l, false, &number)) return false;
        if (l + 1 == w->depth) resetLevel(index, &w->levels[w->depth++]);  // counted: depth stays in bounds
        TreeLevel* parent = &w->levels[l + 1];
        parent->children[parent->keys] = static_cast<int16_t>(number);
    }
}

// Finishes every level from the leaves up and writes what is left, the root last.
bool finishTree(Context context, TreeWriter* w) {
    for (int32_t l = 0; l < w->depth; l++) {
        bool top = l == w->depth - 1;
        int32_t number;
        if (!finishNode(context, w, l, top, &number)) return false;
        if (!top) {
            TreeLevel* parent = &w->levels[l + 1];
            parent->children[parent->keys] = static_cast<int16_t>(number);
        }
    }
    return writeRun(context, w) && writeAt(context, &w->index->nodeFile, 0, w->root, w->index->nodeBytes);
}

// ---------------------------------------------------------------------------------------------------------
// Row lists of keys with several rows, appended to the duplicates file as insertions would append them.

struct ListWriter {
    Index* index;
    uint8_t* run;  // entries runFirst .. runFirst + runCount - 1
    int32_t runFirst;
    int32_t runCount;
    int32_t runCapacity;
};

bool writeListRun(Context context, ListWriter* l) {
    if (l->runCount == 0) return true;
    if (!writeAt(context, l->index->dupFile, l->runFirst * LIST_ENTRY_BYTES, l->run,
                 l->runCount * LIST_ENTRY_BYTES))
        return false;
    l->runFirst += l->runCount;
    l->runCount = 0;
    return true;
}

bool appendEntry(Context context, ListWriter* l, int32_t row, int32_t next, int32_t* entry) {
    if (l->runCount == l->runCapacity && !writeListRun(context, l)) return false;
    uint8_t* bytes = l->run + l->runCount * LIST_ENTRY_BYTES;
    put24BigEndian(bytes, row);
    put24BigEndian(bytes + 3, next);
    *entry = l->runFirst + l->runCount++;
    return true;
}

// The rowRef of the rows of keys[from .. to - 1]: the one row itself, or a list of them, newest first.
bool rowRefOf(Context context, ListWriter* l, IndexBuildKey* const* keys, int32_t from, int32_t to,
              int32_t* rowRef) {
    if (to - from == 1) {
        *rowRef = ~keys[from]->row;
        return true;
    }
    int32_t entry = EMPTY_LIST;
    for (int32_t i = from; i < to; i++)
        if (!appendEntry(context, l, keys[i]->row, entry, &entry)) return false;
    *rowRef = entry;
    return true;
}

// Sizes a file written over from its start with `units` units: while writes are delayed up to the next
// multiple of DELAYED_GROWTH units (room for the insertions that follow; a duplicates file grows further
// by delayedListRoom when they fill it), else exactly. What it held past them goes.
bool sizeWrittenFile(Context context, const Index* index, StorageFile* file, int32_t units,
                     int32_t unitBytes) {
    int32_t written = units * unitBytes;
    if (written > file->byteSize) file->byteSize = written;
    int32_t size = written;
    if (index->delayWrites && units % DELAYED_GROWTH != 0)
        size = (units / DELAYED_GROWTH + 1) * DELAYED_GROWTH * unitBytes;
    return size == file->byteSize || normalFileOps.resizeTo(context, file, size);
}

// What the sorted keys make: distinct keys, list entries and the largest row in a list; false with the
// exception raised when the index cannot take them (a duplicated primary key, a list past the duplicates
// file's numbers, a tree past its node limit).
struct KeyTally {
    int32_t distinct;
    int32_t entries;
    int32_t nodes;
};

bool tallyKeys(Context context, Index* index, IndexBuildKey* const* keys, int32_t count, bool asPrimaryKey,
               bool hasLead, KeyTally* tally) {
    *tally = KeyTally{};
    int32_t largestListed = 0;
    for (int32_t from = 0; from < count;) {
        prefetchKeys(keys, from, count);
        int32_t to = from + 1;
        while (to < count && sameKey(index, keys[to - 1], keys[to], hasLead)) to++;
        if (to - from > 1) {
            if (asPrimaryKey) {
                raiseError(context, PRIMARY_KEY_VIOLATION_EXCEPTION, Message::DUPLICATED_PRIMARY_KEY,
                           index->owner.tableName);
                return false;
            }
            tally->entries += to - from;
            for (int32_t i = from; i < to; i++)
                if (keys[i]->row > largestListed) largestListed = keys[i]->row;
        }
        tally->distinct++;
        from = to;
    }
    if (tally->entries - 1 > MAX_LIST_NUMBER || largestListed > MAX_LIST_NUMBER) {
        raiseListFull(context, index);
        return false;
    }
    if (!countTreeNodes(tally->distinct, index->keysPerNode - 1, &tally->nodes)) {
        raiseMessage(context, Message::TOO_MANY_NODES);
        return false;
    }
    return true;
}

bool writeTree(Context context, Index* index, IndexBuildKey* const* keys, int32_t count, bool hasLead,
               const KeyTally& tally) {
    if (tally.entries > 0 && !index->dupFile && !createListFile(context, index)) return false;
    TreeWriter w{};
    w.index = index;
    w.depth = 1;
    w.perNode = index->keysPerNode - 1;
    w.nextNumber = 1;
    w.runFirst = 1;
    w.runCapacity = RUN_BYTES / index->nodeBytes;
    ListWriter l{};
    l.index = index;
    l.runCapacity = RUN_BYTES / LIST_ENTRY_BYTES;
    w.levels = static_cast<TreeLevel*>(vm.privateXmalloc(sizeof(TreeLevel) * MAX_TREE_DEPTH));
    w.run = static_cast<uint8_t*>(vm.privateXmalloc(RUN_BYTES));
    l.run = tally.entries > 0 ? static_cast<uint8_t*>(vm.privateXmalloc(RUN_BYTES)) : nullptr;
    bool ok = w.levels && w.run && (l.run || tally.entries == 0);
    if (!ok) raiseOutOfMemory(context);
    if (ok) resetLevel(index, &w.levels[0]);
    uint8_t key[NODE_BUFFER_BYTES];
    for (int32_t from = 0; ok && from < count;) {
        prefetchKeys(keys, from, count);
        int32_t to = from + 1;
        while (to < count && sameKey(index, keys[to - 1], keys[to], hasLead)) to++;
        int32_t rowRef = 0;
        ok = rowRefOf(context, &l, keys, from, to, &rowRef);
        if (ok) encodeKeyValues(index, keys[from]->values, rowRef, key);
        ok = ok && addTreeKey(context, &w, key);
        from = to;
    }
    ok = ok && finishTree(context, &w) && writeListRun(context, &l) &&
         sizeWrittenFile(context, index, &index->nodeFile, tally.nodes, index->nodeBytes);
    if (ok && index->dupFile) {
        ok = sizeWrittenFile(context, index, index->dupFile, tally.entries, LIST_ENTRY_BYTES);
        index->dupFile->logicalEnd = tally.entries * LIST_ENTRY_BYTES;
    }
    vm.privateXfree(w.levels);
    vm.privateXfree(w.run);
    vm.privateXfree(l.run);
    if (!ok) return false;
    // The index takes the tree: its nodes counted, the root read from its image.
    index->nodesInFile = static_cast<uint16_t>(tally.nodes);
    return restoreNodeImage(context, index, index->rootNode, 0, w.root);
}

}  // namespace

void sortKeyArrays(IndexBuildKey** keys, int32_t columnCount, const int8_t* types, int32_t low,
                   int32_t high) {
    bool sorted = true;
    for (int32_t i = low; i < high && sorted; i++)
        sorted = compareBuildKeys(keys[i], keys[i + 1], columnCount, types) <= 0;
    if (sorted) return;
    int32_t lows[SORT_STACK], highs[SORT_STACK];
    int32_t pending = 0;
    uint32_t state = PIVOT_SEED ^ static_cast<uint32_t>(high - low);
    lows[pending] = low;
    highs[pending++] = high;
    while (pending > 0) {
        pending--;
        int32_t from = lows[pending], to = highs[pending];
        const IndexBuildKey* pivot =
            keys[from + static_cast<int32_t>(nextPivotRandom(&state) % static_cast<uint32_t>(to - from + 1))];
        int32_t k = from, j = to;
        do {
            while (compareBuildKeys(pivot, keys[k], columnCount, types) > 0) k++;
            while (compareBuildKeys(pivot, keys[j], columnCount, types) < 0) j--;
            if (k <= j) {
                IndexBuildKey* swap = keys[k];
                keys[k++] = keys[j];
                keys[j--] = swap;
            }
        } while (k <= j);
        // The larger part waits on the stack and the smaller one is sorted first, so at most log2(n)
        // ranges are ever pending.
        bool leftLarger = j - from > to - k;
        int32_t parts[2][2] = {{from, j}, {k, to}};
        for (int32_t n = 0; n < 2; n++) {
            int32_t p = leftLarger ? n : 1 - n;
            if (parts[p][0] >= parts[p][1]) continue;
            lows[pending] = parts[p][0];
            highs[pending++] = parts[p][1];
        }
    }
}

void radixSortKeys(IndexBuildKey** keys, int32_t count, int8_t type, IndexBuildKey** scratch) {
    for (int32_t i = 0; i < count; i++) leadOfType(type, &keys[i]->values[0], &keys[i]->lead);
    sortByLead(keys, count, scratch);
}

bool buildIndexFromKeys(Context context, Index* index, IndexBuildKey** keys, int32_t count, bool asPrimaryKey,
                        IndexBuildKey** scratch) {
    if (count == 0) return emptyIndex(context, index);
    sortBuildKeys(index, keys, count, scratch);
    uint64_t lead = 0;
    bool hasLead = leadOfType(index->keyTypes[0], &keys[0]->values[0], &lead);
    KeyTally tally;
    if (!tallyKeys(context, index, keys, count, asPrimaryKey, hasLead, &tally)) {
        // Refused keys leave the index empty, as any failed build does; the refusal stays the one reported.
        TCObject pending = context->pendingException;
        context->pendingException = nullptr;
        emptyIndex(context, index);
        context->pendingException = pending;
        return false;
    }
    // The files are written over, not cut first: only what lies past the new tree is given back.
    clearIndexForRewrite(index);
    return writeTree(context, index, keys, count, hasLead, tally);
}

}  // namespace vendrake::engine
