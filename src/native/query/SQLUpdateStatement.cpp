// UPDATE: binding the SET list to the table, checking and converting the values, and rewriting every live
// row the WHERE clause selects.
#include "query/SQLUpdateStatement.h"

#include <cstring>

#include "base/Messages.h"
#include "base/StatementInterrupt.h"
#include "index/IndexSweep.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"
#include "query/QueryCursor.h"
#include "query/SQLUpdateDeleteCommon.h"
#include "table/Table.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {
constexpr int32_t NAME_BUFFER = 256;

template <typename T>
T* statementAlloc(Heap heap, size_t count) {
    return static_cast<T*>(vm.heapAlloc(heap, sizeof(T) * (count ? count : 1)));
}

bool namesRowId(const char* name) {
    static const int32_t rowIdHash = vm.hashCode("rowid");
    char lower[NAME_BUFFER] = {};
    strncpy(lower, name, sizeof lower - 1);
    vm.CharPToLower(lower);
    return vm.hashCode(lower) == rowIdHash;
}

// The SET items, last to first: names (copied when prepared), values and null marks.
bool bindSetList(Context context, UpdateStatement* statement, ParserState* state, bool prepared) {
    Heap heap = statement->heap;
    int32_t count = state->fieldNameCount;
    statement->valueCount = static_cast<uint8_t>(count);
    statement->columnNames = statementAlloc<char*>(heap, count);
    statement->values = statementAlloc<FieldValue*>(heap, count);
    statement->explicitNulls = statementAlloc<uint8_t>(heap, count);
    for (int32_t i = count - 1; i >= 0; i--) {
        char* name = state->fieldNames[i];
        if (namesRowId(name)) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::ROWID_CHANGED);
            return false;
        }
        statement->columnNames[i] = prepared ? vm.hstrdup(name, heap) : name;
        if (const JChar* text = state->values[i])
            statement->values[i] = newStatementValue(heap, text, state->valueLengths[i]);
        else
            statement->explicitNulls[i] = 1;
    }
    return true;
}

// Moves values, null marks and parameter positions to the columns they name; a later item for the same
// column replaces an earlier one.
bool mapSetList(Context context, UpdateStatement* statement, Table* table) {
    Heap heap = statement->heap;
    int32_t count = statement->valueCount;
    auto* paramColumns = statementAlloc<int32_t>(heap, count);
    int32_t paramCount = 0;
    if (!mapInsertColumns(context, table, statement->columnNames, &statement->values,
                          statement->explicitNulls, &count, paramColumns, &paramCount, heap))
        return false;
    statement->valueCount = static_cast<uint8_t>(count);
    statement->explicitNulls = statementAlloc<uint8_t>(heap, table->colCount);
    memcpy(statement->explicitNulls, table->explicitNulls, table->colCount);
    statement->paramCount = static_cast<uint8_t>(paramCount);
    statement->paramColumns = statementAlloc<uint8_t>(heap, paramCount);
    for (int32_t i = 0; i < paramCount; i++)
        statement->paramColumns[i] = static_cast<uint8_t>(paramColumns[i]);
    statement->filled = statementAlloc<uint8_t>(heap, paramCount);
    return true;
}

// Rows rewritten one at a time before index writes are held back for the rest of the walk: a change of a
// few rows writes its nodes at once and keeps the index caches as they are.
constexpr int32_t ROWS_BEFORE_HELD_WRITES = 32;

// What a many-row UPDATE holds back past its first rows: index node writes, and row writes in widened
// windows.
struct HeldRewrites {
    WalkWrites walk;
    StoreWindows windows;
};

// The one-column indexes (the primary key's apart) of the columns the SET list changes, when the rows are
// many enough that taking their keys out in one pass per index beats a search per row: per column, 1 for
// an index to take the keys out of. Null otherwise.
uint8_t* indexesToTakeOut(const UpdateStatement* statement, const Table* table, int32_t rows, Heap heap) {
    if (!rowSetPassIsFaster(table, rows)) return nullptr;
    auto* takeOut = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(table->colCount)));
    bool any = false;
    for (int32_t c = 0; c < table->colCount; c++) {
        bool set = statement->values[c] || statement->explicitNulls[c];
        takeOut[c] = c > 0 && set && table->colIndexes[c] && c != table->pkColumn;
        any = any || takeOut[c];
    }
    return any ? takeOut : nullptr;
}

// Takes the rows' keys out of the marked indexes.
bool takeOutKeys(Context context, Table* table, const uint8_t* takeOut, const MatchedRows* matched,
                 Heap heap) {
    RowBitset rows = matchedRowSet(table, matched, heap);
    for (int32_t c = 0; c < table->colCount; c++)
        if (takeOut[c] && !removeRowsOfSet(context, table->colIndexes[c], &rows)) return false;
    return true;
}

void rebuildKeepingException(Context context, Table* table) {
    TCObject pending = context->pendingException;
    rebuildAllIndexes(context, table);
    if (pending) context->pendingException = pending;
}

