// Index maintenance of a table: opening the indexes its header lists, creating one-column and composed
// indexes (CREATE INDEX, primary keys) and filling them from the rows, dropping them, and the key changes
// that deleting a row makes (layout and invariants in TableRows.h).
#include <cstring>
#include <initializer_list>

#include "base/Messages.h"
#include "storage/NormalFile.h"
#include "table/TableInternal.h"
#include "table/TableRows.h"
#include "table/TableRowsInternal.h"

namespace vendrake::engine {

namespace {
// Size of each buffer handed to joinColumnNames, which takes no capacity argument and checks
// against this constant instead. A caller with a smaller buffer would be overrun.
constexpr int32_t NAMES_TEXT = 1024;

// diskName + marker + number, as the index files are named.
void indexBaseName(const char* diskName, char marker, int32_t number, char* out) {
    // Room for the longest int32_t text, 11 characters with the sign, and its zero.
    char digits[12];
    strcpy(out, diskName);
    size_t at = strlen(out);
    // The marker overwrites the terminator that strcpy left, so a new one must follow before
    // strcat can append. Disk name "abc", marker '$' and number 3 give "abc$3".
    out[at] = marker;
    out[at + 1] = 0;
    strcat(out, vm.int2str(number, digits));
}

// The return value and the answer are separate: false means the path could not be built and
// *exists was not set, while a missing file is true with *exists false.
bool indexFileExists(Context context, const Table* table, const char* baseName, const char* extension,
                     bool* exists) {
    char name[FILE_NAME_CAPACITY + 8];
    JChar path[PATH_CAPACITY];
    strcpy(name, baseName);
    strcat(name, extension);
    if (!makeFullPath(context, table->sourcePath, name, path)) return false;
    *exists = osExists(path, table->slot);
    return true;
}

// An index that uses a duplicates file counts as present only when both files are there. With the
// .idk file found and the .idr file missing, *exists ends false and the callers treat the whole
// index as missing.
bool indexFilesExist(Context context, const Table* table, const char* baseName, bool hasDupFile,
                     bool* exists) {
    if (!indexFileExists(context, table, baseName, ".idk", exists)) return false;
    if (*exists && hasDupFile) return indexFileExists(context, table, baseName, ".idr", exists);
    return true;
}

// Cuts the existing files of an index to 0 bytes before it is opened: an index of a table not closed
// properly may hold anything (nodes half written by the crash) and is rebuilt by recovery.
bool emptyIndexFiles(Context context, const Table* table, const char* baseName, bool hasDupFile) {
    for (const char* extension : {".idk", ".idr"}) {
        // Position 3 is the last letter of the extension, the one place where ".idk" and ".idr"
        // differ.
        if (extension[3] == 'r' && !hasDupFile) continue;
        char name[FILE_NAME_CAPACITY + 8];
        strcpy(name, baseName);
        strcat(name, extension);
        StorageFile file;
        if (!openDiskFile(context, name, true, table->sourcePath, table->slot, &file, -1) ||
            !normalFileOps.closeStorage(context, &file))
            return false;
    }
    return true;
}

// Null comes back with the exception already raised. A heap made for an index is handed over to
// openColumnIndex or openComposedIndex, so callers here do not destroy it when those fail.
// buildFromCollectedKeys uses one as work memory and destroys it itself.
Heap newIndexHeap(Context context) {
    Heap heap = vm.privateHeapCreate();
    if (!heap) vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return heap;
}

// The names of some columns joined by ", ", for messages.
void joinColumnNames(const Table* table, const uint8_t* columns, int32_t count, char* out) {
    size_t used = 0;
    out[0] = 0;
    for (int32_t i = 0; i < count; i++) {
        const char* name = table->colNames[columns[i]];
        size_t length = strlen(name);
        // The 3 covers the separator and the final zero. With 1000 characters used, a name of 20
        // still fits, but one of 21 reaches 1024 and ends the list there, leaving the text so far
        // properly terminated.
        if (used + length + 3 >= NAMES_TEXT) break;
        if (i > 0) {
            memcpy(out + used, ", ", 2);
            used += 2;
        }
        memcpy(out + used, name, length);
        used += length;
        out[used] = 0;
    }
}

// Changes memory only. The header on disk still lists the index until a caller saves it, and the
// index files must be deleted before this, because the pointer to the index is lost here.
void clearColumnIndex(Table* table, int32_t column) {
    table->colIndexes[column] = nullptr;
    table->colFlags[column] &= static_cast<uint8_t>(~(COLUMN_HAS_INDEX | COLUMN_HAS_DUP_FILE));
}

// Keeps the exception of a failure while cleaning up after it (a clean-up error must not replace it).
struct KeepPending {
    Context context;
    TCObject pending;
    explicit KeepPending(Context c) : context(c), pending(c->pendingException) {}
    // Construct the object before the first clean-up call, since it copies the exception pending
    // at that moment. If none was pending, whatever the clean-up raised stays in place.
    void restore() const {
        if (pending) context->pendingException = pending;
    }
};

// The composed index whose columns equal the list, from the last slot; -1 when none.
int32_t findComposedSlot(const Table* table, const uint8_t* columns, int32_t count) {
    // Order counts: columns 1, 2 do not match an index on 2, 1. The match is exact, unlike the
    // leading-columns test in checkIndexNotCreated.
    for (int32_t k = table->composedCount - 1; k >= 0; k--) {
        const ComposedIndex* composed = table->composed[k];
        if (composed->colCount == count && memcmp(composed->columns, columns, count) == 0) return k;
    }
    return -1;
}

// Room in the header area for `extra` more header bytes (a table with rows cannot grow its area).
bool headerHasRoom(Context context, Table* table, int32_t extra) {
    int32_t needed = headerLength(table) + extra;
    PlainDB* store = &table->store;
    // Spare rows count as well as used ones: either kind fixes the area size. If the area is 512
    // bytes and the header takes 508, 4 more bytes fit but 5 are refused, unless the table has
    // neither kind of row. MAX_HEADER_LENGTH applies in both cases.
    bool canRegrow = store->rowCount == 0 && store->spareRows <= 0;
    if (needed <= MAX_HEADER_LENGTH && (canRegrow || needed <= store->metaAreaSize)) return true;
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                           "The table header no longer fits its area of %d bytes (%d needed): %s.",
                           static_cast<int32_t>(store->metaAreaSize), needed, tableDisplayName(table));
    return false;
}

// Turns column hashes or plain positions into checked column numbers, keeping their order. On
// failure `resolved` may be partly filled and must not be used.
bool resolveColumns(Context context, Table* table, const int32_t* columns, int32_t count, bool byHash,
                    bool asPrimaryKey, uint8_t* resolved) {
    char number[12];
    for (int32_t i = 0; i < count; i++) {
        int32_t column = byHash ? vm.htGet32Inv(&table->nameToColumn, columns[i]) : columns[i];
        if (column < 0 || column >= table->colCount) {
            // The message carries the number as the caller gave it, so for a lookup by hash it
            // shows the hash and not a position.
            raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, vm.int2str(columns[i], number));
            return false;
        }
        if (table->colTypes[column] == BLOB) {
            // The key declaration is withdrawn from memory as well, so pkColumn does not go on
            // naming a column that can have no index.
            if (asPrimaryKey && table->pkColumn == column) table->pkColumn = -1;
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_INDEX);
            return false;
        }
        resolved[i] = static_cast<uint8_t>(column);
    }
    return true;
}

