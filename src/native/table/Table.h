// Table descriptor and table files: the columns, keys, indexes and counters of one table, the header area
// at the start of its .db file that persists them, and the life of a table (create, open with its checks,
// the closed-properly mark, header rewrites, renames, close). Temporary result tables use the descriptor
// without files or header. All numbers little-endian.
//
// Files in sourcePath, diskName = application id + "-" + lower-cased table name (at most 28 characters):
//   diskName.db (header area and rows), diskName.dbo (text), diskName$c.idk (index of column c),
//   diskName&k.idk (composed index k), and .idr beside an .idk for its duplicates.
//
// Header area (metaAreaSize bytes; n = colCount):
//   | offset    | length | content                                                               |
//   |-----------|--------|-----------------------------------------------------------------------|
//   | 0         | 4      | zero                                                                  |
//   | 4         | 2      | metaAreaSize (512 * 2^k); 0 means corrupt                             |
//   | 6         | 1      | flags: bit 0 closed properly, bit 1 one-byte strings                  |
//   | 7         | 2      | formatVersion (203)                                                   |
//   | 9         | 4      | rowCountDeleted                                                       |
//   | 13        | 4      | savedNextRowId (-1 none)                                              |
//   | 17        | 1      | pkColumn (signed, -1 none)                                            |
//   | 18        | 1      | zero                                                                  |
//   | 19        | 1      | pkComposedSlot (signed, -1 none)                                      |
//   | 20        | 1      | zero                                                                  |
//   | 21        | 2      | n; 0 means corrupt                                                    |
//   | 23        | n      | colFlags (COLUMN_*)                                                   |
//   | 23 + n    | n      | colTypes                                                              |
//   | 23 + 2n   | 4n     | colSizes                                                              |
//   | 23 + 6n   | 2      | zero                                                                  |
//   | 25 + 6n   | ...    | n names: 2-byte length, 8-bit characters                              |
//   | ...       | ...    | defaults of columns 1..n-1 with COLUMN_HAS_DEFAULT: text as 2-byte    |
//   |           |        | length + UTF-16 characters; numbers as in a row; no blob defaults     |
//   | ...       | 1      | composedCount                                                         |
//   | ...       | ...    | per composed index: number, m, has duplicates file, m columns (bytes) |
//   | ...       | 1      | pkColsCount, then pkColsCount column numbers                          |
// Rewrite scopes: 1 bytes 0-12, 2 bytes 0-16, 3 bytes 0 to 22 + n, 4 everything.
//
// Invariants:
//   1. Byte 6 bit 0 is clear on disk from the first change after an open (markChanged) until the table is
//      closed properly; a table opened with keepNotClosed keeps it clear.
//   2. The header never outgrows its area: at most MAX_HEADER_LENGTH bytes, refused at creation.
//   3. A header read from disk is checked field by field against the area and the format's limits before
//      anything of it is used; a refused header is left on disk as it was. Refused as "Table is corrupted":
//      an area size that is not 512 * 2^k <= 32768 or exceeds the file; n of 0 or over MAX_COLUMNS; a
//      deleted-row count below 0 or above the rows the file holds; a savedNextRowId other than -1 or a row
//      id (0 .. ROW_ID_MASK); a pkColumn or pkComposedSlot out of range; a type that is not a stored type,
//      a column 0 that is not INT, a size that columnSizeFits refuses; an empty name or one holding a zero;
//      a text default longer than its column or a blob default; more than 32 composed indexes, a number out
//      of 1..32 or taken twice, a column list that is empty, too long or names a column that does not exist
//      or a blob; a one-column key on a column without index or on a blob, an index on a blob, a composed
//      key whose slot's index is not over exactly its columns; any field that runs past the area.
//      Flag bits of byte 6 other than bits 0 and 1 are not refused, so that a later mark (a purge or a
//      recovery in progress) can take one of them.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"
#include "index/Index.h"
#include "storage/PlainDB.h"

