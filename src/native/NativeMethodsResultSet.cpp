// vendrake.ResultSet: moves over the answer rows of a query and typed getters of the current row.
//
// The answer rows depend on the outcome: every row of a temporary result table, every live row of a direct
// result, the rows whose bit is set in a marked result (never past the rows the bitmap was made for). A
// direct or marked result shares its table's row buffer with every other walk, so each result set keeps a
// copy of the row it last read and reloads its row when the buffer holds another one.
#include <algorithm>
#include <cstring>

#include "NativeMethods.h"
#include "NativeMethodsResultSetValues.h"
#include "Vendrake.h"
#include "base/Utf8Text.h"
#include "query/QueryConnection.h"
#include "query/QueryCursor.h"

namespace vendrake::engine {

namespace {

constexpr int32_t MAX_COLUMN_NAME_TEXT = 255;  // characters of a name quoted in message 10
constexpr int32_t GET_STRING = -1;
constexpr int32_t DATE_NUMBER = -2;  // a DATE read as its number, without a Date object
constexpr int32_t GET_UTF8 = -3;     // getString's text as UTF-8 in the caller's buffer, without a String
constexpr int64_t DATE_PRESENT = int64_t{1} << 32;

TCObject self(NativeParams* p) {
    return p->objArgs[0];
}

int32_t rowLimit(const QueryCursor* cursor) {
    int32_t rows = cursor->table->store.rowCount;
    return cursor->rowsBitmap && cursor->bitmapRows < rows ? cursor->bitmapRows : rows;
}

constexpr int32_t PREFETCH_ROWS = 2;  // how far ahead of the getters a result table's texts are asked for

// Asks the processor for the texts kept in a result table's row `row` (in memory), ahead of the getters:
// once the rows are sorted, each row's texts lie anywhere in the text file.
void prefetchRowTexts(const Table* table, int32_t row) {
    const PlainDB* store = &table->store;
    int64_t at = static_cast<int64_t>(row) * store->recordLength;
    if (row >= store->rowCount || !store->rowsFile.memBuf || !store->textFile.memBuf ||
        at + store->recordLength > store->rowsFile.byteSize)
        return;
    const uint8_t* bytes = store->rowsFile.memBuf + at;
    for (int32_t c = 0; c < table->colCount; c++) {
        if (!isTextType(table->colTypes[c])) continue;
        int64_t position = getLE32(bytes + table->colOffsets[c]) & ~INLINE_TEXT_BIT;
        if (position < store->textFile.byteSize) __builtin_prefetch(store->textFile.memBuf + position);
    }
}

// Reads row slot `row`, keeping a copy for the getters.
bool readAnswerRow(Context context, QueryCursor* cursor, int32_t row) {
    PlainDB* store = &cursor->table->store;
    cursor->savedRowValid = false;  // a failed read may leave part of another row in the buffer
    if (!loadRow(context, store, row)) return false;
    memcpy(cursor->savedRow, store->rowBuffer, store->recordLength);
    cursor->savedRowValid = true;
    if (cursor->ownsTable) prefetchRowTexts(cursor->table, row + PREFETCH_ROWS);
    return true;
}

// True when the eight bitmap bytes from byte `first` on are all clear.
bool clearOctet(const uint8_t* bitmap, int32_t first) {
    uint64_t word;
    memcpy(&word, bitmap + first, sizeof word);
    return word == 0;
}

// The next set bit of a marked result's bitmap from `row` on, going in `step`, skipping clear bytes and runs
// of eight clear bytes; -1 when none before the limit (the bitmap covers at least `limit` bits).
int32_t nextMarkedRow(const uint8_t* bitmap, int32_t row, int32_t limit, int32_t step) {
    while (row >= 0 && row < limit) {
        int32_t byteNo = row / 8;
        if (step > 0 && row % 64 == 0 && row + 64 <= limit && clearOctet(bitmap, byteNo)) {
            row += 64;
            continue;
        }
        if (step < 0 && row % 64 == 63 && row >= 63 && clearOctet(bitmap, byteNo - 7)) {
            row -= 64;
            continue;
        }
        uint8_t byte = bitmap[byteNo];
        if (byte >> (row % 8) & 1) return row;
        if (byte == 0)
            row = step > 0 ? (byteNo + 1) * 8 : byteNo * 8 - 1;
        else
            row += step;
    }
    return -1;
}

// 1 when row slot `row` is an answer row, 0 when not, -1 after an exception.
int32_t isAnswerRow(Context context, QueryCursor* cursor, int32_t row) {
    if (cursor->ownsTable) return 1;
    if (!loadRow(context, &cursor->table->store, row)) return -1;
    return rowIsLive(cursor->table->store.rowBuffer) ? 1 : 0;
}

// The next answer row after `from` going in `step` (+1 or -1): its slot, -1 when none, -2 after an exception.
int32_t findAnswer(Context context, QueryCursor* cursor, int32_t from, int32_t step) {
    int32_t limit = rowLimit(cursor);
    int32_t row = from + step;
    if (step < 0 && row >= limit) row = limit - 1;
    if (cursor->rowsBitmap) return nextMarkedRow(cursor->rowsBitmap, row, limit, step);
    for (; row >= 0 && row < limit; row += step) {
        int32_t answer = isAnswerRow(context, cursor, row);
        if (answer < 0) return -2;
        if (answer) return row;
    }
    return -1;
}

// Moves to the next answer row in `step`; false (position unchanged) when there is none.
bool moveBy(Context context, QueryCursor* cursor, int32_t step) {
    int32_t row = findAnswer(context, cursor, cursor->position, step);
    if (row == -2) return false;
    if (row < 0) {
        int32_t at = cursor->position;
        if (cursor->isDirect && at >= 0 && at < cursor->table->store.rowCount)
            readAnswerRow(context, cursor, at);
        return false;
    }
    cursor->position = row;
    return readAnswerRow(context, cursor, row);
}

bool moveFirst(Context context, QueryCursor* cursor) {
    cursor->position = -1;
    if (moveBy(context, cursor, 1)) return true;
    cursor->position = -1;
    return false;
}

bool moveLast(Context context, QueryCursor* cursor) {
    cursor->position = cursor->table->store.rowCount;
    if (moveBy(context, cursor, -1)) return true;
    cursor->position = -1;
    return false;
}

int32_t answerRowCount(const QueryCursor* cursor) {
    if (cursor->rowsBitmap) return cursor->answerCount;
    return cursor->table->store.rowCount - cursor->table->rowCountDeleted;
}

// The open check, then the cursor; null with the exception raised.
QueryCursor* usableCursor(NativeParams* p) {
    return checkResultSetUsable(p->context, self(p)) ? resultSetCursor(self(p)) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Columns and values

int32_t tableColumnOf(const QueryCursor* cursor, int32_t k) {
    if (cursor->ownsTable) return k - 1;
    const SelectItem* item = cursor->selectList->items[k - 1];
    return item->argument ? item->argument->columnIndex : item->columnIndex;
}

bool columnIsNull(const QueryCursor* cursor, int32_t column) {
    const Table* table = cursor->table;
    const uint8_t* nulls = table->store.rowBuffer + table->colOffsets[table->colCount];
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

// Puts this result set's row back into the shared row buffer when another walk replaced it. Only this result
// set reads the rows of a result table it owns, so its buffer keeps the row last read.
bool ensureOwnRow(Context context, QueryCursor* cursor) {
    PlainDB* store = &cursor->table->store;
    if (cursor->savedRowValid &&
        (cursor->ownsTable || memcmp(store->rowBuffer, cursor->savedRow, store->recordLength) == 0))
        return true;
    return readAnswerRow(context, cursor, cursor->position);
}

// The result column called `name` (its label, column name or table.column, any letter case), from 1; 0
// when there is none.
int32_t columnNumberOfName(const QueryCursor* cursor, TCObject name) {
    uint32_t h = 0;
    const JChar* chars = stringChars(name);
    for (int32_t i = 0; i < stringLength(name); i++) {
        JChar c = chars[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<JChar>(c + ('a' - 'A'));
        h = 31 * h + c;
    }
    return nameMapGet(cursor->nameMap, static_cast<int32_t>(h)) + 1;
}

// Steps 1-3 of a getter: the column number (by name for the _s forms), the open check, the row and column
// checks. Returns the cursor with *k set, or null with the exception raised.
QueryCursor* getterCursor(NativeParams* p, bool byName, bool nameFirst, int32_t* k) {
    Context context = p->context;
    TCObject name = byName ? p->objArgs[1] : nullptr;
    if (byName && nameFirst && !name) {
        vm.throwNullArgumentException(context, "colName");
        return nullptr;
    }
    QueryCursor* cursor = usableCursor(p);
    if (!cursor) return nullptr;
    if (byName && !name) {
        vm.throwNullArgumentException(context, "colName");
        return nullptr;
    }
    if (byName) {
        *k = columnNumberOfName(cursor, name);
    } else {
        *k = p->intArgs[0];
    }
    if (cursor->position < 0 || cursor->position >= cursor->table->store.rowCount) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_RECORD_POSITION, cursor->position);
        return nullptr;
    }
    if (*k < 1 || *k > cursor->selectList->itemCount) {
        raiseError(context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_COLUMN_NUMBER, *k);
        return nullptr;
    }
    return ensureOwnRow(context, cursor) ? cursor : nullptr;
}

bool typeAllowed(const SelectItem* item, int32_t columnType, int32_t getter) {
    if (getter == GET_STRING || getter == GET_UTF8) return true;
    if (getter == DATE_NUMBER) getter = DATE;
    // year to millis turn a date or time into a SHORT: only getShort reads it as a number.
    if (item->isDataFunction && (columnType == DATE || columnType == DATETIME)) return getter == SHORT;
    return getter == columnType || (getter == CHARS && columnType == CHARS_NOCASE);
}

bool decodeCurrent(Context context, QueryCursor* cursor, int32_t column, FieldValue* value) {
    Table* table = cursor->table;
    value->lengthWord = 0;
    int32_t type = table->colTypes[column];
    int32_t maxLength = isTextType(type) ? cursor->valueCapacity - 1 : -1;
    return decodeColumn(
        context, &table->store, value, table->colOffsets[column], type, table->store.rowBuffer,
        DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = true}, maxLength, nullptr);
}

// A blob's bytes as a byte array (the value holds its position and store after decoding).
TCObject blobBytes(Context context, QueryCursor* cursor, int32_t column, FieldValue* value) {
    PlainDB* holder = reinterpret_cast<PlainDB*>(value->blob);
    int32_t position = value->position;
    PlainDB* store = &cursor->table->store;
    if (isTemporaryStore(store)) {  // a reference entry: the offset in the source and the source store
        uint8_t entry[TEMP_REFERENCE_BYTES];
        store->fileOps.seekTo(&store->textFile, position);
        if (!store->fileOps.readNext(context, &store->textFile, entry, TEMP_REFERENCE_BYTES)) return nullptr;
        position = static_cast<int32_t>(getLE32(entry));
        memcpy(&holder, entry + 4, sizeof holder);
    }
    (void)column;
    FieldValue bytes{};
    uint8_t cell[4];  // the blob's cell as a row of one column
    putLE32(cell, static_cast<uint32_t>(position));
    if (!decodeColumn(context, holder, &bytes, 0, BLOB, cell, DecodeFlags{}, -1, nullptr)) return nullptr;
    TCObject array = vm.createArrayObject(context, "[B", static_cast<int32_t>(bytes.length()));
    if (!array) return nullptr;
    bytes.blob = arrayStart<uint8_t>(array);
    if (!decodeColumn(context, holder, &bytes, 0, BLOB, cell, DecodeFlags{}, -1, nullptr)) {
        vm.setObjectLock(array, 0);
        return nullptr;
    }
    vm.setObjectLock(array, 0);
    return array;
}

TCObject unpinned(TCObject object) {
    if (object) vm.setObjectLock(object, 0);
    return object;
}

// Steps 4-8 of a getter for result column k of the current row.
void getValue(NativeParams* p, QueryCursor* cursor, int32_t k, int32_t getter) {
    Context context = p->context;
    const SelectItem* item = cursor->selectList->items[k - 1];
    int32_t column = tableColumnOf(cursor, k);
    int32_t columnType = cursor->table->colTypes[column];
    if (!typeAllowed(item, columnType, getter)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_TYPES);
        return;
    }
    p->retObject = nullptr;
    p->retValue.asLong = getter == GET_UTF8 ? RESULT_NO_TEXT : 0;
    if (columnIsNull(cursor, column)) return;
    FieldValue* value = &cursor->value;
    if (!decodeCurrent(context, cursor, column, value)) return;
    if (columnType == BLOB) {
        if (getter == BLOB) p->retObject = blobBytes(context, cursor, column, value);
        return;
    }
    if (item->isDataFunction) applyDataFunction(item, value, columnType);
    int32_t type = resultTypeOf(item, columnType);
    switch (getter) {
        case GET_STRING:
            p->retObject = unpinned(valueText(context, cursor, column, type, value));
            return;
        case GET_UTF8:
            p->retValue.asLong = valueUtf8(cursor, column, type, value,
                                           reinterpret_cast<char*>(p->wideArgs[0]), p->intArgs[1]);
            return;
        case CHARS: {
            int32_t n = static_cast<int32_t>(value->length());
            TCObject chars = vm.createArrayObject(context, "[C", n);
            if (!chars) return;
            memcpy(arrayStart<JChar>(chars), value->chars, sizeof(JChar) * n);
            p->retObject = unpinned(chars);
            return;
        }
        case SHORT:
            p->retValue.asInt = value->asShort;
            return;
        case INT:
            p->retValue.asInt = value->asInt;
            return;
        case LONG:
            p->retValue.asLong = value->asLong;
            return;
        case FLOAT:
            p->retValue.asDouble = value->asFloat;
            return;
        case DOUBLE:
            p->retValue.asDouble = value->asDouble;
            return;
        case DATE:
            p->retObject = dateToHostDate(context, value->asDate);
            return;
        case DATE_NUMBER:
            p->retValue.asLong = DATE_PRESENT | static_cast<uint32_t>(value->asDate);
            return;
        case DATETIME:
            p->retObject = dateTimeToHostTime(context, value->asDate, value->asTime);
            return;
        default:
            return;
    }
}

void getter(NativeParams* p, int32_t type, bool byName) {
    runNative(p, [&] {
        int32_t k;
        if (QueryCursor* cursor = getterCursor(p, byName, true, &k)) getValue(p, cursor, k, type);
    });
}

// One row of getStrings: itemCount texts, null for a null value or a blob.
TCObject rowTexts(NativeParams* p, QueryCursor* cursor) {
    Context context = p->context;
    int32_t items = cursor->selectList->itemCount;
    TCObject row = vm.createArrayObject(context, "[Ljava/lang/String;", items);
    if (!row) return nullptr;
    for (int32_t k = 1; k <= items; k++) {
        p->retObject = nullptr;
        getValue(p, cursor, k, GET_STRING);
        if (context->pendingException) {
            vm.setObjectLock(row, 0);
            return nullptr;
        }
        arrayStart<TCObject>(row)[k - 1] = p->retObject;
    }
    return row;
}

void getStrings(NativeParams* p, int32_t count) {
    runNative(p, [&] {
        Context context = p->context;
        QueryCursor* cursor = usableCursor(p);
        if (!cursor) return;
        int32_t rows = cursor->table->store.rowCount;
        if (cursor->position < 0 || cursor->position >= rows) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_RECORD_POSITION, cursor->position);
            return;
        }
        if (count < -1) {
            raiseError(context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_RECORD_POSITION, count);
            return;
        }
        if (!ensureOwnRow(context, cursor)) return;
        int32_t room = rows - cursor->position;
        if (count != -1 && count < room) room = count;
        TCObject all = vm.createArrayObject(context, "[[Ljava/lang/String;", room);
        if (!all) return;
        int32_t filled = 0;
        while (filled < room) {
            TCObject row = rowTexts(p, cursor);
            if (!row) break;
            arrayStart<TCObject>(all)[filled++] = row;
            vm.setObjectLock(row, 0);
            if (filled == room || !moveBy(context, cursor, 1)) break;
        }
        if (context->pendingException) {
            vm.setObjectLock(all, 0);
            return;
        }
        if (filled < room) {
            TCObject shorter = vm.createArrayObject(context, "[[Ljava/lang/String;", filled);
            if (!shorter) {
                vm.setObjectLock(all, 0);
                return;
            }
            memcpy(arrayStart<TCObject>(shorter), arrayStart<TCObject>(all), sizeof(TCObject) * filled);
            vm.setObjectLock(all, 0);
            all = shorter;
        }
        p->retObject = unpinned(all);
    });
}

