// DELETE: marks rows Deleted in place, removing their keys from every index, and counts them in the table
// header. Without a WHERE clause every index is emptied and every slot marked.
// A write failing part-way leaves every index in step with the row states: a row's state is written before
// its keys are removed, a failed removal puts the row's keys back and makes it live again, and a failed
// delete of everything refills the indexes from the rows still live. Rows deleted before the failure stay
// deleted and are counted in the header.
#include "query/SQLDeleteStatement.h"

#include <algorithm>
#include <bit>

#include "base/Messages.h"
#include "base/StatementInterrupt.h"
#include "index/Index.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"
#include "query/QueryCursor.h"
#include "query/SQLUpdateDeleteCommon.h"
#include "storage/NormalFile.h"
#include "table/Table.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// The rows the searches found, when they alone select the rows (nothing of the clause is left to evaluate)
// and are many enough for the one-pass delete; null otherwise. They are taken without reading a row: a row
// a search finds is live, as a deleted row has no keys (and the pass skips any row that is not).
RowBitset* rowsFoundBySearches(QueryCursor* cursor, const Table* table) {
    RowBitset* hits = &cursor->indexHits;
    if (cursor->where || hits->wordCount == 0) return nullptr;
    int64_t found = 0;
    for (int64_t w = 0; w < hits->wordCount; w++) found += std::popcount(hits->words[w]);
    return rowSetPassIsFaster(table, static_cast<int32_t>(found)) ? hits : nullptr;
}

// Row by row: each row marked, then its keys searched and removed in every index.
bool deleteRowByRow(Context context, Table* table, const MatchedRows* matched, Heap heap, int32_t* count) {
    RowKeys keys = prepareRowKeys(table, heap);
    for (int32_t i = 0; i < matched->count; i++) {
        int32_t row = matched->rows[i];
        if (!continueStatement(context) || !loadRow(context, &table->store, row) ||
            !deleteLoadedRow(context, table, row, &keys, heap))
            return false;
        ++*count;
    }
    return true;
}

// Many rows: all marked, then each index changed in one pass. The rows are marked in slot order, so wide
// windows take many of them in each write; the windows get their capacity back (what they hold written
// back) also after a failure, keeping that failure's exception.
bool deleteRowsOfSet(Context context, Table* table, RowBitset* rows, int32_t* count) {
    StoreWindows windows;
    bool done =
        widenStoreWindows(context, &table->store, &windows) && deleteRowSet(context, table, rows, count);
    TCObject pending = context->pendingException;
    if (!restoreStoreWindows(context, &table->store, &windows)) done = false;
    if (pending) context->pendingException = pending;
    return done;
}

bool deleteAsSet(Context context, Table* table, const MatchedRows* matched, Heap heap, int32_t* count) {
    RowBitset rows = matchedRowSet(table, matched, heap);
    return deleteRowsOfSet(context, table, &rows, count);
}

// The walk with a WHERE clause; the rows deleted go to *count, also when a step fails part-way. Index node
// writes are held back for a delete row by row only: the one-pass delete visits each node once, in node
// order, and writes it as it leaves it.
bool deleteMatchingRows(Context context, DeleteStatement* statement, Table* table, Heap heap,
                        WalkWrites* walk, int32_t* count) {
    QueryCursor* cursor = createStatementCursor(context, table, statement->where, heap);
    if (!cursor) return false;
    if (RowBitset* found = rowsFoundBySearches(cursor, table))
        return startWalkWrites(context, table, walk, heap, false) &&
               deleteRowsOfSet(context, table, found, count);
    // The rows the clause selects, last row first; an evaluation error ends the walk with the exception
    // pending, as the end of the rows would. The rows found before it are deleted; that error is the one
    // reported.
    MatchedRows matched{};
    while (previousMatchingRow(context, cursor, heap)) addMatchedRow(&matched, cursor->position, heap);
    TCObject walkError = context->pendingException;
    context->pendingException = nullptr;
    bool asSet = rowSetPassIsFaster(table, matched.count);
    bool done = startWalkWrites(context, table, walk, heap, !asSet) &&
                (asSet ? deleteAsSet(context, table, &matched, heap, count)
                       : deleteRowByRow(context, table, &matched, heap, count));
    if (walkError) context->pendingException = walkError;
    return done && context->pendingException == nullptr;
}

