// Purge of a table's deleted rows through side copies and a commit point, and the completion of an
// interrupted purge at open (design in TablePurge.h).
#include "table/TablePurge.h"

#include <algorithm>
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "table/TableRows.h"
#include "table/TableRowsInternal.h"

namespace vendrake::engine {

namespace {

constexpr int32_t FLAGS_OFFSET = 6;
constexpr int32_t DELETED_COUNT_OFFSET = 9;
constexpr int32_t NEXT_ROW_ID_OFFSET = 13;
constexpr int32_t SIDE_BUFFER = 256 * 1024;
constexpr int32_t TEXT_CHUNK = 16 * 1024;
constexpr const char ROWS_SIDE[] = ".db_";
constexpr const char TEXT_SIDE[] = ".dbo_";
constexpr const char TEXT_FILE[] = ".dbo";

bool raiseCorrupt(Context context, const Table* table) {
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, tableDisplayName(table));
    return false;
}

bool raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

// Runs `clean` keeping the exception of the failure that made it necessary.
template <typename Clean>
void keepingPending(Context context, Clean clean) {
    TCObject pending = context->pendingException;
    context->pendingException = nullptr;
    clean();
    if (pending) context->pendingException = pending;
}

void fileName(const Table* table, const char* extension, char* name) {
    strcpy(name, table->diskName);
    strcat(name, extension);
}

bool filePath(Context context, const Table* table, const char* extension, JChar* path) {
    char name[FILE_NAME_CAPACITY];
    fileName(table, extension, name);
    return makeFullPath(context, table->sourcePath, name, path);
}

bool fileExists(Context context, const Table* table, const char* extension, bool* exists) {
    JChar path[PATH_CAPACITY];
    if (!filePath(context, table, extension, path)) return false;
    *exists = osExists(path, table->slot);
    return true;
}

bool deleteFile(Context context, const Table* table, const char* extension) {
    JChar path[PATH_CAPACITY];
    char name[FILE_NAME_CAPACITY];
    fileName(table, extension, name);
    if (!makeFullPath(context, table->sourcePath, name, path)) return false;
    int32_t error = osDelete(INVALID_HANDLE, path, false);
    if (error == 0 || error == OS_FILE_NOT_FOUND) return true;
    raiseFileError(context, error, name);
    return false;
}

// Writes the flags byte of the .db file and forces it to the medium, whatever the flush setting.
bool writeFlagsDurably(Context context, Table* table, uint8_t flags) {
    PlainDB* store = &table->store;
    StorageFile* rows = &store->rowsFile;
    store->fileOps.seekTo(rows, FLAGS_OFFSET);
    if (!store->fileOps.writeNext(context, rows, &flags, 1) || !writeBackWindow(context, rows)) return false;
    if (!rows->skipOsFlush) return true;
    int32_t error = osFlush(rows);
    if (error == 0) return true;
    raiseFileError(context, error, rows->fileName);
    return false;
}

uint8_t asciiFlag(const Table* table) {
    return table->store.asciiStrings ? HEADER_ASCII_STRINGS : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Side files: created empty, appended to through one buffer, flushed once.

struct SideFile {
    StorageFile file;
    bool open;
    uint8_t* buffer;
    int32_t used;     // bytes in the buffer
    int32_t written;  // bytes in the file before them
};

int32_t sideEnd(const SideFile* side) {
    return side->written + side->used;
}

bool openSide(Context context, const Table* table, const char* extension, SideFile* side) {
    char name[FILE_NAME_CAPACITY];
    fileName(table, extension, name);
    if (!openDiskFile(context, name, true, table->sourcePath, table->slot, &side->file, -1)) return false;
    side->open = true;
    side->buffer = static_cast<uint8_t*>(vm.privateXmalloc(SIDE_BUFFER));
    return side->buffer || raiseOutOfMemory(context);
}

bool drainSide(Context context, SideFile* side) {
    if (side->used == 0) return true;
    int32_t count = 0;
    int32_t error = osWriteAt(&side->file, side->written, side->buffer, side->used, &count);
    if (error != 0) {
        raiseFileError(context, error, side->file.fileName);
        return false;
    }
    osStartWriteBack(&side->file, side->written, side->used);  // on its way while the rewrite goes on
    side->written += side->used;
    side->used = 0;
    return true;
}

bool appendSide(Context context, SideFile* side, const void* bytes, int32_t count) {
    if (static_cast<int64_t>(sideEnd(side)) + count > INT32_MAX) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, sideEnd(side));
        return false;
    }
    if (side->used + count > SIDE_BUFFER && !drainSide(context, side)) return false;
    if (count > SIDE_BUFFER) {
        int32_t written = 0;
        int32_t error = osWriteAt(&side->file, side->written, bytes, count, &written);
        if (error != 0) {
            raiseFileError(context, error, side->file.fileName);
            return false;
        }
        side->written += count;
        return true;
    }
    memcpy(side->buffer + side->used, bytes, count);
    side->used += count;
    return true;
}