// Records the key columns in the table. pkColsCount doubles as the known capacity of pkCols: a key
// of 2 columns reuses an array that held 3, but once the count was reset to 0 a new array is
// allocated even if an old one exists.
bool setPrimaryKeyColumns(Context context, Table* table, const uint8_t* columns, int32_t count) {
    if (table->pkCols != columns) {
        if (!table->pkCols || table->pkColsCount < count) {
            auto* stored = static_cast<uint8_t*>(tableAlloc(context, table, count));
            if (!stored) return false;
            table->pkCols = stored;
        }
        // memmove, because `columns` may point inside pkCols without being equal to it.
        memmove(table->pkCols, columns, count);
    }
    table->pkColsCount = static_cast<uint8_t>(count);
    return true;
}

bool createColumnIndex(Context context, Table* table, int32_t column, bool asPrimaryKey) {
    Heap heap = newIndexHeap(context);
    if (!heap || !openColumnIndex(context, table, table->diskName, column, false, false, heap)) return false;
    // Set before the build so that the header saved at the end includes the key. The failure
    // branch below takes it back.
    if (asPrimaryKey) table->pkColumn = static_cast<int8_t>(column);
    // A table without live rows needs no build, as the index was just opened with no files and is
    // empty.
    if (liveRowCount(table) > 0 && !buildIndex(context, table, column, asPrimaryKey, nullptr)) {
        // The build's exception is the one the caller must see, for example a null in a primary
        // key. Dropping the index and saving the header can each raise another, so it is kept
        // across both.
        KeepPending keep(context);
        dropColumnIndex(context, table, column);
        if (asPrimaryKey || table->pkColumn == column) table->pkColumn = -1;
        saveHeader(context, table, SAVE_ALL);
        keep.restore();
        return false;
    }
    // An ordinary index changes only the column's flags, so the smaller save is enough. A primary
    // key also changes pkColumn, which needs the full header.
    return saveHeader(context, table, asPrimaryKey ? SAVE_ALL : SAVE_COLUMN_FLAGS);
}

