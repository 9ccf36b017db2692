// vendrake.ResultSetMetaData: the columns of a result set, through its cursor and select list.
#include <cstring>

#include "NativeMethods.h"
#include "Vendrake.h"
#include "query/QueryCursor.h"

namespace vendrake::engine {

namespace {
constexpr int32_t MESSAGE_NAME_MAX = 900;  // characters of a name put in a message

// The result set's cursor after its open check; null with the exception raised.
QueryCursor* metaCursor(NativeParams* p) {
    // A null return means the exception is already raised, so callers just return without raising
    // another.
    TCObject resultSet = objObj(p->objArgs[0], managed::metaData::RESULT_SET);
    return checkResultSetUsable(p->context, resultSet) ? resultSetCursor(resultSet) : nullptr;
}

// Item of column number k (1-based); null with "Invalid column number: %d." raised.
SelectItem* itemByNumber(NativeParams* p, QueryCursor* cursor, int32_t k) {
    // Column numbers run from 1 to itemCount while the items array starts at 0, so 0 and itemCount
    // + 1 are both refused before the array is indexed.
    if (k < 1 || k > cursor->selectList->itemCount) {
        raiseError(p->context, ILLEGAL_ARGUMENT_EXCEPTION, Message::INVALID_COLUMN_NUMBER, k);
        return nullptr;
    }
    return cursor->selectList->items[k - 1];
}

// Compares a host string with an 8-bit name, ignoring case. A null text matches nothing, so items
// without a column part can be passed in directly.
bool sameName(TCObject name, const char* text) {
    if (!text) return false;
    int32_t length = stringLength(name);
    // With equal lengths the loop below stays inside both texts; a mere prefix never matches.
    if (static_cast<int32_t>(strlen(text)) != length) return false;
    const JChar* chars = stringChars(name);
    // The cast through unsigned char keeps bytes above 127 positive: 0xE9 is compared as character
    // 0xE9, not as a sign-extended 0xFFE9.
    for (int32_t i = 0; i < length; i++)
        if (vm.JCharToLower(chars[i]) != vm.JCharToLower(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "Column not found %s." naming the whole name given (up to what a message holds).
void raiseColumnNotFound(Context context, TCObject name) {
    // One more than the limit leaves room for the terminating zero; a name of 2000 characters is
    // cut to its first 900.
    char text[MESSAGE_NAME_MAX + 1];
    vm.JCharP2CharPBuf(stringChars(name), std::min(stringLength(name), MESSAGE_NAME_MAX), text);
    raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, text);
}

// Item whose column part or name equals `name` without regard to case; null with message 14 raised.
SelectItem* itemByName(NativeParams* p, QueryCursor* cursor, TCObject name, int32_t* k) {
    // The first match in select-list order wins when several items share a name. The number stored
    // in k counts from 1, and k stays unset when nothing matches.
    for (int32_t i = 0; i < cursor->selectList->itemCount; i++) {
        SelectItem* item = cursor->selectList->items[i];
        if (sameName(name, item->columnName) || sameName(name, item->name)) {
            *k = i + 1;
            return item;
        }
    }
    raiseColumnNotFound(p->context, name);
    return nullptr;
}

// Index into the columns of the cursor's table for result column k. A table owned by the cursor is
// indexed by select-list position, so column 3 is index 2. Otherwise the item names its column,
// and an item with an argument takes the argument's column.
int32_t tableColumnOf(const QueryCursor* cursor, const SelectItem* item, int32_t k) {
    if (cursor->ownsTable) return k - 1;
    return item->argument ? item->argument->columnIndex : item->columnIndex;
}

// Display width in characters for a column type. Only the text types use the column's own size; a
// type without a case here, such as BLOB, gives -1.
int32_t displaySize(int32_t type, int32_t size) {
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            return size;
        case SHORT:
            return 6;
        case INT:
        case DATE:
            return 11;
        case LONG:
            return 20;
        case FLOAT:
            return 13;
        case DOUBLE:
            return 21;
        case DATETIME:
            return 31;
        default:
            return -1;
    }
}

// Both text types share one name, so NOCASE cannot be told from the result. An unknown type gives
// an empty text rather than null, which lets the caller build a string from it in every case.
const char* typeName(int32_t type) {
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            return "chars";
        case SHORT:
            return "short";
        case INT:
            return "int";
        case LONG:
            return "long";
        case FLOAT:
            return "float";
        case DOUBLE:
            return "double";
        case DATE:
            return "date";
        case DATETIME:
            return "datetime";
        case BLOB:
            return "blob";
        default:
            return "";
    }
}

// Makes a host string for a native's result. The lock is cleared only when the string was created;
// otherwise null is returned.
TCObject text(Context context, const char* value) {
    TCObject string = vm.createStringObjectFromCharP(context, value, -1);
    if (string) vm.setObjectLock(string, 0);
    return string;
}

// The item's own bound table, while the connection still has it open under the item's qualifier.
Table* boundTable(QueryCursor* cursor, const SelectItem* item) {
    // For an item with an argument, the table and its index come from the argument; the item's own
    // table serves only when the argument has none.
    const SelectItem* column = item->argument ? item->argument : item;
    Table* table = column->table ? column->table : item->table;
    const SelectList* list = cursor->selectList;
    if (!table || column->tableIndex >= list->tableCount) return nullptr;
    const char* fromName = list->fromList[column->tableIndex]->tableName;
    char lower[TABLE_NAME_MAX + 1];
    size_t i = 0;
    // The connection's tables are looked up by the hash of the lower-case name, so the name is
    // folded first. The bound leaves one byte for the terminating zero.
    for (; fromName[i] && i < sizeof lower - 1; i++)
        lower[i] = static_cast<char>(vm.toLower(static_cast<unsigned char>(fromName[i])));
    lower[i] = 0;
    void* registered = vm.htGetPtr(connTables(cursor->connection), vm.hashCode(lower));
    // The remembered pointer is only compared, not followed, so a table that has since been closed
    // or replaced under this name gives null instead of a read through an old pointer.
    return registered == table ? table : nullptr;
}

// hasDefaultValue and isNotNull: a flag of the item's table column.
void columnFlag(NativeParams* p, bool byName, uint8_t flag) {
    // The name is checked before the cursor, so a null name raises the null-argument exception
    // even on a closed result set.
    runNative(p, [&] {
        Context context = p->context;
        TCObject name = byName ? p->objArgs[1] : nullptr;
        if (byName && !name) {
            vm.throwNullArgumentException(context, "columnName");
            return;
        }
        QueryCursor* cursor = metaCursor(p);
        if (!cursor) return;
        int32_t k = byName ? 0 : p->intArgs[0];
        SelectItem* item = byName ? itemByName(p, cursor, name, &k) : itemByNumber(p, cursor, k);
        if (!item) return;
        Table* table = item->qualifier ? boundTable(cursor, item) : nullptr;
        // This must come before the test of the table, because an item without a qualifier also
        // has a null table and would otherwise be reported as an unreadable one.
        if (!item->qualifier) {
            if (byName) {
                raiseColumnNotFound(context, name);
                return;
            }
            // Twelve bytes hold any 32-bit number: 11 characters for -2147483648 and the
            // terminating zero.
            char number[12];
            raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, vm.int2str(k, number));
            return;
        }
        if (!table) {
            raiseError(context, DRIVER_EXCEPTION, Message::CANT_READ_TABLE,
                       item->qualifier);  // "Can't read from table %s."
            return;
        }
        // The flags belong to the stored column, so an item with an argument is answered by its
        // argument's flags. The mask result is reduced to 1 or 0.
        const SelectItem* column = item->argument ? item->argument : item;
        p->retValue.asInt = (table->colFlags[column->columnIndex] & flag) != 0 ? 1 : 0;
    });
}

// Answers from the item's qualifier alone and, unlike columnFlag, does not ask whether the table
// is still open. An item without a qualifier gives a null string and no exception.
void tableName(NativeParams* p, bool byName) {
    runNative(p, [&] {
        TCObject name = byName ? p->objArgs[1] : nullptr;
        if (byName && !name) {
            vm.throwNullArgumentException(p->context, "columnName");
            return;
        }
        QueryCursor* cursor = metaCursor(p);
        if (!cursor) return;
        // Needed only as the output of itemByName; its value is not read here.
        int32_t k;
        SelectItem* item = byName ? itemByName(p, cursor, name, &k) : itemByNumber(p, cursor, p->intArgs[0]);
        if (!item) return;
        p->retObject = item->qualifier ? text(p->context, item->qualifier) : nullptr;
    });
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

void vRSMD_getColumnCount(NativeParams* p) {
    runNative(p, [&] {
        // When the open check fails, the exception is the only result and the count is not
        // written.
        if (QueryCursor* cursor = metaCursor(p)) p->retValue.asInt = cursor->selectList->itemCount;
    });
}

void vRSMD_getColumnDisplaySize_i(NativeParams* p) {
    runNative(p, [&] {
        QueryCursor* cursor = metaCursor(p);
        int32_t k = p->intArgs[0];
        SelectItem* item = cursor ? itemByNumber(p, cursor, k) : nullptr;
        if (!item) return;
        // Type and size are read from the cursor's table, not from the item, so the column number
        // must first be turned into that table's index.
        int32_t column = tableColumnOf(cursor, item, k);
        p->retValue.asInt = displaySize(cursor->table->colTypes[column], cursor->table->colSizes[column]);
    });
}

void vRSMD_getColumnLabel_i(NativeParams* p) {
    runNative(p, [&] {
        QueryCursor* cursor = metaCursor(p);
        SelectItem* item = cursor ? itemByNumber(p, cursor, p->intArgs[0]) : nullptr;
        if (item) p->retObject = text(p->context, item->name);
    });
}

void vRSMD_getColumnType_i(NativeParams* p) {
    runNative(p, [&] {
        QueryCursor* cursor = metaCursor(p);
        SelectItem* item = cursor ? itemByNumber(p, cursor, p->intArgs[0]) : nullptr;
        // The item's type code, the same value from which getColumnTypeName derives its text.
        if (item) p->retValue.asInt = item->type;
    });
}

void vRSMD_getColumnTypeName_i(NativeParams* p) {
    runNative(p, [&] {
        QueryCursor* cursor = metaCursor(p);
        SelectItem* item = cursor ? itemByNumber(p, cursor, p->intArgs[0]) : nullptr;
        if (item) p->retObject = text(p->context, typeName(item->type));
    });
}

void vRSMD_getColumnTableName_i(NativeParams* p) {
    tableName(p, false);
}
// The name is in objArgs[1]; objArgs[0] holds the metadata object in both forms.
void vRSMD_getColumnTableName_s(NativeParams* p) {
    tableName(p, true);
}
void vRSMD_hasDefaultValue_i(NativeParams* p) {
    columnFlag(p, false, COLUMN_HAS_DEFAULT);
}
void vRSMD_hasDefaultValue_s(NativeParams* p) {
    columnFlag(p, true, COLUMN_HAS_DEFAULT);
}
void vRSMD_isNotNull_i(NativeParams* p) {
    columnFlag(p, false, COLUMN_NOT_NULL);
}
void vRSMD_isNotNull_s(NativeParams* p) {
    columnFlag(p, true, COLUMN_NOT_NULL);
}