bool finishSide(Context context, SideFile* side) {
    if (!drainSide(context, side)) return false;
    side->file.byteSize = side->written;
    int32_t error = osFlush(&side->file);
    if (error == 0) return true;
    raiseFileError(context, error, side->file.fileName);
    return false;
}

void closeSide(Context context, SideFile* side) {
    vm.privateXfree(side->buffer);
    side->buffer = nullptr;
    if (!side->open) return;
    side->file.logicalEnd = 0;
    side->file.hasDirty = false;
    normalFileOps.closeStorage(context, &side->file);
    side->open = false;
}

// ---------------------------------------------------------------------------------------------------------
// The keys of every index, taken from the rows as they are rewritten (their new slots, values and text
// offsets, the characters as they are copied), so that the rebuilds after the commit point read nothing.

constexpr int32_t KEY_TEXT_BLOCK = 32 * 1024;  // characters of a block of the key texts

struct IndexKeys {
    Index* index;
    const uint8_t* columns;
    uint8_t column;  // the column of a one-column index (`columns` points at it)
    int32_t keyColumns;
    IndexBuildKey* keys;
    IndexBuildKey** order;
    IndexBuildKey** scratch;
    FieldValue* values;
    int32_t count;
};

struct KeyCollection {
    Heap heap;         // owns everything below
    IndexKeys* lists;  // in rebuild order: one-column indexes from the last column, then composed ones
    int32_t listCount;
    int32_t capacity;  // keys a list takes: the live rows the table counts
    bool complete;     // false when there were more live rows: the indexes are then rebuilt from the rows
    bool keyText[MAX_COLUMNS];  // a text column that is a key column of some index
    JChar* texts[MAX_COLUMNS];  // the current row's characters of those columns
    uint32_t textLengths[MAX_COLUMNS];
    JChar* block;  // the block the next characters go to
    int32_t blockUsed;
};

void* takeMemory(Context context, KeyCollection* k, size_t bytes) {
    void* memory = vm.heapAlloc(k->heap, bytes);
    if (!memory) raiseOutOfMemory(context);
    return memory;
}

JChar* takeChars(Context context, KeyCollection* k, int32_t count) {
    if (!k->block || k->blockUsed + count > KEY_TEXT_BLOCK) {
        int32_t size = std::max(count, KEY_TEXT_BLOCK);
        k->block = static_cast<JChar*>(takeMemory(context, k, sizeof(JChar) * static_cast<size_t>(size)));
        if (!k->block) return nullptr;
        k->blockUsed = 0;
    }
    JChar* chars = k->block + k->blockUsed;
    k->blockUsed += count;
    return chars;
}

bool addKeyList(Context context, KeyCollection* k, Index* index, const uint8_t* columns, int32_t count) {
    IndexKeys* list = &k->lists[k->listCount++];
    size_t capacity = static_cast<size_t>(k->capacity);
    list->index = index;
    list->columns = columns;
    list->keyColumns = count;
    list->keys = static_cast<IndexBuildKey*>(takeMemory(context, k, sizeof(IndexBuildKey) * capacity + 1));
    list->order = static_cast<IndexBuildKey**>(takeMemory(context, k, sizeof(IndexBuildKey*) * capacity + 1));
    list->scratch =
        static_cast<IndexBuildKey**>(takeMemory(context, k, sizeof(IndexBuildKey*) * capacity + 1));
    list->values = static_cast<FieldValue*>(
        takeMemory(context, k, sizeof(FieldValue) * capacity * static_cast<size_t>(count) + 1));
    return list->keys && list->order && list->scratch && list->values;
}

