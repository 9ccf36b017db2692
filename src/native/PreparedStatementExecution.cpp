// Running a prepared statement: the fresh copy of its WHERE tree, the values of its parameters converted
// and checked, then the bound statement's executor; kinds 0 and 1 run their text through the connection.
#include <cstring>

#include "PreparedStatement.h"
#include "Vendrake.h"
#include "VendrakeLog.h"
#include "VendrakeStatements.h"
#include "base/Messages.h"
#include "parser/SQLBooleanClauseTree.h"
#include "parser/SQLSelectStatement.h"
#include "query/QueryCursor.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "query/SQLDeleteStatement.h"
#include "query/SQLInsertStatement.h"
#include "query/SQLUpdateStatement.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Logs the execution: the SQL with its parameters' values, or the SQL of a statement without parameters.
// It runs once the parameters are checked and converted, so that a line is logged only for an execution
// that reaches the table.
bool logExecution(Context context, TCObject statement) {
    if (!loggingOn()) return true;
    if (!hasParameterValues(statement)) return logStatement(context, preparedSql(statement));
    return logComposedBy(
        context,
        [](Context context, TCObject buffer, const void* subject) {
            return composeExecutedLine(context, buffer, static_cast<TCObject>(const_cast<void*>(subject)));
        },
        statement);
}

// The clause's tree for this run: a copy of the master in the statement heap, reusing the last copy's
// nodes, and no index condition chosen yet.
void freshTree(WhereClause* clause, ExprNode* master, ExprNode** lastCopy, Heap heap) {
    if (!clause) return;
    *lastCopy = copyTree(master, *lastCopy, heap);
    clause->root = *lastCopy;
    clause->cursor = nullptr;
    resetIndexSelection(clause);
}

// The first condition parameter without a value, or -1.
int32_t undefinedCondition(const PreparedRecord* record) {
    for (int32_t i = 0; record->where && i < record->where->paramCount; i++)
        if (!record->where->params[i]->isDefined) return record->setCount + i;
    for (int32_t i = 0; record->having && i < record->having->paramCount; i++)
        if (!record->having->params[i]->isDefined) return record->setCount + record->whereCount + i;
    return -1;
}

// Message 40 for the first parameter of an UPDATE or DELETE without a value, set parameters included.
bool checkAllDefined(Context context, const PreparedRecord* record, bool setsToo) {
    for (int32_t n = 0; setsToo && n < record->setCount; n++)
        if (!record->filled[n]) {
            raiseError(context, DRIVER_EXCEPTION, Message::PARAMETER_NOT_SET, n);
            return false;
        }
    int32_t undefined = undefinedCondition(record);
    if (undefined < 0) return true;
    raiseError(context, DRIVER_EXCEPTION, Message::PARAMETER_NOT_SET, undefined);
    return false;
}

// Converts the texts given to set parameters of non-text columns into their column's type.
bool convertParameterTexts(Context context, PreparedRecord* record) {
    Table* table = record->setTable;
    for (int32_t n = 0; n < record->setCount; n++) {
        if (!record->fromText[n]) continue;
        int32_t column = record->paramColumns[n];
        FieldValue* value = record->values[column];
        if (!textToValue(context, value->chars, static_cast<int32_t>(value->length()), value,
                         table->colTypes[column]))
            return false;
    }
    return true;
}

// Unfilled INSERT values are null (the column's default applies); the statement's NULL marks go to the
// table's buffer, which the row checks and the writer read.
void prepareInsertValues(PreparedRecord* record) {
    for (int32_t n = 0; n < record->setCount; n++)
        if (!record->filled[n]) record->values[record->paramColumns[n]]->setNull(true);
    Table* table = record->insert->table;
    if (table) memcpy(table->explicitNulls, record->explicitNulls, table->colCount);
}