template <typename Move>
void move(NativeParams* p, Move body) {
    runNative(p, [&] {
        p->retValue.asInt = 0;
        if (QueryCursor* cursor = usableCursor(p)) p->retValue.asInt = body(p->context, cursor) ? 1 : 0;
    });
}

bool moveAbsolute(Context context, QueryCursor* cursor, int32_t n) {
    if (n < 0 || n >= answerRowCount(cursor)) return false;
    int32_t row = -1;
    if (cursor->ownsTable) {
        row = n;
    } else {
        for (int32_t seen = -1; seen < n;) {
            row = findAnswer(context, cursor, row, 1);
            if (row < 0) return false;
            seen++;
        }
    }
    cursor->position = row;
    return readAnswerRow(context, cursor, row);
}

bool moveRelative(Context context, QueryCursor* cursor, int32_t n) {
    int32_t limit = rowLimit(cursor);
    if (answerRowCount(cursor) <= 0) return false;
    if (cursor->position < 0 && n <= 0) return moveFirst(context, cursor);
    if (cursor->position >= limit && n >= 0) return moveLast(context, cursor);
    if (n == 0) return readAnswerRow(context, cursor, cursor->position);
    int32_t step = n > 0 ? 1 : -1;
    bool moved = false;
    for (int32_t i = 0; i != n; i += step) {
        int32_t row = findAnswer(context, cursor, cursor->position, step);
        if (row == -2) return false;
        if (row < 0) break;
        cursor->position = row;
        moved = true;
    }
    if (!moved && (cursor->position < 0 || cursor->position >= limit)) return false;
    return readAnswerRow(context, cursor, cursor->position);
}

