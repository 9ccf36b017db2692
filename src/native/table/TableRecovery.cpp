// Recovery of tables not closed properly, conversion from the previous format, the closed-properly
// question, and the stored-row check they share (order and file rules in TableRecovery.h).
#include "table/TableRecovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Messages.h"
#include "storage/NormalFile.h"
#include "storage/PageJournal.h"
#include "table/TablePurge.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// The flags byte sits at 6 and the two version bytes at 7 and 8, so the byte can be read or tested
// alone, before the header as a whole is loaded.
constexpr int32_t FLAGS_OFFSET = 6;
constexpr int32_t VERSION_OFFSET = 7;
constexpr int32_t CHECKSUM_BYTES = 4;
constexpr const char CONVERT_SUFFIX[] = ".db.convert";
// Leaves room for the longest suffix used here: ".db.convert" takes 11 characters and the
// terminator one more, 12 of the 16 added.
constexpr int32_t FILE_NAME_ROOM = DISK_NAME_CAPACITY + 16;

void rowsFileName(const TablePlace& place, char* name) {
    snprintf(name, FILE_NAME_ROOM, "%s.db", place.diskName);
}

// The null bitmap follows the last column with one bit per column, rounded up to whole bytes: 8
// columns take (8 + 7) / 8 = 1 byte, 9 columns take 2. The offset returned is also where the row's
// stored checksum begins.
int32_t nullBitmapEnd(const Table* table) {
    return table->colOffsets[table->colCount] + (table->colCount + 7) / 8;
}

// Bits are numbered from the lowest of each byte: column 10 is bit 2 of bitmap byte 1.
bool columnIsNull(const Table* table, const uint8_t* row, int32_t column) {
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

// Reads the 2-byte length (text) or 4-byte length (blob) stored at `position`, checking it lies in the file.
bool readStoredLength(Context context, PlainDB* store, int32_t position, int32_t width, uint32_t* length,
                      bool* inside) {
    int64_t size = store->textFile.byteSize;
    *inside = position >= 0 && static_cast<int64_t>(position) + width <= size;
    // A position outside the file is a finding about the row, not a failed call: the result is
    // true with *inside false, and false is kept for a read that raised an exception. A stored
    // position with its top bit set arrives here negative and is turned down the same way.
    if (!*inside) return true;
    uint8_t bytes[4] = {};
    store->fileOps.seekTo(&store->textFile, position);
    if (!store->fileOps.readNext(context, &store->textFile, bytes, width)) return false;
    *length = width == 2 ? getLE16(bytes) : getLE32(bytes);
    return true;
}

// Adds one text column's characters to the checksum; a fault when it cannot be read whole.
bool addTextCrc(Context context, Table* table, int32_t column, const uint8_t* row, RowTextScratch* scratch,
                RowVerdict* verdict) {
    PlainDB* store = &table->store;
    auto position = static_cast<int32_t>(getLE32(row + table->colOffsets[column]));
    uint32_t length = 0;
    bool inside = false;
    if (!readStoredLength(context, store, position, 2, &length, &inside)) return false;
    // The stored length counts characters, not bytes. With two-byte characters, a text of 10 at
    // position 100 has its length in bytes 100-101 and its characters in 102-121, so the file must
    // hold at least 122 bytes. The sum is done in 64 bits so that a damaged length cannot wrap
    // round and seem to fit.
    int64_t bytes = static_cast<int64_t>(length) * (store->asciiStrings ? 1 : 2);
    if (inside && static_cast<int64_t>(position) + 2 + bytes > store->textFile.byteSize) inside = false;
    if (!inside) {
        verdict->fault = RowFault::TEXT_OUTSIDE;
        verdict->column = column;
        return true;
    }
    // The second test guards the buffer: readText fills scratch->chars with as many characters as
    // it is told, so a length above the capacity must be stopped before the read.
    if (length > static_cast<uint32_t>(table->colSizes[column]) ||
        length > static_cast<uint32_t>(scratch->capacity)) {
        verdict->fault = RowFault::TEXT_TOO_LONG;
        verdict->column = column;
        return true;
    }
    // No position is passed, because readStoredLength left the file just behind the length, where
    // the characters begin. A seek or read of the text file put in between would break this.
    if (length > 0 && !readText(context, store, scratch->chars, static_cast<int32_t>(length))) return false;
    verdict->computed =
        textCrc(scratch->chars, static_cast<int32_t>(length), store->asciiStrings != 0, verdict->computed);
    return true;
}

// Only the four length bytes of a blob enter the checksum. Its content must lie within the file
// but is not read, so a change inside the content leaves the checksum as it was.
bool addBlobCrc(Context context, Table* table, int32_t column, const uint8_t* row, RowVerdict* verdict) {
    PlainDB* store = &table->store;
    auto position = static_cast<int32_t>(getLE32(row + table->colOffsets[column]));
    uint32_t length = 0;
    bool inside = false;
    if (!readStoredLength(context, store, position, 4, &length, &inside)) return false;
    if (inside && static_cast<int64_t>(position) + 4 + length > store->textFile.byteSize) inside = false;
    // A column size of 0 or less means that the column sets no limit of its own, and MAX_BLOB_SIZE
    // applies instead.
    uint32_t limit =
        table->colSizes[column] > 0 ? static_cast<uint32_t>(table->colSizes[column]) : MAX_BLOB_SIZE;
    if (!inside || length > limit) {
        verdict->fault = inside ? RowFault::TEXT_TOO_LONG : RowFault::TEXT_OUTSIDE;
        verdict->column = column;
        return true;
    }
    uint8_t bytes[4];
    putLE32(bytes, length);
    verdict->computed = rowCrc(bytes, 4, verdict->computed);
    return true;
}

// Opens the table's files (see openTableFiles) with a heap of its own. Null with an exception raised.
Table* openPlace(Context context, const TablePlace& place, bool readOnly) {
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    return openTableFiles(context, place.diskName, place.sourcePath, place.slot, place.asciiStrings, readOnly,
                          heap);
}

// `count` header bytes at `offset`; message 68 with the file name when the file is shorter.
bool readHeaderBytes(Context context, Table* table, const TablePlace& place, int32_t offset, uint8_t* out,
                     int32_t count) {
    PlainDB* store = &table->store;
    // The bytes needed are counted from the file's start: the flags byte needs a file of at least
    // 7 bytes, the version one of at least 9. The check comes first so that a short file is
    // reported as a corrupted table and not as a read error.
    if (store->rowsFile.byteSize < offset + count) {
        char name[FILE_NAME_ROOM];
        rowsFileName(place, name);
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, name);
        return false;
    }
    store->fileOps.seekTo(&store->rowsFile, offset);
    return store->fileOps.readNext(context, &store->rowsFile, out, count);
}

