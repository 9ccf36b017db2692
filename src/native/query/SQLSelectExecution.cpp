// SELECT execution on one table: the strategy (COUNT without reading, the table itself, the table with a
// bitmap of selected rows, counting with a WHERE clause), the temporary result tables, and the result-set
// cursor that owns what the answer needs. Joins, ordering, grouping and aggregation build a temporary
// result table (SQLSelectOrdering, SQLSelectJoin).
#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"
#include "query/QueryCursor.h"
#include "query/QuerySizeCache.h"
#include "query/SQLSelectBinding.h"
#include "query/SQLSelectEntry.h"
#include "query/SQLSelectOrdering.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// A missing argument is what separates COUNT(*) from COUNT(column), which must skip nulls and so
// cannot be answered from row counts.
bool isCountStar(const SelectItem* item) {
    return item->isAggregate && item->function == AGGREGATE_COUNT && !item->argument;
}

// Looks neither at the number of tables nor at ORDER BY. computeInHeap therefore asks
// needsResultTable first, while computeResultTable may use this test alone when there is no WHERE:
// a product of row counts covers joins, and a single row needs no sorting.
bool isLoneCountStar(const SelectQuery* query) {
    const SelectList* list = query->selectList;
    return list->itemCount == 1 && isCountStar(list->items[0]) && !query->groupBy;
}

// Several tables, a list to order or group by, or aggregates (other than a lone COUNT(*) on one table):
// the answer is a temporary result table.
bool needsResultTable(const SelectQuery* query) {
    const SelectList* list = query->selectList;
    if (list->tableCount > 1 || query->groupBy || query->orderBy) return true;
    return list->hasAggregates && !isLoneCountStar(query);
}

// Key under which checkResultSources later looks the table up in the connection's registry.
// Lower-casing makes "Orders" and "ORDERS" give the same hash.
int32_t registryHash(const char* tableName) {
    char lower[TABLE_NAME_MAX + 1];
    size_t i = 0;
    // The bound keeps the last byte free for the terminator, so a name longer than TABLE_NAME_MAX
    // is hashed by its first TABLE_NAME_MAX characters.
    for (; tableName[i] && i < sizeof lower - 1; i++)
        lower[i] = static_cast<char>(vm.toLower(static_cast<unsigned char>(tableName[i])));
    lower[i] = 0;
    return vm.hashCode(lower);
}

// Temporary table with one INT column and one row.
Table* countTable(Context context, int64_t count, const char* name) {
    // The result column is a 32-bit INT, so a larger count raises an exception instead of wrapping
    // to a negative number.
    if (count > INT32_MAX) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "The count of rows is too large for an int.");
        return nullptr;
    }
    return createCountTable(context, static_cast<int32_t>(count), name);
}

// COUNT(*) without WHERE: the product of the live rows of every FROM table, in 64 bits.
Table* countWithoutReading(Context context, SelectList* list) {
    int64_t product = 1;
    for (int32_t i = 0; i < list->tableCount; i++) {
        Table* table = list->fromList[i]->table;
        // Deleted rows still occupy slots in rowCount, so they are subtracted: 10 slots with 3
        // deleted count as 7.
        product *= static_cast<int64_t>(table->store.rowCount) - table->rowCountDeleted;
        // Clamping after each table keeps the next multiplication within 64 bits, since 2^31 times
        // a 32-bit row count fits. With tables of 100000 and 100000 rows the product 10^10 becomes
        // 2147483648, which countTable rejects; if a third table is empty, the product still drops
        // to the correct 0.
        if (product > INT32_MAX) product = static_cast<int64_t>(INT32_MAX) + 1;  // stays too large
    }
    return countTable(context, product, list->items[0]->name);
}

