// Index maintenance and whole-row writing and reading at table level.
//
// Indexes of a table: at most one one-column index per column (colIndexes, column flag COLUMN_HAS_INDEX)
// and at most 32 composed indexes (composed[k] is number k + 1; its files are diskName&<k + 1>). The index
// of column 0 and every composed index whose first column is the row id are appendOnly.
//
// Stored row written here (layout in PlainDB.h): column values, null bitmap, CRC-32 of
//   | part                                           | bytes                                            |
//   |------------------------------------------------|--------------------------------------------------|
//   | row bytes 0 .. end of the null bitmap          | byte 3 (top of the row id word) taken as 0        |
//   | each non-null CHARS/CHARS_NOCASE column, last  | its characters as read back, 2 bytes each, LE     |
//   | to first (format 203)                          | (high byte 0 in a one-byte-string table)          |
//   | each non-null BLOB column, last to first       | its stored length, 4 bytes LE                     |
//
// Invariants:
//   1. An index holds one key for each live row whose key columns are all non-null, and no other key rows.
//   2. A primary-key index never holds two rows for a key nor a null; a NOT NULL column is never stored null.
//   3. Every check of a write (nulls, primary key, sizes, index room) happens before the first byte of the
//      row is written; a failure while keys change leaves every index as it was before the write.
//   4. A failed index build leaves no index and a header that describes the table without it.
#pragma once

#include <cstdint>

#include "base/Messages.h"  // the exception classes these functions raise
#include "table/Table.h"

// ---------------------------------------------------------------------------------------------------------
// Index maintenance

