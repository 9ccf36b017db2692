// One pass over an index taking out the rows of a set: single-row keys lose their row in place, row lists
// are walked and relinked around the rows taken out, the relinking writes sorted by entry number so that
// the duplicates file's window moves forward only.
#include "index/IndexSweep.h"

#include <algorithm>
#include <cstring>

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

// The duplicates file read whole for the pass, so that walking the lists reads no file (their entries lie
// anywhere in it); null when there are no lists or the file is too large to hold.
constexpr int32_t LARGEST_LIST_IMAGE = 64 << 20;

struct ListImage {
    uint8_t* bytes = nullptr;
    int32_t entries = 0;

    ~ListImage() { vm.privateXfree(bytes); }
};

bool loadListImage(Context context, Index* index, ListImage* image) {
    StorageFile* file = index->dupFile;
    int32_t size = file ? file->logicalEnd : 0;
    if (size <= 0 || size > LARGEST_LIST_IMAGE) return true;
    if (file->hasDirty && !writeBackWindow(context, file)) return false;
    image->bytes = static_cast<uint8_t*>(vm.privateXmalloc(static_cast<size_t>(size)));
    if (!image->bytes) return true;  // the lists are read entry by entry instead
    int32_t bytesRead = 0;
    int32_t error = osReadAt(file, 0, image->bytes, size, &bytesRead);
    if (error != 0) {
        raiseFileError(context, error, file->fileName);
        return false;
    }
    memset(image->bytes + bytesRead, 0, static_cast<size_t>(size - bytesRead));  // grown, never written
    image->entries = size / LIST_ENTRY_BYTES;
    return true;
}

int32_t bigEndian24(const uint8_t* p) {
    return p[0] << 16 | p[1] << 8 | p[2];
}

struct Sweep {
    Index* index;
    const RowBitset* rows;
    ListImage image;
    EntryBuffer kept;      // the surviving entries of the list being walked, in list order
    EntryBuffer rewrites;  // entries whose next changes, written once the nodes are done
};

bool readEntry(Context context, Sweep* sweep, int32_t entry, int32_t* row, int32_t* next) {
    const ListImage& image = sweep->image;
    if (!image.bytes) return readListEntry(context, sweep->index, entry, row, next);
    if (entry < 0 || entry >= image.entries) {
        raiseCorrupted(context, sweep->index);
        return false;
    }
    const uint8_t* bytes = image.bytes + static_cast<size_t>(entry) * LIST_ENTRY_BYTES;
    *row = bigEndian24(bytes);
    *next = bigEndian24(bytes + 3);
    return true;
}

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
        if (!readEntry(context, sweep, entry, &row, &next)) return false;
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

namespace {

// Bytes of the node file's window while a sweep writes each node it changes at once: the nodes come in
// file order, so that the window takes many of them in each write, and their reads come from the side
// buffer in large reads.
constexpr int32_t SWEEP_WINDOW = 256 * 1024;

bool sweepNodes(Context context, Sweep* sweep) {
    Index* index = sweep->index;
    for (int32_t n = 0; n < index->nodesInFile; n++) {
        IndexNode* node = fetchNode(context, index, n);
        if (!node || !sweepNode(context, sweep, node)) return false;
    }
    return true;
}

// The sweep with the node file's window widened when the nodes are written as they change; the window
// gets its capacity back (what it holds written back) also after a failure, keeping that failure's
// exception.
bool sweepNodesWidened(Context context, Sweep* sweep) {
    StorageFile* file = &sweep->index->nodeFile;
    int32_t capacity = file->winCapacity;
    bool widen = !sweep->index->delayWrites && !file->sideBuf && capacity < SWEEP_WINDOW;
    if (widen && !widenWindow(context, file, SWEEP_WINDOW)) return false;
    bool done = sweepNodes(context, sweep);
    if (!widen) return done;
    TCObject pending = context->pendingException;
    if (!restoreWindow(context, file, capacity)) done = false;
    if (pending) context->pendingException = pending;
    return done;
}

}  // namespace

bool removeRowsOfSet(Context context, Index* index, const RowBitset* rows) {
    Sweep sweep{index, rows, {}, {}, {}};
    return loadListImage(context, index, &sweep.image) && sweepNodesWidened(context, &sweep) &&
           writeRewrites(context, &sweep);
}

}  // namespace vendrake::engine