// Types and sizes are gathered by position in the key, not by column number: for columns 4, 1 the
// entry types[0] belongs to column 4. The caller has already checked the columns, the free slot
// and the header room.
bool createComposedIndex(Context context, Table* table, const uint8_t* columns, int32_t count, int32_t number,
                         bool asPrimaryKey) {
    int8_t types[MAX_COLUMNS];
    int32_t sizes[MAX_COLUMNS];
    for (int32_t i = 0; i < count; i++) {
        types[i] = table->colTypes[columns[i]];
        sizes[i] = table->colSizes[columns[i]];
    }
    Heap heap = newIndexHeap(context);
    if (!heap || !openComposedIndex(context, table, table->diskName, columns, sizes, types, count, number,
                                    true, false, false, heap))
        return false;
    // openComposedIndex appended the new entry and raised composedCount, so the entry is the last
    // one. That also means dropping it on failure moves no other index.
    int32_t slot = table->composedCount - 1;
    if (asPrimaryKey) {
        if (!setPrimaryKeyColumns(context, table, columns, count)) {
            KeepPending keep(context);
            dropComposedIndex(context, table, nullptr, 0, slot, true);
            keep.restore();
            return false;
        }
        table->pkComposedSlot = static_cast<int8_t>(slot);
    }
    if (liveRowCount(table) > 0 && !buildIndex(context, table, -1, asPrimaryKey, table->composed[slot])) {
        KeepPending keep(context);
        if (asPrimaryKey) {
            table->pkComposedSlot = -1;
            table->pkColsCount = 0;
        }
        dropComposedIndex(context, table, nullptr, 0, slot, true);
        keep.restore();
        return false;
    }
    return saveHeader(context, table, SAVE_ALL);
}