// COUNT(*) with WHERE on one table: walk and count.
Table* countWithWhere(Context context, SelectQuery* query, Heap heap) {
    SelectList* list = query->selectList;
    // The clause is not null here: computeResultTable answers a lone COUNT(*) without WHERE before
    // it gets to computeInHeap.
    if (!checkParametersSet(context, query->where)) return nullptr;
    QueryCursor* cursor = createCursor(context, list->fromList[0]->table, query->where, heap);
    if (!cursor) return nullptr;
    int64_t count = 0;
    while (nextMatchingRow(context, cursor, heap)) count++;
    // nextMatchingRow returns false both at the end of the rows and on failure; only the pending
    // exception tells them apart. Without this test a failed walk would yield a count that is too
    // small.
    if (context->pendingException) return nullptr;
    return countTable(context, count, list->items[0]->name);
}

// Works with two heaps. `heap` is scratch that computeResultTable destroys as soon as this
// returns, so whatever the result set goes on reading must be allocated in `resultHeap` or belong
// to the outcome's table.
bool computeInHeap(Context context, SelectQuery* query, Heap resultHeap, Heap heap, QueryOutcome* outcome) {
    SelectList* list = query->selectList;
    Table* table = list->fromList[0]->table;
    // Must come before the COUNT(*) branch: isLoneCountStar also accepts a COUNT(*) over several
    // tables, but countWithWhere reads only the first one.
    if (needsResultTable(query)) return computeOrderedResult(context, query, heap, outcome);
    if (isLoneCountStar(query)) {
        outcome->table = countWithWhere(context, query, heap);
        outcome->isTemporary = outcome->table != nullptr;
        return outcome->table != nullptr;
    }
    if (query->where && !checkParametersSet(context, query->where)) return false;
    QueryCursor* cursor = createCursor(context, table, query->where, heap);
    if (!cursor) return false;
    // One table, no list to sort and no aggregate: the answer is the table with its selected rows marked.
    outcome->bitmapRows = table->store.rowCount;
    // The bitmap goes into resultHeap because the result cursor keeps pointing to it after the
    // scratch heap is gone. A null return is the failure signal, so an answer without rows still
    // needs a bitmap, with no bit set.
    outcome->rowsBitmap = markSelectedRows(context, cursor, resultHeap, &outcome->answerCount);
    outcome->table = table;
    return outcome->rowsBitmap != nullptr;
}

// A copy of the select list in the result set's heap, so that nothing the result set reads belongs to a
// statement that may be parsed, run again or freed while it is open.
SelectList* copySelectList(const SelectList* from, Heap heap) {
    // Copies each struct whole and then replaces its pointers to text, items and entries, which
    // would otherwise still lead into the statement's heap. A pointer field added to SelectItem or
    // FromEntry needs the same treatment here.
    auto* list = static_cast<SelectList*>(vm.heapAlloc(heap, sizeof(SelectList)));
    *list = *from;
    // The extra element keeps the request above zero bytes even for an empty list.
    list->items = static_cast<SelectItem**>(vm.heapAlloc(heap, sizeof(SelectItem*) * (from->itemCount + 1)));
    for (int32_t i = 0; i < from->itemCount; i++) {
        auto* item = static_cast<SelectItem*>(vm.heapAlloc(heap, sizeof(SelectItem)));
        *item = *from->items[i];
        item->name = vm.hstrdup(item->name, heap);
        item->columnName = vm.hstrdup(item->columnName, heap);
        item->qualifier = vm.hstrdup(item->qualifier, heap);
        if (item->argument) {
            auto* argument = static_cast<SelectItem*>(vm.heapAlloc(heap, sizeof(SelectItem)));
            *argument = *item->argument;
            // The argument's name and columnName share one string, and its qualifier is dropped,
            // so the copy identifies the argument by column name alone.
            argument->name = argument->columnName = vm.hstrdup(argument->columnName, heap);
            argument->qualifier = nullptr;
            item->argument = argument;
        }
        list->items[i] = item;
    }
    list->fromList =
        static_cast<FromEntry**>(vm.heapAlloc(heap, sizeof(FromEntry*) * (from->tableCount + 1)));
    for (int32_t i = 0; i < from->tableCount; i++) {
        auto* entry = static_cast<FromEntry*>(vm.heapAlloc(heap, sizeof(FromEntry)));
        *entry = *from->fromList[i];
        // Only the texts are duplicated. The entry's table pointer still refers to the open table,
        // which the copy does not own; checkResultSources finds out whether that table is still
        // registered.
        entry->tableName = vm.hstrdup(entry->tableName, heap);
        entry->alias = vm.hstrdup(entry->alias, heap);
        list->fromList[i] = entry;
    }
    list->nameMap = newNameMap(heap);
    memcpy(list->nameMap, from->nameMap, sizeof(NameMap));
    return list;
}

