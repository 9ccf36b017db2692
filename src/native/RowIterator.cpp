// vendrake.RowIterator (contract in RowIterator.h).
#include "RowIterator.h"

#include <algorithm>
#include <cstring>

#include "VendrakeCatalogue.h"
#include "base/Utf8Text.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

namespace ri = managed::rowIterator;

constexpr int32_t MAX_TEXT_CHARS = 65535;  // a stored text's 16-bit length
constexpr int64_t NO_VALUE = -1;           // the buffer getters' answer for NULL
constexpr uint8_t STATE_SHIFT = 6;         // the state in byte 3 of a row, the top of its row id word
constexpr uint8_t ROW_ID_TOP_BITS = 0x3F;
constexpr uint8_t STATE_SYNCED = 0;
constexpr uint8_t STATE_DELETED = 3;
constexpr int32_t PLACE_OFF_ROW = 0;
constexpr int32_t PLACE_ON_ROW = 1;
constexpr int32_t PLACE_AT_END = 2;

// The getters beyond the column types: the API's buffer and number forms.
constexpr int32_t GET_UTF8 = -1;
constexpr int32_t GET_BLOB_BYTES = -2;
constexpr int32_t GET_DATE_NUMBER = -3;
constexpr int32_t GET_DATETIME_NUMBERS = -4;

TCObject self(NativeParams* p) {
    return p->objArgs[0];
}

Table*& iteratorTable(TCObject iterator) {
    return reinterpret_cast<Table*&>(objWide(iterator, ri::TABLE));
}

JChar*& iteratorText(TCObject iterator) {
    return reinterpret_cast<JChar*&>(objWide(iterator, ri::TEXT));
}

uint8_t* rowCopy(TCObject iterator) {
    return arrayStart<uint8_t>(objObj(iterator, ri::ROW_BYTES));
}

bool onRow(TCObject iterator) {
    return objInt(iterator, ri::PLACE) == PLACE_ON_ROW;
}

// What closing leaves: no table, no row copy, no text buffer, no pin of the table's list.
void detach(TCObject iterator) {
    vm.privateXfree(iteratorText(iterator));
    iteratorText(iterator) = nullptr;
    iteratorTable(iterator) = nullptr;
    objObj(iterator, ri::ROW_BYTES) = nullptr;
    objInt(iterator, ri::PLACE) = PLACE_OFF_ROW;
    vm.setObjectLock(iterator, 0);
}

