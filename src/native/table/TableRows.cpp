// Whole rows of a table: mapping a statement's columns, converting and checking values, writing a row
// (defaults, nulls, cuts, primary key, row id and state, checksum, index upkeep, flush) and reading rows
// back into values (layout and invariants in TableRows.h).
#include "table/TableRows.h"

#include <cstring>

#include "base/Messages.h"
#include "table/TableInternal.h"
#include "table/TableRowsInternal.h"

namespace vendrake::engine {

namespace {
// RowWrite holds twice this many values, since changeKeys needs room for both the old and the new
// key of a composed index. A table whose composed indexes have 128 columns in total just fits; one
// more column makes changeKeys fail.
constexpr int32_t COMPOSED_KEY_VALUES = 128;  // key values of composed indexes kept without a heap

// Bits run from the lowest upwards within a byte: column 10 is bit 2 of byte 1. setNullBit and the
// bitmap stored in the row use the same layout, so the two functions must change together.
bool nullBit(const uint8_t* bitmap, int32_t column) {
    return (bitmap[column / 8] >> (column % 8) & 1) != 0;
}
void setNullBit(uint8_t* bitmap, int32_t column) {
    bitmap[column / 8] |= static_cast<uint8_t>(1 << (column % 8));
}

// The flag alone is not enough: the default value must also be present, because applyValueRules
// puts its pointer straight into the written row's values.
bool hasDefault(const Table* table, int32_t column) {
    return (table->colFlags[column] & COLUMN_HAS_DEFAULT) && table->colDefaults[column];
}
bool isNotNull(const Table* table, int32_t column) {
    return (table->colFlags[column] & COLUMN_NOT_NULL) != 0;
}
// A missing pointer and a value marked null count alike here. Where the difference matters, as in
// an update (missing keeps the old value, null clears it), the callers test the pointer
// themselves.
bool absentOrNull(const FieldValue* value) {
    return !value || value->isNull();
}

bool raisePkNull(Context context) {
    raiseError(context, DRIVER_EXCEPTION, Message::PRIMARY_KEY_NULL);
    return false;
}
bool raiseFieldNull(Context context, const Table* table, int32_t column) {
    raiseError(context, DRIVER_EXCEPTION, Message::FIELD_NULL, table->colNames[column]);
    return false;
}

// Covers both forms of primary key: a single column in pkColumn, or the pkCols list, which counts
// only when pkComposedSlot is not negative.
bool isPkColumn(const Table* table, int32_t column) {
    if (table->pkColumn == column) return true;
    if (table->pkComposedSlot < 0) return false;
    for (int32_t i = 0; i < table->pkColsCount; i++)
        if (table->pkCols[i] == column) return true;
    return false;
}

// True for a column with its own index or one that is part of a composed index. decodeOldValues
// relies on this to have the old value ready for key changes, so a new kind of index must be added
// here too.
bool isIndexedColumn(const Table* table, int32_t column) {
    if (table->colIndexes[column]) return true;
    for (int32_t k = 0; k < table->composedCount; k++) {
        const ComposedIndex* composed = table->composed[k];
        for (int32_t i = 0; i < composed->colCount; i++)
            if (composed->columns[i] == column) return true;
    }
    return false;
}

// The primary key's index and columns, or false when the table has none.
bool primaryKeyOf(const Table* table, Index** index, const uint8_t** columns, int32_t* count,
                  uint8_t* single) {
    // For a single-column key, `*columns` points into the caller's `single` byte, so that byte
    // must live as long as the column list is used. verifyKeyUnique keeps both in the same frame.
    if (table->pkColumn >= 0) {
        *single = static_cast<uint8_t>(table->pkColumn);
        *index = table->colIndexes[table->pkColumn];
        *columns = single;
        *count = 1;
    } else if (table->pkComposedSlot >= 0 && table->pkComposedSlot < table->composedCount) {
        *index = table->composed[table->pkComposedSlot]->index;
        *columns = table->pkCols;
        *count = table->pkColsCount;
    } else {
        return false;
    }
    return *index != nullptr;
}

// Decodes one stored column of the row buffer into `value`, texts cut to the column size into `scratch`.
bool decodeOldColumn(Context context, Table* table, int32_t column, FieldValue* value, KeyScratch* scratch) {
    // Column numbers are handed to the key decoder as bytes, the same form that pkCols uses.
    uint8_t c = static_cast<uint8_t>(column);
    bool isNull = false;
    *value = FieldValue{};
    // The source is the store's shared row buffer, so the wanted row must have been loaded and not
    // yet overwritten by encodeColumns.
    if (!decodeStoredKeyInto(context, table, &c, 1, table->store.rowBuffer, value, scratch, &isNull))
        return false;
    value->setNull(isNull);
    return true;
}

// Everything a write works on.
struct RowWrite {
    Table* table;
    bool insert;
    int32_t row;                         // the row slot written
    // These pointers lead to the caller's values, the table's defaults, or rowIdValue and stored
    // in this same struct. A copy of the struct would still point into the first one, so it is
    // passed by pointer.
    FieldValue* effective[MAX_COLUMNS];  // values after defaults; null: not given
    FieldValue old[MAX_COLUMNS];         // old values of an update (the columns decoded)
    // Copy of the old row's null bitmap, taken before the row buffer is rewritten. An insert
    // clears it, so no column then counts as formerly null.
    uint8_t oldNulls[(MAX_COLUMNS + 7) / 8];
    FieldValue rowIdValue;
    FieldValue stored[MAX_COLUMNS];  // given texts as the store keeps them, where that differs
    FieldValue composedValues[2 * COMPOSED_KEY_VALUES];
    const uint8_t* takenOut;  // per column: the row's key is already out of the column's index, or null
};

bool newIsNull(const RowWrite* w, int32_t column) {
    return nullBit(w->table->nullScratch, column);
}
bool oldIsNull(const RowWrite* w, int32_t column) {
    return nullBit(w->oldNulls, column);
}
// True when the write itself supplies a value that is not null. For an update, false can mean
// either "becomes null" or "keeps its old value"; newIsNull tells the two apart.
bool givenValue(const RowWrite* w, int32_t column) {
    return w->effective[column] && !newIsNull(w, column);
}

// Steps 1-2 of a write: cuts, explicit nulls, defaults; NOT NULL and primary-key columns never become null.
bool applyValueRules(Context context, RowWrite* w, FieldValue** values) {
    Table* table = w->table;
    memset(table->nullScratch, 0, (table->colCount + 7) / 8);
    // Column 0 is the row id and is handled after the loop. Going from the last column down means
    // that, with several refused columns, the one with the highest number is reported.
    for (int32_t j = table->colCount - 1; j >= 1; j--) {
        FieldValue* value = values[j];
        int32_t size = table->colSizes[j];
        // The cut changes the caller's own value: 14 characters for a column of size 10 become 10.
        // It comes first so that the key check, the index keys and the checksum all work on the
        // length that is stored.
        if (value && !value->isNull() && size > 0 && value->length() > static_cast<uint32_t>(size))
            value->setLength(static_cast<uint32_t>(size));
        w->effective[j] = value;
        // An explicit null wins over a default. In an update, a value object marked null clears
        // the column, while a missing object leaves the bit unset and the old value in place; in
        // an insert, both lead to the default or else to null.
        if (table->explicitNulls[j] || (!w->insert && value && value->isNull())) {
            setNullBit(table->nullScratch, j);
        } else if (w->insert && absentOrNull(value)) {
            if (hasDefault(table, j))
                w->effective[j] = table->colDefaults[j];
            else
                setNullBit(table->nullScratch, j);
        }
        // The test comes after defaults are applied, so an absent NOT NULL column with a default
        // passes. The primary key goes first because a key column may also be NOT NULL, and the
        // key message is the one reported.
        if (!newIsNull(w, j)) continue;
        if (isPkColumn(table, j)) return raisePkNull(context);
        if (isNotNull(table, j)) return raiseFieldNull(context, table, j);
    }
    w->rowIdValue = FieldValue{};
    w->effective[0] = nullptr;
    if (w->insert) {
        // The row id shares its 32-bit word with the row state. An id above ROW_ID_MASK would
        // spill into the state bits when storeWrittenRow combines it with ROW_NEW, so the insert
        // stops here, before anything is changed.
        if (table->currentRowId < 0 || static_cast<uint32_t>(table->currentRowId) > ROW_ID_MASK) {
            vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "The row ids of the table are exhausted: %s.",
                                   tableDisplayName(table));
            return false;
        }
        // The row id is taken from the table's counter; whatever the caller put in values[0] is
        // overwritten. Using the caller's object when there is one also hands the new id back to
        // the caller.
        w->effective[0] = values[0] ? values[0] : &w->rowIdValue;
        w->effective[0]->setNull(false);
        w->effective[0]->asInt = table->currentRowId;
    }
    return true;
}

// A given text the store keeps otherwise (a character above 255 in a one-byte store) is replaced for the
// whole write by the text the row will hold, so that the primary-key check, the comparison with the old
// value and every index key see exactly what the row stores.
bool takeStoredTexts(Context context, RowWrite* w, KeyScratch* scratch) {
    Table* table = w->table;
    const PlainDB* store = &table->store;
    if (!store->asciiStrings) return true;
    for (int32_t j = 1; j < table->colCount; j++) {
        const FieldValue* value = w->effective[j];
        if (!value || newIsNull(w, j) || !isTextType(table->colTypes[j])) continue;
        int32_t length = static_cast<int32_t>(value->length());
        if (!textChangesWhenStored(store, value->chars, length)) continue;
        // The replacement goes into scratch memory and a copy of the value, so neither the
        // caller's text nor a column default shared by later inserts is altered.
        JChar* chars = scratch->take(context, length);
        if (!chars) return false;
        storedText(store, value->chars, length, chars);
        w->stored[j] = *value;
        w->stored[j].chars = chars;
        w->effective[j] = &w->stored[j];
    }
    return true;
}

// Step 3: the primary key, before anything is written.
bool checkPrimaryKey(Context context, RowWrite* w, Heap heap) {
    Table* table = w->table;
    FieldValue* key[MAX_COLUMNS];
    if (table->pkColumn >= 0) {
        // A key that is not given can only come from an update that leaves it alone, since
        // applyValueRules has already refused a null key. The stored key stays valid, so there is
        // nothing to look up.
        if (!givenValue(w, table->pkColumn)) return true;
        key[0] = w->effective[table->pkColumn];
        return verifyKeyUnique(context, table, key, w->insert ? -1 : w->row, w->insert, heap);
    }
    if (table->pkComposedSlot < 0) return true;
    for (int32_t i = 0; i < table->pkColsCount; i++) {
        int32_t c = table->pkCols[i];
        // A null entry means that this part of the key keeps its stored value; verifyKeyUnique
        // fills it in from the old row.
        key[i] = givenValue(w, c) ? w->effective[c] : nullptr;
    }
    return verifyKeyUnique(context, table, key, w->insert ? -1 : w->row, w->insert, heap);
}

// The old values an update needs: key columns, and the texts and blob lengths (for the checksum) of the
// columns that keep their value.
bool decodeOldValues(Context context, RowWrite* w, KeyScratch* scratch) {
    Table* table = w->table;
    const uint8_t* buffer = table->store.rowBuffer;
    // The null bitmap starts right behind the last column, at colOffsets[colCount]. It must be
    // saved before storeWrittenRow replaces it with the new one.
    memcpy(w->oldNulls, buffer + table->colOffsets[table->colCount], (table->colCount + 7) / 8);
    for (int32_t j = 1; j < table->colCount; j++) {
        w->old[j] = FieldValue{};
        w->old[j].setNull(true);
        int32_t type = table->colTypes[j];
        // A kept text or blob is not encoded again, yet its characters or length enter the new
        // checksum, so it has to be decoded. Other kept types are covered by the row bytes
        // themselves and are decoded only for an index.
        bool kept = !w->effective[j] && !newIsNull(w, j);
        bool needed = (kept && (isTextType(type) || type == BLOB)) || isIndexedColumn(table, j);
        if (needed && !decodeOldColumn(context, table, j, &w->old[j], scratch)) return false;
    }
    return true;
}

// Step 6 a-d: every column into the row buffer (texts appended to the .dbo file).
bool encodeColumns(Context context, RowWrite* w) {
    Table* table = w->table;
    PlainDB* store = &table->store;
    uint8_t* buffer = store->rowBuffer;
    // Column 0 is left out: the row id word stays as loaded until storeWrittenRow sets it, and
    // changeKeys reads an updated row's id from it.
    for (int32_t j = 1; j < table->colCount; j++) {
        FieldValue* value = w->effective[j];
        int32_t type = table->colTypes[j];
        if (value && !newIsNull(w, j)) {
            // Texts and blobs are always appended, never written over the old bytes: until the row itself
            // is stored, the old row must still read (and checksum) as it was, even after a crash.
            if (!encodeColumn(context, store, value, buffer + table->colOffsets[j], type, table->colSizes[j],
                              true, true, false, false))
                return false;
        }
        // Carries an old null over to the new bitmap when an update does not touch the column.
        // Without this the column would come back as not null, with whatever bytes its slot holds.
        // It must happen before changeKeys and rowChecksum, which both ask newIsNull.
        if (!w->insert && oldIsNull(w, j) && !givenValue(w, j)) setNullBit(table->nullScratch, j);
    }
    return true;
}

// The value of a column in the written row, or null when it is null.
const FieldValue* newColumnValue(const RowWrite* w, int32_t column) {
    if (newIsNull(w, column)) return nullptr;
    if (w->effective[column]) return w->effective[column];
    return w->insert || oldIsNull(w, column) ? nullptr : &w->old[column];
}

// Both keys must be free of nulls, as the comparison passes false for both null flags; the caller
// checks that first.
bool sameKey(const Table* table, const ComposedIndex* composed, const FieldValue* a, const FieldValue* b) {
    for (int32_t i = 0; i < composed->colCount; i++)
        if (compareValues(&a[i], &b[i], table->colTypes[composed->columns[i]], false, false) != 0)
            return false;
    return true;
}

// Steps 6e and 7: the keys of every index, each change logged for undo.
bool changeKeys(Context context, RowWrite* w, KeyChangeLog* log, FieldValue* composedKeys,
                int32_t keyCapacity) {
    Table* table = w->table;
    for (int32_t j = 0; j < table->colCount; j++) {
        Index* index = table->colIndexes[j];
        if (!index) continue;
        if (w->insert) {
            // Nulls are not put into an index, so a null column of a new row adds no key.
            if (!newIsNull(w, j) && !log->insert(context, index, w->effective[j])) return false;
            continue;
        }
        // An update never changes the row id, and a column neither given nor null keeps its key,
        // so both are skipped.
        if (j == 0 || !(w->effective[j] || newIsNull(w, j))) continue;
        // The old key is already gone from this index, so comparing would be wrong: an unchanged
        // value would be skipped and the row would be missing from the index. The new key is
        // inserted whatever the old one was.
        if (w->takenOut && w->takenOut[j]) {
            const FieldValue* value = newColumnValue(w, j);
            if (value && !log->insert(context, index, value)) return false;
            continue;
        }
        bool newNull = newIsNull(w, j), oldNull = oldIsNull(w, j);
        if (compareValues(w->effective[j], &w->old[j], table->colTypes[j], newNull || !w->effective[j],
                          oldNull) == 0)
            continue;
        // The new key goes in before the old one comes out, so an insertion refused here has not
        // touched the old key. Both steps go through the log, which lets rewriteRecord take them
        // back when a later step fails.
        if (!newNull && !log->insert(context, index, w->effective[j])) return false;
        if (!oldNull && !log->remove(context, index, &w->old[j])) return false;
    }
    int32_t used = 0;
    for (int32_t k = 0; k < table->composedCount; k++) {
        ComposedIndex* composed = table->composed[k];
        if (!composed->index) continue;
        int32_t m = composed->colCount;
        // Each composed index takes its own stretch of 2 * m values, never reused within the
        // write: with indexes of 3 and 2 columns the keys start at 0 and 6, and 10 values are
        // used. Keys built earlier thus stay intact while later ones are made.
        if (used + 2 * m > keyCapacity) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
        FieldValue* oldKey = composedKeys + used;
        FieldValue* newKey = oldKey + m;
        used += 2 * m;
        // Marking an insert's old key as holding a null makes the code below skip both the
        // comparison and the removal, since a new row has no old key.
        bool oldHasNull = w->insert, newHasNull = false;
        for (int32_t i = 0; i < m; i++) {
            int32_t c = composed->columns[i];
            const FieldValue* value = c == 0 && !w->insert ? nullptr : newColumnValue(w, c);
            // The effective row id is unset in an update, so it is read from the row word with the
            // state bits masked off. It is the same in the old and the new key.
            if (c == 0 && !w->insert) {
                newKey[i] = FieldValue{};
                newKey[i].asInt = static_cast<int32_t>(getLE32(table->store.rowBuffer) & ROW_ID_MASK);
            } else if (value) {
                newKey[i] = *value;
            } else {
                newHasNull = true;
            }
            if (w->insert) continue;
            if (c == 0) {
                oldKey[i] = newKey[i];
            } else if (oldIsNull(w, c)) {
                oldHasNull = true;
            } else {
                oldKey[i] = w->old[c];
            }
        }
        // A composed key with a null part is not in the index at all. So a part going from null to
        // a value only inserts, one going to null only removes, and two complete equal keys need
        // no work.
        if (!oldHasNull && !newHasNull && sameKey(table, composed, oldKey, newKey)) continue;
        if (!oldHasNull && !log->remove(context, composed->index, oldKey)) return false;
        if (!newHasNull && !log->insert(context, composed->index, newKey)) return false;
    }
    return true;
}

// Step 9: CRC-32 of the row bytes up to the end of the null bitmap (byte 3 as 0), then for format 203 the
// characters of each non-null text and the stored length of each non-null blob, last column first.
uint32_t rowChecksum(const RowWrite* w) {
    const Table* table = w->table;
    const PlainDB* store = &table->store;
    uint8_t* buffer = store->rowBuffer;
    int32_t end = table->colOffsets[table->colCount] + (table->colCount + 7) / 8;
    // Byte 3 is the highest byte of the little-endian row id word. It counts as zero and is put
    // back afterwards, so a change confined to that byte leaves the checksum valid.
    uint8_t top = buffer[3];
    buffer[3] = 0;
    uint32_t crc = rowCrc(buffer, end, 0);
    buffer[3] = top;
    if (table->formatVersion != FORMAT_VERSION) return crc;
    // Each CRC continues from the one before, so the column order is part of the stored format:
    // reading a row back must go through the columns in the same direction or every row with two
    // or more texts would seem damaged.
    for (int32_t j = table->colCount - 1; j >= 1; j--) {
        const FieldValue* value = newColumnValue(w, j);
        if (!value) continue;
        int32_t type = table->colTypes[j];
        if (isTextType(type)) {
            crc = textCrc(value->chars, static_cast<int32_t>(value->length()), store->asciiStrings != 0, crc);
        } else if (type == BLOB) {
            uint32_t length = value->length();
            // The length is limited to the column size: a blob of 500 bytes in a column of size
            // 300 enters the checksum as 300.
            if (table->colSizes[j] > 0 && length > static_cast<uint32_t>(table->colSizes[j]))
                length = static_cast<uint32_t>(table->colSizes[j]);
            uint8_t bytes[4];
            putLE32(bytes, length);
            crc = rowCrc(bytes, 4, crc);
        }
    }
    return crc;
}

// Steps 8-11: null bitmap, row id word, checksum, and the row itself.
bool storeWrittenRow(Context context, RowWrite* w, uint32_t oldWord) {
    Table* table = w->table;
    PlainDB* store = &table->store;
    uint8_t* buffer = store->rowBuffer;
    int32_t n = table->colCount;
    // The bitmap is copied only now because encodeColumns may still have added the old nulls to
    // it, and it must be in place before the checksum, which covers it.
    memcpy(buffer + table->colOffsets[n], table->nullScratch, (n + 7) / 8);
    uint32_t word;
    if (w->insert) {
        word = static_cast<uint32_t>(table->currentRowId) | ROW_NEW;
    } else {
        word = oldWord;
        // Only a synced row turns into an updated one. A row that is still new stays new when it
        // is updated, and an already updated one keeps its state.
        if ((oldWord & ROW_STATE_MASK) == ROW_SYNCED) word = (oldWord & ROW_ID_MASK) | ROW_UPDATED;
    }
    putLE32(buffer, word);
    // The checksum word follows the bitmap directly: with 9 columns the bitmap takes 2 bytes and
    // the checksum starts 2 bytes after it begins. The id word has to be written first, as its
    // lower bytes are covered.
    putLE32(buffer + table->colOffsets[n] + (n + 7) / 8, rowChecksum(w));
    if (!w->insert) return storeRow(context, store, w->row);
    // Index changes may have rewritten the header (a new duplicates file): go back to the row's slot.
    if (!positionAtRow(context, store, store->rowCount)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, store->rowCount);
        return false;
    }
    if (!appendRow(context, store)) return false;
    // The counter moves on only after the row was appended, so an insert that fails leaves its row
    // id for the next one.
    table->currentRowId++;
    return true;
}