// Collects the keys of every live row and builds the index from them in key order.
bool buildFromCollectedKeys(Context context, Table* table, Index* index, const uint8_t* columns,
                            bool asPrimaryKey) {
    // The live count sizes every work array. With 5 row slots, 1 of them deleted and a key of 2
    // columns, there is room for 4 keys and 8 values.
    int32_t live = liveRowCount(table);
    if (live <= 0) return emptyIndex(context, index);
    Heap work = newIndexHeap(context);
    if (!work) return false;
    int32_t k = index->keyColumns;
    auto* keys = static_cast<IndexBuildKey*>(vm.heapAlloc(work, sizeof(IndexBuildKey) * live));
    auto* order = static_cast<IndexBuildKey**>(vm.heapAlloc(work, sizeof(IndexBuildKey*) * live));
    auto* scratch = static_cast<IndexBuildKey**>(vm.heapAlloc(work, sizeof(IndexBuildKey*) * live));
    auto* values = static_cast<FieldValue*>(vm.heapAlloc(work, sizeof(FieldValue) * live * k));
    // The four allocations are checked together, and destroying the heap releases whichever
    // succeeded, along with any decoded text later on.
    if (!keys || !order || !scratch || !values) {
        vm.heapDestroyPrivate(work);
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    PlainDB* store = &table->store;
    int32_t count = 0;
    bool ok = true;
    // The test of count against live keeps writes inside the arrays even when the row count and
    // the deleted count disagree with the rows on disk.
    for (int32_t row = 0; row < store->rowCount && ok && count < live; row++) {
        if (!loadRow(context, store, row)) {
            ok = false;
            break;
        }
        if (!rowIsLive(store->rowBuffer)) continue;
        // `count` advances only for keys that are kept, so a row skipped for a null leaves its
        // value slots to the next row.
        FieldValue* key = values + static_cast<size_t>(count) * k;
        bool hasNull = false;
        ok = decodeStoredKey(context, table, columns, k, store->rowBuffer, key, work, &hasNull);
        if (!ok) break;
        if (hasNull) {
            // Rows with a null in the key are left out of an ordinary index, but a primary key
            // refuses them. Clearing ok ends the loop, since `continue` goes on to test it.
            if (asPrimaryKey) {
                raiseError(context, DRIVER_EXCEPTION, Message::PRIMARY_KEY_NULL);
                ok = false;
            }
            continue;
        }
        keys[count].values = key;
        keys[count].row = row;
        order[count] = &keys[count];
        count++;
    }
    // After a failed read or a refused null this call is skipped, so the old contents of the index
    // are not replaced by a partial set of keys.
    ok = ok && buildIndexFromKeys(context, index, order, count, asPrimaryKey, scratch);
    vm.heapDestroyPrivate(work);
    return ok;
}

// The row-id index: slots are in row-id order, so keys arrive sorted and need no collecting.
bool buildRowIdIndex(Context context, Table* table, Index* index) {
    bool wasDelayed = index->delayWrites;
    // Emptying comes first because the rows are inserted one at a time and old entries would
    // otherwise remain among them.
    if (!emptyIndex(context, index) || !setDelayWrites(context, index, true)) return false;
    PlainDB* store = &table->store;
    bool ok = true;
    FieldValue key{};
    for (int32_t row = 0; row < store->rowCount && ok; row++) {
        ok = loadRow(context, store, row);
        if (!ok || !rowIsLive(store->rowBuffer)) continue;
        // The first four bytes of a row hold its id together with other bits, which the mask
        // removes. The key is the id, while the value stored with it is the slot number `row`.
        key.asInt = static_cast<int32_t>(getLE32(store->rowBuffer) & ROW_ID_MASK);
        ok = insertKey(context, index, &key, row);
    }
    // The previous write mode is restored first and `ok` is tested second. In the other order, a
    // failed insert would leave the index with delayed writes on.
    return setDelayWrites(context, index, wasDelayed) && ok;
}

// Opens the one-column index of a column the header lists, emptying it for recovery or rebuilding it when
// its files are missing.
bool openListedColumnIndex(Context context, Table* table, int32_t column, bool closedProperly) {
    char baseName[FILE_NAME_CAPACITY];
    indexBaseName(table->diskName, '$', column, baseName);
    // Three cases follow. After an improper close the files are emptied and the index is returned
    // without keys, so recovery must fill it before it is used. After a proper close, present
    // files are used as they are and missing ones are rebuilt from the rows.
    bool hasDupFile = (table->colFlags[column] & COLUMN_HAS_DUP_FILE) != 0;
    bool exists = false;
    if (!indexFilesExist(context, table, baseName, hasDupFile, &exists)) return false;
    if (exists && !closedProperly && !emptyIndexFiles(context, table, baseName, hasDupFile)) return false;
    // When any needed file is missing, the index is opened as new and without a duplicates file,
    // even if the header lists one. Emptied files still exist, so they are opened as existing.
    Heap heap = newIndexHeap(context);
    if (!heap ||
        !openColumnIndex(context, table, table->diskName, column, hasDupFile && exists, exists, heap))
        return false;
    Index* index = table->colIndexes[column];
    if (!closedProperly) return true;
    if (exists) return true;
    // Marked changed first: if the rebuild fails, the next open does not trust these files.
    if (markChanged(context, table) && buildIndex(context, table, column, false, nullptr)) return true;
    KeepPending keep(context);
    deleteIndexFiles(context, index);
    clearColumnIndex(table, column);
    keep.restore();
    return false;
}

bool openListedComposedIndex(Context context, Table* table, int32_t slot, bool closedProperly) {
    // The entry with its column list comes from the header and is reused, so opening it does not
    // raise composedCount. Slot 0 belongs to the files ending in "&1".
    ComposedIndex* composed = table->composed[slot];
    char baseName[FILE_NAME_CAPACITY];
    indexBaseName(table->diskName, '&', slot + 1, baseName);
    bool exists = false;
    if (!indexFilesExist(context, table, baseName, composed->hasDupFile, &exists)) return false;
    if (exists && !closedProperly && !emptyIndexFiles(context, table, baseName, composed->hasDupFile))
        return false;
    int8_t types[MAX_COLUMNS];
    int32_t sizes[MAX_COLUMNS];
    for (int32_t i = 0; i < composed->colCount; i++) {
        types[i] = table->colTypes[composed->columns[i]];
        sizes[i] = table->colSizes[composed->columns[i]];
    }
    Heap heap = newIndexHeap(context);
    if (!heap ||
        !openComposedIndex(context, table, table->diskName, composed->columns, sizes, types,
                           composed->colCount, slot + 1, false, composed->hasDupFile && exists, exists, heap))
        return false;
    Index* index = composed->index;
    if (!closedProperly) return true;
    if (exists) return true;
    if (markChanged(context, table) && buildIndex(context, table, -1, false, composed)) return true;
    KeepPending keep(context);
    deleteIndexFiles(context, index);
    // The entry keeps its slot with a null index, because removing it would shift the numbering.
    // Loops over composed indexes therefore test `index` before using it.
    composed->index = nullptr;
    keep.restore();
    return false;
}

}  // namespace

