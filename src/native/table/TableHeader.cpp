// Table header area: building it from the descriptor in its four scopes, reading and checking it from an
// untrusted file, and the closed-properly mark (layout and invariants in Table.h).
#include <algorithm>
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "table/Table.h"
#include "table/TableInternal.h"

namespace vendrake::engine {

namespace {

// Turns a table descriptor into the bytes at the front of the rows file and back again. Saving
// builds the whole image in memory and writes as long a prefix of it as the scope asks for, so
// headerLength, buildHeader and the reading methods must agree on every offset. Loading goes in
// steps: the start gives area size, flags and version, then come columns, row layout, defaults and
// keys, and later steps use what earlier ones set. The closed mark ties both sides together:
// markChanged takes it off the file, and headerFlags decides whether a save puts it back.
constexpr int32_t FIXED_PREFIX = 23;  // bytes before the column flags
// Also the smallest file size from which the area size, in bytes 4 and 5, can be read.
constexpr int32_t FLAGS_OFFSET = 6;
// Indexed by the save scope: 13 bytes end after the deleted count at offset 9, and 17 end after
// the next row id at offset 13. Both prefixes include the flags byte.
constexpr int32_t SCOPE_PREFIX[] = {0, 13, 17};

// Must match the bytes that buildHeader writes for the same value, since it moves on by this
// amount. A text of 3 characters takes 2 + 6 = 8 bytes.
int32_t defaultBytes(int32_t type, const FieldValue* value) {
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            return 2 + 2 * static_cast<int32_t>(value->length());
        case SHORT:
            return 2;
        case INT:
        case FLOAT:
        case DATE:
            return 4;
        case LONG:
        case DOUBLE:
        case DATETIME:
            return 8;
        default:
            return 0;
    }
}

// headerLength and buildHeader both decide here, so the length counted and the bytes written cover
// the same columns. Column 0 never has a default, and a flag without a value in memory counts as
// none.
bool hasDefault(const Table* table, int32_t column) {
    return column > 0 && (table->colFlags[column] & COLUMN_HAS_DEFAULT) && table->colDefaults &&
           table->colDefaults[column] && table->colTypes[column] != BLOB;
}

uint8_t headerFlags(const Table* table) {
    // A table found not closed stays so: keepNotClosed keeps the mark off even if this connection
    // changed nothing.
    bool closed = !table->changedSinceOpen && !table->store.keepNotClosed;
    return static_cast<uint8_t>((table->store.asciiStrings ? HEADER_ASCII_STRINGS : 0) |
                                (closed ? HEADER_CLOSED_PROPERLY : 0));
}

uint8_t savedColumnFlags(const Table* table, int32_t column) {
    uint8_t flags = table->colFlags[column];
    const Index* index = table->colIndexes ? table->colIndexes[column] : nullptr;
    // An open index knows whether it has a duplicates file now, while the column's flag may date
    // from opening. Without an open index the flag is saved as it stands.
    if (index)
        flags =
            static_cast<uint8_t>(index->dupFile ? flags | COLUMN_HAS_DUP_FILE : flags & ~COLUMN_HAS_DUP_FILE);
    return flags;
}

bool composedHasDupFile(const ComposedIndex* composed) {
    // The same rule as for column indexes: the open index decides, and the flag read from the
    // header serves only when there is none.
    return composed->index ? composed->index->dupFile != nullptr : composed->hasDupFile;
}

// Writes the whole header into `out` (headerLength bytes).
void buildHeader(const Table* table, uint8_t* out) {
    int32_t n = table->colCount;
    putLE16(out + 4, table->store.metaAreaSize);
    out[FLAGS_OFFSET] = headerFlags(table);
    putLE16(out + 7, table->formatVersion);
    putLE32(out + 9, static_cast<uint32_t>(table->rowCountDeleted));
    putLE32(out + 13, static_cast<uint32_t>(table->savedNextRowId));
    // A value of -1 is stored as 255 and becomes -1 again through the int8_t cast in parseHeader.
    // Bytes 18 and 20 are passed over on both sides.
    out[17] = static_cast<uint8_t>(table->pkColumn);
    out[19] = static_cast<uint8_t>(table->pkComposedSlot);
    putLE16(out + 21, static_cast<uint32_t>(n));
    // Three arrays one after the other. With 3 columns the flags start at 23, the types at 26 and
    // the sizes at 29.
    for (int32_t i = 0; i < n; i++) {
        out[FIXED_PREFIX + i] = savedColumnFlags(table, i);
        out[FIXED_PREFIX + n + i] = static_cast<uint8_t>(table->colTypes[i]);
        putLE32(out + FIXED_PREFIX + 2 * n + 4 * i, static_cast<uint32_t>(table->colSizes[i]));
    }
    // The sizes are followed by two bytes that readColumns skips as well. With 3 columns the names
    // start at 23 + 18 + 2 = 43.
    uint8_t* p = out + FIXED_PREFIX + 6 * n + 2;
    for (int32_t i = 0; i < n; i++) {
        auto length = static_cast<uint32_t>(strlen(table->colNames[i]));
        // Names are stored with their length and no terminator, so "id" takes 4 bytes.
        putLE16(p, length);
        memcpy(p + 2, table->colNames[i], length);
        p += 2 + length;
    }
    for (int32_t i = 1; i < n; i++) {
        if (!hasDefault(table, i)) continue;
        const FieldValue* value = table->colDefaults[i];
        switch (table->colTypes[i]) {
            case CHARS:
            case CHARS_NOCASE:
                putLE16(p, value->length());
                for (uint32_t k = 0; k < value->length(); k++) putLE16(p + 2 + 2 * k, value->chars[k]);
                break;
            case SHORT:
                putLE16(p, static_cast<uint16_t>(value->asShort));
                break;
            case LONG:
            case DOUBLE:
                // DOUBLE passes through asLong here and again in readDefaults, so its bits are
                // stored without conversion. FLOAT does the same through asInt in the default
                // case.
                putLE64(p, static_cast<uint64_t>(value->asLong));
                break;
            case DATETIME:
                putLE32(p, static_cast<uint32_t>(value->asDate));
                putLE32(p + 4, static_cast<uint32_t>(value->asTime));
                break;
            default:
                putLE32(p, static_cast<uint32_t>(value->asInt));
                break;
        }
        p += defaultBytes(table->colTypes[i], value);
    }
    *p++ = table->composedCount;
    // Each entry takes 3 bytes plus one for each column, so an index over 2 columns takes 5.
    // headerLength counts the same.
    for (int32_t k = 0; k < table->composedCount; k++) {
        const ComposedIndex* composed = table->composed[k];
        *p++ = static_cast<uint8_t>(composed->number);
        *p++ = composed->colCount;
        *p++ = composedHasDupFile(composed) ? 1 : 0;
        memcpy(p, composed->columns, composed->colCount);
        p += composed->colCount;
    }
    *p++ = table->pkColsCount;
    if (table->pkColsCount) memcpy(p, table->pkCols, table->pkColsCount);
}

// ---------------------------------------------------------------------------------------------------------
// Reading an untrusted header: every read is checked against the area.

struct HeaderReader {
    const uint8_t* bytes;
    int32_t size;
    int32_t pos;
    // Once set it stays set: each later read yields null or 0 without moving. Callers can
    // therefore do several reads and test once.
    bool failed;