// Returns 0 when the table has no text column; buildResultCursor adds one, so its character buffer
// is never empty.
int32_t widestText(const Table* table) {
    int32_t widest = 0;
    for (int32_t c = 0; c < table->colCount; c++)
        if (isTextType(table->colTypes[c]) && table->colSizes[c] > widest) widest = table->colSizes[c];
    return widest;
}

// Gathers in one cursor what the open result set reads and what freeCursor must release. On
// failure it returns null and releases nothing: executeSelect cleans up the outcome and the heap.
QueryCursor* buildResultCursor(Context context, TCObject connection, SelectQuery* query,
                               QueryOutcome* outcome, Heap heap) {
    SelectList* list = query->selectList;
    QueryCursor* cursor = createResultCursor(context, outcome->table, heap);
    if (!cursor) return nullptr;
    Table* table = outcome->table;
    cursor->heap = heap;
    // A temporary table belongs to the cursor and is freed with it. Any other table belongs to the
    // connection and must survive the result set.
    cursor->ownsTable = outcome->isTemporary;
    cursor->selectList = copySelectList(list, heap);
    cursor->nameMap = cursor->selectList->nameMap;
    // Direct means that the rows come straight from the table, with neither a temporary copy nor a
    // bitmap choosing among them.
    cursor->isDirect = !outcome->isTemporary && !outcome->rowsBitmap;
    cursor->connection = connection;
    // These two fields decide the fate of the statement's heap in freeCursor: it is destroyed with
    // the cursor unless a prepared statement owns the list and may run it again.
    cursor->selectListNotOwned = list->ownedByPrepared;
    cursor->statementHeap = list->heap;
    cursor->rowsBitmap = outcome->rowsBitmap;
    // Without a bitmap no selected rows were counted, and -1 marks the answer count as not known
    // here.
    cursor->answerCount = outcome->rowsBitmap ? outcome->answerCount : -1;
    cursor->bitmapRows = outcome->bitmapRows;
    // One record per FROM table, holding its name hash, open serial and purge count as they are
    // now. checkResultSources compares them with the registry before the result set is read.
    cursor->sources = static_cast<ResultSource*>(vm.heapAlloc(heap, sizeof(ResultSource) * list->tableCount));
    for (int32_t i = 0; cursor->sources && i < list->tableCount; i++)
        cursor->sources[i] = {registryHash(list->fromList[i]->tableName),
                              list->fromList[i]->table->openSerial, list->fromList[i]->table->purgeCount};
    // Lets checkResultSources return at once until the registry changes for the first time after
    // this point.
    cursor->checkedGeneration = tableRegistryGeneration();
    cursor->savedRow = static_cast<uint8_t*>(vm.heapAlloc(heap, table->store.recordLength + 1u));
    // In characters, not bytes: columns of sizes 20 and 50 give a capacity of 51.
    cursor->valueCapacity = widestText(table) + 1;
    cursor->value.chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * cursor->valueCapacity));
    if (!cursor->sources || !cursor->savedRow || !cursor->value.chars) {
        queryOutOfMemory(context);
        return nullptr;
    }
    return cursor;
}

}  // namespace