int32_t releaseFailed(Context context, Table* table) {
    releaseTableFiles(context, table);
    return -1;
}

bool releaseRefused(Context context, Table* table) {
    releaseTableFiles(context, table);
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Recovery

struct RecoveryCounts {
    // Counts the rows found deleted as well as the damaged ones that recovery marks deleted.
    int32_t deleted = 0;
    // What recovery returns: 0 when no row was damaged, otherwise the value of deleted just after
    // the last damaged row was marked. For rows deleted, damaged, deleted in this order, deleted
    // ends at 3 and result at 2.
    int32_t result = 0;
    int32_t highestSound = 0;  // highest row id of a live row that passed its check
    int32_t highestOther = 0;  // highest plausible id of a deleted or damaged row
    int32_t* otherIds = nullptr;
    int32_t otherCount = 0;
};

// Goes once over the written slots, marks each live row that fails its check as deleted, and
// gathers the ids from which recoverOpenedTable derives the next row id. False means that a read
// or write failed, not that damage was found.
bool recoverRows(Context context, Table* table, int32_t slots, Heap scratch, RecoveryCounts* counts) {
    PlainDB* store = &table->store;
    RowTextScratch texts = makeRowTextScratch(table, scratch);
    // Each slot adds at most one id, so one entry per slot is enough and the appends below need no
    // bounds check. The minimum of 1 avoids an empty allocation when the table has no rows.
    counts->otherIds = static_cast<int32_t*>(vm.heapAlloc(scratch, sizeof(int32_t) * std::max(slots, 1)));
    for (int32_t r = 0; r < slots; r++) {
        if (!loadRow(context, store, r)) return false;
        uint32_t word = getLE32(store->rowBuffer);
        // Taken before the row is changed: marking a damaged row overwrites the whole word, and
        // its id is still needed for otherIds.
        auto id = static_cast<int32_t>(word & ROW_ID_MASK);
        if (!rowIsLive(store->rowBuffer)) {
            counts->deleted++;
            // The id can only be judged after the loop, once the highest sound id is known.
            counts->otherIds[counts->otherCount++] = id;
            continue;
        }
        RowVerdict verdict{};
        if (!verifyStoredRow(context, table, store->rowBuffer, &texts, &verdict)) return false;
        if (verdict.fault == RowFault::NONE) {
            table->currentRowId = id + 1;
            counts->highestSound = std::max(counts->highestSound, id);
            continue;
        }
        putLE32(store->rowBuffer, ROW_DELETED);
        if (!storeRow(context, store, r)) return false;
        counts->deleted++;
        counts->result = counts->deleted;
        counts->otherIds[counts->otherCount++] = id;
    }
    // The id of a damaged row may be garbage, and taking it as it stands could use up the id
    // range. With a highest sound id of 120 and 10 slots, ids up to 130 count: 126 is accepted and
    // 5000000 is ignored. The sum is 64-bit so that it cannot overflow.
    int64_t plausible = static_cast<int64_t>(counts->highestSound) + slots;
    for (int32_t i = 0; i < counts->otherCount; i++)
        if (counts->otherIds[i] <= plausible)
            counts->highestOther = std::max(counts->highestOther, counts->otherIds[i]);
    return true;
}

// One-column indexes from the last column to the first, then composed ones from the last to the first.
bool rebuildIndexesBackwards(Context context, Table* table) {
    for (int32_t c = table->colCount - 1; c >= 0; c--)
        if (table->colIndexes[c] && !buildIndex(context, table, c, false, nullptr)) return false;
    for (int32_t k = table->composedCount - 1; k >= 0; k--)
        if (table->composed[k]->index && !buildIndex(context, table, -1, false, table->composed[k]))
            return false;
    return true;
}

// Cuts the spare slots off, and writes the rows, texts and header (still marked not closed) to the medium.
bool settleRecoveredFiles(Context context, Table* table, int32_t slots) {
    PlainDB* store = &table->store;
    store->rowCount = slots;
    store->spareRows = 0;
    int64_t end =
        static_cast<int64_t>(store->metaAreaSize) + static_cast<int64_t>(slots) * store->recordLength;
    // The file is only ever cut here, never lengthened. Only slots behind the last written one go,
    // so no row is lost.
    if (store->rowsFile.byteSize > end &&
        !store->fileOps.resizeTo(context, &store->rowsFile, static_cast<int32_t>(end)))
        return false;
    if (store->textFile.hasDirty && !writeBackWindow(context, &store->textFile)) return false;
    return saveHeader(context, table, SAVE_NEXT_ROW_ID);
}

// Whether the loaded row is one a write cut between two pages may have left torn: written, live, and failing
// its check.
bool loadedRowIsDamaged(Context context, Table* table, RowTextScratch* texts, bool* damaged) {
    const uint8_t* row = table->store.rowBuffer;
    *damaged = false;
    // A slot of zeros was never written and a deleted row has nothing worth restoring, so neither
    // counts as damaged.
    if (rowIsZero(row, table->store.recordLength) || !rowIsLive(row)) return true;
    RowVerdict verdict{};
    if (!verifyStoredRow(context, table, row, texts, &verdict)) return false;
    *damaged = verdict.fault != RowFault::NONE;
    return true;
}

// Step 1: each damaged row that the page journal holds a sound new image of gets it, written back on its
// own (its write-back journals it again, so a repair cut short can be done again).
bool repairFromPageJournal(Context context, Table* table, int32_t slots, Heap scratch) {
    // Works on the slots from the journal's side: for each image it finds the row, checks it, and
    // replaces it only if it is damaged. A row without a sound image stays as it is, for
    // recoverRows to mark deleted.
    PlainDB* store = &table->store;
    JournalImages images{};
    if (!readPageJournal(context, store, scratch, &images)) return false;
    if (images.count == 0) return true;
    RowTextScratch texts = makeRowTextScratch(table, scratch);
    for (int32_t i = 0; i < images.count; i++) {
        int64_t at = static_cast<int64_t>(images.offsetOf(i)) - store->metaAreaSize;
        // Image offsets count from the start of the .db file. With a header area of 512 and rows
        // of 40, offset 632 gives 120 and so slot 3, while 500 lies in the header and 610 falls
        // inside a row. Images of these last two kinds, or of slots past the last written one, are
        // passed over.
        if (at < 0 || at % store->recordLength != 0 || at / store->recordLength >= slots) continue;
        auto slot = static_cast<int32_t>(at / store->recordLength);
        bool damaged = false;
        if (!loadRow(context, store, slot) || !loadedRowIsDamaged(context, table, &texts, &damaged))
            return false;
        // A row that passes its check is never overwritten from the journal. This also makes
        // further images of a slot that was just repaired do nothing.
        if (!damaged) continue;
        const uint8_t* image = nullptr;
        if (!soundJournalImage(context, table, images, slot, &texts, &image)) return false;
        if (!image) continue;
        memcpy(store->rowBuffer, image, store->recordLength);
        if (!storeRow(context, store, slot) || !writeBackWindow(context, &store->rowsFile)) return false;
    }
    return true;
}

// The order matters. Slots are counted first because the later steps are bounded by them. The
// journal repair must come before recoverRows, which would otherwise delete rows that could still
// be restored. Indexes are built last, from the rows that remain.
int32_t recoverOpenedTable(Context context, Table* table, Heap scratch) {
    PlainDB* store = &table->store;
    int32_t slots = 0;
    if (!countWrittenSlots(context, store, &slots)) return -1;
    if (!repairFromPageJournal(context, table, slots, scratch)) return -1;
    RecoveryCounts counts;
    table->rowCountDeleted = 0;
    if (!recoverRows(context, table, slots, scratch, &counts)) return -1;
    table->rowCountDeleted = counts.deleted;
    // One past the highest id seen, capped at the largest value the id bits can hold. With a
    // highest sound id of 120 and a highest other id of 126, the next id is 127.
    int32_t next =
        std::min(std::max(counts.highestSound, counts.highestOther) + 1, static_cast<int32_t>(ROW_ID_MASK));
    // The header's saved value wins when it is higher, for example 200 over 127: ids below it may
    // have been given to rows that left no trace, and must not be given out twice.
    if (table->savedNextRowId > next) next = table->savedNextRowId;
    table->currentRowId = next;
    table->savedNextRowId = next;
    store->rowCount = slots;
    if (!rebuildIndexesBackwards(context, table) || !settleRecoveredFiles(context, table, slots)) return -1;
    return counts.result;
}

// ---------------------------------------------------------------------------------------------------------
// Conversion

struct ConvertTarget {
    StorageFile file;
    // Set once the file has been opened, so that discardTarget knows whether there is a descriptor
    // to close.
    bool open = false;
    char name[FILE_NAME_ROOM];
};

// Row r of the previous format into the row buffer, its checksum after it, written at r of the new file.
bool convertRow(Context context, Table* table, ConvertTarget* target, int32_t r, RowTextScratch* texts) {
    // The two files step at different lengths. With new rows of 40 bytes the old ones have 36, so
    // row 3 is read 108 bytes behind the header area and written 120 bytes behind it. These
    // products are 32-bit; writeConvertedFile has already refused tables whose new file would pass
    // INT32_MAX.
    PlainDB* store = &table->store;
    int32_t newLength = store->recordLength, oldLength = newLength - CHECKSUM_BYTES;
    uint8_t* row = store->rowBuffer;
    store->fileOps.seekTo(&store->rowsFile, store->metaAreaSize + r * oldLength);
    if (!store->fileOps.readNext(context, &store->rowsFile, row, oldLength)) return false;
    RowVerdict verdict{};
    // The texts are looked up in the table's existing text file, which the conversion does not
    // rewrite: the positions in the row stay valid.
    if (!computeStoredRowCrc(context, table, row, texts, &verdict)) return false;
    putLE32(row + oldLength, verdict.computed);
    normalFileOps.seekTo(&target->file, store->metaAreaSize + r * newLength);
    return normalFileOps.writeNext(context, &target->file, row, newLength);
}

// Rows of the previous format up to the last one that is not all zeros.
bool countPreviousRows(Context context, Table* table, int32_t* rows) {
    PlainDB* store = &table->store;
    // The store's record length already includes the checksum, which rows of the previous format
    // lack. This is why the rows are read by hand here, at the shorter step.
    int32_t oldLength = store->recordLength - CHECKSUM_BYTES;
    int32_t count = previousFormatRows(store);
    for (; count > 0; count--) {
        store->fileOps.seekTo(&store->rowsFile, store->metaAreaSize + (count - 1) * oldLength);
        if (!store->fileOps.readNext(context, &store->rowsFile, store->rowBuffer, oldLength)) return false;
        if (!rowIsZero(store->rowBuffer, oldLength)) break;
    }
    *rows = count;
    return true;
}

bool writeConvertedFile(Context context, Table* table, ConvertTarget* target, Heap scratch) {
    PlainDB* store = &table->store;
    int32_t rows = 0;
    if (!countPreviousRows(context, table, &rows)) return false;
    int64_t end =
        static_cast<int64_t>(store->metaAreaSize) + static_cast<int64_t>(rows) * store->recordLength;
    // Tested before the side file is created. The old file may fit while the new one does not,
    // since each row grows by 4 bytes.
    if (end > INT32_MAX) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, rows);
        return false;
    }
    auto* header = static_cast<uint8_t*>(vm.heapAlloc(scratch, store->metaAreaSize));
    if (!readHeaderArea(context, store, header)) return false;
    // The version is the one header field changed here; the rest of the header area, flags byte
    // included, goes over as it was read.
    putLE16(header + VERSION_OFFSET, FORMAT_VERSION);
    if (!openDiskFile(context, target->name, true, table->sourcePath, table->slot, &target->file, -1))
        return false;
    target->open = true;
    // Locked before it is written: once renamed over the .db it is the table's file, and its lock must
    // already be there so that no other connection or process can take the table in between.
    if (int32_t error = osLockExclusive(&target->file); error != 0) {
        raiseFileError(context, error, target->name);
        return false;
    }
    normalFileOps.seekTo(&target->file, 0);
    if (!normalFileOps.writeNext(context, &target->file, header, store->metaAreaSize)) return false;
    RowTextScratch texts = makeRowTextScratch(table, scratch);
    for (int32_t r = 0; r < rows; r++)
        if (!convertRow(context, table, target, r, &texts)) return false;
    // Written through to the system, still open and locked: the rename moves it with its lock.
    return !target->file.hasDirty || writeBackWindow(context, &target->file);
}