    const uint8_t* take(int32_t count) {
        // Compares by subtraction, so a large count cannot overflow the sum of position and count.
        // At position 510 of 512, a count of 2 passes and 3 fails.
        if (failed || count < 0 || pos > size - count) {
            failed = true;
            return nullptr;
        }
        const uint8_t* at = bytes + pos;
        pos += count;
        return at;
    }
    uint8_t byte() {
        const uint8_t* at = take(1);
        // A failed read looks like a stored 0, so callers have to test `failed`, or a later take,
        // before they rely on the value.
        return at ? *at : 0;
    }
    uint16_t le16() {
        const uint8_t* at = take(2);
        return at ? getLE16(at) : 0;
    }
};

bool raiseCorrupt(Context context, const Table* table) {
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED,
               tableDisplayName(table));  // "Table is corrupted: %s."
    // Constant, so that a reading step can raise the error and leave in one statement.
    return false;
}

bool validStoredType(int32_t type) {
    // BOOLEAN lies inside the range of type numbers but is not accepted as a column's type in a
    // file.
    return type >= CHARS && type <= BLOB && type != BOOLEAN;
}

bool readColumns(Context context, Table* table, HeaderReader* in) {
    int32_t n = table->colCount;
    // These point into the area and may be null, so nothing is read through them before the test
    // of `failed` below.
    const uint8_t* flags = in->take(n);
    const uint8_t* types = in->take(n);
    const uint8_t* sizes = in->take(4 * n);
    in->take(2);
    if (in->failed) return raiseCorrupt(context, table);
    table->colFlags = static_cast<uint8_t*>(tableAlloc(context, table, n));
    table->colTypes = static_cast<int8_t*>(tableAlloc(context, table, n));
    table->colSizes = static_cast<int32_t*>(tableAlloc(context, table, 4 * n));
    table->colNameHashes = static_cast<int32_t*>(tableAlloc(context, table, 4 * n));
    table->colNames = static_cast<char**>(tableAlloc(context, table, sizeof(char*) * n));
    // A failed allocation returns without raiseCorrupt, because it says nothing about the file.
    if (!table->colFlags || !table->colTypes || !table->colSizes || !table->colNameHashes || !table->colNames)
        return false;
    memcpy(table->colFlags, flags, n);
    for (int32_t i = 0; i < n; i++) {
        table->colTypes[i] = static_cast<int8_t>(types[i]);
        table->colSizes[i] = static_cast<int32_t>(getLE32(sizes + 4 * i));
        // Later steps use the type as an index into typeWidths, so an unknown number must be
        // refused here.
        if (!validStoredType(table->colTypes[i]) || !columnSizeFits(table->colTypes[i], table->colSizes[i]))
            return raiseCorrupt(context, table);
    }
    if (table->colTypes[0] != INT) return raiseCorrupt(context, table);
    for (int32_t i = 0; i < n; i++) {
        int32_t length = in->le16();
        const uint8_t* chars = in->take(length);
        // Names are kept as C strings. A zero inside one would make strlen in headerLength and
        // buildHeader count less than the file holds.
        if (in->failed || length == 0 || memchr(chars, 0, length)) return raiseCorrupt(context, table);
        // The copy below does not write a terminator, so the extra byte has to come from
        // tableAlloc as zero.
        char* name = static_cast<char*>(tableAlloc(context, table, length + 1));
        if (!name) return false;
        memcpy(name, chars, length);
        table->colNames[i] = name;
        table->colNameHashes[i] = lowerCaseHash(name);
    }
    return true;
}

