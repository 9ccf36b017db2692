// Row storage: opening and closing the two files, row positions, growth, and the header area (layout and
// invariants in PlainDB.h).
#include "storage/PlainDB.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/Messages.h"

namespace vendrake::engine {

namespace {

constexpr int32_t CLOSE_MARK_BYTES = 7;

bool rowsFileOpen(const PlainDB* store) {
    return isTemporaryStore(store) ? store->rowsFile.memBuf != nullptr
                                   : store->rowsFile.osHandle != INVALID_HANDLE;
}
bool textFileOpen(const PlainDB* store) {
    return isTemporaryStore(store) ? store->textFile.memBuf != nullptr
                                   : store->textFile.osHandle != INVALID_HANDLE;
}

int32_t headerOffset(const PlainDB* store) {
    return isTemporaryStore(store) ? 0 : store->metaAreaSize;
}

void invalidateFiles(PlainDB* store) {
    store->rowsFile.osHandle = INVALID_HANDLE;
    store->textFile.osHandle = INVALID_HANDLE;
}

bool composeFileName(Context context, const char* baseName, const char* extension, char* name) {
    if (strlen(baseName) + strlen(extension) >= static_cast<size_t>(FILE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, baseName);  // "Invalid path: %s."
        return false;
    }
    strcpy(name, baseName);
    strcat(name, extension);
    return true;
}

// Size of a new header area: 512 doubled until the header fits with 64 bytes to spare; 0 when no area the
// 16-bit size can describe is large enough.
int32_t headerAreaFor(int32_t start, int32_t length) {
    int32_t size = std::max(start, DEFAULT_META_AREA_SIZE);
    while (size < length || size - length < META_SPARE_BYTES) {
        if (size >= MAX_META_AREA_SIZE) return 0;
        size *= 2;
    }
    return size;
}

// Before the closing mark: the rows reach the file in writes of their own (the text file's first), so that
// no write both marks the table closed and carries a row it could leave torn; in bulk mode, where nothing
// was flushed, both files are then flushed to the medium (the close ends bulk mode's delays).
bool rowsBeforeMark(Context context, PlainDB* store) {
    StorageFile* rows = &store->rowsFile;
    if (rows->hasDirty && !writeBackWindow(context, rows)) return false;
    if (!rows->skipOsFlush) return true;
    for (StorageFile* file : {&store->textFile, rows}) {
        if (file->osHandle == INVALID_HANDLE) continue;
        if (file->hasDirty && !writeBackWindow(context, file)) return false;
        if (int32_t error = osFlush(file); error != 0) {
            raiseFileError(context, error, file->fileName);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// mode: CREATE_TRUNCATE (createNew), OPEN_EXISTING, or OPEN_READ_ONLY.
bool openRowStoreIn(Context context, PlainDB* store, const char* baseName, int32_t mode,
                    const char* sourcePath, int32_t slot) {
    memset(store, 0, sizeof *store);
    invalidateFiles(store);
    initPageJournal(&store->journal);
    store->metaAreaSize = DEFAULT_META_AREA_SIZE;
    if (!baseName) {
        store->rowInc = MEMORY_ROW_INC;
        store->fileOps = memoryFileOps;
        return true;
    }
    store->rowInc = DISK_ROW_INC;
    store->fileOps = normalFileOps;
    if (strlen(baseName) >= static_cast<size_t>(BASE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION,
                   Message::TABLE_NAME_TOO_BIG);  // "Table name too big: must be <= 23."
        return false;
    }
    strcpy(store->baseName, baseName);
    char name[FILE_NAME_CAPACITY];
    bool readOnly = mode == OPEN_READ_ONLY, createNew = mode == CREATE_TRUNCATE;
    // The .db file is opened first and locked for the store's life: its lock makes this store the table's
    // one owner, taken before anything of the table is read or written.
    if (!composeFileName(context, baseName, ".db", name) ||
        !(readOnly ? openOwnedDiskFileReadOnly(context, name, sourcePath, slot, &store->rowsFile,
                                               storeDisplayName(store))
                   : openOwnedDiskFile(context, name, createNew, sourcePath, slot, &store->rowsFile,
                                       storeDisplayName(store))))
        return false;
    if (!composeFileName(context, baseName, ".dbo", name) ||
        !(readOnly ? openDiskFileReadOnly(context, name, sourcePath, slot, &store->textFile, -1)
                   : openDiskFile(context, name, createNew, sourcePath, slot, &store->textFile, -1))) {
        store->rowsFile.logicalEnd = 0;
        store->fileOps.closeStorage(context, &store->rowsFile);
        return false;
    }
    store->rowsFile.writtenFirst = &store->textFile;
    store->textFile.writtenBefore = true;
    if (!readOnly) {
        store->rowsFile.beforeWriteBack = journalRowsAcrossPages;
        store->rowsFile.writeBackOwner = store;
    }
    return true;
}

}  // namespace

bool openRowStore(Context context, PlainDB* store, const char* baseName, bool createNew,
                  const char* sourcePath, int32_t slot) {
    return openRowStoreIn(context, store, baseName, createNew ? CREATE_TRUNCATE : OPEN_EXISTING, sourcePath,
                          slot);
}

bool openRowStoreReadOnly(Context context, PlainDB* store, const char* baseName, const char* sourcePath,
                          int32_t slot) {
    return openRowStoreIn(context, store, baseName, OPEN_READ_ONLY, sourcePath, slot);
}

void setRecordLength(PlainDB* store, int32_t length, uint8_t* rowBuffer) {
    store->recordLength = static_cast<uint16_t>(length);
    store->rowBuffer = rowBuffer;
    int32_t start = headerOffset(store);
    if (length > 0 && store->rowsFile.byteSize >= start)
        store->rowCount = (store->rowsFile.byteSize - start) / length;
}

bool positionAtRow(Context context, PlainDB* store, int32_t row) {
    if (row < 0 || static_cast<int64_t>(row) >= static_cast<int64_t>(store->rowCount) + store->spareRows)
        return false;
    int64_t offset = headerOffset(store) + static_cast<int64_t>(row) * store->recordLength;
    if (offset > INT32_MAX) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION,
                   row);  // "Invalid file position: %d."
        return false;
    }
    store->fileOps.seekTo(&store->rowsFile, static_cast<int32_t>(offset));
    return true;
}

bool reserveRow(Context context, PlainDB* store) {
    if (--store->spareRows <= 0) {
        int64_t newSize = headerOffset(store) +
                          (static_cast<int64_t>(store->rowCount) + store->rowInc) * store->recordLength;
        if (newSize > INT32_MAX) {
            store->spareRows = 0;
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, store->rowCount);
            return false;
        }
        if (!store->fileOps.resizeTo(context, &store->rowsFile, static_cast<int32_t>(newSize))) {
            store->spareRows = 0;
            return false;
        }
        store->spareRows = store->rowInc;
    }
    return positionAtRow(context, store, store->rowCount);
}

bool appendRow(Context context, PlainDB* store) {
    if (!store->fileOps.writeNext(context, &store->rowsFile, store->rowBuffer, store->recordLength))
        return false;
    store->rowCount++;
    return true;
}

bool loadRow(Context context, PlainDB* store, int32_t row) {
    return positionAtRow(context, store, row) &&
           store->fileOps.readNext(context, &store->rowsFile, store->rowBuffer, store->recordLength);
}

bool storeRow(Context context, PlainDB* store, int32_t row) {
    return positionAtRow(context, store, row) &&
           store->fileOps.writeNext(context, &store->rowsFile, store->rowBuffer, store->recordLength);
}

uint8_t* readHeaderArea(Context context, PlainDB* store, uint8_t* buffer) {
    uint8_t* target = buffer ? buffer : static_cast<uint8_t*>(vm.privateXmalloc(store->metaAreaSize));
    if (!target) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    store->fileOps.seekTo(&store->rowsFile, 0);
    if (!store->fileOps.readNext(context, &store->rowsFile, target, store->metaAreaSize)) {
        if (!buffer) vm.privateXfree(target);
        return nullptr;
    }
    return target;
}

bool writeHeaderArea(Context context, PlainDB* store, uint8_t* bytes, int32_t length) {
    bool noRows = store->rowCount == 0 && store->spareRows <= 0;
    if (store->rowsFile.byteSize == 0 || (noRows && length + META_SPARE_BYTES > store->metaAreaSize)) {
        // A new file, or one that holds no row yet, gets an area sized for the header.
        int32_t size = headerAreaFor(
            store->rowsFile.byteSize == 0 ? DEFAULT_META_AREA_SIZE : store->metaAreaSize, length);
        if (size == 0) {
            vm.throwExceptionNamed(
                context, DRIVER_EXCEPTION,
                "Table definition too large: its header needs %d bytes, at most %d fit: %s.", length,
                MAX_HEADER_LENGTH, storeDisplayName(store));
            return false;
        }
        if (!store->fileOps.resizeTo(context, &store->rowsFile, size)) return false;
        store->metaAreaSize = static_cast<uint16_t>(size);
    } else if (length > store->metaAreaSize) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "The table header no longer fits its area of %d bytes (%d needed): %s.",
                               static_cast<int32_t>(store->metaAreaSize), length, storeDisplayName(store));
        return false;
    }
    if (length >= 6) putLE16(bytes + 4, store->metaAreaSize);
    store->fileOps.seekTo(&store->rowsFile, 0);
    return store->fileOps.writeNext(context, &store->rowsFile, bytes, length);
}