// Also serves a query that needs no scratch memory: a COUNT(*) without WHERE is answered before
// any heap is created. On success the outcome holds either a temporary table, which the receiver
// must free, or an existing table with a bitmap in resultHeap.
bool computeResultTable(Context context, SelectQuery* query, Heap resultHeap, QueryOutcome* outcome) {
    *outcome = QueryOutcome{};
    SelectList* list = query->selectList;
    if (isLoneCountStar(query) && !query->where) {
        outcome->table = countWithoutReading(context, list);
        outcome->isTemporary = outcome->table != nullptr;
        return outcome->table != nullptr;
    }
    // Cursors and other working memory go here, so the whole lot is dropped in one call without
    // adding to what an open result set holds.
    Heap heap = vm.privateHeapCreate();
    if (!heap) return queryOutOfMemory(context);
    bool ok;
    try {
        vm.privateHeapSetJump(heap);
        ok = computeInHeap(context, query, resultHeap, heap, outcome);
    } catch (const HeapOutOfMemory&) {
        vm.heapDestroyPrivate(heap);
        // A temporary table may already be recorded in the outcome when memory runs out. It is
        // freed here and the outcome is then reset, so the caller does not see a table that no
        // longer exists.
        if (outcome->isTemporary) freeTable(context, outcome->table, true, false);
        *outcome = QueryOutcome{};
        return queryOutOfMemory(context);
    }
    vm.heapDestroyPrivate(heap);
    if (!ok && outcome->isTemporary) freeTable(context, outcome->table, true, false);
    return ok;
}

namespace {

// Steps 2-4 of a SELECT: the outcome, the result cursor in `heap` and the managed object holding it.
TCObject buildResultSet(Context context, TCObject connection, SelectQuery* query, Heap heap,
                        QueryOutcome* outcome) {
    SelectList* list = query->selectList;
    // hasAggregates is tested separately because needsResultTable lets a lone COUNT(*) on one
    // table through, and that query must not return the table's own rows.
    bool direct = !query->where && !list->hasAggregates && !needsResultTable(query);
    if (direct)
        outcome->table = list->fromList[0]->table;
    else if (!computeResultTable(context, query, heap, outcome))
        return nullptr;
    // Only a temporary table is finished: naming columns and trimming the store would alter a
    // table that belongs to the connection.
    if (outcome->isTemporary && !finishResultTable(context, outcome->table, list->items, list->itemCount))
        return nullptr;
    QueryCursor* cursor = buildResultCursor(context, connection, query, outcome, heap);
    if (!cursor) return nullptr;
    // Created last, so a failure in an earlier step leaves no managed object with a missing or
    // half-built cursor.
    TCObject resultSet = vm.createObject(context, managed::RESULT_SET_CLASS);
    if (!resultSet) return nullptr;
    // The managed object keeps the native pointer in a 64-bit field; resultSetCursor gets it back
    // from there.
    objWide(resultSet, managed::resultSet::CURSOR) = reinterpret_cast<int64_t>(cursor);
    return resultSet;
}

}  // namespace

// Has two outcomes. On success the result set holds the cursor, and through it the heap made here;
// on failure null is returned with an exception pending, and the query's own heap is left to the
// caller.
TCObject executeSelect(Context context, TCObject connection, SelectQuery* query) {
    SelectList* list = query->selectList;
    // Runs before anything is allocated, because the later steps use each table pointer without
    // testing it.
    for (int32_t i = 0; i < list->tableCount; i++)
        if (!list->fromList[i]->table) {
            raiseError(context, DRIVER_EXCEPTION, Message::CANT_READ_TABLE, list->fromList[i]->tableName);
            return nullptr;
        }
    // Becomes cursor->heap and lives as long as the result set, unlike the scratch heap in
    // computeResultTable.
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        queryOutOfMemory(context);
        return nullptr;
    }
    QueryOutcome outcome{};
    TCObject resultSet = nullptr;
    try {
        vm.privateHeapSetJump(heap);
        resultSet = buildResultSet(context, connection, query, heap, &outcome);
    } catch (const HeapOutOfMemory&) {
        queryOutOfMemory(context);
    }
    if (resultSet) return resultSet;
    if (outcome.isTemporary) freeTable(context, outcome.table, true, false);
    // Takes the cursor, the copied select list and the bitmap with it, so none of them is freed
    // singly.
    vm.heapDestroyPrivate(heap);
    return nullptr;
}