bool flushWrites(Context context, Table* table) {
    PlainDB* store = &table->store;
    // Temporary tables, and stores whose growth step differs from DISK_ROW_INC, return at once
    // with their changes still in the windows; they are written back at some later point.
    if (isTemporaryTable(table) || store->rowInc != DISK_ROW_INC) return true;
    // The row file's write-back writes the texts back first and flushes both files together.
    if (store->rowsFile.hasDirty) return writeBackWindow(context, &store->rowsFile);
    // Reached when the row window has no changes, so texts that are waiting must be written back
    // on their own.
    return !store->textFile.hasDirty || writeBackWindow(context, &store->textFile);
}

bool raiseNoRow(Context context, int32_t row) {
    raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, row);
    return false;
}

// Loads an existing row slot, raising the position message for a slot the table does not have.
bool loadExistingRow(Context context, Table* table, int32_t row) {
    // The valid slots are 0 to rowCount - 1. A successful load replaces the shared row buffer, so
    // anything still needed from the previous row must be taken out before.
    if (row < 0 || row >= table->store.rowCount) return raiseNoRow(context, row);
    return loadRow(context, &table->store, row);
}

bool prepareTextValue(Context context, Table* table, int32_t column, FieldValue* value, Heap heap,
                      int32_t* maxLength) {
    int32_t size = table->colSizes[column];
    *maxLength = size > 0 ? size : -1;
    if (size <= 0) {
        value->chars = nullptr;  // unsized text is read at its length, from the heap
        return true;
    }
    // A buffer the caller brings is reused from row to row and must have room for the column's
    // full size in characters, since that size is the limit passed to the decoder.
    if (value->chars) return true;
    // Room for exactly `size` characters, without a terminator; the text's length is kept in the
    // value.
    value->chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * static_cast<size_t>(size)));
    if (value->chars) return true;
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

