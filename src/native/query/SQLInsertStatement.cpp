// INSERT: binding to the table, checking the values against its columns, and writing the row.
#include "query/SQLInsertStatement.h"

#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"
#include "query/SQLSelectBinding.h"
#include "table/Table.h"
#include "table/TableInternal.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// Zero-filled memory from the statement heap (armed: exhaustion unwinds to the statement's entry).
template <typename T>
T* statementAlloc(Heap heap, size_t count) {
    // A count of zero still asks for one element, as when checkInsert sizes `filled` for a
    // statement without parameters.
    return static_cast<T*>(vm.heapAlloc(heap, sizeof(T) * (count ? count : 1)));
}

// Compares hashes of the lower-cased name, so `RowId` and `ROWID` match too; the hash of "rowid"
// is computed once, at the first call.
bool namesRowId(const char* name) {
    static const int32_t rowIdHash = vm.hashCode("rowid");
    return lowerCaseHash(name) == rowIdHash;
}

// The column list: names from entry 1, entry 0 standing for the row id. False (message 36) when the list
// names the row id.
bool bindColumnList(Context context, InsertStatement* statement, ParserState* state) {
    int32_t count = state->fieldNameCount;
    // Entry 0 stays null from the zero fill: a list (b, a) gives {null, "b", "a"}, in step with
    // the values, whose entry 0 is the row id. The names are not copied, so the parser's strings
    // must live as long as the statement.
    statement->columnNames = statementAlloc<char*>(statement->heap, count + 1);
    for (int32_t i = 0; i < count; i++) {
        if (namesRowId(state->fieldNames[i])) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::ROWID_CHANGED);
            return false;
        }
        statement->columnNames[i + 1] = state->fieldNames[i];
    }
    // Marks made under a column list follow the order of the list, not of the table, so they get a
    // buffer of their own until mapColumnList has them moved.
    statement->explicitNulls = statementAlloc<uint8_t>(statement->heap, statement->table->colCount);
    return true;
}

// Relies on bindInsert having checked that valueCount does not exceed colCount, the size of both
// arrays filled here. Entries past valueCount stay null.
void bindValues(InsertStatement* statement, ParserState* state) {
    Heap heap = statement->heap;
    statement->values = statementAlloc<FieldValue*>(heap, statement->table->colCount);
    statement->values[0] = statementAlloc<FieldValue>(heap, 1);  // the row id is assigned on writing
    for (int32_t i = 1; i < statement->valueCount; i++) {
        // A null text is a NULL written in the statement: its value entry stays null and only the
        // mark tells it from a column given no value.
        const JChar* text = state->values[i - 1];
        if (text)
            statement->values[i] = newStatementValue(heap, text, state->valueLengths[i - 1]);
        else
            statement->explicitNulls[i] = 1;
    }
}

// Positions of the parameters among the values, in order.
void recordParameterPositions(InsertStatement* statement) {
    statement->paramColumns = statementAlloc<uint8_t>(statement->heap, statement->valueCount);
    statement->paramCount = 0;
    // Starts at 1 to pass over the row id: VALUES (5, ?, ?) gives paramColumns {2, 3} and
    // paramCount 2.
    for (int32_t i = 1; i < statement->valueCount; i++)
        if (isParameterValue(statement->values[i]))
            statement->paramColumns[statement->paramCount++] = static_cast<uint8_t>(i);
}

// Moves values, null marks and parameter positions to the columns the list names.
bool mapColumnList(Context context, InsertStatement* statement) {
    Table* table = statement->table;
    int32_t count = statement->valueCount;
    auto* paramColumns = statementAlloc<int32_t>(statement->heap, count);
    int32_t paramCount = 0;
    // `values` and `count` go in by address and may come back changed, so valueCount is stored
    // again below.
    if (!mapInsertColumns(context, table, statement->columnNames, &statement->values,
                          statement->explicitNulls, &count, paramColumns, &paramCount, statement->heap))
        return false;
    statement->valueCount = static_cast<uint8_t>(count);
    // From here on the null marks are the table's own buffer, which mapInsertColumns filled by column.
    statement->explicitNulls = table->explicitNulls;
    statement->paramCount = static_cast<uint8_t>(paramCount);
    for (int32_t i = 0; i < paramCount; i++)
        statement->paramColumns[i] = static_cast<uint8_t>(paramColumns[i]);
    return true;
}

}  // namespace