// Drops the half-written file of a conversion that failed; the failure's exception stays the one reported.
void discardTarget(Context context, Table* table, ConvertTarget* target) {
    // Closing and deleting may raise exceptions of their own, so the first one is set aside here
    // and put back at the end.
    TCObject pending = context->pendingException;
    if (target->open) {
        target->file.logicalEnd = 0;
        // With nothing marked dirty, closing does not write the window back into a file that is
        // about to be deleted.
        target->file.hasDirty = false;
        normalFileOps.closeStorage(context, &target->file);
    }
    JChar path[PATH_CAPACITY];
    // Done even if the file was never opened, so that no side file of this name is left behind.
    if (makeFullPath(context, table->sourcePath, target->name, path)) osDelete(INVALID_HANDLE, path, false);
    context->pendingException = pending;
}

bool replaceRowsFile(Context context, Table* table, const TablePlace& place, ConvertTarget* target) {
    char name[FILE_NAME_ROOM];
    rowsFileName(place, name);
    return renameDiskFile(context, &target->file, name, table->sourcePath, table->slot);
}

// Closes the converted file, now the table's .db, after the old one's descriptor has gone.
bool closeTarget(Context context, ConvertTarget* target) {
    target->open = false;
    return normalFileOps.closeStorage(context, &target->file);
}

}  // namespace