// The iterator check: the open table, or null with the exception raised. A closed iterator says so even
// when its connection is closed too, since closing the connection is what closed it.
Table* iteratorCheck(NativeParams* p) {
    TCObject iterator = self(p);
    Table* table = iteratorTable(iterator);
    if (!table) {
        raiseError(p->context, ILLEGAL_STATE_EXCEPTION, Message::ITERATOR_CLOSED);
        return nullptr;
    }
    if (connIsClosed(objObj(iterator, ri::CONNECTION))) {
        raiseError(p->context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
        return nullptr;
    }
    return table;
}

// The iterator check and the column range check.
Table* columnCheck(NativeParams* p, int32_t column) {
    Table* table = iteratorCheck(p);
    if (!table) return nullptr;
    if (column < 0 || column >= table->colCount) {
        raiseError(p->context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_COLUMN_NUMBER, column);
        return nullptr;
    }
    return table;
}

// ---------------------------------------------------------------------------------------------------------
// Moves

uint8_t stateOf(const uint8_t* row) {
    return static_cast<uint8_t>(row[3] >> STATE_SHIFT);
}

// Takes the row in the table's row buffer as the iterator's current row.
void takeRow(TCObject iterator, Table* table, int32_t row) {
    const uint8_t* buffer = table->store.rowBuffer;
    memcpy(rowCopy(iterator), buffer, table->store.recordLength);
    uint32_t word = getLE32(buffer);
    objInt(iterator, ri::ROW_ID) = static_cast<int32_t>(word & ROW_ID_MASK);
    objInt(iterator, ri::ROW_ATTRIBUTE) = static_cast<int32_t>(word >> 30);
    objInt(iterator, ri::ROW_NUMBER) = row;
    objInt(iterator, ri::PLACE) = PLACE_ON_ROW;
}

// Reads row slots from rowNumber + 1 on (from rowNumber when the last move ran past the last row, so that
// rows appended since are found) until one `wanted` accepts. False at the end of the rows, leaving rowNumber
// at rowCount, or when a row cannot be read, leaving it on that row.
template <typename Wanted>
bool moveTo(Context context, TCObject iterator, Table* table, Wanted wanted) {
    PlainDB* store = &table->store;
    int32_t& place = objInt(iterator, ri::PLACE);
    int32_t& rowNumber = objInt(iterator, ri::ROW_NUMBER);
    int32_t row = place == PLACE_AT_END ? rowNumber : std::max(rowNumber + 1, 0);
    place = PLACE_OFF_ROW;
    for (; row < store->rowCount; row++) {
        if (!loadRow(context, store, row)) {
            rowNumber = row;
            return false;
        }
        if (!wanted(store->rowBuffer)) continue;
        takeRow(iterator, table, row);
        return true;
    }
    rowNumber = store->rowCount;
    place = PLACE_AT_END;
    return false;
}

void move(NativeParams* p, bool changedOnly) {
    runNative(p, [&] {
        p->retValue.asInt = 0;
        Table* table = iteratorCheck(p);
        if (!table) return;
        bool moved = changedOnly ? moveTo(p->context, self(p), table,
                                          [](const uint8_t* row) { return stateOf(row) != STATE_SYNCED; })
                                 : moveTo(p->context, self(p), table, [](const uint8_t*) { return true; });
        p->retValue.asInt = moved ? 1 : 0;
    });
}

// ---------------------------------------------------------------------------------------------------------
// setSynced

// Whether the stored row in the row buffer is still the one the iterator read, its state aside. Texts and
// blobs are only ever appended, so a changed one moves the row's offset of it.
bool unchangedSinceRead(TCObject iterator, const Table* table) {
    const uint8_t* stored = table->store.rowBuffer;
    const uint8_t* read = rowCopy(iterator);
    int32_t length = table->store.recordLength;
    return memcmp(stored, read, 3) == 0 && (stored[3] & ROW_ID_TOP_BITS) == (read[3] & ROW_ID_TOP_BITS) &&
           memcmp(stored + 4, read + 4, length - 4) == 0;
}

// 1 when the current row is synced afterwards, 0 otherwise; false after an exception.
bool markSynced(Context context, TCObject iterator, Table* table, int32_t* marked) {
    *marked = 0;
    int32_t row = objInt(iterator, ri::ROW_NUMBER);
    PlainDB* store = &table->store;
    if (!onRow(iterator) || row < 0 || row >= store->rowCount) return true;
    if (!loadRow(context, store, row)) return false;
    if (!unchangedSinceRead(iterator, table)) return true;
    uint8_t state = stateOf(store->rowBuffer);
    if (state == STATE_DELETED) return true;
    // Byte 3 is outside the row's checksum: clearing the state leaves the checksum valid. Like any change,
    // the first one after an open clears the closed-properly mark.
    store->rowBuffer[3] &= ROW_ID_TOP_BITS;
    if (state != STATE_SYNCED && (!markChanged(context, table) || !storeRow(context, store, row)))
        return false;
    rowCopy(iterator)[3] &= ROW_ID_TOP_BITS;
    objInt(iterator, ri::ROW_ATTRIBUTE) = STATE_SYNCED;
    *marked = 1;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Getters

bool columnIsNull(const Table* table, const uint8_t* row, int32_t column) {
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

// Off a row every column reads as NULL.
bool valueIsNull(TCObject iterator, const Table* table, int32_t column) {
    return !onRow(iterator) || columnIsNull(table, rowCopy(iterator), column);
}

bool typeAllowed(int32_t columnType, int32_t getter) {
    switch (getter) {
        case GET_UTF8:
            getter = CHARS;
            break;
        case GET_BLOB_BYTES:
            getter = BLOB;
            break;
        case GET_DATE_NUMBER:
            getter = DATE;
            break;
        case GET_DATETIME_NUMBERS:
            getter = DATETIME;
            break;
        default:
            break;
    }
    return getter == columnType || (getter == CHARS && columnType == CHARS_NOCASE);
}

int32_t textCapacity(const Table* table) {
    int32_t capacity = 0;
    for (int32_t column = 1; column < table->colCount; column++)
        if (isTextType(table->colTypes[column]))
            capacity =
                std::max(capacity, table->colSizes[column] > 0 ? table->colSizes[column] : MAX_TEXT_CHARS);
    return capacity;
}

// The text of a column into the iterator's text buffer (made on first use, as wide as the widest text
// column), cut to the column's size.
bool readText(Context context, TCObject iterator, Table* table, int32_t column, FieldValue* value) {
    JChar*& text = iteratorText(iterator);
    if (!text) {
        text = static_cast<JChar*>(vm.privateXmalloc(sizeof(JChar) * std::max(textCapacity(table), 1)));
        if (!text) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
    }
    value->chars = text;
    int32_t size = table->colSizes[column] > 0 ? table->colSizes[column] : MAX_TEXT_CHARS;
    return decodeColumn(context, &table->store, value, table->colOffsets[column], table->colTypes[column],
                        rowCopy(iterator), DecodeFlags{}, size, nullptr);
}

// The blob's length (and, when `bytes` is given and the blob fits `capacity`, its bytes), cut to the
// column's size.
bool readBlob(Context context, TCObject iterator, Table* table, int32_t column, uint8_t* bytes,
              int64_t capacity, int64_t* length) {
    FieldValue value{};
    int32_t size = table->colSizes[column] > 0 ? table->colSizes[column] : -1;
    const uint8_t* row = rowCopy(iterator);
    int32_t offset = table->colOffsets[column];
    if (!decodeColumn(context, &table->store, &value, offset, BLOB, row, DecodeFlags{}, size, nullptr))
        return false;
    *length = value.length();
    if (!bytes || *length == 0 || *length > capacity) return true;
    value.blob = bytes;
    return decodeColumn(context, &table->store, &value, offset, BLOB, row, DecodeFlags{}, size, nullptr);
}

TCObject unpinned(TCObject object) {
    if (object) vm.setObjectLock(object, 0);
    return object;
}

TCObject blobArray(Context context, TCObject iterator, Table* table, int32_t column) {
    int64_t length = 0;
    if (!readBlob(context, iterator, table, column, nullptr, 0, &length)) return nullptr;
    TCObject array = vm.createArrayObject(context, "[B", static_cast<int32_t>(length));
    if (!array) return nullptr;
    if (!readBlob(context, iterator, table, column, arrayStart<uint8_t>(array), length, &length)) {
        vm.setObjectLock(array, 0);
        return nullptr;
    }
    return unpinned(array);
}

void textValue(NativeParams* p, TCObject iterator, Table* table, int32_t column, bool utf8) {
    FieldValue value{};
    if (!readText(p->context, iterator, table, column, &value)) return;
    auto length = static_cast<int32_t>(value.length());
    if (!utf8) {
        p->retObject = unpinned(vm.createStringObjectFromTCHARP(p->context, value.chars, length));
        return;
    }
    Utf8Writer writer(reinterpret_cast<char*>(p->wideArgs[0]), p->intArgs[1]);
    writeUtf16(writer, value.chars, length);
    p->retValue.asLong = writer.length();
}

// The value of a fixed-width column, read from the row copy.
void numberValue(NativeParams* p, const uint8_t* at, int32_t getter) {
    switch (getter) {
        case SHORT:
            p->retValue.asInt = static_cast<int16_t>(getLE16(at));
            return;
        case INT:
            p->retValue.asInt = static_cast<int32_t>(getLE32(at));  // column 0: the whole row id word
            return;
        case LONG:
        case DOUBLE:
            p->retValue.asLong = static_cast<int64_t>(getLE64(at));
            return;
        case FLOAT: {
            float value;
            uint32_t bits = getLE32(at);
            memcpy(&value, &bits, sizeof value);
            p->retValue.asDouble = value;
            return;
        }
        case DATE:
            p->retObject = unpinned(dateToHostDate(p->context, static_cast<int32_t>(getLE32(at))));
            return;
        case DATETIME:
            p->retObject = unpinned(dateTimeToHostTime(p->context, static_cast<int32_t>(getLE32(at)),
                                                       static_cast<int32_t>(getLE32(at + 4))));
            return;
        case GET_DATE_NUMBER:
            p->retValue.asLong = getLE32(at);
            return;
        case GET_DATETIME_NUMBERS:
            p->retValue.asLong =
                static_cast<int64_t>(static_cast<uint64_t>(getLE32(at)) << 32 | getLE32(at + 4));
            return;
        default:
            return;
    }
}

void getter(NativeParams* p, int32_t getterType) {
    runNative(p, [&] {
        int32_t column = p->intArgs[0];
        bool bufferForm = getterType == GET_UTF8 || getterType == GET_BLOB_BYTES;
        p->retObject = nullptr;
        p->retValue.asLong = bufferForm ? NO_VALUE : 0;
        Table* table = columnCheck(p, column);
        if (!table) return;
        if (!typeAllowed(table->colTypes[column], getterType)) {
            raiseError(p->context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_TYPES);
            return;
        }
        TCObject iterator = self(p);
        if (valueIsNull(iterator, table, column)) return;
        switch (getterType) {
            case CHARS:
            case GET_UTF8:
                return textValue(p, iterator, table, column, getterType == GET_UTF8);
            case BLOB:
                p->retObject = blobArray(p->context, iterator, table, column);
                return;
            case GET_BLOB_BYTES: {
                int64_t length = 0;
                if (readBlob(p->context, iterator, table, column, reinterpret_cast<uint8_t*>(p->wideArgs[0]),
                             p->intArgs[1], &length))
                    p->retValue.asLong = length;
                return;
            }
            default:
                return numberValue(p, rowCopy(iterator) + table->colOffsets[column], getterType);
        }
    });
}

// A new iterator over `table`, listed by the table; pinned, or null with the exception raised.
TCObject newIterator(Context context, TCObject connection, Table* table) {
    TCObject iterator = vm.createObject(context, managed::ROW_ITERATOR_CLASS);
    if (!iterator) return nullptr;
    TCObject bytes = vm.createArrayObject(context, "[B", table->store.recordLength);
    if (!bytes || !addRowIteratorUser(table, iterator)) {
        if (bytes) vm.setObjectLock(bytes, 0);
        vm.setObjectLock(iterator, 0);
        if (!context->pendingException) vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    objObj(iterator, ri::ROW_BYTES) = bytes;
    vm.setObjectLock(bytes, 0);
    objObj(iterator, ri::CONNECTION) = connection;
    objInt(iterator, ri::ROW_NUMBER) = -1;
    iteratorTable(iterator) = table;
    vm.setObjectLock(iterator, 1);  // the table's list holds it until it is closed
    return iterator;
}

}  // namespace

void releaseRowIteratorOfTable(Context, TCObject iterator) {
    detach(iterator);
}

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_getRowIterator_s(NativeParams* p) {
    runNative(p, [p] {
        p->retObject = nullptr;
        Table* table = tableForCommand(p, "getRowIterator", nullptr);
        if (table) p->retObject = unpinned(newIterator(p->context, p->objArgs[0], table));
    });
}

VENDRAKE_EXPORT void vRI_next(NativeParams* p) {
    move(p, false);
}

VENDRAKE_EXPORT void vRI_nextNotSynced(NativeParams* p) {
    move(p, true);
}

VENDRAKE_EXPORT void vRI_setSynced(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        Table* table = iteratorCheck(p);
        int32_t marked = 0;
        if (table && markSynced(p->context, self(p), table, &marked)) p->retValue.asInt = marked;
    });
}

VENDRAKE_EXPORT void vRI_reset(NativeParams* p) {
    TCObject iterator = self(p);
    objInt(iterator, ri::ROW_NUMBER) = -1;
    objInt(iterator, ri::PLACE) = PLACE_OFF_ROW;
}

VENDRAKE_EXPORT void vRI_close(NativeParams* p) {
    runNative(p, [p] {
        Table* table = iteratorCheck(p);
        if (!table) return;
        TCObject iterator = self(p);
        removeRowIteratorUser(table, iterator);
        detach(iterator);
        StorageFile* rows = &table->store.rowsFile;
        if (rows->hasDirty)
            writeBackWindow(p->context, rows);  // a failure stays raised; the iterator is closed
    });
}

VENDRAKE_EXPORT void vRI_isNull_i(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        int32_t column = p->intArgs[0];
        if (Table* table = columnCheck(p, column))
            p->retValue.asInt = valueIsNull(self(p), table, column) ? 1 : 0;
    });
}