namespace {

// A dropped, renamed or closed table leaves the registry, and a table opened again under the name is another
// open with another serial; only registered tables are looked at, so a freed descriptor is never touched.
// While no table was freed or unregistered since the last check, every source is still the registered one.
// A table's layout is fixed for as long as it is open, so the same open means the same rows and texts
// until a purge moves them (its purge count tells).
bool checkResultSources(Context context, QueryCursor* cursor) {
    // Read once at the start and stored only after the loop has passed every table. A failed check
    // leaves the old value, so the next call checks again and reports the error again.
    uint32_t generation = tableRegistryGeneration();
    if (generation == cursor->checkedGeneration) return true;
    const SelectList* list = cursor->selectList;
    for (int32_t i = 0; i < list->tableCount; i++) {
        const ResultSource& source = cursor->sources[i];
        // Looks the table up by name hash instead of following list->fromList[i]->table, which may
        // point to a descriptor that has been freed.
        auto* registered = static_cast<Table*>(vm.htGetPtr(connTables(cursor->connection), source.nameHash));
        if (!registered || registered->openSerial != source.openSerial) {
            raiseError(context, DRIVER_EXCEPTION, Message::CANT_READ_TABLE, list->fromList[i]->tableName);
            return false;
        }
        // A purge moves the rows and texts the answer refers to (marked rows, text positions, rows found
        // through an index): an answer made before it cannot be read on.
        if (registered->purgeCount != source.purgeCount) {
            raiseError(context, DRIVER_EXCEPTION, Message::TABLE_PURGED, list->fromList[i]->tableName);
            return false;
        }
    }
    cursor->checkedGeneration = generation;
    return true;
}

}  // namespace

// The cursor itself lies in cursor->heap, so that heap must go last: the table and the statement's
// heap are reached through fields that vanish with it.
void freeCursor(Context context, QueryCursor* cursor) {
    if (!cursor) return;
    if (cursor->ownsTable) freeTable(context, cursor->table, true, false);
    if (!cursor->selectListNotOwned && cursor->statementHeap) vm.heapDestroyPrivate(cursor->statementHeap);
    if (cursor->heap) vm.heapDestroyPrivate(cursor->heap);
}

// The order of the tests matters: the closed flag is read before the cursor, and the connection is
// tested before checkResultSources uses its registry.
bool checkResultSetUsable(Context context, TCObject resultSet) {
    if (objInt(resultSet, managed::resultSet::IS_CLOSED)) {
        raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::RESULT_SET_CLOSED);
        return false;
    }
    QueryCursor* cursor = resultSetCursor(resultSet);
    if (connIsClosed(cursor->connection)) {
        raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
        return false;
    }
    return checkResultSources(context, cursor);
}

// ---------------------------------------------------------------------------------------------------------
// Temporary result tables

Table* createCountTable(Context context, int32_t count, const char* name) {
    // The table gets a private heap of its own, so it does not depend on the query's heap or the
    // scratch heap.
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        queryOutOfMemory(context);
        return nullptr;
    }
    char* names[1] = {const_cast<char*>(name)};
    int32_t hashes[1] = {vm.hashCode(name)};
    int8_t types[1] = {INT};
    int32_t sizes[1] = {0};
    uint8_t flags[1] = {0};
    FieldValue* defaults[1] = {nullptr};
    Table* table = createTable(context, nullptr, nullptr,
                               ColumnArrays{.names = names,
                                            .hashes = hashes,
                                            .types = types,
                                            .sizes = sizes,
                                            .flags = flags,
                                            .defaults = defaults,
                                            .count = 1},
                               PrimaryKeyDef{}, heap);
    if (!table) return nullptr;
    PlainDB* store = &table->store;
    if (!reserveRow(context, store)) {
        freeTable(context, table, true, false);
        return nullptr;
    }
    // Zeroing the record clears the null bits stored behind the columns, so the count does not
    // read as null, and leaves no stale bytes from the buffer.
    memset(store->rowBuffer, 0, store->recordLength);
    // Columns are stored in little-endian order: a count of 258 becomes the bytes 2, 1, 0, 0.
    putLE32(store->rowBuffer + table->colOffsets[0], static_cast<uint32_t>(count));
    if (!appendRow(context, store)) {
        freeTable(context, table, true, false);
        return nullptr;
    }
    return table;
}