RowTextScratch makeRowTextScratch(const Table* table, Heap heap) {
    // Starts at 1 so that a table without text columns still gets a valid buffer. Column 0 is left
    // out, as it is in computeStoredRowCrc.
    int32_t capacity = 1;
    for (int32_t c = 1; c < table->colCount; c++)
        if (isTextType(table->colTypes[c])) capacity = std::max(capacity, table->colSizes[c]);
    auto* chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * static_cast<size_t>(capacity)));
    return RowTextScratch{chars, capacity};
}

bool computeStoredRowCrc(Context context, Table* table, const uint8_t* row, RowTextScratch* scratch,
                         RowVerdict* verdict) {
    // Byte 3 carries the row state, which changes without the row being rewritten: it counts as 0.
    uint8_t idWord[4] = {row[0], row[1], row[2], 0};
    // The checksum starts with the id word, its state byte taken as 0, and runs on to the end of
    // the null bitmap. The stored positions of texts and blobs lie in this range, so a row whose
    // text moves needs a new checksum even though the text is the same.
    verdict->computed = rowCrc(row + 4, nullBitmapEnd(table) - 4, rowCrc(idWord, 4, 0));
    // Each column continues the checksum of the one before, so going from the last column to the
    // first is part of the format: another order gives other values for the same row.
    for (int32_t c = table->colCount - 1; c >= 1; c--) {
        if (columnIsNull(table, row, c)) continue;
        int32_t type = table->colTypes[c];
        bool ok = true;
        if (isTextType(type))
            ok = addTextCrc(context, table, c, row, scratch, verdict);
        else if (type == BLOB)
            ok = addBlobCrc(context, table, c, row, verdict);
        if (!ok) return false;
        // Stops at the first fault, which leaves the computed value incomplete; callers must look
        // at the fault before they use it.
        if (verdict->fault != RowFault::NONE) return true;
    }
    return true;
}