bool readDefaults(Context context, Table* table, HeaderReader* in) {
    int32_t n = table->colCount;
    table->colDefaults = static_cast<FieldValue**>(tableAlloc(context, table, sizeof(FieldValue*) * n));
    if (!table->colDefaults) return false;
    for (int32_t i = 1; i < n; i++) {
        // Values are stored only for flagged columns, in column order and without a column number.
        // Reading one too many or too few would shift all that follows, the keys included.
        if (!(table->colFlags[i] & COLUMN_HAS_DEFAULT)) continue;
        int32_t type = table->colTypes[i];
        if (type == BLOB) return raiseCorrupt(context, table);
        auto* value = static_cast<FieldValue*>(tableAlloc(context, table, sizeof(FieldValue)));
        if (!value) return false;
        const uint8_t* at = nullptr;
        if (isTextType(type)) {
            int32_t length = in->le16();
            // Tested before the allocation, so a damaged length cannot ask for more than the
            // column may hold.
            if (length > table->colSizes[i]) return raiseCorrupt(context, table);
            at = in->take(2 * length);
            // Covers the length as well: if reading it failed, this take returns null too.
            if (!at) return raiseCorrupt(context, table);
            value->chars = static_cast<JChar*>(tableAlloc(context, table, 2 * static_cast<size_t>(length)));
            if (!value->chars) return false;
            for (int32_t k = 0; k < length; k++) value->chars[k] = getLE16(at + 2 * k);
            value->setLength(static_cast<uint32_t>(length));
        } else {
            at = in->take(typeWidths[type]);
            if (!at) return raiseCorrupt(context, table);
            if (type == SHORT)
                value->asShort = static_cast<int16_t>(getLE16(at));
            else if (typeWidths[type] == 8)
                value->asLong = static_cast<int64_t>(getLE64(at));
            else
                value->asInt = static_cast<int32_t>(getLE32(at));
        }
        // Entries left null mean that there is no default, which is what hasDefault tests.
        table->colDefaults[i] = value;
    }
    return true;
}