// What getterCursor checks, answered without raising: the cursor, or null when the full getter must run
// (it raises what is wrong, or reads the row back into the shared row buffer).
QueryCursor* quickCursor(TCObject resultSet, int32_t k) {
    if (objInt(resultSet, managed::resultSet::IS_CLOSED)) return nullptr;
    QueryCursor* cursor = resultSetCursor(resultSet);
    if (connIsClosed(cursor->connection) || tableRegistryGeneration() != cursor->checkedGeneration)
        return nullptr;
    const PlainDB* store = &cursor->table->store;
    if (cursor->position < 0 || cursor->position >= store->rowCount || k < 1 ||
        k > cursor->selectList->itemCount || !cursor->savedRowValid)
        return nullptr;
    if (!cursor->ownsTable && memcmp(store->rowBuffer, cursor->savedRow, store->recordLength) != 0)
        return nullptr;
    return cursor;
}

// The table column of result column k when it is read as it is stored and has type `type` (any text type
// for -1); -1 otherwise.
int32_t quickColumn(const QueryCursor* cursor, int32_t k, int32_t type) {
    int32_t column = tableColumnOf(cursor, k);
    int32_t columnType = cursor->table->colTypes[column];
    bool typed = type == -1 ? isTextType(columnType) : columnType == type;
    return typed && !cursor->selectList->items[k - 1]->isDataFunction ? column : -1;
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

int32_t vRS_quickNumber(TCObject resultSet, int32_t k, int32_t kind, NativeParams* result) {
    static constexpr int32_t TYPES[] = {SHORT, INT, LONG, FLOAT, DOUBLE, DATE};
    QueryCursor* cursor = quickCursor(resultSet, k);
    if (!cursor || kind < QUICK_SHORT || kind > QUICK_DATE) return QUICK_FULL_GETTER;
    int32_t type = TYPES[kind];
    int32_t column = quickColumn(cursor, k, type);
    if (column < 0) return QUICK_FULL_GETTER;
    if (columnIsNull(cursor, column)) return QUICK_NULL;
    Table* table = cursor->table;
    FieldValue value{};
    // A number is decoded from the row bytes alone: nothing is read, nothing can be raised.
    decodeColumn(nullptr, &table->store, &value, table->colOffsets[column], type, table->store.rowBuffer,
                 DecodeFlags{.isTemporary = isTemporaryTable(table)}, -1, nullptr);
    switch (type) {
        case SHORT:
            result->retValue.asInt = value.asShort;
            break;
        case INT:
            result->retValue.asInt = value.asInt;
            break;
        case LONG:
            result->retValue.asLong = value.asLong;
            break;
        case FLOAT:
            result->retValue.asDouble = value.asFloat;
            break;
        case DOUBLE:
            result->retValue.asDouble = value.asDouble;
            break;
        default:
            result->retValue.asLong = DATE_PRESENT | static_cast<uint32_t>(value.asDate);
            break;
    }
    return QUICK_VALUE;
}

int32_t vRS_quickUtf8(TCObject resultSet, int32_t k, char* buffer, int64_t capacity, int64_t* length) {
    QueryCursor* cursor = quickCursor(resultSet, k);
    int32_t column = cursor ? quickColumn(cursor, k, -1) : -1;
    if (column < 0) return QUICK_FULL_GETTER;
    if (columnIsNull(cursor, column)) return QUICK_NULL;
    Table* table = cursor->table;
    HeldText text;
    if (!viewHeldText(&table->store, getLE32(table->store.rowBuffer + table->colOffsets[column]), &text))
        return QUICK_FULL_GETTER;
    int32_t chars = std::min(text.length, cursor->valueCapacity - 1);  // as the full getter cuts it
    Utf8Writer writer(buffer, capacity);
    if (text.wide)
        writeUtf16Bytes(writer, text.bytes, chars);
    else
        writeLatin1(writer, text.bytes, chars);
    *length = writer.length();
    return QUICK_VALUE;
}

void vRS_getResultSetMetaData(NativeParams* p) {
    runNative(p, [&] {
        if (!usableCursor(p)) return;
        TCObject metaData = vm.createObject(p->context, managed::RESULT_SET_META_DATA_CLASS);
        if (!metaData) return;
        objObj(metaData, managed::metaData::RESULT_SET) = self(p);
        p->retObject = unpinned(metaData);
    });
}

void vRS_close(NativeParams* p) {
    runNative(p, [&] {
        TCObject resultSet = self(p);
        if (objInt(resultSet, managed::resultSet::IS_CLOSED)) {
            raiseError(p->context, ILLEGAL_STATE_EXCEPTION, Message::RESULT_SET_CLOSED);
            return;
        }
        freeCursor(p->context, resultSetCursor(resultSet));
        objWide(resultSet, managed::resultSet::CURSOR) = 0;
        objInt(resultSet, managed::resultSet::IS_CLOSED) = 1;
    });
}

void vRS_beforeFirst(NativeParams* p) {
    runNative(p, [&] {
        if (QueryCursor* cursor = usableCursor(p)) cursor->position = -1;
    });
}

void vRS_afterLast(NativeParams* p) {
    runNative(p, [&] {
        if (QueryCursor* cursor = usableCursor(p)) cursor->position = cursor->table->store.rowCount;
    });
}

void vRS_first(NativeParams* p) {
    move(p, moveFirst);
}
void vRS_last(NativeParams* p) {
    move(p, moveLast);
}
void vRS_next(NativeParams* p) {
    move(p, [](Context context, QueryCursor* cursor) { return moveBy(context, cursor, 1); });
}
void vRS_prev(NativeParams* p) {
    move(p, [](Context context, QueryCursor* cursor) { return moveBy(context, cursor, -1); });
}
void vRS_absolute_i(NativeParams* p) {
    int32_t n = p->intArgs[0];
    move(p, [n](Context context, QueryCursor* cursor) { return moveAbsolute(context, cursor, n); });
}
void vRS_relative_i(NativeParams* p) {
    int32_t n = p->intArgs[0];
    move(p, [n](Context context, QueryCursor* cursor) { return moveRelative(context, cursor, n); });
}

void vRS_getRow(NativeParams* p) {
    runNative(p, [&] {
        if (QueryCursor* cursor = usableCursor(p)) p->retValue.asInt = cursor->position;
    });
}

void vRS_getRowCount(NativeParams* p) {
    runNative(p, [&] {
        if (QueryCursor* cursor = usableCursor(p)) p->retValue.asInt = answerRowCount(cursor);
    });
}

void vRS_setDecimalPlaces_ii(NativeParams* p) {
    runNative(p, [&] {
        Context context = p->context;
        QueryCursor* cursor = usableCursor(p);
        if (!cursor) return;
        int32_t k = p->intArgs[0], places = p->intArgs[1];
        if (k < 1 || k > cursor->selectList->itemCount) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_COLUMN_NUMBER, k - 1);
            return;
        }
        if (places < -1 || places > 40) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_DECIMALS, places);
            return;
        }
        int32_t column = tableColumnOf(cursor, k);
        int32_t type = cursor->table->colTypes[column];
        if (type != FLOAT && type != DOUBLE) {
            raiseError(context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_TYPES);
            return;
        }
        cursor->decimalPlaces[column] = static_cast<int8_t>(places);
    });
}