// rowCount includes the slots of deleted rows, so it cannot be used as the number of rows.
int32_t liveRowCount(const Table* table) {
    return table->store.rowCount - table->rowCountDeleted;
}

namespace {

// Decodes the key columns of `row`; text into `scratch` cut to the column size, or else whole into `heap`.
bool decodeKeyColumns(Context context, Table* table, const uint8_t* columns, int32_t count,
                      const uint8_t* row, FieldValue* values, KeyScratch* scratch, Heap heap, bool* hasNull) {
    PlainDB* store = &table->store;
    // The offset after the last column's marks the end of the column data, where the null bits
    // start, one per column. Column 10 is tested in byte 1, bit 2.
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    *hasNull = false;
    for (int32_t i = 0; i < count; i++) {
        int32_t c = columns[i];
        // Decoding stops at the first null and still succeeds, leaving the remaining values unset.
        // Callers must look at *hasNull before they read `values`.
        if (nulls[c / 8] >> (c % 8) & 1) {
            *hasNull = true;
            return true;
        }
        values[i] = FieldValue{};
        int32_t type = table->colTypes[c];
        // -1 means no limit and leaves the text memory to the heap. A limit is set only together
        // with a buffer of that many characters from the scratch.
        int32_t maxLength = -1;
        if (scratch && isTextType(type) && table->colSizes[c] > 0) {
            maxLength = table->colSizes[c];
            if (!(values[i].chars = scratch->take(context, maxLength))) return false;
        }
        if (!decodeColumn(context, store, &values[i], table->colOffsets[c], type, row, DecodeFlags{},
                          maxLength, heap))
            return false;
    }
    return true;
}

}  // namespace

// For keys that must outlive the row buffer, as in a bulk build where the next loadRow replaces
// it. Text is kept whole in `heap` until the caller destroys that heap.
bool decodeStoredKey(Context context, Table* table, const uint8_t* columns, int32_t count, const uint8_t* row,
                     FieldValue* values, Heap heap, bool* hasNull) {
    return decodeKeyColumns(context, table, columns, count, row, values, nullptr, heap, hasNull);
}

bool decodeStoredKeyInto(Context context, Table* table, const uint8_t* columns, int32_t count,
                         const uint8_t* row, FieldValue* values, KeyScratch* scratch, bool* hasNull) {
    return decodeKeyColumns(context, table, columns, count, row, values, scratch, scratch->heap, hasNull);
}

// Hands out consecutive pieces of the fixed buffer and turns to the heap when a request does not
// fit. `used` stays unchanged then: with 10 characters left, a request for 20 goes to the heap and
// a later one for 8 still fits in the buffer.
JChar* KeyScratch::take(Context context, int32_t characters) {
    if (used + characters <= KEY_SCRATCH_CHARS) {
        JChar* at = buffer + used;
        used += characters;
        return at;
    }
    auto* chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * static_cast<size_t>(characters)));
    if (!chars) vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return chars;
}