bool readColumnList(Context context, Table* table, HeaderReader* in, int32_t count, uint8_t** columns) {
    const uint8_t* list = in->take(count);
    if (!list) return raiseCorrupt(context, table);
    // Column numbers index the descriptor's arrays later, so each one is checked before the list
    // is kept.
    for (int32_t c = 0; c < count; c++)
        if (list[c] >= table->colCount) return raiseCorrupt(context, table);
    *columns = static_cast<uint8_t*>(tableAlloc(context, table, count));
    if (!*columns) return false;
    memcpy(*columns, list, count);
    return true;
}

// Columns that a key or index may hold: columns of the table, never a blob.
bool indexableColumns(const Table* table, const uint8_t* columns, int32_t count) {
    for (int32_t c = 0; c < count; c++)
        if (columns[c] >= table->colCount || table->colTypes[columns[c]] == BLOB) return false;
    return true;
}

bool numberTaken(const Table* table, int32_t count, int8_t number) {
    // Compares the signed numbers, so 1 and -1 can both be present while a second 1 is refused.
    for (int32_t k = 0; k < count; k++)
        if (table->composed[k]->number == number) return true;
    return false;
}

// The keys agree with the columns and indexes: a one-column key on an indexed column that is not a blob, a
// composed key whose slot holds an index over exactly its columns, no blob in any index.
bool keysAgree(const Table* table) {
    // parseHeader has already limited pkColumn to -1 or a column of the table, which makes the
    // lookups here valid.
    if (table->pkColumn >= 0 &&
        (!(table->colFlags[table->pkColumn] & COLUMN_HAS_INDEX) || table->colTypes[table->pkColumn] == BLOB))
        return false;
    for (int32_t i = 0; i < table->colCount; i++)
        if ((table->colFlags[i] & COLUMN_HAS_INDEX) && table->colTypes[i] == BLOB) return false;
    for (int32_t k = 0; k < table->composedCount; k++)
        if (!indexableColumns(table, table->composed[k]->columns, table->composed[k]->colCount)) return false;
    if (!indexableColumns(table, table->pkCols, table->pkColsCount)) return false;
    if (table->pkComposedSlot < 0) return true;
    const ComposedIndex* key = table->composed[table->pkComposedSlot];
    // The order counts too: a key over {1, 2} does not agree with an index over {2, 1}.
    return key->colCount == table->pkColsCount && memcmp(key->columns, table->pkCols, key->colCount) == 0;
}