InsertStatement* bindInsert(Context context, TCObject connection, ParserState* state) {
    char* tableName = state->fromList[0]->tableName;
    if (strlen(tableName) > static_cast<size_t>(TABLE_NAME_MAX)) {
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return nullptr;
    }
    Table* table = getTable(context, tableSpaceOf(connection), tableName);
    if (!table) return nullptr;
    auto* statement = statementAlloc<InsertStatement>(state->heap, 1);
    statement->kind = INSERT_KIND;
    statement->heap = state->heap;
    statement->tableName = tableName;
    statement->table = table;
    if (state->fieldNameCount > 0) {
        if (!bindColumnList(context, statement, state)) return nullptr;
    } else {
        // Without a list, positions are already columns and the marks go straight into the table's
        // buffer. It outlives the statement and bindValues only sets marks, so old ones must be
        // cleared first.
        memset(table->explicitNulls, 0, table->colCount);
        statement->explicitNulls = table->explicitNulls;
    }
    // One more for the row id: a table of two declared columns has colCount 3, so three values
    // make 4 and are refused before bindValues could write past its arrays. Too few values pass
    // here, since a column list may name fewer columns.
    int32_t valueCount = state->valueCount + 1;
    if (valueCount > table->colCount) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::VALUES_TABLE_MISMATCH, 0);
        return nullptr;
    }
    statement->valueCount = static_cast<uint8_t>(valueCount);
    bindValues(statement, state);
    return statement;
}

// Parameter positions are recorded first because mapColumnList writes the mapped ones into the
// array allocated there.
bool checkInsert(Context context, InsertStatement* statement) {
    Table* table = statement->table;
    recordParameterPositions(statement);
    if (statement->columnNames && !mapColumnList(context, statement)) return false;
    // Tested after the mapping, which may have changed the count; the message gets the number
    // without the row id.
    if (statement->valueCount != table->colCount) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::VALUES_TABLE_MISMATCH, statement->valueCount - 1);
        return false;
    }
    statement->filled = statementAlloc<uint8_t>(statement->heap, statement->paramCount);
    return convertValues(context, table, statement->values, table->colCount);
}

int32_t executeInsert(Context context, InsertStatement* statement) {
    // A statement that has lost its table needs no heap: executeInsertIn raises the error before
    // using it.
    if (!statement->table) return executeInsertIn(context, statement, nullptr);
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return 0;
    }
    int32_t written = 0;
    try {
        written = executeInsertIn(context, statement, heap);
    } catch (const HeapOutOfMemory&) {
        // The private heap has no other owner, so it is destroyed before the exception travels on.
        vm.heapDestroyPrivate(heap);  // an armed heap below ran out: the statement's entry reports it
        throw;
    }
    vm.heapDestroyPrivate(heap);
    return written;
}

int32_t executeInsertIn(Context context, InsertStatement* statement, Heap heap) {
    Table* table = statement->table;
    if (!table) {
        raiseError(context, DRIVER_EXCEPTION, Message::CANT_READ_TABLE, statement->tableName);
        return 0;
    }
    // The null check comes first, so a row refused by it leaves the table unmarked and unwritten.
    bool written = checkNullValues(context, table, statement->values, true, table->colCount) &&
                   markChanged(context, table) && writeRecord(context, table, statement->values, -1, heap);
    return written ? 1 : 0;
}

}  // namespace vendrake::engine