// Takes over `heap`: it is destroyed here on the name check, and after that it belongs to
// openTableIndex, even when that fails. Flags are set in memory only, so a caller creating an
// index must save the header.
bool openColumnIndex(Context context, Table* table, const char* diskName, int32_t column, bool hasDupFile,
                     bool filesExist, Heap heap) {
    char baseName[FILE_NAME_CAPACITY];
    // Space for the marker, up to three digits and the final zero.
    if (strlen(diskName) + 5 >= sizeof baseName) {
        vm.heapDestroyPrivate(heap);
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    indexBaseName(diskName, '$', column, baseName);
    Index* index = openTableIndex(context, table, &table->colTypes[column], &table->colSizes[column],
                                  baseName, 1, hasDupFile, filesExist, heap);
    if (!index) return false;
    // Column 0 is the row id, whose keys arrive in rising order as rows are added.
    index->appendOnly = column == 0;
    table->colIndexes[column] = index;
    table->colFlags[column] |= COLUMN_HAS_INDEX;
    if (hasDupFile) table->colFlags[column] |= COLUMN_HAS_DUP_FILE;
    return true;
}

// Opens a listed index or appends a new one. It owns `heap` in the same way as openColumnIndex.
// The slot list and composedCount change only after the open succeeded, so a failure leaves the
// table's list as it was.
bool openComposedIndex(Context context, Table* table, const char* diskName, const uint8_t* columns,
                       const int32_t* sizes, const int8_t* types, int32_t count, int32_t number, bool isNew,
                       bool hasDupFile, bool filesExist, Heap heap) {
    // `number` is 1-based and its sign is ignored: 3 and -3 both mean slot 2, and 0 gives slot -1,
    // which is rejected below. For a new index the next free slot decides and `number` is not
    // used.
    int32_t absolute = number < 0 ? -number : number;
    int32_t slot = isNew ? table->composedCount : absolute - 1;
    if (isNew && table->composedCount >= MAX_COMPOSED_INDEXES) {
        vm.heapDestroyPrivate(heap);
        raiseError(context, DRIVER_EXCEPTION, Message::TOO_MANY_COMPOSED_INDEXES);
        return false;
    }
    if (slot < 0 || slot >= MAX_COMPOSED_INDEXES || count < 1 || count > table->colCount) {
        vm.heapDestroyPrivate(heap);
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, tableDisplayName(table));
        return false;
    }
    ComposedIndex* composed = isNew ? nullptr : table->composed[slot];
    if (!composed) {
        composed = static_cast<ComposedIndex*>(tableAlloc(context, table, sizeof(ComposedIndex)));
        auto* stored = static_cast<uint8_t*>(tableAlloc(context, table, count));
        if (!composed || !stored) {
            vm.heapDestroyPrivate(heap);
            return false;
        }
        // The list is copied into table memory because the caller's array may be a local one, as
        // in createIndexOn.
        memcpy(stored, columns, count);
        composed->columns = stored;
        composed->colCount = static_cast<uint8_t>(count);
    }
    char baseName[FILE_NAME_CAPACITY];
    indexBaseName(diskName, '&', isNew ? slot + 1 : absolute, baseName);
    Index* index =
        openTableIndex(context, table, types, sizes, baseName, count, hasDupFile, filesExist, heap);
    if (!index) return false;
    index->appendOnly = composed->columns[0] == 0;
    composed->index = index;
    composed->number = static_cast<int8_t>(slot + 1);
    composed->hasDupFile = hasDupFile;
    table->composed[slot] = composed;
    if (isNew) table->composedCount++;
    return true;
}

// Returns -1 with an exception when the index exists, 0 for a free single column, and otherwise
// the number the next composed index will get.
int32_t checkIndexNotCreated(Context context, Table* table, const uint8_t* columns, int32_t count) {
    if (count == 1) {
        if (!table->colIndexes[columns[0]]) return 0;
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::INDEX_EXISTS, table->colNames[columns[0]]);
        return -1;
    }
    for (int32_t k = table->composedCount - 1; k >= 0; k--) {
        const ComposedIndex* composed = table->composed[k];
        // Only as many columns as the existing index has are compared. An index on 2, 3 therefore
        // blocks a new one on 2, 3, 5, while an index on 2, 3, 5 does not block 2, 3.
        if (composed->colCount > count || memcmp(composed->columns, columns, composed->colCount) != 0)
            continue;
        char names[NAMES_TEXT];
        joinColumnNames(table, columns, count, names);
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::INDEX_EXISTS, names);
        return -1;
    }
    return table->composedCount + 1;
}