// The result tells whether the check could be made, not whether the row is sound: a damaged row
// gives true with verdict->fault set, and false means an exception was raised.
bool verifyStoredRow(Context context, Table* table, const uint8_t* row, RowTextScratch* scratch,
                     RowVerdict* verdict) {
    *verdict = RowVerdict{};
    if (!computeStoredRowCrc(context, table, row, scratch, verdict)) return false;
    verdict->stored = getLE32(row + nullBitmapEnd(table));
    // The checksums are compared only when no fault was found earlier, since the computed value is
    // then complete and the more exact fault is kept.
    if (verdict->fault == RowFault::NONE && verdict->stored != verdict->computed)
        verdict->fault = RowFault::CHECKSUM;
    return true;
}

// Searches from the last image to the first, and the first match decides alone: if it fails its
// check, *image stays null and earlier images of the slot are not tried. A result of true with a
// null image therefore means that there is nothing to restore from.
bool soundJournalImage(Context context, Table* table, const JournalImages& images, int32_t slot,
                       RowTextScratch* texts, const uint8_t** image) {
    *image = nullptr;
    const PlainDB* store = &table->store;
    int64_t offset = store->metaAreaSize + static_cast<int64_t>(slot) * store->recordLength;
    for (int32_t i = images.count - 1; i >= 0; i--) {
        if (images.offsetOf(i) != offset) continue;
        RowVerdict verdict{};
        // The image is checked against the text file as it is now, so an image whose texts never
        // reached that file is not accepted.
        if (!verifyStoredRow(context, table, images.bytesOf(i), texts, &verdict)) return false;
        if (verdict.fault == RowFault::NONE) *image = images.bytesOf(i);
        return true;
    }
    return true;
}