bool readOneColumn(Context context, Table* table, FieldValue* value, int32_t column, const uint8_t* nulls,
                   bool followReference, Heap heap) {
    // A null column sets just the null mark and leaves the rest of the value as it was, including
    // its text buffer, which the next row can use again.
    bool isNull = nullBit(nulls, column);
    value->setNull(isNull);
    if (isNull) return true;
    int32_t type = table->colTypes[column];
    int32_t maxLength = table->colSizes[column] > 0 ? table->colSizes[column] : -1;
    if (isTextType(type) && !prepareTextValue(context, table, column, value, heap, &maxLength)) return false;
    return decodeColumn(
        context, &table->store, value, table->colOffsets[column], type, table->store.rowBuffer,
        DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = followReference}, maxLength,
        heap);
}

bool readCachedText(Context context, Table* table, FieldValue* value, int32_t row, int32_t column,
                    const uint8_t* nulls, bool followReference, RowStringCache* cache) {
    bool isNull = nullBit(nulls, column);
    value->setNull(isNull);
    if (isNull) return true;
    // Entries lie row by row: with 5 columns, row 3 and column 2 use entry 17. The product is
    // formed in 64 bits so that many rows times many columns cannot overflow.
    int64_t slot = static_cast<int64_t>(row) * cache->columnCount + column;
    FieldValue* entry = &cache->entries[slot];
    if (!cache->loaded[slot]) {
        *entry = FieldValue{};
        int32_t maxLength = table->colSizes[column] > 0 ? table->colSizes[column] : -1;
        // Decodes from the row buffer, so the caller must have loaded this row. The text is
        // allocated from the cache's heap, not the caller's, because the entry outlives this one
        // read.
        if (!decodeColumn(
                context, &table->store, entry, table->colOffsets[column], table->colTypes[column],
                table->store.rowBuffer,
                DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = followReference},
                maxLength, cache->heap))
            return false;
        // Set only after a successful decoding, so a failed read is tried again the next time
        // instead of returning a half-filled entry.
        cache->loaded[slot] = 1;
    }
    *value = *entry;
    return true;
}

}  // namespace

