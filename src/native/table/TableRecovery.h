// Repairs of a table's files outside the connection's registry: the closed-properly question, recovery of a
// table that was open when its program stopped (every row's checksum verified, damaged rows marked deleted,
// indexes rebuilt, the table marked closed), and conversion of a table of the previous format (rows without
// a checksum word) into the current one. Also the row check they share with the integrity check.
//
// Recovery, in an order that a crash at any point leaves recoverable again:
//   1. the row slots after the last one written that hold only zeros are spare slots (the file grows by
//      rowInc slots at a time) and are cut off, not taken as rows; a row that a write cut between two pages
//      left damaged gets the new image its write-back put into the page journal first, when that image
//      passes the row check (PageJournal.h);
//   2. a live row whose checksum differs, or whose text or blob cannot be read from the .dbo file, becomes
//      Deleted with row id 0 (rewritten in place);
//   3. every index is rebuilt from the rows;
//   4. the header gets the deleted count and savedNextRowId = the highest row id seen + 1 (live, deleted and
//      damaged rows; a damaged or deleted row's id only when it is not above the highest sound id plus the
//      number of slots, so one torn id word cannot use up the ids), still marked not closed;
//   5. closing the table sets the closed-properly mark last.
//
// Conversion writes the converted rows into diskName.db.convert beside the table (header copied with the
// format 203, each row followed by its checksum, trailing zero slots left out), flushes it and renames it
// over diskName.db. A conversion that fails or is cut short leaves the table of format 202 as it was (and
// perhaps the .convert file, which the next conversion overwrites): nothing ever says 203 over rows of 202.
#pragma once

#include <cstdint>

#include "storage/PageJournal.h"
#include "table/Table.h"

namespace vendrake::engine {

// One table's files in a space: the folder, slot, disk name and string format the operations use.
struct TablePlace {
    const char* sourcePath;
    int32_t slot;
    char diskName[DISK_NAME_CAPACITY];  // application id, "-", lower-cased table name
    bool asciiStrings;
};
// False with message 6 for a name over 23 characters.
bool placeOfTable(Context context, const TableSpace& space, const char* tableName, TablePlace* place);

// Why a stored row is refused.
enum class RowFault : int32_t {
    NONE,
    CHECKSUM,      // the stored checksum differs from the computed one
    TEXT_OUTSIDE,  // a text or blob offset or length lies outside the .dbo file
    TEXT_TOO_LONG  // a stored text or blob is longer than its column
};

struct RowVerdict {
    RowFault fault;
    int32_t column;  // the column of a text fault
    uint32_t stored;
    uint32_t computed;
};

// Room for the texts of one row: the longest text column's characters.
struct RowTextScratch {
    JChar* chars;
    int32_t capacity;
};
// From `heap` (armed: a failure unwinds); capacity is the table's longest text column.
RowTextScratch makeRowTextScratch(const Table* table, Heap heap);

// The checksum of the row bytes in `row` (the table's layout; `dataBytes` = the bytes before the checksum
// word) with the texts and blob lengths read from the .dbo file. Sets verdict.fault TEXT_* when one cannot be
// read (the checksum then covers what could be read). False only when a file read fails (exception raised).
bool computeStoredRowCrc(Context context, Table* table, const uint8_t* row, RowTextScratch* scratch,
                         RowVerdict* verdict);
// Checks a live stored row of the current format against its checksum word.
bool verifyStoredRow(Context context, Table* table, const uint8_t* row, RowTextScratch* scratch,
                     RowVerdict* verdict);
// The new image that the page journal `images` holds for row slot `slot`, when it passes the row check;
// null otherwise. False only when a file read fails (exception raised).
bool soundJournalImage(Context context, Table* table, const JournalImages& images, int32_t slot,
                       RowTextScratch* texts, const uint8_t** image);
// Whether every byte of the row is zero.
bool rowIsZero(const uint8_t* row, int32_t length);
// The number of row slots up to the last one that holds a byte other than zero. False on a read failure.
bool countWrittenSlots(Context context, PlainDB* store, int32_t* written);

// The operations on a table of `space` called `tableName` (at most 23 characters, checked by the caller).
// 1 when byte 6 of the .db file says closed properly, 0 when not, -1 with an exception raised.
int32_t tableClosedMark(Context context, const TableSpace& space, const char* tableName);
// Recovers a table not closed properly: the result of recoverTable (0 when no row was damaged, else the
// deleted rows counted up to the last damaged one), or -1 with an exception raised. `scratch` is armed.
int32_t recoverTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch);
// Converts a table of format 202 to 203. False with an exception raised. `scratch` is armed.
bool convertTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch);

}  // namespace vendrake::engine