bool rowIsZero(const uint8_t* row, int32_t length) {
    for (int32_t i = 0; i < length; i++)
        if (row[i] != 0) return false;
    return true;
}

// Walks back from the end and stops at the first slot that is not all zeros, so zero slots further
// forward still count: of 8 slots with 3, 6 and 7 empty, 6 are reported. The store's own rowCount
// is left alone, and its row buffer is overwritten.
bool countWrittenSlots(Context context, PlainDB* store, int32_t* written) {
    int32_t count = store->rowCount;
    for (; count > 0; count--) {
        if (!loadRow(context, store, count - 1)) return false;
        if (!rowIsZero(store->rowBuffer, store->recordLength)) break;
    }
    *written = count;
    return true;
}

bool placeOfTable(Context context, const TableSpace& space, const char* tableName, TablePlace* place) {
    place->sourcePath = space.folder;
    place->slot = space.slot;
    place->asciiStrings = space.isAscii;
    return makeDiskName(context, space.appCrid, tableName, place->diskName);
}

// Gives 1 for closed properly, 0 for not, and -1 on failure. It reads a single byte through a
// read-only file and does not open the table as such, because a table open may complete an
// interrupted purge and so change the files.
int32_t tableClosedMark(Context context, const TableSpace& space, const char* tableName) {
    TablePlace place;
    if (!placeOfTable(context, space, tableName, &place)) return -1;
    char name[FILE_NAME_ROOM];
    rowsFileName(place, name);
    StorageFile file;
    if (!openDiskFileReadOnly(context, name, place.sourcePath, place.slot, &file, -1)) return -1;
    uint8_t flags = 0;
    bool ok = file.byteSize > FLAGS_OFFSET;
    if (ok) {
        normalFileOps.seekTo(&file, FLAGS_OFFSET);
        ok = normalFileOps.readNext(context, &file, &flags, 1);
    } else {
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, name);
    }
    // Kept across the close, so that an error raised by the read or the size check is the one
    // reported.
    TCObject pending = context->pendingException;
    normalFileOps.closeStorage(context, &file);
    if (pending) context->pendingException = pending;
    if (!ok) return -1;
    return (flags & HEADER_CLOSED_PROPERLY) ? 1 : 0;
}