// Gives a temporary table its column names if its first column has none yet, then trims its store,
// so it must run after the last row has been appended.
bool finishResultTable(Context context, Table* table, SelectItem** items, int32_t itemCount) {
    if (table->colNames && !table->colNames[0]) {
        for (int32_t c = 0; c < itemCount && c < table->colCount; c++) {
            // Copied into the table's own heap, because the select items belong to the statement.
            table->colNames[c] = vm.hstrdup(items[c]->name, table->heap);
            // An item whose name differs from the hash the column was created with, such as an
            // alias, gets an extra lookup entry; the existing one stays, so the column is found
            // under both.
            if (items[c]->nameHash != table->colNameHashes[c])
                vm.htPut32(&table->nameToColumn, items[c]->nameHash, c);
        }
    }
    return trimMemoryStore(context, &table->store);
}

namespace {

// Grows a temporary table's two files for `rows` rows before it is filled.
bool presizeResultTable(Context context, Table* result, int64_t rows, int32_t sizedColumns) {
    // Only an optimisation: it returns true without growing anything when there are no rows or a
    // size would not fit in 32 bits. For 1000 rows of 20 bytes with two sized columns it reserves
    // 20000 bytes for rows and 16000 for texts, at 8 bytes per text value.
    PlainDB* store = &result->store;
    if (rows <= 0) return true;
    int64_t rowBytes = rows * store->recordLength;
    int64_t textBytes = rows * 8 * sizedColumns;
    if (rowBytes > INT32_MAX || textBytes > INT32_MAX) return true;  // grows as it fills instead
    if (!store->fileOps.resizeTo(context, &store->rowsFile, static_cast<int32_t>(rowBytes))) return false;
    if (textBytes > 0 && !store->fileOps.resizeTo(context, &store->textFile, static_cast<int32_t>(textBytes)))
        return false;
    // Tells the store how many rows fit in the space just reserved. It stays unchanged on the
    // early returns, which copyRowsToResultTable relies on.
    store->spareRows = static_cast<int32_t>(rows);
    return true;
}

int64_t countSetBits(const RowBitset* set) {
    int64_t bits = 0;
    for (int64_t w = 0; w < set->wordCount; w++) bits += __builtin_popcount(set->words[w]);
    return bits;
}

}  // namespace