namespace vendrake::engine {

inline constexpr int32_t MAX_COMPOSED_INDEXES = 32;
inline constexpr int32_t DISK_NAME_CAPACITY = 29;
inline constexpr int32_t TABLE_NAME_MAX = 23;
inline constexpr int32_t MAX_COLUMNS = 255;  // colCount is 8-bit, the row id included
inline constexpr uint8_t FORMAT_VERSION = 203;
inline constexpr uint8_t PREVIOUS_FORMAT_VERSION = 202;
// Longest CHAR/VARCHAR column: a text in the .dbo file carries a 2-byte length.
inline constexpr int32_t MAX_TEXT_COLUMN_SIZE = 0xFFFF;

// Whether a column of this stored type may have this declared size in a table file: texts 1 to
// MAX_TEXT_COLUMN_SIZE characters, blobs 0 to MAX_BLOB_SIZE bytes, other types 0. CREATE TABLE refuses what
// the open would refuse, so every table made can be opened again.
inline bool columnSizeFits(int32_t type, int32_t size) {
    if (isTextType(type)) return size > 0 && size <= MAX_TEXT_COLUMN_SIZE;
    if (type == BLOB) return size >= 0 && size <= MAX_BLOB_SIZE;
    return size >= 0;
}

// Column flag bits.
inline constexpr uint8_t COLUMN_HAS_INDEX = 1;
inline constexpr uint8_t COLUMN_HAS_DEFAULT = 2;
inline constexpr uint8_t COLUMN_NOT_NULL = 4;
inline constexpr uint8_t COLUMN_HAS_DUP_FILE = 8;

// Header rewrite scopes.
enum HeaderScope : int32_t {
    SAVE_DELETED_COUNT = 1,
    SAVE_NEXT_ROW_ID = 2,
    SAVE_COLUMN_FLAGS = 3,
    SAVE_ALL = 4,
};

struct ComposedIndex {
    int8_t number;  // 1..32: its slot + 1 and the number in its file names
    uint8_t colCount;
    uint8_t* columns;  // column numbers in key order (table heap)
    Index* index;      // null until the index is opened
    bool hasDupFile;   // as read from the header; the open index's own state wins once it is open
};

// Managed objects that use a table: prepared statements, row iterators (growable array from the plain
// allocator).
struct PreparedUsers {
    TCObject* items;
    int32_t count;
    int32_t capacity;
};

struct Table {
    uint8_t colCount;
    uint8_t pkColsCount;
    uint8_t composedCount;
    bool changedSinceOpen;
    uint8_t formatVersion;
    int8_t pkColumn;
    int8_t pkComposedSlot;
    int8_t slot;
    int32_t currentRowId;
    int32_t savedNextRowId;
    int32_t rowCountDeleted;
    uint8_t* colFlags;
    uint8_t* explicitNulls;
    uint8_t* nullScratch;
    uint8_t* pkCols;
    uint16_t* colOffsets;  // colCount + 1 entries
    int8_t* colTypes;
    int32_t* colNameHashes;
    int32_t* colSizes;
    char diskName[DISK_NAME_CAPACITY];
    const char* sourcePath;  // the connection's folder (shared)
    char** colNames;
    Index** colIndexes;
    PlainDB store;
    HashTable nameToColumn;
    FieldValue** colDefaults;
    ComposedIndex* composed[MAX_COMPOSED_INDEXES];
    PreparedUsers preparedUsers;
    PreparedUsers rowIterators;  // open row iterators, pinned while listed
    Heap heap;
    uint64_t openSerial;  // unique to this open of the table in the process (never reused)
};

inline bool isTemporaryTable(const Table* table) {
    return table->diskName[0] == '\0';
}
// The table's name as written in messages: diskName without the application id and the dash.
inline const char* tableDisplayName(const Table* table) {
    return table->diskName[0] ? table->diskName + APP_PREFIX_LENGTH : table->diskName;
}

// What the table layer needs of the connection it opens tables for: the caller fills it in from the
// connection (tableSpaceOf) and passes it to every function that finds, creates or renames a named table.
struct TableSpace {
    const char* folder;  // 8-bit, ending in a separator; tables keep the pointer (it lives as long as they)
    HashTable* openTables;  // the open tables: hash of the lower-cased name -> Table*
    int32_t appCrid;        // application id, the first part of every file name
    int32_t slot;           // volume slot of the folder
    bool isAscii;           // texts of new and opened tables are stored one byte per character
};

// Writes appId + "-" + lower-cased name into `diskName` (DISK_NAME_CAPACITY). Fails with message 6 over
// 23 characters.
bool makeDiskName(Context context, int32_t appCrid, const char* tableName, char* diskName);
[[nodiscard]] bool tableFileExists(Context context, const TableSpace& space, const char* tableName);
// Takes ownership of `heap` (destroyed when the open fails).
[[nodiscard]] Table* openTable(Context context, const char* diskName, const char* sourcePath, int32_t slot,
                               bool createNew, bool asciiStrings, bool throwIfNotClosed, Heap heap);
// Recovery, conversion and integrity checks: the descriptor of a named table with its row store open and
// no header read yet (readOnly: every file read-only, nothing ever written). Takes ownership of `heap`.
Table* openTableFiles(Context context, const char* diskName, const char* sourcePath, int32_t slot,
                      bool asciiStrings, bool readOnly, Heap heap);
// Reads the header of a table from openTableFiles without opening its indexes and without refusing a table
// not closed properly (its mark is kept: keepNotClosed). acceptPrevious reads a header of format 202 too.
bool loadHeaderDescriptor(Context context, Table* table, bool acceptPrevious);
// Rows a .db file of format 202 holds: rows of recordLength - 4 bytes (no checksum word) after the header.
inline int32_t previousFormatRows(const PlainDB* store) {
    int32_t length = store->recordLength - 4;
    return length > 0 && store->rowsFile.byteSize > store->metaAreaSize
               ? (store->rowsFile.byteSize - store->metaAreaSize) / length
               : 0;
}
// Closes the files of a table from openTableFiles (or one whose open failed) writing nothing into them, and
// destroys its heap; a pending exception stays the one reported.
void releaseTableFiles(Context context, Table* table);
// The open table of the connection, opening it on first use. Null with an exception raised: message 33
// for a table without files, 68 for an empty or damaged .db file.
[[nodiscard]] Table* getTable(Context context, const TableSpace& space, const char* tableName);
// The table called `tableName` when the space's connection has it open, else null (nothing raised).
Table* findOpenTable(const TableSpace& space, const char* tableName);
// Whether `table` is the table called `name` (any letter case): the registry is keyed by the name's hash.
bool isTableNamed(const Table* table, const char* name);
// The columns of a table to create, as parallel arrays of `count` entries (column 0 the row id). `hashes`
// may be null (the names' hashes are taken); `flags` and `defaults` may be null, and so may entries of
// `defaults`.
struct ColumnArrays {
    char** names;
    const int32_t* hashes;
    const int8_t* types;
    const int32_t* sizes;
    const uint8_t* flags;
    FieldValue** defaults;
    int32_t count;
};
// The primary key of a table to create: one column (`column`, -1 none), or composed of `composedCount`
// columns listed in `composedColumns` (composedSlot its slot, or -1).
struct PrimaryKeyDef {
    int32_t column = -1;
    int32_t composedSlot = -1;
    const uint8_t* composedColumns = nullptr;
    int32_t composedCount = 0;
};
// Named table (tableName and space not null) or temporary table (both null). Takes ownership of `heap`.
[[nodiscard]] Table* createTable(Context context, const TableSpace* space, const char* tableName,
                                 const ColumnArrays& columns, const PrimaryKeyDef& key, Heap heap);
bool setColumns(Context context, Table* table, char** names, const int32_t* hashes, const int8_t* types,
                const int32_t* sizes, const uint8_t* flags, FieldValue** defaults, int32_t columnCount,
                const uint8_t* pkColumns, int32_t pkCount);
bool layoutColumns(Context context, Table* table);
// Reads the header of a named table whose store is open; its asciiStrings is the connection's format.
bool loadHeader(Context context, Table* table, bool throwIfNotClosed);
// Length of the whole header (scope 4) of the descriptor.
int32_t headerLength(const Table* table);
bool saveHeader(Context context, Table* table, int32_t scope);
bool markChanged(Context context, Table* table);
[[nodiscard]] bool renameTable(Context context, const TableSpace& space, Table* table, const char* newName);
bool renameColumn(Context context, Table* table, const char* oldName, const char* newName, bool copyIntoOld);
// Closes an open table (deleteFiles false: write back, mark closed properly; true: delete its files).
bool freeTable(Context context, Table* table, bool deleteFiles, bool updateEnd);
// Advances whenever a table is freed or leaves a connection's registry (drop, rename, close), so a result
// set that found its tables registered at generation g knows they still are while the generation stays g.
uint32_t tableRegistryGeneration();
void noteTableRegistryChange();

// Seam to the index module: opens the indexes the header lists (colIndexes for columns with
// COLUMN_HAS_INDEX, composed[k]->index for each composed entry), emptying index files of a table that was
// not closed properly and rebuilding indexes whose files are missing.
bool openTableIndexes(Context context, Table* table, bool closedProperly);

// Seam to the index module for CREATE TABLE: creates the primary key indexes (pkColumn, and the composed
// key of pkCols when pkColsCount > 0, which then sets pkComposedSlot).
bool createTableKeyIndexes(Context context, Table* table);
// How an index of the table reaches it: texts through the row store, header rewrite on a new .idr file.
IndexOwner tableIndexOwner(Table* table);

// Prepared statements that use the table; freeTable releases them through `releasePreparedUser` when set.
bool addPreparedUser(Table* table, TCObject statement);
void removePreparedUser(Table* table, TCObject statement);
extern void (*releasePreparedUser)(Context context, TCObject statement);
// Releases every prepared statement that uses the table (freeTable, and DROP INDEX and ALTER TABLE, which
// change what the statements were bound to).
void releasePreparedUsers(Context context, Table* table);
// Row iterators open on the table; freeTable closes them through `releaseRowIteratorUser` when set.
bool addRowIteratorUser(Table* table, TCObject iterator);
void removeRowIteratorUser(Table* table, TCObject iterator);
extern void (*releaseRowIteratorUser)(Context context, TCObject iterator);

}  // namespace vendrake::engine