int32_t recoverTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch) {
    TablePlace place;
    if (!placeOfTable(context, space, tableName, &place)) return -1;
    Table* table = openPlace(context, place, false);
    if (!table) return -1;
    uint8_t flags = 0;
    if (!readHeaderBytes(context, table, place, FLAGS_OFFSET, &flags, 1))
        return releaseFailed(context, table);
    // Recovery is refused for a table that was closed properly. A purge completed by the open just
    // above does not trip this test, as such a table stays marked not closed during recovery.
    if (flags & HEADER_CLOSED_PROPERLY) {
        char name[FILE_NAME_ROOM];
        rowsFileName(place, name);
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CLOSED_PROPERLY, name);
        return releaseFailed(context, table);
    }
    if (!loadHeader(context, table, false)) return releaseFailed(context, table);
    int32_t result = -1;
    try {
        result = recoverOpenedTable(context, table, scratch);
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        result = -1;
    }
    // A purge its open completed keeps its mark until the indexes are rebuilt from the purged rows.
    if (result < 0 || !clearCompletedPurge(context, table)) return releaseFailed(context, table);
    // Reached only when rows, indexes and purge mark are all settled. Each failure above leaves
    // through releaseFailed before this line.
    table->store.keepNotClosed = false;
    // A failure while closing overrides the count, so a result of 0 or more also means that the
    // table was closed without error.
    return freeTable(context, table, false, true) ? result : -1;
}

// The new .db is built beside the old one and takes its place by a rename, so until then a failure
// leaves the old rows file as it was.
bool convertTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch) {
    TablePlace place;
    if (!placeOfTable(context, space, tableName, &place)) return false;
    Table* table = openPlace(context, place, false);
    if (!table) return false;
    uint8_t version[2] = {};
    if (!readHeaderBytes(context, table, place, VERSION_OFFSET, version, 2))
        return releaseRefused(context, table);
    if (getLE16(version) != PREVIOUS_FORMAT_VERSION) {
        char name[FILE_NAME_ROOM];
        rowsFileName(place, name);
        raiseError(context, DRIVER_EXCEPTION, Message::NOT_PREVIOUS_FORMAT, name);
        return releaseRefused(context, table);
    }
    if (!loadHeaderDescriptor(context, table, true)) return releaseRefused(context, table);
    ConvertTarget target;
    snprintf(target.name, sizeof target.name, "%s%s", place.diskName, CONVERT_SUFFIX);
    bool ok = false;
    try {
        // The rename is tried only when the side file has been written whole. If either step
        // fails, discardTarget removes the side file; after a successful rename it must not run,
        // because the target is then the table's own file.
        ok = writeConvertedFile(context, table, &target, scratch) &&
             replaceRowsFile(context, table, place, &target);
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        ok = false;
    }
    if (!ok) discardTarget(context, table, &target);
    releaseTableFiles(context, table);
    // Skipped when the conversion failed, since discardTarget has already closed the file.
    return ok && closeTarget(context, &target);
}

}  // namespace vendrake::engine