bool startKeyCollection(Context context, Table* table, KeyCollection* k) {
    k->heap = vm.privateHeapCreate();
    if (!k->heap) return raiseOutOfMemory(context);
    k->capacity = std::max(liveRowCount(table), 0);
    k->complete = true;
    k->lists = static_cast<IndexKeys*>(takeMemory(
        context, k, sizeof(IndexKeys) * static_cast<size_t>(table->colCount + table->composedCount)));
    if (!k->lists) return false;
    for (int32_t c = table->colCount - 1; c >= 0; c--) {
        if (!table->colIndexes[c]) continue;
        if (!addKeyList(context, k, table->colIndexes[c], nullptr, 1)) return false;
        IndexKeys* list = &k->lists[k->listCount - 1];
        list->column = static_cast<uint8_t>(c);
        list->columns = &list->column;
    }
    for (int32_t n = table->composedCount - 1; n >= 0; n--) {
        ComposedIndex* composed = table->composed[n];
        if (composed->index &&
            !addKeyList(context, k, composed->index, composed->columns, composed->colCount))
            return false;
    }
    for (int32_t i = 0; i < k->listCount; i++)
        for (int32_t j = 0; j < k->lists[i].keyColumns; j++) {
            int32_t c = k->lists[i].columns[j];
            k->keyText[c] = isTextType(table->colTypes[c]);
        }
    return true;
}

// Keeps the characters of key text column c of the current row from the stored bytes copied (a piece of
// `count` bytes at character `at`), into room taken when the text's first piece comes.
bool keepKeyChars(Context context, KeyCollection* k, const Table* table, int32_t c, int32_t payload,
                  int32_t at, const uint8_t* bytes, int32_t count) {
    bool ascii = table->store.asciiStrings;
    if (at == 0) {
        int32_t length = ascii ? payload : payload / 2;
        if (!(k->texts[c] = takeChars(context, k, std::max(length, 1)))) return false;
        k->textLengths[c] = static_cast<uint32_t>(length);
    }
    JChar* to = k->texts[c] + at;
    if (ascii)
        for (int32_t i = 0; i < count; i++) to[i] = bytes[i];
    else
        memcpy(to, bytes, static_cast<size_t>(count / 2) * sizeof(JChar));
    return true;
}

// The keys of the rewritten row (new offsets in it) at slot `slot`; a key with a null part has none.
bool collectRowKeys(Context context, KeyCollection* k, Table* table, const uint8_t* row, int32_t slot) {
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    for (int32_t i = 0; i < k->listCount; i++) {
        IndexKeys* list = &k->lists[i];
        if (list->count == k->capacity) {
            k->complete = false;
            return true;
        }
        FieldValue* values = list->values + static_cast<size_t>(list->count) * list->keyColumns;
        bool hasNull = false;
        for (int32_t j = 0; j < list->keyColumns && !hasNull; j++) {
            int32_t c = list->columns[j];
            values[j] = FieldValue{};
            if ((hasNull = (nulls[c / 8] >> (c % 8) & 1) != 0)) break;
            if (k->keyText[c]) {
                values[j].chars = k->texts[c];
                values[j].setLength(k->textLengths[c]);
                values[j].position = static_cast<int32_t>(getLE32(row + table->colOffsets[c]));
            } else if (!decodeColumn(context, &table->store, &values[j], table->colOffsets[c],
                                     table->colTypes[c], row, DecodeFlags{}, -1, nullptr)) {
                return false;
            }
        }
        if (hasNull) continue;
        list->keys[list->count] = IndexBuildKey{values, slot};
        list->order[list->count] = &list->keys[list->count];
        list->count++;
    }
    return true;
}

