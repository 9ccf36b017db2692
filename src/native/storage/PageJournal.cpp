// The page journal of a table's row file: the record written before a write-back that crosses a page
// boundary inside a row, and its reading back for recovery (layout and invariants in PageJournal.h).
#include "storage/PageJournal.h"

#include <cstring>

#include "base/Messages.h"
#include "storage/PlainDB.h"

namespace vendrake::engine {

namespace {

// Turns the rows of a pending write that straddle a page boundary into one checksummed record, and
// later parses that record back. The writing side builds the record in a buffer kept in the
// store's journal, opens the file only once there is something to write, then writes at offset 0
// and flushes as the row file's setting asks. The reading side uses a file handle of its own and
// accepts the record only if its head, lengths and checksum agree. Both sides derive the file's
// name from the row file and its row length from the store.
constexpr uint8_t MAGIC[4] = {'V', 'D', 'P', 'J'};
constexpr int32_t RECORD_HEAD = 12;
constexpr int32_t CRC_BYTES = 4;
constexpr int32_t OFFSET_BYTES = 4;
constexpr int32_t MAX_RECORD = 64 << 20;  // far above any record a write-back makes

// With 100-byte rows, two images take 12 + 2 * 104 + 4 = 224 bytes.
int32_t recordSize(int32_t images, int32_t rowLength) {
    return RECORD_HEAD + images * (OFFSET_BYTES + rowLength) + CRC_BYTES;
}

// The journal's path and name: the row file's with a 'j' added (".db" becomes ".dbj").
bool nameJournal(Context context, const StorageFile* rows, StorageFile* journal) {
    int32_t length = 0;
    while (length < PATH_CAPACITY && rows->fullPath[length] != 0) length++;
    size_t nameLength = strlen(rows->fileName);
    // The 2 is room for the added 'j' and the terminating zero. Both limits are checked before
    // anything is copied, so a refused name leaves `journal` unchanged.
    if (length + 2 > PATH_CAPACITY || nameLength + 2 > static_cast<size_t>(FILE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, rows->fileName);  // "Invalid path: %s."
        return false;
    }
    memcpy(journal->fullPath, rows->fullPath, sizeof(JChar) * length);
    journal->fullPath[length] = 'j';
    journal->fullPath[length + 1] = 0;
    memcpy(journal->fileName, rows->fileName, nameLength);
    journal->fileName[nameLength] = 'j';
    journal->fileName[nameLength + 1] = 0;
    return true;
}

bool reportJournalError(Context context, int32_t error, const StorageFile* journal) {
    if (error == 0) return true;
    raiseFileError(context, error, journal->fileName);
    return false;
}

// The handle stays open between write-backs, so only the first record after a close pays for
// naming and opening the file.
bool openJournal(Context context, PlainDB* store) {
    StorageFile* file = &store->journal.file;
    if (file->osHandle != INVALID_HANDLE) return true;
    if (!nameJournal(context, &store->rowsFile, file)) return false;
    return reportJournalError(context, osCreate(file, file->fullPath, CREATE_KEEP), file);
}

bool reserveRecord(Context context, PageJournal* journal, int32_t size) {
    if (size <= journal->capacity) return true;
    auto* grown = static_cast<uint8_t*>(vm.privateXrealloc(journal->record, size));
    // A failed realloc leaves the old block allocated and still in `record`, so closePageJournal
    // can free it.
    if (!grown) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    journal->record = grown;
    journal->capacity = size;
    return true;
}

// The start of the row that holds byte `page - 1` and byte `page`, or -1 when a row starts at `page` (or
// it lies in the header area).
int64_t rowAcross(int64_t page, int32_t base, int32_t length) {
    if (page <= base) return -1;
    // Integer division rounds down to a row start: with base 525, length 100 and page 4096, 3571 /
    // 100 * 100 = 3500 gives row 4025, which runs to 4124 and so crosses the page.
    int64_t start = base + (page - base) / length * length;
    return start == page ? -1 : start;
}

}  // namespace

int32_t JournalImages::offsetOf(int32_t i) const {
    return static_cast<int32_t>(getLE32(entries + static_cast<size_t>(i) * (OFFSET_BYTES + rowLength)));
}

const uint8_t* JournalImages::bytesOf(int32_t i) const {
    return entries + static_cast<size_t>(i) * (OFFSET_BYTES + rowLength) + OFFSET_BYTES;
}

void initPageJournal(PageJournal* journal) {
    memset(journal, 0, sizeof *journal);
    // Openness is judged by comparing with INVALID_HANDLE, so the zeroed handle has to be
    // replaced.
    journal->file.osHandle = INVALID_HANDLE;
}

bool journalRowsAcrossPages(Context context, void* owner, int32_t from, const uint8_t* bytes, int32_t count) {
    auto* store = static_cast<PlainDB*>(owner);
    PageJournal* journal = &store->journal;
    int32_t length = store->recordLength, base = store->metaAreaSize;
    int64_t end = static_cast<int64_t>(from) + count;
    if (length <= 0) return true;
    int32_t images = 0;
    int64_t last = -1;
    // Starts at the first boundary strictly after `from` and stops before `end`: a boundary at
    // either edge of the write splits none of its rows.
    for (int64_t page = (from / OS_PAGE_BYTES + 1) * static_cast<int64_t>(OS_PAGE_BYTES); page < end;
         page += OS_PAGE_BYTES) {
        int64_t start = rowAcross(page, base, length);
        // Rows are written whole; a part of one at either end of the write is not at risk in it.
        if (start < from || start + length > end || start == last) continue;
        // Called before `entry` is computed because growing may move the buffer; realloc keeps the
        // images already placed.
        if (!reserveRecord(context, journal, recordSize(images + 1, length))) return false;
        uint8_t* entry =
            journal->record + RECORD_HEAD + static_cast<size_t>(images) * (OFFSET_BYTES + length);
        putLE32(entry, static_cast<uint32_t>(start));
        memcpy(entry + OFFSET_BYTES, bytes + (start - from), length);
        images++;
        // A row longer than a page meets several boundaries, one after another, so remembering the
        // last row taken is enough to journal it once.
        last = start;
    }
    if (images == 0) return true;
    uint8_t* record = journal->record;
    memcpy(record, MAGIC, sizeof MAGIC);
    putLE32(record + 4, static_cast<uint32_t>(length));
    putLE32(record + 8, static_cast<uint32_t>(images));
    int32_t size = recordSize(images, length);
    // Computed last, since it covers the head and every image.
    putLE32(record + size - CRC_BYTES, rowCrc(record, size - CRC_BYTES, 0));
    if (!openJournal(context, store)) return false;
    int32_t written = 0;
    StorageFile* file = &journal->file;
    if (!reportJournalError(context, osWriteAt(file, 0, record, size, &written), file)) return false;
    // The journal is flushed only when the row file is, so it is as durable as the rows it
    // protects.
    return store->rowsFile.skipOsFlush || reportJournalError(context, osFlush(file), file);
}

void closePageJournal(PlainDB* store) {
    PageJournal* journal = &store->journal;
    if (journal->file.osHandle != INVALID_HANDLE) osClose(journal->file.osHandle);
    journal->file.osHandle = INVALID_HANDLE;
    vm.privateXfree(journal->record);
    journal->record = nullptr;
    // Capacity must drop to 0 with the buffer, or the next reserveRecord would take the null
    // record as large enough.
    journal->capacity = 0;
}

bool deletePageJournal(Context context, PlainDB* store) {
    closePageJournal(store);
    StorageFile* file = &store->journal.file;
    // The name is built again because the journal may not have been opened since the store was,
    // while a file from an earlier session can still be there to delete.
    if (!nameJournal(context, &store->rowsFile, file)) return false;
    int32_t error = osDelete(INVALID_HANDLE, file->fullPath, false);
    return error == OS_FILE_NOT_FOUND || reportJournalError(context, error, file);
}

bool readPageJournal(Context context, PlainDB* store, Heap heap, JournalImages* images) {
    *images = JournalImages{nullptr, 0, store->recordLength};
    StorageFile file;
    memset(&file, 0, sizeof file);
    file.osHandle = INVALID_HANDLE;
    if (!nameJournal(context, &store->rowsFile, &file)) return false;
    if (osCreate(&file, file.fullPath, OPEN_READ_ONLY) != 0) return true;  // no journal
    uint8_t head[RECORD_HEAD] = {};
    int32_t size = 0, got = 0;
    int32_t error = osGetSize(&file, &size);
    // A file shorter than the head is not read: `got` stays 0, which makes it implausible without
    // being an error.
    if (error == 0 && size >= RECORD_HEAD) error = osReadAt(&file, 0, head, RECORD_HEAD, &got);
    int64_t count = getLE32(head + 8);
    // Worked out in 64 bits, so that a garbage count gives a huge total that the limits below
    // reject instead of wrapping to a small one.
    int64_t total = RECORD_HEAD + count * (OFFSET_BYTES + store->recordLength) + CRC_BYTES;
    // The total may be less than the file size, because a shorter record leaves the tail of a
    // longer one behind it.
    bool plausible = error == 0 && got == RECORD_HEAD && memcmp(head, MAGIC, sizeof MAGIC) == 0 &&
                     getLE32(head + 4) == store->recordLength && total <= size && total <= MAX_RECORD;
    uint8_t* record = nullptr;
    if (plausible) {
        record = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(total)));
        error = osReadAt(&file, 0, record, static_cast<int32_t>(total), &got);
        plausible =
            error == 0 && got == total &&
            getLE32(record + total - CRC_BYTES) == rowCrc(record, static_cast<int32_t>(total) - CRC_BYTES, 0);
    }
    osClose(file.osHandle);
    // Only a system error fails the call; a record that does not check out leaves the empty result
    // set at the start.
    if (!reportJournalError(context, error, &file)) return false;
    if (plausible)
        *images = JournalImages{record + RECORD_HEAD, static_cast<int32_t>(count), store->recordLength};
    return true;
}

}  // namespace vendrake::engine