// Turns a statement's list of values, in the order written, into an array indexed by table column.
// `values` and `count` are both input and output: on success they become the new array and the
// table's column count. A failure leaves them as they were.
bool mapInsertColumns(Context context, Table* table, char** fieldNames, FieldValue*** values,
                      const uint8_t* nullFlags, int32_t* count, int32_t* paramColumns, int32_t* paramCount,
                      Heap heap) {
    int32_t n = table->colCount;
    auto* mapped = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * n));
    if (!mapped) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    memset(table->explicitNulls, 0, n);
    if (paramCount) *paramCount = 0;
    for (int32_t i = 0; i < *count; i++) {
        const char* name = fieldNames ? fieldNames[i] : nullptr;
        // A missing name stands for the row id in the first place only; anywhere else it gives
        // column -1 and the invalid column message.
        if (!name && i == 0) name = "rowid";
        int32_t column = name ? vm.htGet32Inv(&table->nameToColumn, lowerCaseHash(name)) : -1;
        if (column < 0 || column >= n) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::INVALID_COLUMN_NAME, name ? name : "");
            return false;
        }
        FieldValue* value = (*values)[i];
        // The null flag moves from the statement's position to the table's column, where
        // convertValues, checkNullValues and applyValueRules look for it.
        table->explicitNulls[column] = nullFlags && nullFlags[i] ? 1 : 0;
        mapped[column] = value;
        // Records which column each parameter fills, in statement order: for parameters given to
        // columns 2 and then 1, paramColumns holds 2, 1.
        if (isParameterValue(value) && paramColumns && paramCount) paramColumns[(*paramCount)++] = column;
    }
    *values = mapped;
    *count = n;
    return true;
}