// The statement's scratch heap for one execution: made once, emptied after every execution (so a million
// executions use the memory of one), and destroyed with the statement.
Heap executionHeapOf(Context context, PreparedRecord* record) {
    if (!record->executionHeap && !(record->executionHeap = vm.privateHeapCreate()))
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return record->executionHeap;
}

int32_t executeInsertOf(Context context, TCObject statement, PreparedRecord* record) {
    prepareInsertValues(record);
    if (!convertParameterTexts(context, record) || !logExecution(context, statement)) return -1;
    Heap heap = executionHeapOf(context, record);
    if (!heap) return -1;
    int32_t written = 0;
    try {
        written = executeInsertIn(context, record->insert, heap);
    } catch (const HeapOutOfMemory&) {
        vm.heapReset(heap);  // an armed heap below ran out: the statement's entry reports it
        throw;
    }
    vm.heapReset(heap);
    return written > 0 ? 1 : -1;
}

int32_t executeUpdateOf(Context context, TCObject statement, PreparedRecord* record) {
    freshTree(record->where, record->whereMaster, &record->whereCopy, record->heap);
    if (!checkAllDefined(context, record, true) || !convertParameterTexts(context, record) ||
        !logExecution(context, statement))
        return -1;
    return executeUpdateStatement(context, record->update);
}

int32_t executeDeleteOf(Context context, TCObject statement, PreparedRecord* record) {
    freshTree(record->where, record->whereMaster, &record->whereCopy, record->heap);
    if (!checkAllDefined(context, record, false) || !logExecution(context, statement)) return -1;
    return executeDelete(context, record->remove);
}

void restoreListIndexes(ColumnList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; i++) list->columns[i]->columnIndex = list->savedIndexes[i];
}

}  // namespace

TCObject executePreparedQuery(Context context, TCObject statement) {
    PreparedRecord* record = preparedRecord(statement);
    if (preparedType(statement) != PREPARED_SELECT) {
        raiseError(context, DRIVER_EXCEPTION, Message::NO_RESULT_SET);
        return nullptr;
    }
    if (undefinedCondition(record) >= 0) {
        raiseError(context, DRIVER_EXCEPTION, Message::PARAMETERS_NOT_DEFINED);
        return nullptr;
    }
    if (!logExecution(context, statement)) return nullptr;
    SelectQuery* query = record->select;
    freshTree(record->where, record->whereMaster, &record->whereCopy, record->heap);
    freshTree(record->having, record->havingMaster, &record->havingCopy, record->heap);
    restoreListIndexes(query->groupBy);
    restoreListIndexes(query->orderBy);
    TCObject connection = preparedConnection(statement);
    TCObject resultSet = executeSelect(context, connection, query);
    if (!resultSet) return nullptr;
    return rememberResultSizes(context, resultSet, query->selectList->queryHash) ? resultSet : nullptr;
}

int32_t executePreparedUpdate(Context context, TCObject statement) {
    PreparedRecord* record = preparedRecord(statement);
    int32_t type = preparedType(statement);
    if (type == PREPARED_SELECT) {
        raiseError(context, DRIVER_EXCEPTION, Message::NO_UPDATES);
        return -1;
    }
    TCObject connection = preparedConnection(statement);
    TCObject sql = preparedSql(statement);
    if (type != PREPARED_INSERT && type != PREPARED_UPDATE && type != PREPARED_DELETE &&
        !logExecution(context, statement))
        return -1;
    switch (type) {
        case PREPARED_CREATE:
            runCreate(context, connection, stringChars(sql), stringLength(sql));
            return context->pendingException ? -1 : 0;
        case PREPARED_INSERT:
            return executeInsertOf(context, statement, record);
        case PREPARED_UPDATE:
            return executeUpdateOf(context, statement, record);
        case PREPARED_DELETE:
            return executeDeleteOf(context, statement, record);
        default:
            return runUpdate(context, connection, stringChars(sql), stringLength(sql));
    }
}

}  // namespace vendrake::engine