bool buildCollectedIndexes(Context context, KeyCollection* k) {
    for (int32_t i = 0; i < k->listCount; i++) {
        IndexKeys* list = &k->lists[i];
        if (!buildIndexFromKeys(context, list->index, list->order, list->count, false, list->scratch))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The rewrite: each live row with its texts into the side copies.

struct Rewrite {
    Table* table;
    KeyCollection keys;
    int32_t oldText;  // the replaced text file's descriptor, closed last (freeing its blocks takes a while)
    SideFile rows;
    SideFile texts;
    uint8_t* chunk;     // TEXT_CHUNK bytes
    int32_t liveRows;   // rows written
    int32_t lastRowId;  // row id of the last row written
    int32_t rowEnd;     // bytes of a row before its checksum
};

// The stored text or blob a row column points at: where it starts and how many bytes it takes.
struct StoredText {
    int32_t from;
    int32_t bytes;
    int32_t to;  // its offset in the new text file
};

bool readOldText(Context context, Table* table, int32_t position, void* into, int32_t count) {
    PlainDB* store = &table->store;
    store->fileOps.seekTo(&store->textFile, position);
    return store->fileOps.readNext(context, &store->textFile, into, count);
}

// Where column c's stored text or blob lies; false (corrupt raised) when outside the text file or longer
// than the column.
bool locateText(Context context, Table* table, int32_t c, const uint8_t* row, StoredText* text) {
    int32_t type = table->colTypes[c];
    int64_t position = getLE32(row + table->colOffsets[c]);
    int32_t prefix = type == BLOB ? 4 : 2;
    int64_t end = table->store.textFile.logicalEnd;
    if (position < 0 || position + prefix > end) return raiseCorrupt(context, table);
    uint8_t length[4] = {};
    if (!readOldText(context, table, static_cast<int32_t>(position), length, prefix)) return false;
    int64_t count = prefix == 4 ? getLE32(length) : getLE16(length);
    int32_t size = table->colSizes[c];
    if (type == BLOB ? count > MAX_BLOB_SIZE : count > size) return raiseCorrupt(context, table);
    int64_t payload = type == BLOB || !table->store.asciiStrings ? count * (type == BLOB ? 1 : 2) : count;
    if (position + prefix + payload > end) return raiseCorrupt(context, table);
    text->from = static_cast<int32_t>(position);
    text->bytes = static_cast<int32_t>(prefix + payload);
    return true;
}

// One-byte characters as the checksum takes them: two bytes each, the high one zero; for both running
// checksums, a piece of characters at a time.
void asciiCrcTwice(const uint8_t* bytes, int32_t count, uint32_t* first, uint32_t* second) {
    constexpr int32_t PIECE = 256;
    uint8_t pairs[2 * PIECE];
    for (int32_t from = 0; from < count; from += PIECE) {
        int32_t n = std::min(count - from, PIECE);
        for (int32_t i = 0; i < n; i++) {
            pairs[2 * i] = bytes[from + i];
            pairs[2 * i + 1] = 0;
        }
        rowCrcTwice(pairs, 2 * n, first, second);
    }
}

// Copies one stored text or blob into the new text file, adding what the checksum takes of it to both
// running checksums (texts: their characters as two bytes each; blobs: their length, cut to the column).
bool copyText(Context context, Rewrite* w, int32_t c, const StoredText& text, uint32_t* oldCrc,
              uint32_t* newCrc) {
    Table* table = w->table;
    bool isBlob = table->colTypes[c] == BLOB;
    int32_t prefix = isBlob ? 4 : 2;
    for (int32_t done = 0; done < text.bytes;) {
        int32_t count = std::min(text.bytes - done, TEXT_CHUNK);
        if (!readOldText(context, table, text.from + done, w->chunk, count) ||
            !appendSide(context, &w->texts, w->chunk, count))
            return false;
        if (w->keys.keyText[c]) {
            int32_t skip = done == 0 ? prefix : 0;
            int32_t at = done == 0 ? 0 : (done - prefix) / (table->store.asciiStrings ? 1 : 2);
            if (!keepKeyChars(context, &w->keys, table, c, text.bytes - prefix, at, w->chunk + skip,
                              count - skip))
                return false;
        }
        if (isBlob && done == 0) {
            uint32_t length = getLE32(w->chunk);
            if (table->colSizes[c] > 0) length = std::min(length, static_cast<uint32_t>(table->colSizes[c]));
            uint8_t bytes[4];
            putLE32(bytes, length);
            *oldCrc = rowCrc(bytes, 4, *oldCrc);
            *newCrc = rowCrc(bytes, 4, *newCrc);
        } else if (!isBlob) {
            int32_t skip = done == 0 ? prefix : 0;
            const uint8_t* chars = w->chunk + skip;
            if (table->store.asciiStrings)
                asciiCrcTwice(chars, count - skip, oldCrc, newCrc);
            else
                rowCrcTwice(chars, count - skip, oldCrc, newCrc);
        }
        done += count;
    }
    return true;
}

bool columnIsNull(const Table* table, const uint8_t* row, int32_t c) {
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    return nulls[c / 8] >> (c % 8) & 1;
}

bool holdsText(const Table* table, int32_t c) {
    return isTextType(table->colTypes[c]) || table->colTypes[c] == BLOB;
}

// The live row in the row buffer, its text offsets moved to the new text file, its checksum checked and
// recomputed, appended to the side copy with its texts.
bool rewriteRow(Context context, Rewrite* w) {
    Table* table = w->table;
    uint8_t* row = table->store.rowBuffer;
    StoredText texts[MAX_COLUMNS];
    uint8_t top = row[3];
    row[3] = 0;
    uint32_t oldCrc = rowCrc(row, w->rowEnd, 0);
    int32_t textEnd = sideEnd(&w->texts);
    for (int32_t c = table->colCount - 1; c >= 1; c--) {
        if (!holdsText(table, c)) continue;
        if (columnIsNull(table, row, c)) {
            putLE32(row + table->colOffsets[c], 0);  // a null text has no bytes anywhere
            continue;
        }
        if (!locateText(context, table, c, row, &texts[c])) return false;
        texts[c].to = textEnd;
        putLE32(row + table->colOffsets[c], static_cast<uint32_t>(textEnd));
        if (static_cast<int64_t>(textEnd) + texts[c].bytes > INT32_MAX) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, textEnd);
            return false;
        }
        textEnd += texts[c].bytes;
    }
    uint32_t newCrc = rowCrc(row, w->rowEnd, 0);
    row[3] = top;
    for (int32_t c = table->colCount - 1; c >= 1; c--)
        if (holdsText(table, c) && !columnIsNull(table, row, c) &&
            !copyText(context, w, c, texts[c], &oldCrc, &newCrc))
            return false;
    if (getLE32(row + w->rowEnd) != oldCrc) return raiseCorrupt(context, table);
    putLE32(row + w->rowEnd, newCrc);
    w->lastRowId = static_cast<int32_t>(getLE32(row) & ROW_ID_MASK);
    return collectRowKeys(context, &w->keys, table, row, w->liveRows++) &&
           appendSide(context, &w->rows, row, table->store.recordLength);
}