bool deleteWithWhere(Context context, DeleteStatement* statement, Table* table, int32_t* count) {
    Heap heap = createExecutionHeap(context);
    if (!heap) return false;
    bool done = false;
    WalkWrites walk{};
    try {
        done = deleteMatchingRows(context, statement, table, heap, &walk, count);
    } catch (const HeapOutOfMemory&) {
        raiseOutOfMemoryCount(context);
    }
    if (!endWalkWrites(context, table, &walk)) done = false;
    table->rowCountDeleted += *count;
    vm.heapDestroyPrivate(heap);
    return done;
}

// Marks every live slot Deleted, first to last, so the rows file's window moves forward once per window of
// rows; the medium is flushed once by the header save that follows, not at each move of the window. The
// rows marked go to *count.
bool markEveryRowDeleted(Context context, Table* table, int32_t* count) {
    PlainDB* store = &table->store;
    bool flushWasSkipped = store->rowsFile.skipOsFlush;
    store->rowsFile.skipOsFlush = true;
    bool done = true;
    for (int32_t row = 0; row < store->rowCount && done; row++) {
        done = continueStatement(context) && loadRow(context, store, row);
        if (!done || !rowIsLive(store->rowBuffer)) continue;
        done = markRowDeleted(context, table, row);
        if (done) ++*count;
    }
    store->rowsFile.skipOsFlush = flushWasSkipped;
    return done;
}

// Every index emptied, then every live slot marked. When a step fails part-way, the indexes are refilled
// from the rows that are still live, keeping the exception of the failure.
bool deleteEverything(Context context, Table* table, int32_t* count) {
    bool done = emptyAllIndexes(context, table) && markEveryRowDeleted(context, table, count);
    table->rowCountDeleted = done ? table->store.rowCount : table->rowCountDeleted + *count;
    if (done) return true;
    TCObject pending = context->pendingException;
    rebuildAllIndexes(context, table);
    if (pending) context->pendingException = pending;
    return false;
}

// The deleted-row count must reach the file: closing writes only the closed mark, so a stale count would be
// trusted at the next open. A failed save is tried once more; when that fails too, the table is not marked
// closed properly, so that the next open recovers it. False (first failure's exception) after a failure.
bool saveDeletedCount(Context context, Table* table) {
    if (saveHeader(context, table, SAVE_DELETED_COUNT)) return true;
    TCObject pending = context->pendingException;
    if (!saveHeader(context, table, SAVE_DELETED_COUNT)) table->store.keepNotClosed = true;
    if (pending) context->pendingException = pending;
    return false;
}

}  // namespace

void setDeleteDelaysIndexWrites(bool on) {
    setWalksDelayIndexWrites(on);
}

DeleteStatement* makeDelete(ParserState* state, bool prepared) {
    Heap heap = state->heap;
    auto* statement = static_cast<DeleteStatement*>(vm.heapAlloc(heap, sizeof(DeleteStatement)));
    statement->kind = DELETE_KIND;
    statement->heap = heap;
    statement->tableEntry = statementTableEntry(state, prepared, heap);
    statement->where = statementWhere(state, prepared, heap);
    return statement;
}

bool bindDelete(Context context, TCObject connection, DeleteStatement* statement) {
    FromEntry* entry = statement->tableEntry;
    entry->table = getTable(context, tableSpaceOf(connection), entry->tableName);
    if (!entry->table) return false;
    return !statement->where || bindToTable(context, statement->where, entry, statement->heap);
}

int32_t executeDelete(Context context, DeleteStatement* statement) {
    Table* table = tableOfEntry(context, statement->tableEntry);
    if (!table) return -1;
    // A '?' without a value would be searched as whatever its node holds: refuse it as UPDATE does.
    if (statement->where && !checkParametersSet(context, statement->where)) return -1;
    if (!markChanged(context, table)) return -1;
    int32_t count = 0;
    bool done = statement->where ? deleteWithWhere(context, statement, table, &count)
                                 : deleteEverything(context, table, &count);
    // The rows marked so far stay deleted: their number reaches the header even when a step failed.
    if (count > 0 && !saveDeletedCount(context, table)) done = false;
    if (!writeBackTableFiles(context, &table->store)) done = false;
    return done && !context->pendingException ? count : -1;
}

int32_t runDeleteStatement(Context context, TCObject connection, ParserState* state, Heap) {
    DeleteStatement* statement = makeDelete(state, false);
    if (!bindDelete(context, connection, statement)) return -1;
    return executeDelete(context, statement);
}

}  // namespace vendrake::engine