bool closeRowStore(Context context, PlainDB* store, bool updateEnd) {
    bool ok = true;
    bool writable = !isTemporaryStore(store) && !store->rowsFile.readOnly;  // a table file, not read-only
    if (rowsFileOpen(store)) {
        // The closing mark goes only into a file that holds a header: a file left empty stays empty.
        bool hasHeader =
            writable && store->rowsFile.byteSize >= store->metaAreaSize && store->metaAreaSize > 0;
        // Rows whose write-back fails keep the table marked not closed (the mark is not written).
        if (hasHeader && rowsBeforeMark(context, store)) {
            uint8_t mark[CLOSE_MARK_BYTES] = {};
            putLE16(mark + 4, store->metaAreaSize);
            mark[6] =
                static_cast<uint8_t>((store->asciiStrings ? HEADER_ASCII_STRINGS : 0) |
                                     (store->keepNotClosed ? 0 : HEADER_CLOSED_PROPERLY) | store->keptFlags);
            store->fileOps.seekTo(&store->rowsFile, 0);
            ok = store->fileOps.writeNext(context, &store->rowsFile, mark, CLOSE_MARK_BYTES);
        } else if (hasHeader) {
            ok = false;
        }
        if (hasHeader && updateEnd)
            store->rowsFile.logicalEnd = store->rowCount * store->recordLength + store->metaAreaSize;
        ok = store->fileOps.closeStorage(context, &store->rowsFile) && ok;
    }
    if (textFileOpen(store)) ok = store->fileOps.closeStorage(context, &store->textFile) && ok;
    // The journal is needed only while a write-back is under way: once the table is marked closed, it goes.
    if (writable && ok && !store->keepNotClosed)
        ok = deletePageJournal(context, store);
    else
        closePageJournal(store);
    invalidateFiles(store);
    return ok;
}