bool createIndexOn(Context context, Table* table, const int32_t* columns, int32_t count,
                   bool columnsAreHashes, bool asPrimaryKey) {
    uint8_t resolved[MAX_COLUMNS];
    if (count < 1 || count > table->colCount) {
        raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, "");
        return false;
    }
    if (!resolveColumns(context, table, columns, count, columnsAreHashes, asPrimaryKey, resolved))
        return false;
    int32_t number = checkIndexNotCreated(context, table, resolved, count);
    if (number < 0) return false;
    if (count > 1) {
        if (table->composedCount >= MAX_COMPOSED_INDEXES) {
            raiseError(context, DRIVER_EXCEPTION, Message::TOO_MANY_COMPOSED_INDEXES);
            return false;
        }
        // The new entry takes 3 bytes plus one per column, and a primary key also stores its own
        // list. A key of 3 columns needs 9 bytes when no key was recorded, but 6 when pkColsCount
        // is already 3, as it is when called from createKeyIndexesOfTable.
        int32_t extra = 3 + count + (asPrimaryKey ? count - table->pkColsCount : 0);
        if (!headerHasRoom(context, table, extra)) return false;
    }
    // Comes after the checks, so a refused request does not mark the table, and before any index
    // file is made, so a crash halfway makes the next open distrust the files.
    if (!markChanged(context, table)) return false;
    if (count == 1) return createColumnIndex(context, table, resolved[0], asPrimaryKey);
    return createComposedIndex(context, table, resolved, count, number, asPrimaryKey);
}

// A column of 0 or more selects its one-column index and ignores `composed`; -1 selects
// `composed`. The previous contents are replaced. For column 0, asPrimaryKey has no effect, as row
// ids are not tested for null.
bool buildIndex(Context context, Table* table, int32_t column, bool asPrimaryKey, ComposedIndex* composed) {
    if (column >= 0) {
        Index* index = table->colIndexes[column];
        if (column == 0) return buildRowIdIndex(context, table, index);
        uint8_t key = static_cast<uint8_t>(column);
        return buildFromCollectedKeys(context, table, index, &key, asPrimaryKey);
    }
    return buildFromCollectedKeys(context, table, composed->index, composed->columns, asPrimaryKey);
}

bool dropColumnIndex(Context context, Table* table, int32_t column) {
    if (column < 0 || column >= table->colCount || !table->colIndexes[column]) {
        const char* name = column >= 0 && column < table->colCount ? table->colNames[column] : "";
        raiseError(context, DRIVER_EXCEPTION, Message::NO_INDEX_FOR_COLUMNS, name);
        return false;
    }
    // The column is cleared and the header saved even if deleting the files failed. That failure
    // is only reported in the result.
    bool deleted = deleteIndexFiles(context, table->colIndexes[column]);
    clearColumnIndex(table, column);
    if (table->pkColumn == column) table->pkColumn = -1;  // a key without its index cannot be kept
    return saveHeader(context, table, table->pkColumn == -1 ? SAVE_ALL : SAVE_COLUMN_FLAGS) && deleted;
}

bool dropComposedIndex(Context context, Table* table, const uint8_t* columns, int32_t count, int32_t slot,
                       bool saveHeaderAfter) {
    // Passing -1 searches by columns, and any other slot is used directly, in which case `columns`
    // may be null and the message has no names.
    if (slot == -1) slot = findComposedSlot(table, columns, count);
    if (slot < 0 || slot >= table->composedCount) {
        char names[NAMES_TEXT] = "";
        if (columns) joinColumnNames(table, columns, count, names);
        raiseError(context, DRIVER_EXCEPTION, Message::NO_INDEX_FOR_COLUMNS, names);
        return false;
    }
    ComposedIndex* dropped = table->composed[slot];
    // The files go before the move below, because the moved index may take over their name.
    bool ok = !dropped->index || deleteIndexFiles(context, dropped->index);
    dropped->index = nullptr;
    if (table->pkComposedSlot == slot) {
        table->pkComposedSlot = -1;
        table->pkColsCount = 0;
    }
    int32_t last = table->composedCount - 1;
    // Slots must stay without gaps, since loops run up to composedCount and file names follow from
    // the slot. Dropping slot 1 of 4 moves the entry in slot 3 to slot 1, gives it number 2,
    // renames its files from "&4" to "&2" and adjusts pkComposedSlot if it was 3.
    if (slot != last) {
        ComposedIndex* moved = table->composed[last];
        table->composed[slot] = moved;
        moved->number = static_cast<int8_t>(slot + 1);
        if (table->pkComposedSlot == last) table->pkComposedSlot = static_cast<int8_t>(slot);
        // Its files take the new number, so the next open finds them. When the rename fails the files keep
        // the old name and the next open rebuilds the index under the new one.
        char baseName[FILE_NAME_CAPACITY];
        indexBaseName(table->diskName, '&', slot + 1, baseName);
        if (moved->index) {
            KeepPending keep(context);
            if (!renameIndex(context, moved->index, baseName)) context->pendingException = keep.pending;
        }
    }
    table->composed[last] = nullptr;
    table->composedCount--;
    if (saveHeaderAfter) ok = saveHeader(context, table, SAVE_ALL) && ok;
    return ok;
}