VENDRAKE_EXPORT void vRI_getShort_i(NativeParams* p) {
    getter(p, SHORT);
}
VENDRAKE_EXPORT void vRI_getInt_i(NativeParams* p) {
    getter(p, INT);
}
VENDRAKE_EXPORT void vRI_getLong_i(NativeParams* p) {
    getter(p, LONG);
}
VENDRAKE_EXPORT void vRI_getFloat_i(NativeParams* p) {
    getter(p, FLOAT);
}
VENDRAKE_EXPORT void vRI_getDouble_i(NativeParams* p) {
    getter(p, DOUBLE);
}
VENDRAKE_EXPORT void vRI_getString_i(NativeParams* p) {
    getter(p, CHARS);
}
VENDRAKE_EXPORT void vRI_getBlob_i(NativeParams* p) {
    getter(p, BLOB);
}
VENDRAKE_EXPORT void vRI_getDate_i(NativeParams* p) {
    getter(p, DATE);
}
VENDRAKE_EXPORT void vRI_getDateTime_i(NativeParams* p) {
    getter(p, DATETIME);
}
VENDRAKE_EXPORT void vRI_getStringUtf8_i(NativeParams* p) {
    getter(p, GET_UTF8);
}
VENDRAKE_EXPORT void vRI_getBlobBytes_i(NativeParams* p) {
    getter(p, GET_BLOB_BYTES);
}
VENDRAKE_EXPORT void vRI_getDateNumber_i(NativeParams* p) {
    getter(p, GET_DATE_NUMBER);
}
VENDRAKE_EXPORT void vRI_getDateTimeNumbers_i(NativeParams* p) {
    getter(p, GET_DATETIME_NUMBERS);
}

VENDRAKE_EXPORT void vRI_getColumnCount(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        if (Table* table = iteratorCheck(p)) p->retValue.asInt = table->colCount;
    });
}

VENDRAKE_EXPORT void vRI_getColumnType_i(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = UNDEFINED;
        int32_t column = p->intArgs[0];
        if (Table* table = columnCheck(p, column)) p->retValue.asInt = table->colTypes[column];
    });
}