// The next row id the header keeps after the purge: none when the last live row gives it.
int32_t keptNextRowId(const Rewrite* w) {
    const Table* table = w->table;
    if (w->liveRows > 0 && w->lastRowId + 1 == table->currentRowId) return -1;
    return table->currentRowId;
}

bool writeSideCopies(Context context, Rewrite* w) {
    Table* table = w->table;
    PlainDB* store = &table->store;
    if (!startKeyCollection(context, table, &w->keys) || !openSide(context, table, ROWS_SIDE, &w->rows) ||
        !openSide(context, table, TEXT_SIDE, &w->texts))
        return false;
    w->chunk = static_cast<uint8_t*>(vm.privateXmalloc(TEXT_CHUNK));
    if (!w->chunk) return raiseOutOfMemory(context);
    w->rowEnd = table->colOffsets[table->colCount] + (table->colCount + 7) / 8;
    // Room for the header first; it is written once the next row id is known.
    static const uint8_t zeros[1024] = {};
    for (int32_t left = store->metaAreaSize; left > 0; left -= 1024)
        if (!appendSide(context, &w->rows, zeros, std::min(left, 1024))) return false;
    for (int32_t r = 0; r < store->rowCount; r++) {
        if (!loadRow(context, store, r)) return false;
        if (rowIsLive(store->rowBuffer) && !rewriteRow(context, w)) return false;
    }
    if (!drainSide(context, &w->rows)) return false;
    // The header over the reserved room.
    uint8_t* area = readHeaderArea(context, store, nullptr);
    if (!area) return false;
    area[FLAGS_OFFSET] = asciiFlag(table) | HEADER_PURGE_COMMITTED;
    putLE32(area + DELETED_COUNT_OFFSET, 0);
    putLE32(area + NEXT_ROW_ID_OFFSET, static_cast<uint32_t>(keptNextRowId(w)));
    int32_t written = 0;
    int32_t error = osWriteAt(&w->rows.file, 0, area, store->metaAreaSize, &written);
    vm.privateXfree(area);
    if (error != 0) {
        raiseFileError(context, error, w->rows.file.fileName);
        return false;
    }
    return finishSide(context, &w->rows) && finishSide(context, &w->texts) &&
           flushFolder(context, table->sourcePath, w->texts.file.fileName);
}

