// Purge: removes the deleted rows of a table for good. The live rows keep their order, row ids and states;
// their texts move into a fresh text file, every checksum is recomputed, every index is rebuilt.
//
// Crash safety. The .db file is never replaced (its descriptor carries the table's lock), so the purge
// writes the new table beside the old one and copies it into place after a commit point:
//   1. Nothing is written into the table's files before the commit point.
//   2. Side copies, both fsynced, then the folder fsynced:
//        diskName.db_   the whole new .db file: the header area (deleted count 0, next row id kept, flags
//                       byte with HEADER_PURGE_COMMITTED set and the closed bit clear) and the live rows
//        diskName.dbo_  the texts and blobs of the live rows, in row order
//      Every live row is checked against its checksum before it is copied (a damaged row is refused as
//      "Table is corrupted", not given a fresh checksum that would hide it from recovery).
//   3. Commit point: bit HEADER_PURGE_COMMITTED (4) of the flags byte of the .db file, written and fsynced
//      with the closed bit clear (the table is changed from here on).
//   4. diskName.dbo_ renamed over diskName.dbo (one atomic rename), the folder fsynced.
//   5. diskName.db_ copied over the .db file from offset 0, the .db cut to its size and fsynced.
//   6. Every index rebuilt from the new rows (from their keys, taken while the rows were copied in 2).
//   7. The mark cleared (written and fsynced), diskName.db_ deleted.
// A crash before 3 leaves the table's files as they were (closed properly or not, as before the purge);
// the side copies are stale and the next open deletes them. A crash from 3 on
// leaves the mark set: every open of the table, normal or for recovery, first completes the purge (4 and
// 5 again, both idempotent), then empties and rebuilds every index and clears the mark, so the table
// opens as after the purge. A crash after 7 leaves a changed table whose rows are the purged ones.
//
// A failure reported during 1-2 leaves the table open and as before (the side copies are deleted). A
// failure from 3 on hands the table over to its next open: the caller must close it (its files then keep
// the mark) without touching its rows, and the next open completes the purge.
#pragma once

#include <cstdint>

#include "table/Table.h"

namespace vendrake::engine {

// Purges `table`, held open by the caller: the number of rows removed (0 when none was deleted, nothing
// written then), or -1 with the exception raised. *handedOver tells a failure after the commit point.
// Leaves the table's growth step at DISK_ROW_INC; the caller resets the flush and index-delay settings
// that went with another one. Raises the table's purgeCount and the registry generation (open result sets
// and iterators look at them).
int32_t purgeTable(Context context, Table* table, bool* handedOver);

// Open, after the row store is open and before the header is read: completes a purge that passed its
// commit point (steps 4-5; with markClosed the .db file's flags byte then says closed properly, with the
// mark still set, which store.keptFlags keeps for the rest of the open; index files are then made anew), or
// deletes the stale side copies of one that did not. False with the exception raised.
// With markClosed false (recovery, conversion) the table stays not closed properly, its mark set, until
// clearCompletedPurge.
bool completeInterruptedPurge(Context context, Table* table, bool markClosed);
// Open, once the header and the (emptied) indexes are loaded, when completeInterruptedPurge completed a
// purge: marks the table changed, rebuilds every index, clears the mark and deletes the side copy.
bool finishCompletedPurge(Context context, Table* table);
// Recovery, once it rebuilt the indexes of a table whose open completed a purge: clears the purge's mark and
// deletes its side copy (nothing when no purge was completed).
bool clearCompletedPurge(Context context, Table* table);

}  // namespace vendrake::engine