bool readKeys(Context context, Table* table, HeaderReader* in) {
    int32_t count = in->byte();
    if (in->failed || count > MAX_COMPOSED_INDEXES) return raiseCorrupt(context, table);
    for (int32_t k = 0; k < count; k++) {
        auto* composed = static_cast<ComposedIndex*>(tableAlloc(context, table, sizeof(ComposedIndex)));
        if (!composed) return false;
        composed->number = static_cast<int8_t>(in->byte());
        composed->colCount = in->byte();
        composed->hasDupFile = in->byte() != 0;
        // Computed as int32_t, so that negating -128 gives 128 and the range test refuses it if it
        // is above the maximum.
        int32_t number = composed->number < 0 ? -composed->number : composed->number;
        if (in->failed || number < 1 || number > MAX_COMPOSED_INDEXES || composed->colCount == 0 ||
            composed->colCount > table->colCount || numberTaken(table, k, composed->number))
            return raiseCorrupt(context, table);
        if (!readColumnList(context, table, in, composed->colCount, &composed->columns)) return false;
        table->composed[k] = composed;
        // Raised only after the slot is filled, so a failure halfway leaves a count that covers
        // complete entries only.
        table->composedCount = static_cast<uint8_t>(k + 1);
    }
    int32_t pkCount = in->byte();
    if (in->failed || pkCount > table->colCount) return raiseCorrupt(context, table);
    if (pkCount > 0 && !readColumnList(context, table, in, pkCount, &table->pkCols)) return false;
    table->pkColsCount = static_cast<uint8_t>(pkCount);
    // The slot number was read near the start of the header, before the number of composed indexes
    // was known, so its upper bound is tested here.
    if (table->pkComposedSlot >= table->composedCount || !keysAgree(table))
        return raiseCorrupt(context, table);
    return true;
}

// Steps before any column is read: the area's size, the string format, the closed mark, the version.
bool checkHeaderStart(Context context, Table* table, const uint8_t* first, bool throwIfNotClosed,
                      bool acceptPrevious) {
    PlainDB* store = &table->store;
    int32_t fileSize = store->rowsFile.byteSize;
    // In a file too short to hold the field the size counts as 0, which is refused below as
    // corrupt.
    int32_t area = fileSize >= FLAGS_OFFSET ? getLE16(first + 4) : 0;
    // The last term accepts powers of two only: 512 & 511 is 0, while 768 & 767 is 512. Together
    // with the file size test below, it makes sure that the whole area can be read.
    bool validArea = area >= DEFAULT_META_AREA_SIZE && area <= MAX_META_AREA_SIZE && (area & (area - 1)) == 0;
    if (area == 0 || !validArea || area > fileSize) return raiseCorrupt(context, table);
    store->metaAreaSize = static_cast<uint16_t>(area);
    uint8_t flags = first[FLAGS_OFFSET];
    // The wrong string setting gets an error of its own, since the file itself may be in order.
    if (((flags & HEADER_ASCII_STRINGS) != 0) != (store->asciiStrings != 0)) {
        raiseError(context, DRIVER_EXCEPTION, Message::STRING_FORMAT_MISMATCH);
        return false;
    }
    if (!(flags & HEADER_CLOSED_PROPERLY)) {
        if (throwIfNotClosed) {
            raiseError(context, TABLE_NOT_CLOSED_EXCEPTION, Message::TABLE_NOT_CLOSED,
                       tableDisplayName(table));
            return false;
        }
        // Remembered so that headerFlags does not put the closed mark back when this table is
        // saved.
        store->keepNotClosed = true;
    }
    int32_t version = getLE16(first + 7);
    if (version != FORMAT_VERSION && !(acceptPrevious && version == PREVIOUS_FORMAT_VERSION)) {
        // Format 202 rows lack the checksum word: such tables are converted, never read directly.
        raiseError(context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_FORMAT, version);
        return false;
    }
    table->formatVersion = static_cast<uint8_t>(version);
    return true;
}

bool readLastRowId(Context context, Table* table) {
    PlainDB* store = &table->store;
    // Without rows there is no last id to read, and currentRowId keeps the value it has.
    if (store->rowCount == 0) return true;
    if (!loadRow(context, store, store->rowCount - 1)) return false;
    // The saved next id takes precedence. With -1 it follows from the last row: id 41 there gives
    // 42.
    table->currentRowId = table->savedNextRowId != -1
                              ? table->savedNextRowId
                              : static_cast<int32_t>(getLE32(store->rowBuffer) & ROW_ID_MASK) + 1;
    return true;
}