// Rewrites the rows; the count of rows rewritten goes to *count. With keys taken out ahead, a failure
// part-way leaves the rows not rewritten without their keys: the indexes are then rebuilt from the rows.
bool rewriteRows(Context context, UpdateStatement* statement, Table* table, const MatchedRows* matched,
                 Heap heap, int32_t* count, HeldRewrites* held) {
    WalkWrites* walk = &held->walk;
    uint8_t* takeOut = indexesToTakeOut(statement, table, matched->count, heap);
    bool done = !takeOut || (startWalkWrites(context, table, walk, heap, true) &&
                             takeOutKeys(context, table, takeOut, matched, heap));
    // Past the first rows, a row reaches the files when their windows move and at the end, as DELETE's do;
    // the rows come in slot order, so wide windows take many of them in each write.
    RewriteOptions options{takeOut, false};
    try {
        for (int32_t i = 0; done && i < matched->count; i++) {
            options.holdWriteBack = *count >= ROWS_BEFORE_HELD_WRITES;
            if (*count == ROWS_BEFORE_HELD_WRITES)
                done = (walk->delayed || startWalkWrites(context, table, walk, heap, true)) &&
                       widenStoreWindows(context, &table->store, &held->windows);
            done = done && continueStatement(context) &&
                   rewriteRecord(context, table, statement->values, matched->rows[i], options, heap);
            if (done) ++*count;
        }
    } catch (const HeapOutOfMemory&) {
        if (takeOut) rebuildKeepingException(context, table);
        throw;
    }
    if (!done && takeOut) rebuildKeepingException(context, table);
    return done;
}

// The walk first, then the rows it selected rewritten. The rows found before an evaluation error are
// rewritten; that error is the one reported.
bool rewriteSelectedRows(Context context, UpdateStatement* statement, Table* table, QueryCursor* cursor,
                         Heap heap, int32_t* count, HeldRewrites* held) {
    MatchedRows matched{};
    while (nextMatchingRow(context, cursor, heap)) addMatchedRow(&matched, cursor->position, heap);
    TCObject walkError = context->pendingException;
    context->pendingException = nullptr;
    bool done = rewriteRows(context, statement, table, &matched, heap, count, held);
    if (walkError) context->pendingException = walkError;
    return done && context->pendingException == nullptr;
}

// Writes the held index nodes, the held rows and the held flushes, and gives the windows their capacity
// back; false when any fails.
bool endRewrites(Context context, Table* table, HeldRewrites* held, HeldFlushes* flushes, int32_t count) {
    TCObject pending = context->pendingException;
    bool ok = endWalkWrites(context, table, &held->walk);
    if (count > 0 && !isTemporaryTable(table) && !writeBackTableFiles(context, &table->store)) ok = false;
    if (!restoreStoreWindows(context, &table->store, &held->windows)) ok = false;
    if (pending) context->pendingException = pending;
    return releaseFlushes(context, flushes, count > 0) && ok;
}

// Rewrites every row of the walk, flushing the files once at the end; the count, or -1 with the exception
// of the failing step.
int32_t rewriteMatchingRows(Context context, UpdateStatement* statement, Table* table, Heap heap) {
    QueryCursor* cursor = createStatementCursor(context, table, statement->where, heap);
    if (!cursor || !markChanged(context, table)) return -1;
    int32_t count = 0;
    HeldFlushes flushes = holdFlushes(table);
    HeldRewrites held{};
    bool done;
    try {
        done = rewriteSelectedRows(context, statement, table, cursor, heap, &count, &held);
    } catch (const HeapOutOfMemory&) {
        endRewrites(context, table, &held, &flushes, count);
        throw;
    }
    if (!endRewrites(context, table, &held, &flushes, count)) done = false;
    return done ? count : -1;
}

}  // namespace

UpdateStatement* bindUpdate(Context context, TCObject connection, ParserState* state, bool prepared) {
    Heap heap = state->heap;
    FromEntry* entry = statementTableEntry(state, prepared, heap);
    Table* table = getTable(context, tableSpaceOf(connection), entry->tableName);
    if (!table) return nullptr;
    entry->table = table;
    auto* statement = statementAlloc<UpdateStatement>(heap, 1);
    statement->kind = UPDATE_KIND;
    statement->heap = heap;
    statement->tableEntry = entry;
    if (!bindSetList(context, statement, state, prepared)) return nullptr;
    statement->where = statementWhere(state, prepared, heap);
    return statement;
}

bool checkUpdate(Context context, UpdateStatement* statement) {
    Table* table = tableOfEntry(context, statement->tableEntry);
    if (!table || !mapSetList(context, statement, table)) return false;
    if (!convertValues(context, table, statement->values, table->colCount)) return false;
    return !statement->where ||
           bindToTable(context, statement->where, statement->tableEntry, statement->heap);
}

int32_t executeUpdateStatement(Context context, UpdateStatement* statement) {
    Heap heap = createExecutionHeap(context);
    if (!heap) return -1;
    int32_t count = -1;
    try {
        Table* table = tableOfEntry(context, statement->tableEntry);
        if (table) {
            memcpy(table->explicitNulls, statement->explicitNulls, table->colCount);
            if (checkNullValues(context, table, statement->values, false, table->colCount) &&
                (!statement->where || checkParametersSet(context, statement->where)))
                count = rewriteMatchingRows(context, statement, table, heap);
        }
    } catch (const HeapOutOfMemory&) {
        count = raiseOutOfMemoryCount(context);
    }
    vm.heapDestroyPrivate(heap);
    return count;
}

int32_t runUpdateStatement(Context context, TCObject connection, ParserState* state, Heap) {
    UpdateStatement* statement = bindUpdate(context, connection, state, false);
    if (!statement || !checkUpdate(context, statement)) return -1;
    if (statement->paramCount > 0) {  // a `?` has no value outside a prepared statement
        raiseError(context, DRIVER_EXCEPTION, Message::PARAMETER_NOT_SET, 0);
        return -1;
    }
    return executeUpdateStatement(context, statement);
}

}  // namespace vendrake::engine
