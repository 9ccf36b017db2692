// The duplicates file (.idr) of an index: the linked lists of the rows of keys that have more than one row.
// Each entry is LIST_ENTRY_BYTES bytes, two 3-byte big-endian numbers: the row, then the next entry
// (EMPTY_LIST ends a list). A key's rowRef names the first entry of its list.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

int32_t get24BigEndian(const uint8_t* p) {
    return p[0] << 16 | p[1] << 8 | p[2];
}
void put24BigEndian(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

}  // namespace

namespace indexinternal {

int32_t delayedListRoom(int32_t entry) {
    int32_t step = entry / 4 / DELAYED_GROWTH * DELAYED_GROWTH;
    if (step < DELAYED_GROWTH) step = DELAYED_GROWTH;
    int64_t room = static_cast<int64_t>(entry) + step;
    return static_cast<int32_t>(room < MAX_LIST_NUMBER + 1 ? room : MAX_LIST_NUMBER + 1);
}

bool closeListFile(Context context, Index* index) {
    if (!index->dupFile) return true;
    return normalFileOps.closeStorage(context, index->dupFile);
}

bool openListFile(Context context, Index* index, bool createNew) {
    char name[FILE_NAME_CAPACITY];
    makeFileName(index->indexName, LIST_FILE_EXTENSION, name);
    StorageFile* file = static_cast<StorageFile*>(allocateOrRaise(context, index->heap, sizeof(StorageFile)));
    if (!file) return false;
    bool opened = index->owner.readOnly ? openDiskFileReadOnly(context, name, index->owner.sourcePath,
                                                               index->owner.slot, file, DUP_FILE_WINDOW)
                                        : openDiskFile(context, name, createNew, index->owner.sourcePath,
                                                       index->owner.slot, file, DUP_FILE_WINDOW);
    if (!opened) return false;
    file->logicalEnd = file->byteSize;
    index->dupFile = file;
    return true;
}

bool readListEntry(Context context, Index* index, int32_t entry, int32_t* row, int32_t* next) {
    if (entry < 0 || entry >= listEntryCount(index)) {
        raiseCorrupted(context, index);
        return false;
    }
    uint8_t bytes[LIST_ENTRY_BYTES];
    normalFileOps.seekTo(index->dupFile, entry * LIST_ENTRY_BYTES);
    if (!normalFileOps.readNext(context, index->dupFile, bytes, LIST_ENTRY_BYTES)) return false;
    *row = get24BigEndian(bytes);
    *next = get24BigEndian(bytes + 3);
    return true;
}

bool writeListEntry(Context context, Index* index, int32_t entry, int32_t row, int32_t next) {
    uint8_t bytes[LIST_ENTRY_BYTES];
    put24BigEndian(bytes, row);
    put24BigEndian(bytes + 3, next);
    normalFileOps.seekTo(index->dupFile, entry * LIST_ENTRY_BYTES);
    return normalFileOps.writeNext(context, index->dupFile, bytes, LIST_ENTRY_BYTES);
}

bool appendListEntry(Context context, Index* index, int32_t row, int32_t next, int32_t* entry) {
    StorageFile* file = index->dupFile;
    int32_t e = file->logicalEnd / LIST_ENTRY_BYTES;
    if (e > MAX_LIST_NUMBER || row < 0 || row > MAX_LIST_NUMBER) {
        raiseListFull(context, index);
        return false;
    }
    // While writes are delayed the file grows ahead of its entries (delayedListRoom); otherwise the entry,
    // written at the end of the data, makes the file longer when it is written back.
    if (index->delayWrites && LIST_ENTRY_BYTES * (e + 1) > file->byteSize &&
        !normalFileOps.resizeTo(context, file, LIST_ENTRY_BYTES * delayedListRoom(e)))
        return false;
    if (!writeListEntry(context, index, e, row, next)) return false;
    file->logicalEnd = LIST_ENTRY_BYTES * (e + 1);
    *entry = e;
    return true;
}

bool createListFile(Context context, Index* index) {
    if (!openListFile(context, index, true)) return false;
    if (index->owner.duplicatesCreated) return index->owner.duplicatesCreated(context, index->owner.table);
    return true;
}

}  // namespace indexinternal

bool forEachRowOf(Context context, Index* index, int32_t rowRef, IndexRowVisitor visit, void* argument) {
    if (rowRef < 0) return visit(context, argument, ~rowRef);
    if (!hasRows(rowRef)) return true;
    int32_t entries = listEntryCount(index);
    int32_t entry = rowRef;
    for (int32_t steps = 0; entry != EMPTY_LIST; steps++) {
        int32_t row, next;
        if (steps >= entries) {
            raiseCorrupted(context, index);
            return false;
        }
        if (!readListEntry(context, index, entry, &row, &next)) return false;
        if (!visit(context, argument, row)) return false;
        entry = next;
    }
    return true;
}

}  // namespace vendrake::engine