bool parseHeader(Context context, Table* table, const uint8_t* area, int32_t size) {
    // Starts after the part that checkHeaderStart has read. The take of 12 covers bytes 9 to 20,
    // up to the column count.
    HeaderReader in{area, size, 9, false};
    const uint8_t* counters = in.take(12);
    table->rowCountDeleted = static_cast<int32_t>(getLE32(counters));
    table->savedNextRowId = static_cast<int32_t>(getLE32(counters + 4));
    table->pkColumn = static_cast<int8_t>(counters[8]);
    table->pkComposedSlot = static_cast<int8_t>(counters[10]);
    int32_t n = getLE16(area + 21);
    in.pos = FIXED_PREFIX;
    // The column count is tested before it is narrowed to uint8_t below, where a larger number
    // would lose its high bits. For pkComposedSlot only the lower bound can be tested yet.
    if (n == 0 || n > MAX_COLUMNS || table->rowCountDeleted < 0 || table->savedNextRowId < -1 ||
        table->savedNextRowId > static_cast<int32_t>(ROW_ID_MASK) || table->pkColumn < -1 ||
        table->pkColumn >= n || table->pkComposedSlot < -1)
        return raiseCorrupt(context, table);
    table->colCount = static_cast<uint8_t>(n);
    if (!readColumns(context, table, &in)) return false;
    if (!layoutTableColumns(context, table, true)) return false;
    // The row count comes from the file's size once the row length is known; rows of the previous format
    // (read only to be converted) lack the checksum word.
    bool previous = table->formatVersion == PREVIOUS_FORMAT_VERSION;
    if (previous) table->store.rowCount = previousFormatRows(&table->store);
    // Possible only now, as the layout step above supplies the row count.
    if (table->rowCountDeleted > table->store.rowCount) return raiseCorrupt(context, table);
    // One bit for each column, rounded up: 9 columns take 2 bytes. explicitNulls below takes a
    // whole byte for each.
    table->nullScratch = static_cast<uint8_t*>(tableAlloc(context, table, (n + 7) / 8));
    table->explicitNulls = static_cast<uint8_t*>(tableAlloc(context, table, n));
    table->colIndexes = static_cast<Index**>(tableAlloc(context, table, sizeof(Index*) * n));
    if (!table->nullScratch || !table->explicitNulls || !table->colIndexes) return false;
    // Defaults come before keys because the reader simply goes on from where the column names
    // ended. Rows of the previous format skip the last row id, because they do not have the layout
    // that loadRow reads.
    return (previous || readLastRowId(context, table)) && readDefaults(context, table, &in) &&
           readKeys(context, table, &in);
}

}  // namespace

// Counts exactly what buildHeader writes. Two columns "id" and "name" without defaults or indexes
// need 23 + 12 + 2 = 37 bytes, 4 + 6 for the names and 2 for the zero counts, 49 in all.
int32_t headerLength(const Table* table) {
    int32_t n = table->colCount;
    int32_t length = FIXED_PREFIX + 6 * n + 2;
    for (int32_t i = 0; i < n; i++) length += 2 + static_cast<int32_t>(strlen(table->colNames[i]));
    for (int32_t i = 1; i < n; i++)
        if (hasDefault(table, i)) length += defaultBytes(table->colTypes[i], table->colDefaults[i]);
    length += 1;
    for (int32_t k = 0; k < table->composedCount; k++) length += 3 + table->composed[k]->colCount;
    return length + 1 + table->pkColsCount;
}