// Replaces the literal texts of a statement by values of their column's type, in place. Parameters
// are passed over, as are nulls and the row id in column 0.
bool convertValues(Context context, Table* table, FieldValue** values, int32_t columnCount) {
    for (int32_t c = columnCount - 1; c >= 1; c--) {
        FieldValue* value = values[c];
        if (absentOrNull(value) || table->explicitNulls[c] || isParameterValue(value)) continue;
        int32_t type = table->colTypes[c];
        // A literal cannot supply a blob, so one is refused here; a blob given as a parameter was
        // already skipped above.
        if (type == BLOB) {
            raiseError(context, DRIVER_EXCEPTION, Message::BLOB_NEEDS_PREPARED);
            return false;
        }
        if (isTextType(type)) continue;
        if (!textToValue(context, value->chars, static_cast<int32_t>(value->length()), value, type))
            return false;
    }
    return true;
}

// Checks nulls ahead of the write. An insert must also look at absent columns, while in an update
// an absent column keeps its value, so there only explicit nulls count.
bool checkNullValues(Context context, Table* table, FieldValue** values, bool forInsert,
                     int32_t columnCount) {
    int32_t pk = table->pkColumn;
    if (forInsert) {
        // A key on column 0 is exempt, because the row id is assigned by the write itself.
        if (pk > 0 && (table->explicitNulls[pk] || (absentOrNull(values[pk]) && !hasDefault(table, pk))))
            return raisePkNull(context);
        // Only explicit nulls are refused here for a composed key; a part that is merely absent
        // and has no default is refused later by applyValueRules.
        for (int32_t i = 0; table->pkComposedSlot >= 0 && i < table->pkColsCount; i++)
            if (table->explicitNulls[table->pkCols[i]]) return raisePkNull(context);
        for (int32_t c = columnCount - 1; c >= 1; c--) {
            if (!isNotNull(table, c)) continue;
            // An explicit NULL is refused even when the column has a default: it would be stored as NULL.
            if (table->explicitNulls[c] || (absentOrNull(values[c]) && !hasDefault(table, c)))
                return raiseFieldNull(context, table, c);
        }
        return true;
    }
    for (int32_t c = columnCount - 1; c >= 1; c--) {
        if (!table->explicitNulls[c]) continue;
        if (isPkColumn(table, c)) return raisePkNull(context);
        if (isNotNull(table, c)) return raiseFieldNull(context, table, c);
    }
    return true;
}