// Drops all but the primary key's index and returns how many went. One failure makes the result
// -1, though the other indexes are still dropped.
int32_t dropAllIndexes(Context context, Table* table) {
    int32_t dropped = 0;
    bool ok = true;
    for (int32_t c = 0; c < table->colCount; c++) {
        if (!table->colIndexes[c] || c == table->pkColumn) continue;
        ok = deleteIndexFiles(context, table->colIndexes[c]) && ok;
        clearColumnIndex(table, c);
        dropped++;
    }
    // Going down is required because each drop moves the last entry into the hole. Entries above k
    // were already visited, so only the primary key can move: with 3 indexes and the key in slot
    // 2, it moves to slot 1 and then to 0, and pkComposedSlot follows.
    for (int32_t k = table->composedCount - 1; k >= 0; k--) {
        if (k == table->pkComposedSlot) continue;
        ok = dropComposedIndex(context, table, nullptr, 0, k, false) && ok;
        dropped++;
    }
    ok = saveHeader(context, table, SAVE_ALL) && ok;
    return ok ? dropped : -1;
}

// Key indexes are rebuilt with asPrimaryKey false too, so a row with a null key is skipped here
// and does not stop the rebuild. The first failure returns at once, leaving later indexes as they
// were.
bool rebuildAllIndexes(Context context, Table* table) {
    for (int32_t c = 0; c < table->colCount; c++)
        if (table->colIndexes[c] && !buildIndex(context, table, c, false, nullptr)) return false;
    for (int32_t k = 0; k < table->composedCount; k++)
        if (table->composed[k]->index && !buildIndex(context, table, -1, false, table->composed[k]))
            return false;
    return true;
}

// Relies on the column flags and the composed list having been read from the header. A failure
// stops the loop and leaves the indexes opened so far open for the caller to deal with.
bool openIndexesOfTable(Context context, Table* table, bool closedProperly) {
    for (int32_t c = 0; c < table->colCount; c++)
        if ((table->colFlags[c] & COLUMN_HAS_INDEX) &&
            !openListedColumnIndex(context, table, c, closedProperly))
            return false;
    for (int32_t k = 0; k < table->composedCount; k++)
        if (!openListedComposedIndex(context, table, k, closedProperly)) return false;
    return true;
}

// Makes the indexes for the key declared in pkColumn or pkCols, which must be set beforehand.
// Columns are passed as positions, not hashes.
bool createKeyIndexesOfTable(Context context, Table* table) {
    if (table->pkColumn >= 0) {
        int32_t column = table->pkColumn;
        if (!createIndexOn(context, table, &column, 1, false, true)) return false;
    }
    if (table->pkColsCount == 1 && table->pkColumn < 0) {
        // A key of one column is a one-column key, whatever way it was declared.
        int32_t column = table->pkCols[0];
        // Cleared before the call so the key is not recorded in both forms; createColumnIndex then
        // sets pkColumn.
        table->pkColsCount = 0;
        if (!createIndexOn(context, table, &column, 1, false, true)) return false;
    }
    if (table->pkColsCount > 1 && table->pkComposedSlot == -1) {
        int32_t columns[MAX_COLUMNS];
        int32_t count = table->pkColsCount;
        // Widened into a separate array because createIndexOn takes 32-bit column numbers.
        for (int32_t i = 0; i < count; i++) columns[i] = table->pkCols[i];
        if (!createIndexOn(context, table, columns, count, false, true)) return false;
    }
    return true;
}

// Removes the keys but keeps the indexes, their flags and their slots, so the header is not saved
// here.
bool emptyAllIndexes(Context context, Table* table) {
    for (int32_t c = 0; c < table->colCount; c++)
        if (table->colIndexes[c] && !emptyIndex(context, table->colIndexes[c])) return false;
    for (int32_t k = 0; k < table->composedCount; k++)
        if (table->composed[k]->index && !emptyIndex(context, table->composed[k]->index)) return false;
    return true;
}

bool openTableIndexes(Context context, Table* table, bool closedProperly) {
    return openIndexesOfTable(context, table, closedProperly);
}

bool createTableKeyIndexes(Context context, Table* table) {
    return createKeyIndexesOfTable(context, table);
}

}  // namespace vendrake::engine