void vRS_isNull_i(NativeParams* p) {
    runNative(p, [&] {
        int32_t k;
        if (QueryCursor* cursor = getterCursor(p, false, false, &k))
            p->retValue.asInt = columnIsNull(cursor, tableColumnOf(cursor, k)) ? 1 : 0;
    });
}

void vRS_isNull_s(NativeParams* p) {
    runNative(p, [&] {
        int32_t k;
        if (QueryCursor* cursor = getterCursor(p, true, false, &k))
            p->retValue.asInt = columnIsNull(cursor, tableColumnOf(cursor, k)) ? 1 : 0;
    });
}

void vRS_getShort_i(NativeParams* p) {
    getter(p, SHORT, false);
}
void vRS_getShort_s(NativeParams* p) {
    getter(p, SHORT, true);
}
void vRS_getInt_i(NativeParams* p) {
    getter(p, INT, false);
}
void vRS_getInt_s(NativeParams* p) {
    getter(p, INT, true);
}
void vRS_getLong_i(NativeParams* p) {
    getter(p, LONG, false);
}
void vRS_getLong_s(NativeParams* p) {
    getter(p, LONG, true);
}
void vRS_getFloat_i(NativeParams* p) {
    getter(p, FLOAT, false);
}
void vRS_getFloat_s(NativeParams* p) {
    getter(p, FLOAT, true);
}
void vRS_getDouble_i(NativeParams* p) {
    getter(p, DOUBLE, false);
}
void vRS_getDouble_s(NativeParams* p) {
    getter(p, DOUBLE, true);
}
void vRS_getChars_i(NativeParams* p) {
    getter(p, CHARS, false);
}
void vRS_getChars_s(NativeParams* p) {
    getter(p, CHARS, true);
}
void vRS_getString_i(NativeParams* p) {
    getter(p, GET_STRING, false);
}
void vRS_getString_s(NativeParams* p) {
    getter(p, GET_STRING, true);
}
void vRS_getStringUtf8_i(NativeParams* p) {
    getter(p, GET_UTF8, false);
}
void vRS_getStringUtf8_s(NativeParams* p) {
    getter(p, GET_UTF8, true);
}
void vRS_getBlob_i(NativeParams* p) {
    getter(p, BLOB, false);
}
void vRS_getBlob_s(NativeParams* p) {
    getter(p, BLOB, true);
}
void vRS_getDate_i(NativeParams* p) {
    getter(p, DATE, false);
}
void vRS_getDate_s(NativeParams* p) {
    getter(p, DATE, true);
}
void vRS_getDateNumber_i(NativeParams* p) {
    getter(p, DATE_NUMBER, false);
}
void vRS_getDateTime_i(NativeParams* p) {
    getter(p, DATETIME, false);
}
void vRS_getDateTime_s(NativeParams* p) {
    getter(p, DATETIME, true);
}
void vRS_getStrings_i(NativeParams* p) {
    getStrings(p, p->intArgs[0]);
}
void vRS_getStrings(NativeParams* p) {
    getStrings(p, -1);
}

// Our own, for the C++ API's getters by name: the column number of the name in objArgs[1], or 0 with
// java.lang.IllegalArgumentException "Invalid column name: %s." (message 10) raised when no column has it.
void vRS_columnOfName_s(NativeParams* p) {
    p->retValue.asInt = 0;
    TCObject name = p->objArgs[1];
    if (!name) {
        vm.throwNullArgumentException(p->context, "colName");
        return;
    }
    QueryCursor* cursor = usableCursor(p);
    if (!cursor) return;
    int32_t k = columnNumberOfName(cursor, name);
    if (k >= 1 && k <= cursor->selectList->itemCount) {
        p->retValue.asInt = k;
        return;
    }
    char text[MAX_COLUMN_NAME_TEXT + 1];
    int32_t length = std::min<int32_t>(stringLength(name), MAX_COLUMN_NAME_TEXT);
    for (int32_t i = 0; i < length; i++) {
        JChar c = stringChars(name)[i];
        text[i] = c < 0x100 ? static_cast<char>(c) : '?';
    }
    text[length] = '\0';
    raiseError(p->context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_COLUMN_NAME, text);
}