// Builds the complete key the row will have, taking parts not given from the stored row, and
// searches for it. For a stored key (3, "a") and an update giving only "b" for the second part,
// the search is for (3, "b"). An update replaces the contents of the row buffer.
bool verifyKeyUnique(Context context, Table* table, FieldValue** keyValues, int32_t row, bool forInsert,
                     Heap heap) {
    Index* index;
    const uint8_t* columns;
    int32_t count;
    uint8_t single;
    if (!primaryKeyOf(table, &index, &columns, &count, &single)) return true;
    FieldValue key[MAX_COLUMNS];
    bool changed = forInsert;
    KeyScratch scratch(heap);
    if (!forInsert && !loadExistingRow(context, table, row)) return false;
    for (int32_t i = 0; i < count; i++) {
        int32_t c = columns[i];
        const FieldValue* given = absentOrNull(keyValues[i]) ? nullptr : keyValues[i];
        if (forInsert) {
            if (!given) return raisePkNull(context);
            key[i] = *given;
            continue;
        }
        FieldValue old{};
        if (!decodeOldColumn(context, table, c, &old, &scratch)) return false;
        if (given) {
            // Comparing with the stored part matters because an update may set a key to the value
            // it already has.
            if (compareValues(given, &old, table->colTypes[c], false, old.isNull()) != 0) changed = true;
            key[i] = *given;
        } else {
            if (old.isNull()) return raisePkNull(context);
            key[i] = old;
        }
    }
    // An unchanged key must not be searched: the index holds it for this very row, which would
    // look like a duplicate.
    if (!changed) return true;
    return findExact(context, index, key, nullptr);
}

bool writeRecord(Context context, Table* table, FieldValue** values, int32_t row, Heap heap) {
    return rewriteRecord(context, table, values, row, RewriteOptions{}, heap);
}