// Walks the cursor and appends each matching row to resultTable. sourceColumns[k] is the source
// column for result column k, or negative when it has none. Returns the number of rows copied, or
// -1 with an exception pending.
int32_t copyRowsToResultTable(Context context, QueryCursor* cursor, Table* resultTable,
                              const int32_t* sourceColumns, SelectList* selectList, Heap heap) {
    Table* source = cursor->table;
    int32_t columns = resultTable->colCount;
    auto** values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * columns));
    if (!values) {
        queryOutOfMemory(context);
        return -1;
    }
    int32_t sizedColumns = 0;
    for (int32_t k = 0; k < columns; k++) {
        // One value object per result column is allocated up front and reused for every row, so
        // its text buffer must hold the widest text of the source column.
        values[k] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!values[k]) {
            queryOutOfMemory(context);
            return -1;
        }
        int32_t from = sourceColumns[k];
        if (from >= 0 && isTextType(source->colTypes[from])) {
            values[k]->chars =
                static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * (source->colSizes[from] + 1u)));
            if (!values[k]->chars) {
                queryOutOfMemory(context);
                return -1;
            }
        }
        if (resultTable->colSizes[k] > 0) sizedColumns++;
    }
    int32_t rowFileSize = 0, textFileSize = 0;
    bool cached = false;
    // Sizes remembered under the query's hash help only when a condition makes the answer smaller
    // than the table; otherwise the live row count is already a good estimate.
    if (cursor->where || cursor->indexHits.wordCount > 0)
        cached = querySizeCacheGet(selectList->queryHash, &rowFileSize, &textFileSize);
    PlainDB* store = &resultTable->store;
    if (cached && rowFileSize > 0) {
        if (!store->fileOps.resizeTo(context, &store->rowsFile, rowFileSize) ||
            !store->fileOps.resizeTo(context, &store->textFile, textFileSize))
            return -1;
        // A cached row file of 4000 bytes with records of 40 bytes gives room for 100 rows.
        store->spareRows = rowFileSize / store->recordLength;
    } else if (!presizeResultTable(context, resultTable,
                                   static_cast<int64_t>(source->store.rowCount) - source->rowCountDeleted + 1,
                                   sizedColumns)) {
        return -1;
    }
    // Still zero when the estimate from the whole table was too large to reserve. The index hits
    // may be far fewer, so their number is tried as a second estimate.
    if (store->spareRows == 0 && cursor->indexHits.wordCount > 0 &&
        !presizeResultTable(context, resultTable, countSetBits(&cursor->indexHits) + 2, sizedColumns))
        return -1;
    int32_t count = 0;
    // Restarts the cursor before its first row, wherever an earlier walk left it.
    cursor->position = -1;
    // One bit per column, rounded up: 9 columns need 2 bytes.
    int32_t nullBytes = (columns + 7) / 8;
    while (nextMatchingRow(context, cursor, heap)) {
        memset(resultTable->nullScratch, 0, nullBytes);
        for (int32_t k = 0; k < columns; k++) {
            int32_t from = sourceColumns[k];
            // A column without a source is left alone: its null bit stays clear and its value
            // object is not written in this loop.
            if (from < 0) continue;
            // Column 10 is bit 2 of byte 1. The position differs between the two tables, so the
            // bit is read at `from` and written at `k`.
            bool isNull = (source->nullScratch[from / 8] >> (from % 8) & 1) != 0;
            values[k]->setNull(isNull);
            if (isNull)
                resultTable->nullScratch[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            else if (!readCurrentColumn(context, source, from, values[k], heap))
                return -1;
        }
        if (!appendResultRow(context, resultTable, values)) return -1;
        count++;
    }
    // The walk ends the same way on failure as at the last row, so a pending exception turns the
    // count into -1.
    return context->pendingException ? -1 : count;
}

// ---------------------------------------------------------------------------------------------------------
// Entry from the statement frame

TCObject selectFromParse(Context context, TCObject connection, ParserState* state, Heap heap) {
    SelectQuery* query = newSelectQueryFromParse(state, heap);
    // When binding fails, `heap` is untouched and stays with the caller. After a successful run
    // the cursor refers to the select list's heap, and the caller must not destroy it.
    if (!bindSelect(context, connection, query)) return nullptr;
    return executeSelect(context, connection, query);
}

bool resultSetFileSizes(TCObject resultSet, int32_t* rowFileSize, int32_t* stringFileSize) {
    *rowFileSize = *stringFileSize = 0;
    QueryCursor* cursor = resultSet ? resultSetCursor(resultSet) : nullptr;
    if (!cursor || objInt(resultSet, managed::resultSet::IS_CLOSED)) return false;
    // A temporary table belongs to the cursor and can be measured even after the connection has
    // closed; any other table is the connection's and may be gone by then.
    if (!cursor->ownsTable && connIsClosed(cursor->connection)) return false;
    *rowFileSize = cursor->table->store.rowsFile.byteSize;
    *stringFileSize = cursor->table->store.textFile.byteSize;
    return true;
}

}  // namespace vendrake::engine