bool saveHeader(Context context, Table* table, int32_t scope) {
    if (isTemporaryTable(table)) return true;
    int32_t full = headerLength(table);
    // The smaller scopes must be numbered up to SAVE_NEXT_ROW_ID, as they index the table
    // directly. The column flags scope ends after the flags: 28 bytes for 5 columns.
    int32_t length = scope <= SAVE_NEXT_ROW_ID    ? SCOPE_PREFIX[scope]
                     : scope == SAVE_COLUMN_FLAGS ? FIXED_PREFIX + table->colCount
                                                  : full;
    // The full length is tested even for a short scope, because the whole image is built before a
    // prefix of it is written.
    if (full > MAX_HEADER_LENGTH) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "Table definition too large: its header needs %d bytes, at most %d fit: %s.",
                               full, MAX_HEADER_LENGTH, tableDisplayName(table));
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(vm.privateXmalloc(full));
    if (!bytes) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    buildHeader(table, bytes);
    bool ok = writeHeaderArea(context, &table->store, bytes, length);
    vm.privateXfree(bytes);
    StorageFile* rows = &table->store.rowsFile;
    // The write above may still sit in the file's window, so it is pushed out before success is
    // reported.
    return ok && (!rows->hasDirty || writeBackWindow(context, rows));
}

// To be called before the table's content changes. The first call takes the closed mark off the
// file, so that a crash in between is noticed at the next opening, and later calls return at once.
bool markChanged(Context context, Table* table) {
    if (table->changedSinceOpen) return true;
    if (!isTemporaryTable(table)) {
        PlainDB* store = &table->store;
        // Built by hand, because headerFlags would still see changedSinceOpen as false and could
        // set the closed mark.
        uint8_t flags = store->asciiStrings ? HEADER_ASCII_STRINGS : 0;
        store->fileOps.seekTo(&store->rowsFile, FLAGS_OFFSET);
        if (!store->fileOps.writeNext(context, &store->rowsFile, &flags, 1) ||
            !writeBackWindow(context, &store->rowsFile))
            return false;
    }
    // Set only after the write succeeded, so after a failure the next call tries again.
    table->changedSinceOpen = true;
    return true;
}

namespace {

bool loadHeaderArea(Context context, Table* table, bool throwIfNotClosed, bool acceptPrevious,
                    bool openIndexes) {
    PlainDB* store = &table->store;
    store->textFile.logicalEnd = store->textFile.byteSize;
    // Zeroed because a short file fills only part of it.
    uint8_t first[DEFAULT_META_AREA_SIZE] = {};
    store->metaAreaSize = DEFAULT_META_AREA_SIZE;
    int32_t firstCount = std::min(store->rowsFile.byteSize, DEFAULT_META_AREA_SIZE);
    store->fileOps.seekTo(&store->rowsFile, 0);
    if (!store->fileOps.readNext(context, &store->rowsFile, first, firstCount)) return false;
    if (!checkHeaderStart(context, table, first, throwIfNotClosed, acceptPrevious)) return false;
    uint8_t* area = first;
    // The first block showed a larger area, so the header is read again as a whole. This buffer
    // belongs to this method and is released below whether or not parsing succeeds.
    if (store->metaAreaSize != DEFAULT_META_AREA_SIZE) {
        area = readHeaderArea(context, store, nullptr);
        if (!area) return false;
    }
    // Indexes are opened only after the descriptor is complete, as they rest on its columns and
    // keys.
    bool ok = parseHeader(context, table, area, store->metaAreaSize) &&
              (!openIndexes || openTableIndexes(context, table, !store->keepNotClosed));
    if (area != first) vm.privateXfree(area);
    return ok;
}

}  // namespace

bool loadHeader(Context context, Table* table, bool throwIfNotClosed) {
    return loadHeaderArea(context, table, throwIfNotClosed, false, true);
}

bool loadHeaderDescriptor(Context context, Table* table, bool acceptPrevious) {
    // A table not closed properly is accepted and only noted in keepNotClosed. No index is opened,
    // which leaves the caller to open them in its own way, as checkTableFiles does read-only.
    return loadHeaderArea(context, table, false, acceptPrevious, false);
}

}  // namespace vendrake::engine