// Writes one row, inserting when `row` is negative. The value rules and the key check come before
// the table is changed; then texts are appended, index keys changed and the row stored last. If
// the keys or the row fail, the logged key changes are undone, while appended texts stay in the
// .dbo file without a row that uses them.
bool rewriteRecord(Context context, Table* table, FieldValue** values, int32_t row,
                   const RewriteOptions& options, Heap heap) {
    RowWrite write;
    RowWrite* w = &write;
    w->takenOut = row < 0 ? nullptr : options.takenOut;
    w->table = table;
    w->insert = row < 0;
    w->row = row;
    if (!w->insert && row >= table->store.rowCount) return raiseNoRow(context, row);
    KeyScratch scratch(heap);
    if (!applyValueRules(context, w, values) || !takeStoredTexts(context, w, &scratch) ||
        !checkPrimaryKey(context, w, heap))
        return false;
    // Comes after all checks on the values, so a refused statement does not mark the table, and
    // before the first write, so no row changes under an unmarked table.
    if (!markChanged(context, table)) return false;
    PlainDB* store = &table->store;
    uint32_t oldWord = 0;
    if (w->insert) {
        if (!reserveRow(context, store)) return false;
        w->row = store->rowCount;
        // Clears what the previous row left in the shared buffer. Columns without a value are not
        // encoded, so old bytes would otherwise be stored and enter the checksum.
        memset(store->rowBuffer, 0, store->recordLength);
        memset(w->oldNulls, 0, sizeof w->oldNulls);
        if (!clearSavedNextRowId(context, table)) return false;
    } else {
        // Loaded here even though the key check may have loaded the row already, because that
        // check does not always read it.
        if (!loadExistingRow(context, table, row)) return false;
        if (!rowIsLive(store->rowBuffer)) return raiseNoRow(context, row);  // a deleted row is not updated
        oldWord = getLE32(store->rowBuffer);
        if (!decodeOldValues(context, w, &scratch)) return false;
    }
    if (!encodeColumns(context, w)) return false;
    // The log is tied to the row slot, so w->row must have its final value by now; an insert set
    // it to rowCount above.
    KeyChangeLog changes(table, w->row);
    KeyChangeLog* log = &changes;
    if (!changeKeys(context, w, log, w->composedValues, 2 * COMPOSED_KEY_VALUES) ||
        !storeWrittenRow(context, w, oldWord)) {
        log->undo(context);
        return false;
    }
    // With holdWriteBack the changes stay in the windows and the caller has to see to writing them
    // back.
    return options.holdWriteBack || flushWrites(context, table);
}

// Appends a row as it is given: no value rules, defaults, index keys or checksum, and no flush.
// The caller must have filled nullScratch for this row beforehand, and column 0 is treated like
// any other column.
bool appendResultRow(Context context, Table* result, FieldValue** values) {
    PlainDB* store = &result->store;
    if (!reserveRow(context, store)) return false;
    uint8_t* buffer = store->rowBuffer;
    int32_t n = result->colCount;
    memset(buffer, 0, store->recordLength);
    memcpy(buffer + result->colOffsets[n], result->nullScratch, (n + 7) / 8);
    for (int32_t c = 0; c < n; c++) {
        // A column without a value and without a null bit keeps the zero bytes set above.
        if (!values[c] || nullBit(result->nullScratch, c)) continue;
        if (!encodeColumn(context, store, values[c], buffer + result->colOffsets[c], result->colTypes[c],
                          result->colSizes[c], true, true, false, true))
            return false;
    }
    if (!positionAtRow(context, store, store->rowCount)) return raiseNoRow(context, store->rowCount);
    return appendRow(context, store);
}

bool initRowStringCache(Context context, RowStringCache* cache, int32_t rowCount, int32_t columnCount,
                        Heap heap) {
    *cache = RowStringCache{};
    // One entry per row and column: 100 rows of 4 columns make 400. A negative row count reserves
    // room as for no rows, and readRowValues then never uses the cache, as no slot number lies
    // below it.
    size_t entries = static_cast<size_t>(rowCount < 0 ? 0 : rowCount) * static_cast<size_t>(columnCount);
    cache->entries =
        static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * (entries ? entries : 1)));
    cache->loaded = static_cast<uint8_t*>(vm.heapAlloc(heap, entries ? entries : 1));
    if (!cache->entries || !cache->loaded) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    cache->rowCount = rowCount;
    cache->columnCount = columnCount;
    cache->heap = heap;
    return true;
}

// Reads all columns when `columns` is null, otherwise the listed ones; a column whose value
// pointer is null is skipped in both cases.
bool readRowValues(Context context, Table* table, FieldValue** values, int32_t row, uint8_t* nulls,
                   const int32_t* columns, int32_t count, bool followReference, Heap heap,
                   RowStringCache* cache) {
    if (!loadExistingRow(context, table, row)) return false;
    const uint8_t* buffer = table->store.rowBuffer;
    // A deleted row returns true with `values` and `nulls` untouched, so success alone does not
    // tell the caller that a row was read. Temporary tables skip this state check.
    if (!isTemporaryTable(table) && !rowIsLive(buffer)) return true;
    int32_t n = table->colCount;
    const uint8_t* rowNulls = buffer + table->colOffsets[n];
    if (nulls) memcpy(nulls, rowNulls, (n + 7) / 8);
    if (!columns) {
        for (int32_t c = n - 1; c >= 0; c--)
            if (values[c] && !readOneColumn(context, table, values[c], c, rowNulls, followReference, heap))
                return false;
        return true;
    }
    for (int32_t i = 0; i < count; i++) {
        int32_t c = columns[i];
        if (c < 0 || c >= n || !values[c]) continue;
        // Rows or columns beyond the cache's bounds are read directly instead, so rows added after
        // the cache was made still read correctly.
        bool cached =
            cache && isTextType(table->colTypes[c]) && row < cache->rowCount && c < cache->columnCount;
        bool ok = cached ? readCachedText(context, table, values[c], row, c, rowNulls, followReference, cache)
                         : readOneColumn(context, table, values[c], c, rowNulls, followReference, heap);
        if (!ok) return false;
    }
    return true;
}