void closeRewrite(Context context, Rewrite* w) {
    if (w->oldText != INVALID_HANDLE) osClose(w->oldText);
    w->oldText = INVALID_HANDLE;
    vm.privateXfree(w->chunk);
    w->chunk = nullptr;
    if (w->keys.heap) vm.heapDestroyPrivate(w->keys.heap);
    w->keys.heap = nullptr;
    closeSide(context, &w->rows);
    closeSide(context, &w->texts);
}

// ---------------------------------------------------------------------------------------------------------
// Putting the side copies in place (after the commit point; also when an open completes a purge).

// Renames diskName.dbo_ over diskName.dbo when it is still there; the store's text file becomes the new
// one. `side` is the open side file when the purge itself runs, null at open. With keptHandle the old
// file's descriptor goes there instead of being closed.
bool replaceTextFile(Context context, Table* table, StorageFile* side, int32_t* keptHandle) {
    PlainDB* store = &table->store;
    char textName[FILE_NAME_CAPACITY];
    fileName(table, TEXT_FILE, textName);
    StorageFile fresh{};
    if (side) {
        fresh = *side;
        side->osHandle = INVALID_HANDLE;
        side->cacheBuf = nullptr;
        side->readCache = nullptr;
    } else {
        bool exists = false;
        if (!fileExists(context, table, TEXT_SIDE, &exists)) return false;
        if (!exists) return true;  // renamed before the interruption: the .dbo is the new one
        char sideName[FILE_NAME_CAPACITY];
        fileName(table, TEXT_SIDE, sideName);
        if (!openDiskFile(context, sideName, false, table->sourcePath, table->slot, &fresh, -1)) return false;
    }
    bool ok = renameDiskFile(context, &fresh, textName, table->sourcePath, table->slot) &&
              flushFolder(context, table->sourcePath, textName);
    if (!ok) {
        keepingPending(context, [&] {
            fresh.logicalEnd = 0;
            normalFileOps.closeStorage(context, &fresh);
        });
        return false;
    }
    // The old text file is gone from the folder: close its descriptor without writing anything into it
    // (or hand the descriptor over: its last close gives the file's blocks back).
    store->textFile.logicalEnd = 0;
    store->textFile.hasDirty = false;
    if (keptHandle) {
        *keptHandle = store->textFile.osHandle;
        store->textFile.osHandle = INVALID_HANDLE;
    }
    keepingPending(context, [&] { normalFileOps.closeStorage(context, &store->textFile); });
    fresh.logicalEnd = fresh.byteSize;
    store->textFile = fresh;
    return true;
}

bool copyRowsImage(Context context, Table* table, StorageFile* image) {
    return copyDiskFileOver(context, image, &table->store.rowsFile, image->byteSize);
}

// Rebuilds every one-column index, last column first, then every composed index, last first.
bool rebuildIndexes(Context context, Table* table) {
    for (int32_t c = table->colCount - 1; c >= 0; c--)
        if (table->colIndexes[c] && !buildIndex(context, table, c, false, nullptr)) return false;
    for (int32_t k = table->composedCount - 1; k >= 0; k--)
        if (table->composed[k]->index && !buildIndex(context, table, -1, false, table->composed[k]))
            return false;
    return true;
}

// Step 7: the mark cleared (the table is changed: its closed bit stays clear).
bool clearPurgeMark(Context context, Table* table) {
    table->store.keptFlags = 0;
    if (writeFlagsDurably(context, table, asciiFlag(table))) return true;
    table->store.keptFlags = HEADER_PURGE_COMMITTED;
    return false;
}

// Once the mark is cleared the side copy of the rows is stale: its deletion needs no folder flush (a copy
// that comes back after a crash is deleted by the next open).
bool deleteRowsImage(Context context, Table* table) {
    return deleteFile(context, table, ROWS_SIDE);
}

// Steps 3-7 of a running purge.
bool putPurgeInPlace(Context context, Table* table, Rewrite* w) {
    PlainDB* store = &table->store;
    store->keptFlags = HEADER_PURGE_COMMITTED;  // from here on every write of the flags byte keeps it
    if (!writeFlagsDurably(context, table, asciiFlag(table) | HEADER_PURGE_COMMITTED)) return false;
    table->changedSinceOpen = true;  // the closed bit went with the commit
    w->texts.open = false;
    if (!replaceTextFile(context, table, &w->texts.file, &w->oldText)) return false;
    if (!copyRowsImage(context, table, &w->rows.file)) return false;
    closeSide(context, &w->rows);
    store->rowCount = w->liveRows;
    store->spareRows = 0;
    store->rowInc = DISK_ROW_INC;
    table->rowCountDeleted = 0;
    table->savedNextRowId = keptNextRowId(w);
    bool rebuilt =
        w->keys.complete ? buildCollectedIndexes(context, &w->keys) : rebuildIndexes(context, table);
    return rebuilt && clearPurgeMark(context, table);
}

