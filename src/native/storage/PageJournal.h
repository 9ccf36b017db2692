// The page journal of a table's row file (diskName.dbj). The system copies a write into a file a page
// (OS_PAGE_BYTES) at a time, and a process killed between two copies of one write leaves the row across
// that page boundary half old, half new. So before a write-back of the .db file writes a row across a page
// boundary inside the write, the row's new image goes into the journal; recovery puts it back into a row
// that the cut left damaged.
//
// File: one record at offset 0, replaced whole by each write-back that needs one (bytes after it are stale):
//   | offset | length          | content                                                   |
//   |--------|-----------------|-----------------------------------------------------------|
//   | 0      | 4               | "VDPJ"                                                    |
//   | 4      | 4               | row length L                                              |
//   | 8      | 4               | image count m                                             |
//   | 12     | m * (4 + L)     | per row: its offset in the .db file, then its L new bytes |
//   | ...    | 4               | CRC-32 of every byte before                               |
// Invariants:
//   1. The record reaches the system (and the medium, when the row file is flushed) before the write it
//      covers starts; a write-back that cannot write it writes nothing. So a row that a cut write left torn
//      has its new image in the latest record.
//   2. An image is taken only into a row that fails its check (written, live, checksum differs) and only when
//      the image itself passes the check, each repair written back on its own: a stale or damaged record
//      never replaces a sound row, and a repair cut short can be done again.
//   3. The file is made at the first record (never truncated: the record before stays whole until the next
//      one replaces it) and deleted when the table is closed with its closed mark, dropped or renamed.
#pragma once

#include <cstdint>

#include "storage/NormalFile.h"

namespace vendrake::engine {

struct PlainDB;

struct PageJournal {
    StorageFile file;  // osHandle INVALID_HANDLE until the first record
    uint8_t* record;   // the record being written (privateXmalloc), or null
    int32_t capacity;  // bytes of `record`
};

// The images of a journal record as read back.
struct JournalImages {
    const uint8_t* entries;  // per image: 4-byte offset, then rowLength bytes
    int32_t count;
    int32_t rowLength;
    int32_t offsetOf(int32_t i) const;
    const uint8_t* bytesOf(int32_t i) const;
};

// Marks the journal of a freshly opened store as closed.
void initPageJournal(PageJournal* journal);
// The beforeWriteBack of a named store's row file (`owner` is the PlainDB): journals the whole rows of the
// write that lie across one of its page boundaries.
bool journalRowsAcrossPages(Context context, void* owner, int32_t from, const uint8_t* bytes, int32_t count);
// Closes the journal's file, if open, and frees its record buffer.
void closePageJournal(PlainDB* store);
// Closes the journal and deletes its file (a missing file is fine). False with the file error raised.
bool deletePageJournal(Context context, PlainDB* store);
// Reads the journal's record into `heap` (armed): count 0 when there is no journal, or its record is not
// whole or is for another row length. False with the file error raised when the file cannot be read.
bool readPageJournal(Context context, PlainDB* store, Heap heap, JournalImages* images);

}  // namespace vendrake::engine
