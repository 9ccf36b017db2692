// Row storage: a table's fixed-length rows in the .db file (after the header area) and the characters of
// its strings and the bytes of its blobs in the .dbo file. Temporary result tables use the same store over
// two memory files. All numbers little-endian.
//
// .db file:
//   | offset                          | length        | content                                      |
//   |---------------------------------|---------------|----------------------------------------------|
//   | 0                               | metaAreaSize  | header area (Table.h); bytes 0-6 also here   |
//   | metaAreaSize + r * recordLength | recordLength  | row r, r = 0 .. rowCount - 1                 |
//   A temporary store has no header area (metaAreaSize 0).
//
// Row (n columns, column 0 the row id):
//   | part          | length              | content                                               |
//   |---------------|---------------------|-------------------------------------------------------|
//   | column values | sum of typeWidths   | each column at its offset (Table::colOffsets)         |
//   | null bitmap   | (n + 7) / 8         | bit i % 8 of byte i / 8 set: column i is null         |
//   | checksum      | 4                   | CRC-32 of the row (rowCrc)                            |
//   Row id word (column 0): bits 0-29 the row id, bits 30-31 the state (ROW_SYNCED .. ROW_DELETED). A row is
//   live while its byte 3 is below 192.
//
// Column encodings:
//   | type                 | in the row                       | in the .dbo file                           |
//   |----------------------|----------------------------------|--------------------------------------------|
//   | CHARS, CHARS_NOCASE  | 4: offset of the text            | 2: length in characters, then 1 byte each  |
//   |                      |                                  | (asciiStrings) or 2 bytes each (UTF-16)    |
//   | SHORT                | 2                                |                                            |
//   | INT, FLOAT, DATE     | 4                                |                                            |
//   | LONG, DOUBLE         | 8                                |                                            |
//   | DATETIME             | 8: date number, time number      |                                            |
//   | BLOB                 | 4: offset of the blob            | 4: length in bytes, then the bytes         |
//   A temporary store's string and blob columns hold the offset of a TEMP_REFERENCE_BYTES entry in its
//   memory .dbo: the text's offset in the source store's .dbo (4 bytes), then the source PlainDB* (a full
//   pointer, copied bytewise). Those entries never reach a disk file. A text of at most INLINE_TEXT_CHARS
//   characters, and any text read from a temporary store, is kept in the memory .dbo itself instead (as a
//   disk table keeps it), its offset marked with INLINE_TEXT_BIT: sorted rows then read their texts from
//   memory rather than from the source's file at random, and no row refers to a temporary store that may
//   be freed first.
//
// Invariants:
//   1. rowCount = (.db size - metaAreaSize) / recordLength when opened; the file may grow past the rows
//      by rowInc rows at a time and is cut back to metaAreaSize + rowCount * recordLength at close.
//   2. The header area never changes size once the file holds rows; metaAreaSize is 512 * 2^k <= 32768.
//   3. New text is appended at textFile.logicalEnd, which is the .dbo size when the table was opened.
//   4. Every offset and length read from a file is checked against the file before it is used.
//   5. A write-back of the .db file that would write a row across a page boundary inside the write first
//      puts the row's new image into the page journal (PageJournal.h); the closing mark is written after
//      every row, in a write of its own, and the journal is deleted once the mark says closed properly.
#pragma once

#include <cstdint>

#include "base/UtilsVK.h"
#include "storage/NormalFile.h"
#include "storage/PageJournal.h"

