// One pass over an index taking out the rows of a set: single-row keys lose their row in place, row lists
// are walked and relinked around the rows taken out, the relinking writes sorted by entry number so that
// the duplicates file's window moves forward only.
#include "index/IndexSweep.h"

#include <algorithm>

#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

struct ListEntry {
    int32_t entry;
    int32_t row;
    int32_t next;
};

// A growable array of list entries, from the system heap; freed by its owner.
struct EntryBuffer {
    ListEntry* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    ~EntryBuffer() { vm.privateXfree(items); }
    bool push(Context context, const ListEntry& item) {
        if (count == capacity) {
            int32_t grown = capacity < 64 ? 64 : capacity * 2;
            auto* more = static_cast<ListEntry*>(vm.privateXrealloc(items, sizeof(ListEntry) * grown));
            if (!more) {
                raiseOutOfMemory(context);
                return false;
            }
            items = more;
            capacity = grown;
        }
        items[count++] = item;
        return true;
    }
};

struct Sweep {
    Index* index;
    const RowBitset* rows;
    EntryBuffer kept;      // the surviving entries of the list being walked, in list order
    EntryBuffer rewrites;  // entries whose next changes, written once the nodes are done
};

// Walks the list of `key` and relinks it around the rows of the set; *changed when the key's rowRef changes.
bool sweepList(Context context, Sweep* sweep, IndexKey* key, bool* changed) {
    Index* index = sweep->index;
    int32_t entries = listEntryCount(index);
    bool removedAny = false;
    sweep->kept.count = 0;
    for (int32_t entry = key->rowRef, steps = 0; entry != EMPTY_LIST; steps++) {
        int32_t row, next;
        if (steps >= entries) {
            raiseCorrupted(context, index);
            return false;
        }
        if (!readListEntry(context, index, entry, &row, &next)) return false;
        if (rowBitIsSet(sweep->rows, row))
            removedAny = true;
        else if (!sweep->kept.push(context, ListEntry{entry, row, next}))
            return false;
        entry = next;
    }
    if (!removedAny) return true;
    *changed = true;
    const EntryBuffer& kept = sweep->kept;
    if (kept.count == 0) {
        key->rowRef = NO_ROW;
        return true;
    }
    if (kept.count == 1) {
        key->rowRef = ~kept.items[0].row;
        return true;
    }
    key->rowRef = kept.items[0].entry;
    for (int32_t i = 0; i < kept.count; i++) {
        const ListEntry& item = kept.items[i];
        int32_t next = i + 1 < kept.count ? kept.items[i + 1].entry : EMPTY_LIST;
        if (item.next != next && !sweep->rewrites.push(context, ListEntry{item.entry, item.row, next}))
            return false;
    }
    return true;
}

bool sweepNode(Context context, Sweep* sweep, IndexNode* node) {
    bool changed = false;
    for (int32_t k = 0; k < node->keyCount; k++) {
        IndexKey* key = &node->keys[k];
        if (key->rowRef < 0) {
            if (rowBitIsSet(sweep->rows, ~key->rowRef)) {
                key->rowRef = NO_ROW;
                changed = true;
            }
        } else if (hasRows(key->rowRef) && !sweepList(context, sweep, key, &changed)) {
            return false;
        }
    }
    return !changed || nodeChanged(context, node);
}

bool writeRewrites(Context context, Sweep* sweep) {
    EntryBuffer& rewrites = sweep->rewrites;
    std::sort(rewrites.items, rewrites.items + rewrites.count,
              [](const ListEntry& a, const ListEntry& b) { return a.entry < b.entry; });
    for (int32_t i = 0; i < rewrites.count; i++) {
        const ListEntry& item = rewrites.items[i];
        if (!writeListEntry(context, sweep->index, item.entry, item.row, item.next)) return false;
    }
    return true;
}

}  // namespace

bool removeRowsOfSet(Context context, Index* index, const RowBitset* rows) {
    Sweep sweep{index, rows, {}, {}};
    for (int32_t n = 0; n < index->nodesInFile; n++) {
        IndexNode* node = fetchNode(context, index, n);
        if (!node || !sweepNode(context, &sweep, node)) return false;
    }
    return writeRewrites(context, &sweep);
}

}  // namespace vendrake::engine