bool deleteRowStore(Context context, PlainDB* store, const char* sourcePath, int32_t slot) {
    if (isTemporaryStore(store)) return closeRowStore(context, store, false);
    // The .db file goes last: its lock keeps other owners away until every file of the table is gone.
    bool ok = store->rowsFile.osHandle == INVALID_HANDLE || deletePageJournal(context, store);
    if (store->textFile.osHandle != INVALID_HANDLE)
        ok = deleteDiskFile(context, &store->textFile, sourcePath, slot);
    if (store->rowsFile.osHandle != INVALID_HANDLE)
        ok = deleteDiskFile(context, &store->rowsFile, sourcePath, slot) && ok;
    return ok;
}

bool renameRowStore(Context context, PlainDB* store, const char* newBaseName, const char* sourcePath,
                    int32_t slot) {
    char rowsName[FILE_NAME_CAPACITY];
    char textName[FILE_NAME_CAPACITY];
    char oldRowsName[FILE_NAME_CAPACITY];
    if (strlen(newBaseName) >= static_cast<size_t>(BASE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    if (!composeFileName(context, newBaseName, ".db", rowsName) ||
        !composeFileName(context, newBaseName, ".dbo", textName))
        return false;
    strcpy(oldRowsName, store->rowsFile.fileName);
    // No write-back is under way: the journal is not needed, and the next one is made under the new name.
    if (!deletePageJournal(context, store)) return false;
    if (!renameDiskFile(context, &store->rowsFile, rowsName, sourcePath, slot)) return false;
    if (!renameDiskFile(context, &store->textFile, textName, sourcePath, slot)) {
        TCObject pending = context->pendingException;
        context->pendingException = nullptr;
        renameDiskFile(context, &store->rowsFile, oldRowsName, sourcePath, slot);
        context->pendingException = pending;  // the first failure is the one reported
        return false;
    }
    strcpy(store->baseName, newBaseName);
    return true;
}

bool trimMemoryStore(Context context, PlainDB* store) {
    if (!isTemporaryStore(store) || store->rowCount == 0 || store->spareRows == 0) return true;
    if (!store->fileOps.resizeTo(context, &store->rowsFile, store->rowCount * store->recordLength))
        return false;
    store->spareRows = 0;
    return store->fileOps.resizeTo(context, &store->textFile, store->textFile.logicalEnd);
}

namespace {

bool widenFileWindow(Context context, StorageFile* file, int32_t* before) {
    if (file->sideBuf || file->winCapacity >= WIDE_WINDOW) return true;
    int32_t capacity = std::max(file->winCapacity, 1);  // a window not made yet comes back at the least size
    if (!widenWindow(context, file, WIDE_WINDOW)) return false;
    *before = capacity;
    return true;
}

bool restoreFileWindow(Context context, StorageFile* file, int32_t* before) {
    if (*before == 0) return true;
    if (!restoreWindow(context, file, *before)) return false;
    *before = 0;
    return true;
}

}  // namespace

bool widenStoreWindows(Context context, PlainDB* store, StoreWindows* before) {
    if (isTemporaryStore(store)) return true;
    return widenFileWindow(context, &store->rowsFile, &before->rows) &&
           widenFileWindow(context, &store->textFile, &before->text);
}

bool restoreStoreWindows(Context context, PlainDB* store, StoreWindows* before) {
    return restoreFileWindow(context, &store->rowsFile, &before->rows) &&
           restoreFileWindow(context, &store->textFile, &before->text);
}

bool setBulkWindows(Context context, PlainDB* store, bool bulk) {
    if (isTemporaryStore(store) || store->rowsFile.readOnly) return true;
    StoreWindows unused;
    if (bulk) return widenStoreWindows(context, store, &unused);
    for (StorageFile* file : {&store->rowsFile, &store->textFile})
        if (file->sideBuf && !restoreWindow(context, file, 0)) return false;
    return true;
}

bool ensureTextRoom(Context context, PlainDB* store, int32_t need) {
    StorageFile* file = &store->textFile;
    int64_t end = static_cast<int64_t>(file->logicalEnd) + need;
    if (need < 0 || end > INT32_MAX) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, file->logicalEnd);
        return false;
    }
    if (end < static_cast<int64_t>(file->byteSize) + 1) return true;
    // Grow by need x max(rowInc, 16), at most 16 MiB beyond the need, never past the 32-bit offsets.
    int64_t step = static_cast<int64_t>(need) * std::max(store->rowInc, MIN_TEXT_GROWTH_FACTOR);
    step = std::min(step, static_cast<int64_t>(need) + MAX_TEXT_GROWTH_STEP);
    int64_t newSize = std::max(static_cast<int64_t>(file->byteSize) + step, end);
    newSize = std::min<int64_t>(newSize, INT32_MAX);
    int32_t position = file->filePos;
    if (!store->fileOps.resizeTo(context, file, static_cast<int32_t>(newSize))) return false;
    store->fileOps.seekTo(file, position);
    return true;
}

}  // namespace vendrake::engine