namespace vendrake::engine {

inline constexpr int32_t DEFAULT_META_AREA_SIZE = 512;
inline constexpr int32_t MAX_META_AREA_SIZE = 32768;  // largest 512 * 2^k that 16 bits hold
inline constexpr int32_t META_SPARE_BYTES = 64;
// Longest header that fits the largest header area with its spare bytes.
inline constexpr int32_t MAX_HEADER_LENGTH = MAX_META_AREA_SIZE - META_SPARE_BYTES;
inline constexpr int32_t DISK_ROW_INC = 10;
inline constexpr int32_t MEMORY_ROW_INC = 100;
inline constexpr int32_t BASE_NAME_CAPACITY = 29;
inline constexpr size_t APP_PREFIX_LENGTH = 5;  // four-character application id and the dash
inline constexpr int32_t MIN_TEXT_GROWTH_FACTOR = 16;
inline constexpr int32_t MAX_TEXT_GROWTH_STEP = 16 * 1024 * 1024;  // growth beyond the need, at most
inline constexpr int32_t TEMP_REFERENCE_BYTES = 4 + static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t INLINE_TEXT_CHARS = 64;
inline constexpr uint32_t INLINE_TEXT_BIT = 0x80000000u;
inline constexpr int32_t MAX_BLOB_SIZE = 10485760;

// Row states: the top two bits of the row id word.
inline constexpr uint32_t ROW_ID_MASK = 0x3FFFFFFFu;
inline constexpr uint32_t ROW_STATE_MASK = 0xC0000000u;
inline constexpr uint32_t ROW_SYNCED = 0x00000000u;
inline constexpr uint32_t ROW_NEW = 0x40000000u;
inline constexpr uint32_t ROW_UPDATED = 0x80000000u;
inline constexpr uint32_t ROW_DELETED = 0xC0000000u;
inline bool rowIsLive(const uint8_t* row) {
    return row[3] < 192;
}

// Flags byte of the header (offset 6).
inline constexpr uint8_t HEADER_CLOSED_PROPERLY = 1;
inline constexpr uint8_t HEADER_ASCII_STRINGS = 2;
// A purge passed its commit point: its side copies hold the table's new rows and texts, and every open
// completes the purge from them before anything else (TablePurge.h).
inline constexpr uint8_t HEADER_PURGE_COMMITTED = 4;

struct PlainDB {
    bool keepNotClosed;     // opened in spite of a clear closed-properly bit; closing keeps it clear
    uint8_t keptFlags;      // header flag bits every write of byte 6 keeps (HEADER_PURGE_COMMITTED)
    uint16_t recordLength;  // bytes per row
    uint16_t metaAreaSize;  // bytes of the header area; 0 for a temporary store
    int32_t rowCount;       // row slots in use, deleted rows included
    int32_t rowInc;         // growth step in rows
    int32_t spareRows;      // free row slots left in the file, plus one
    int32_t asciiStrings;   // nonzero: one byte per stored character
    uint8_t* rowBuffer;     // one row; owned by the table
    char baseName[BASE_NAME_CAPACITY];  // the table's diskName; empty for a temporary store
    StorageFile rowsFile;               // .db
    StorageFile textFile;               // .dbo
    StorageOps fileOps;                 // normalFileOps for a named store, memoryFileOps otherwise
    PageJournal journal;                // diskName.dbj of a named store that writes; closed otherwise
};

inline bool isTemporaryStore(const PlainDB* store) {
    return store->baseName[0] == '\0';
}
// The table's name as messages show it: the base name without the application id and the dash.
inline const char* storeDisplayName(const PlainDB* store) {
    return __builtin_strlen(store->baseName) > APP_PREFIX_LENGTH ? store->baseName + APP_PREFIX_LENGTH
                                                                 : store->baseName;
}

// Little-endian numbers in file bytes.
inline uint16_t getLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t getLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t getLE64(const uint8_t* p) {
    return getLE32(p) | static_cast<uint64_t>(getLE32(p + 4)) << 32;
}
inline void putLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
    putLE16(p, v & 0xFFFF);
    putLE16(p + 2, v >> 16);
}
inline void putLE64(uint8_t* p, uint64_t v) {
    putLE32(p, static_cast<uint32_t>(v));
    putLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Opens baseName.db and baseName.dbo (created empty with createNew), or prepares a temporary store when
// baseName is null. On failure closes what opened and returns false.
bool openRowStore(Context context, PlainDB* store, const char* baseName, bool createNew,
                  const char* sourcePath, int32_t slot);
// Opens baseName.db and baseName.dbo read-only (integrity checks): closing the store writes nothing.
bool openRowStoreReadOnly(Context context, PlainDB* store, const char* baseName, const char* sourcePath,
                          int32_t slot);
// Stores the row length and buffer; derives rowCount from the .db size when it holds a header area.
void setRecordLength(PlainDB* store, int32_t length, uint8_t* rowBuffer);
// Seeks the .db file to a row slot. False without a message when the row is outside the file.
bool positionAtRow(Context context, PlainDB* store, int32_t row);
bool reserveRow(Context context, PlainDB* store);
bool appendRow(Context context, PlainDB* store);
bool loadRow(Context context, PlainDB* store, int32_t row);
bool storeRow(Context context, PlainDB* store, int32_t row);
// Reads metaAreaSize bytes from offset 0 into `buffer`, or into a new privateXmalloc block when buffer is
// null (the caller frees it). Null on failure.
uint8_t* readHeaderArea(Context context, PlainDB* store, uint8_t* buffer);
// Sizes the header area of an empty file (doubling from 512 until 64 bytes spare) and writes the header.
bool writeHeaderArea(Context context, PlainDB* store, uint8_t* bytes, int32_t length);
bool closeRowStore(Context context, PlainDB* store, bool updateEnd);
bool deleteRowStore(Context context, PlainDB* store, const char* sourcePath, int32_t slot);
bool renameRowStore(Context context, PlainDB* store, const char* newBaseName, const char* sourcePath,
                    int32_t slot);
bool trimMemoryStore(Context context, PlainDB* store);

// Window capacities of a named store's two files before a many-row change widened them (0: left as they
// were).
struct StoreWindows {
    int32_t rows = 0;
    int32_t text = 0;
};
// Bytes of each window while a statement changes many rows in slot order.
inline constexpr int32_t WIDE_WINDOW = 64 * 1024;
// Widens the windows of a named store's files that are narrower than WIDE_WINDOW (setWindowCapacity),
// recording their capacities in `before`; a temporary store is left alone.
bool widenStoreWindows(Context context, PlainDB* store, StoreWindows* before);
// Gives the widened windows their capacities back, writing back what they hold first (rows, then texts:
// the row file writes the text file back before itself). False with the exception raised when that fails.
bool restoreStoreWindows(Context context, PlainDB* store, StoreWindows* before);
// Bulk mode (a growth step other than the default) appends its rows in slot order: its store's windows are
// widened while it lasts and come back at the least size after it (what they hold is written back first).
bool setBulkWindows(Context context, PlainDB* store, bool bulk);

// Grows the .dbo file when `need` bytes would not fit after its logicalEnd.
bool ensureTextRoom(Context context, PlainDB* store, int32_t need);

// How decodeColumn reads a column.
struct DecodeFlags {
    bool isTemporary = false;      // a temporary table's row: column 0 is read whole, not as a row id word
    bool isNull = false;           // the column is null: nothing is read
    bool followReference = false;  // a temporary table's text or blob is read from the source it refers to
};
// One column of a row into `value`. For text, value->chars is taken from `heap` when null (it must hold
// the length otherwise). maxLength -1: no cut.
bool decodeColumn(Context context, PlainDB* store, FieldValue* value, int32_t offset, int32_t type,
                  const uint8_t* row, DecodeFlags flags, int32_t maxLength, Heap heap);
// One value into the row bytes of a column, appending its text or blob to the .dbo file.
bool encodeColumn(Context context, PlainDB* store, FieldValue* value, uint8_t* destination, int32_t type,
                  int32_t columnSize, bool present, bool appendNew, bool isNull, bool asReference);
// The character a one-byte store keeps for `c`: its low byte, so a character above 255 reads back as
// another one.
inline JChar asciiStoredChar(JChar c) {
    return static_cast<JChar>(c & 0xFFu);
}
// True when the store keeps some of the `length` characters as others (a character above 255 in a one-byte
// store): anything compared with the stored row, index keys first, must then use storedText.
bool textChangesWhenStored(const PlainDB* store, const JChar* chars, int32_t length);
// The `length` characters as the store keeps them, into `to`.
void storedText(const PlainDB* store, const JChar* chars, int32_t length, JChar* to);
// A text cell's stored characters where they already are in memory (a memory file, a disk file's window or
// held blocks), found without reading a file nor raising: through a temporary store's inline text or
// reference entry. `cell` is the cell's word from the row. False when they are not at hand or not within
// the file; the caller then decodes the cell, which reads and reports.
struct HeldText {
    const uint8_t* bytes;
    int32_t length;  // characters
    bool wide;       // two bytes (little-endian) per character, else one (codes 0 to 255)
};
bool viewHeldText(PlainDB* store, uint32_t cell, HeldText* text);
// A text of a named store left where its file's cache holds it: the stored characters, one byte each
// (asciiStrings) or two (little-endian), valid until the next operation on the store's files or on another
// disk file of its connection. `bytes` is null when only the length is known.
struct StoredTextView {
    const uint8_t* bytes;
    int32_t length;  // characters, cut to the maxLength asked for
};
// The text at a .dbo position of a named store, viewed in place. When `wantedLength` is not -1 and the text
// has another length, or the characters are not held in memory in one piece (or the store is temporary),
// only the length is given (the caller reads the text with decodeColumn when it needs the characters).
// False, with an exception raised, when the text lies outside the file.
bool viewStoredText(Context context, PlainDB* store, int32_t position, int32_t maxLength,
                    int32_t wantedLength, StoredTextView* view);
// Reads `length` characters at the .dbo position, widening one-byte characters.
bool readText(Context context, PlainDB* store, JChar* characters, int32_t length);
// Reads the text stored at a .dbo offset of a named store into `buffer` (at most `capacity` characters)
// and its length into `length`. False, with an exception raised, when the text lies outside the file or is
// longer than capacity.
bool readTextAt(Context context, PlainDB* store, int32_t position, JChar* buffer, int32_t capacity,
                int32_t* length);

// CRC-32 (IEEE 802.3) of count bytes, chained through `running` (0 to start).
uint32_t rowCrc(const uint8_t* bytes, int32_t count, uint32_t running);
// The same over the same bytes for two running checksums at once (the copy of a text under an old and a
// new row).
void rowCrcTwice(const uint8_t* bytes, int32_t count, uint32_t* first, uint32_t* second);
// CRC-32 of characters as they read back from the store: two bytes each, little-endian, high byte zero in a
// one-byte store.
uint32_t textCrc(const JChar* characters, int32_t length, bool asciiStrings, uint32_t running);

}  // namespace vendrake::engine