namespace vendrake::engine {

// Opens (or creates, filesExist false) the index diskName$column; sets colIndexes[column], the column's
// COLUMN_HAS_INDEX flag (and COLUMN_HAS_DUP_FILE with hasDupFile). Takes ownership of `heap`.
bool openColumnIndex(Context context, Table* table, const char* diskName, int32_t column, bool hasDupFile,
                     bool filesExist, Heap heap);
// Opens the composed index diskName&|number| over `columns` (types and sizes per key column). isNew puts it
// in the next free slot (message 5 past 32); otherwise in slot number - 1. Takes ownership of `heap`.
bool openComposedIndex(Context context, Table* table, const char* diskName, const uint8_t* columns,
                       const int32_t* sizes, const int8_t* types, int32_t count, int32_t number, bool isNew,
                       bool hasDupFile, bool filesExist, Heap heap);
// 0 (one column) or the number the new composed index gets; -1 with message 58 raised when an index on
// these columns (or a composed one they start) exists.
int32_t checkIndexNotCreated(Context context, Table* table, const uint8_t* columns, int32_t count);
// CREATE INDEX and primary keys. `columns` are name hashes (columnsAreHashes) or column numbers (message 14
// shows the hash or number of a column that is not found: callers holding names check them first). Builds
// the index over the table's rows. With asPrimaryKey it becomes the key (pkColumn, or pkComposedSlot with
// pkCols). False when refused or when the build failed (the index is then gone and the header describes the
// table without it).
bool createIndexOn(Context context, Table* table, const int32_t* columns, int32_t count,
                   bool columnsAreHashes, bool asPrimaryKey);
// Fills an index from the table's live rows: the one-column index of `column`, or `composed` (column -1).
bool buildIndex(Context context, Table* table, int32_t column, bool asPrimaryKey, ComposedIndex* composed);
// Deletes the index of a column (message 12 when it has none) and saves the header (scope 3).
bool dropColumnIndex(Context context, Table* table, int32_t column);
// Deletes the composed index in `slot`, or (slot -1) the one whose columns equal `columns` (message 12 when
// none). The last slot's index moves into the freed one, with its files renamed to the new number.
bool dropComposedIndex(Context context, Table* table, const uint8_t* columns, int32_t count, int32_t slot,
                       bool saveHeader);
// Drops every index but the primary key's; the number dropped, or -1 on failure.
int32_t dropAllIndexes(Context context, Table* table);
// Empties and refills every index of the table from its rows (purge, recovery).
bool rebuildAllIndexes(Context context, Table* table);

// The real bodies of the seams declared in Table.h (openTableIndexes, createTableKeyIndexes).
bool openIndexesOfTable(Context context, Table* table, bool closedProperly);
bool createKeyIndexesOfTable(Context context, Table* table);

// Deleting rows. The keys of the row being deleted, decoded per index (steps: one-column indexes from the
// last column to the first, then composed indexes from the last to the first), with text buffers for the
// column sizes: prepared once per statement from `heap`, so deleting allocates nothing per row.
struct RowKeys {
    FieldValue** values;  // per step: one value per key column (null for a step without an index)
    JChar*** chars;       // per step and key column: the text buffer, or null
};
// Allocates from `heap` (armed: exhaustion unwinds).
RowKeys prepareRowKeys(const Table* table, Heap heap);
// Sets the Deleted state bits of the row in the row buffer and writes it to slot `row`. The checksum does
// not cover the state bits, so it stays valid.
[[nodiscard]] bool markRowDeleted(Context context, Table* table, int32_t row);
// Marks the loaded live row `row` Deleted in its slot, then removes its keys from every index through the
// key-change log. The state is written first, so a row whose write fails keeps its keys; when a key removal
// fails, the keys already removed are put back and the row is made live again, keeping the exception.
[[nodiscard]] bool deleteLoadedRow(Context context, Table* table, int32_t row, RowKeys* keys, Heap heap);
// Deleting many rows at once: marks each live row whose bit is set in `rows` Deleted, in slot order, then
// takes their keys out of each index in one pass over the index (removeRowsOfSet) instead of one search per
// row and index. The rows marked go to *count; a row whose marking fails stays live and ends the marking,
// and the bits left in `rows` are the rows marked. When a pass fails part-way the indexes are rebuilt from
// the rows, so that they agree with the rows' states; the failure's exception stays the one raised.
[[nodiscard]] bool deleteRowSet(Context context, Table* table, RowBitset* rows, int32_t* count);
// Whether changing `rows` of the table's live rows goes faster with one pass over each index (deleteRowSet,
// removeRowsOfSet) than with a search per row.
bool rowSetPassIsFaster(const Table* table, int32_t rows);
// Deleting every row of a table: every index is emptied.
bool emptyAllIndexes(Context context, Table* table);
// Whether `index` lists `row` under `key` (in memory, as the next write of its nodes would store it). Used
// after a failed key change to see whether the change was made; takes a row bitset from the system heap.
bool indexListsRow(Context context, Table* table, Index* index, const FieldValue* key, int32_t row,
                   bool* listed);
// After insertKey (inserting) or removeRow failed part-way: a failed node write may have left the change
// made in memory only. When the index shows the change, it is taken back and the node written whole, so
// that the file and memory agree and the row is keyed as before. Keeps the pending exception.
void settleFailedKeyChange(Context context, Table* table, Index* index, const FieldValue* key, int32_t row,
                           bool inserting);

// ---------------------------------------------------------------------------------------------------------
// Row writing and reading

// Maps the statement's field list onto the table's columns: fieldNames[i] (null for i == 0 means "rowid"),
// (*values)[i], nullFlags[i] (nullFlags may be null). Fills table->explicitNulls, replaces *values with a
// column-ordered array of colCount entries taken from `heap` (null where no value) and sets *count to
// colCount. A parameter value (isParameterValue) appends its column to paramColumns (capacity: the field
// count).
// Message 10 for a name that is not a column.
bool mapInsertColumns(Context context, Table* table, char** fieldNames, FieldValue*** values,
                      const uint8_t* nullFlags, int32_t* count, int32_t* paramColumns, int32_t* paramCount,
                      Heap heap);
// Converts the texts of the present, non-parameter, non-null values into their column types (message 86
// for a blob).
bool convertValues(Context context, Table* table, FieldValue** values, int32_t columnCount);
// NOT NULL and primary-key null checks of an insert or an update (messages 61, 62).
bool checkNullValues(Context context, Table* table, FieldValue** values, bool forInsert, int32_t columnCount);
// Primary-key check: keyValues in key-column order (null entries: not given, only on an update), `row` the
// row updated or -1. Message 61 for a null key, 18 for a duplicate.
bool verifyKeyUnique(Context context, Table* table, FieldValue** keyValues, int32_t row, bool forInsert,
                     Heap heap);
// Inserts (row -1) or updates a row from column-ordered values (null: not given) and table->explicitNulls,
// keeping every index. Values may be changed (cut lengths, the row id of an insert, text positions).
bool writeRecord(Context context, Table* table, FieldValue** values, int32_t row, Heap heap);
// How a many-row UPDATE rewrites its rows. takenOut (null: none) marks per column the one-column indexes the
// row's key has already been taken out of: for those the new key is added whenever the column is given a
// value, whether or not it changed. With holdWriteBack the row stays in the files' windows (written back
// when they move, and by the caller at the end) instead of being written back at once.
struct RewriteOptions {
    const uint8_t* takenOut = nullptr;
    bool holdWriteBack = false;
};
// The update of row `row` as writeRecord does it, with the options.
bool rewriteRecord(Context context, Table* table, FieldValue** values, int32_t row,
                   const RewriteOptions& options, Heap heap);
// Appends a row of a temporary result table: strings and blobs become references to their source.
// The null bitmap is the result table's nullScratch.
bool appendResultRow(Context context, Table* result, FieldValue** values);

// Per-row cache of string columns for the column-list reads of a sort: one entry per (row, column).
struct RowStringCache {
    int32_t rowCount;
    int32_t columnCount;
    FieldValue* entries;  // rowCount * columnCount
    uint8_t* loaded;      // one byte per entry
    Heap heap;            // holds the entries and the cached characters
};
// Allocates an empty cache from `heap`. False (out of memory raised) on failure.
bool initRowStringCache(Context context, RowStringCache* cache, int32_t rowCount, int32_t columnCount,
                        Heap heap);

// Reads row `row` into values[c] (every column, or the `columns` list of `count` columns) and its null
// bitmap into `nulls` ((colCount + 7) / 8 bytes). A Deleted row of a named table is skipped (success,
// values unchanged). Texts are cut to the column size; a value's chars, when not null, must hold the
// column's size in characters, and is taken from `heap` (at that size) when null, so repeated reads into the
// same values allocate nothing. Blob bytes are read only into a non-null `blob` (column size bytes). With a
// cache, listed string columns are taken from it (their chars point into the cache).
bool readRowValues(Context context, Table* table, FieldValue** values, int32_t row, uint8_t* nulls,
                   const int32_t* columns, int32_t count, bool followReference, Heap heap,
                   RowStringCache* cache);
// One column of the row in the table's row buffer (null bit from nullScratch), following references. With
// value->chars null the characters come from `heap`, at full length; otherwise value->chars must hold the
// column's size in characters (zero-size text columns always take `heap`).
bool readCurrentColumn(Context context, Table* table, int32_t column, FieldValue* value, Heap heap);
// After the first insert that follows a purge: forgets savedNextRowId (header scope 2).
bool clearSavedNextRowId(Context context, Table* table);

}  // namespace vendrake::engine