// Deletes the side copies a purge left before its commit point.
void deleteStaleSideCopies(Context context, Table* table) {
    keepingPending(context, [&] {
        for (const char* extension : {ROWS_SIDE, TEXT_SIDE}) {
            bool exists = false;
            if (fileExists(context, table, extension, &exists) && exists)
                deleteFile(context, table, extension);
            context->pendingException = nullptr;  // one that cannot go now goes at a later open
        }
    });
}

}  // namespace

int32_t purgeTable(Context context, Table* table, bool* handedOver) {
    *handedOver = false;
    if (table->rowCountDeleted == 0) return 0;
    PlainDB* store = &table->store;
    int32_t rowsBefore = store->rowCount;
    // What the table's own changes left for the system to write goes to the medium while the side copies
    // are made: the commit point's flush then finds little to do.
    osStartWriteBack(&store->rowsFile, 0, 0);
    Rewrite w{};
    w.table = table;
    w.oldText = INVALID_HANDLE;
    if (!writeSideCopies(context, &w)) {
        keepingPending(context, [&] {
            closeRewrite(context, &w);
            deleteStaleSideCopies(context, table);
        });
        return -1;
    }
    bool ok = putPurgeInPlace(context, table, &w);
    keepingPending(context, [&] { closeRewrite(context, &w); });
    table->purgeCount++;
    noteTableRegistryChange();
    if (!ok) {
        *handedOver = true;
        return -1;
    }
    // Purged: a side copy that cannot be deleted now is reported, and deleted by a later open.
    return deleteRowsImage(context, table) ? rowsBefore - store->rowCount : -1;
}

bool completeInterruptedPurge(Context context, Table* table, bool markClosed) {
    PlainDB* store = &table->store;
    uint8_t flags = 0;
    if (store->rowsFile.byteSize > FLAGS_OFFSET) {
        store->fileOps.seekTo(&store->rowsFile, FLAGS_OFFSET);
        if (!store->fileOps.readNext(context, &store->rowsFile, &flags, 1)) return false;
    }
    if (!(flags & HEADER_PURGE_COMMITTED)) {
        deleteStaleSideCopies(context, table);
        return true;
    }
    char rowsName[FILE_NAME_CAPACITY];
    fileName(table, ROWS_SIDE, rowsName);
    bool exists = false;
    if (!fileExists(context, table, ROWS_SIDE, &exists)) return false;
    if (!exists) return raiseCorrupt(context, table);
    if (!replaceTextFile(context, table, nullptr, nullptr)) return false;
    StorageFile image{};
    if (!openDiskFile(context, rowsName, false, table->sourcePath, table->slot, &image, -1)) return false;
    bool ok = copyRowsImage(context, table, &image);
    keepingPending(context, [&] { normalFileOps.closeStorage(context, &image); });
    if (!ok) return false;
    // Rows and texts are the purged ones; the indexes are rebuilt before the mark goes. The string-format
    // bit stays as the file has it (the open checks it against the connection next).
    store->keptFlags = HEADER_PURGE_COMMITTED;
    if (!markClosed) return true;  // the copied header says not closed properly
    uint8_t rows = 0;
    store->fileOps.seekTo(&store->rowsFile, FLAGS_OFFSET);
    if (!store->fileOps.readNext(context, &store->rowsFile, &rows, 1)) return false;
    return writeFlagsDurably(context, table,
                             (rows & HEADER_ASCII_STRINGS) | HEADER_CLOSED_PROPERLY | HEADER_PURGE_COMMITTED);
}

bool finishCompletedPurge(Context context, Table* table) {
    return markChanged(context, table) && rebuildIndexes(context, table) &&
           clearCompletedPurge(context, table);
}

bool clearCompletedPurge(Context context, Table* table) {
    if (!(table->store.keptFlags & HEADER_PURGE_COMMITTED)) return true;
    if (!clearPurgeMark(context, table)) return false;
    deleteStaleSideCopies(context, table);
    return true;
}

}  // namespace vendrake::engine