// Reads from the row already in the buffer, but takes the null mark from nullScratch, not from the
// row's bitmap, so the caller must keep the two in step.
bool readCurrentColumn(Context context, Table* table, int32_t column, FieldValue* value, Heap heap) {
    bool isNull = nullBit(table->nullScratch, column);
    value->setNull(isNull);
    if (isNull) return true;
    int32_t type = table->colTypes[column];
    int32_t maxLength = -1;
    if (isTextType(type)) {
        if (table->colSizes[column] <= 0) value->chars = nullptr;
        // The limit applies only when the caller supplies a buffer; otherwise -1 sets no limit and
        // the text comes from `heap`.
        if (value->chars) maxLength = table->colSizes[column];
    }
    return decodeColumn(
        context, &table->store, value, table->colOffsets[column], type, table->store.rowBuffer,
        DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = true}, maxLength, heap);
}

// Tells whether the index lists this row under the key, by collecting the key's rows in a bitmap.
// The answer is in `listed`; the result is false when the search fails, and `listed` is then false
// too, or not set if memory ran out.
bool indexListsRow(Context context, Table* table, Index* index, const FieldValue* key, int32_t row,
                   bool* listed) {
    // The extra word makes room for slot rowCount itself, which an insert uses before its row is
    // counted: with 64 rows there are 3 words, and slot 64 falls in the third.
    int64_t words = table->store.rowCount / 32 + 1;
    size_t bytes = sizeof(uint32_t) * static_cast<size_t>(words);
    auto* bits = static_cast<uint32_t*>(vm.privateXmalloc(bytes));
    if (!bits) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    memset(bits, 0, bytes);
    RowBitset rows{bits, words};
    IndexSearchWork work{};
    work.op = OP_EQUAL;
    work.values = const_cast<FieldValue*>(key);
    work.bitset = &rows;
    work.setBits = true;
    bool found = findExact(context, index, key, &work);
    *listed = found && rowBitIsSet(&rows, row);
    vm.privateXfree(bits);
    return found;
}

namespace {

// The cached node that holds `key`, searched from the root; null when the key is not in the tree.
IndexNode* nodeHoldingKey(Context context, Index* index, const FieldValue* key) {
    if (index->nodesInFile == 0) return nullptr;
    IndexNode* node = index->rootNode;
    // The depth limit ends the search even if damaged child links form a loop.
    for (int32_t depth = 0; node && depth < MAX_TREE_DEPTH; depth++) {
        bool equal = false;
        int32_t position = searchNode(context, node, key, false, &equal);
        if (position < 0) return nullptr;
        if (equal) return node;
        // A first child of -1 marks a leaf, so there is nowhere further down to look.
        if (node->children[0] == -1) return nullptr;
        node = fetchNode(context, index, node->children[position]);
    }
    return nullptr;
}

// Taking a change back must not split a node (a split could fail in turn), so it is done only in a node
// with room for one more key; otherwise the change is left as it is.
bool changeCanBeTakenBack(Context context, Index* index, const FieldValue* key) {
    IndexNode* node = nodeHoldingKey(context, index, key);
    // One free place is required in both directions, though only putting a key back could need it.
    // A key no longer in the tree has no node here, so its change is left as it is.
    return node && node->keyCount < index->keysPerNode;
}

}  // namespace

void settleFailedKeyChange(Context context, Table* table, Index* index, const FieldValue* key, int32_t row,
                           bool inserting) {
    // The calls below may raise or replace an exception of their own; the one that made the change
    // fail is kept and put back at the end, so the caller sees the first cause.
    TCObject pending = context->pendingException;
    bool listed = false;
    // Acts only when the failed change did take effect: an insertion that left the row listed is
    // removed, and a removal that left it unlisted is inserted again. In the other cases the index
    // is already as it was before.
    if (indexListsRow(context, table, index, key, row, &listed) && listed == inserting &&
        changeCanBeTakenBack(context, index, key)) {
        // Made with delays on, the change marks its node changed, and switching them off writes it whole.
        bool wasDelayed = index->delayWrites;
        if (wasDelayed || setDelayWrites(context, index, true)) {
            if (inserting)
                removeRow(context, index, key, row);
            else
                insertKey(context, index, key, row);
            // Delays are switched off again only if they were off at the start; otherwise the node
            // stays marked and is written with the index's other delayed changes.
            if (!wasDelayed) setDelayWrites(context, index, false);
        }
    }
    if (pending) context->pendingException = pending;
}

bool clearSavedNextRowId(Context context, Table* table) {
    // -1 means that no next row id is saved, so after the first insert this returns at once and
    // the header is not written again for each row.
    if (table->savedNextRowId == -1) return true;
    StorageFile* rows = &table->store.rowsFile;
    // Saving the header moves the row file's cursor. It is put back because rewriteRecord calls
    // this after reserveRow, in the middle of preparing the append.
    int32_t position = rows->cursor;
    table->savedNextRowId = -1;
    if (!saveHeader(context, table, SAVE_NEXT_ROW_ID)) return false;
    table->store.fileOps.seekTo(rows, position);
    return true;
}

}  // namespace vendrake::engine
