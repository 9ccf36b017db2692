// The part of a SELECT that builds a temporary result table: the choice between an index walk, MIN/MAX
// from indexes, aggregation straight over the FROM table and a copy that is sorted, then grouping and
// HAVING. Joins fill the copy through the join walk.
#include "base/Messages.h"
#include "query/SQLSelectJoin.h"
#include "query/SQLSelectOrdering.h"

namespace vendrake::engine {

namespace {

bool isCountStar(const SelectItem* item) {
    return item->isAggregate && !item->argument;
}

// GROUP BY rules this out because it asks for one count per group. For a join, answerJoin can then
// count matches without building a plan or storing a row.
bool isLoneCountStar(const SelectQuery* query) {
    const SelectList* list = query->selectList;
    return list->itemCount == 1 && isCountStar(list->items[0]) && !query->groupBy;
}

// The list columns as binding left them; execution rebinds them to temporary tables.
struct SavedList {
    // Entries past the list's count stay unset, and with a null list nothing is written. An entry
    // may therefore be read back only through the list it was saved from.
    uint8_t columnIndex[MAX_LIST_ENTRIES];
    int8_t type[MAX_LIST_ENTRIES];
};

void saveList(const ColumnList* list, SavedList* saved) {
    for (int32_t k = 0; list && k < list->count; k++) {
        saved->columnIndex[k] = list->columns[k]->columnIndex;
        saved->type[k] = list->columns[k]->type;
    }
}

void restoreList(ColumnList* list, const SavedList* saved) {
    for (int32_t k = 0; list && k < list->count; k++) {
        list->columns[k]->columnIndex = saved->columnIndex[k];
        list->columns[k]->type = saved->type[k];
    }
}

void freeTemporary(Context context, Table* table) {
    freeTemporaryTable(context, table);
}

// The ORDER BY list wins when both are present. The index choice and the copy in index order work
// on this same list, so they must keep agreeing with it.
ColumnList* sortListOf(const SelectQuery* query) {
    return query->orderBy ? query->orderBy : query->groupBy;
}

// A filled temporary result table laid out by `plan`: sorted when a list asks for it, then grouped.
Table* sortAndGroup(Context context, SelectQuery* query, Table* table, const ResultPlan* plan, bool sort,
                    Heap heap) {
    // From here the list columns index the temporary table instead of the FROM table, because the
    // sort and the grouping read them that way. computeOrderedResult puts the old values back at
    // the end.
    bindListToPlan(query->orderBy, plan);
    bindListToPlan(query->groupBy, plan);
    // Rows copied in index order arrive with sort false, since they already stand in the list's
    // order. A failed sort frees the table here because the caller gets nothing but null.
    if (sort && sortListOf(query) && !sortResultTable(context, table, query->groupBy, query->orderBy)) {
        freeTemporary(context, table);
        return nullptr;
    }
    if (!query->groupBy && !query->selectList->hasAggregates) return table;
    // The true flag hands the table over: groupAndAggregate frees it on success and on failure, so
    // it must not be freed again here.
    AggregateSource source{table, true, nullptr, 0};
    return groupAndAggregate(context, &source, query, heap);
}

Table* copyOneTable(Context context, SelectQuery* query, QueryCursor* cursor, const ResultPlan* plan,
                    Heap heap) {
    Table* table = createPlanTable(context, query, plan);
    if (!table) return nullptr;
    int32_t sources[MAX_PLAN_COLUMNS];
    for (int32_t k = 0; k < plan->count; k++) sources[k] = plan->columns[k].sourceColumn;
    // A negative result means failure, while zero copied rows is a valid, empty table.
    if (copyRowsToResultTable(context, cursor, table, sources, query->selectList, heap) < 0) {
        freeTemporary(context, table);
        return nullptr;
    }
    return table;
}

Table* answerOneTable(Context context, SelectQuery* query, SelectIndexPlan* indexes, Heap heap) {
    SelectList* list = query->selectList;
    Table* from = list->fromList[0]->table;
    ColumnList* sortList = sortListOf(query);
    bool aggregates = list->hasAggregates;
    // Without WHERE, GROUP BY and ORDER BY the whole table forms one group, so neither a plan nor
    // a copy is needed. If one item is not an indexed MIN or MAX, all items are computed by a
    // scan.
    if (!query->where && !sortList && aggregates) {
        if (allItemsMinMaxIndexed(query, indexes)) {
            QueryCursor* cursor = createCursor(context, from, nullptr, heap);
            return cursor ? answerMinMaxFromIndexes(context, cursor, query, indexes, heap) : nullptr;
        }
        AggregateSource source{from, false, nullptr, 0};
        return groupAndAggregate(context, &source, query, heap);
    }
    if (query->where && !checkParametersSet(context, query->where)) return nullptr;
    QueryCursor* cursor = createCursor(context, from, query->where, heap);
    if (!cursor) return nullptr;
    // A condition still on the cursor has to be tested row by row. Null means that there was no
    // WHERE or that the index hits already express all of it.
    bool answeredByIndexes = cursor->where == nullptr;
    // An index walk is restricted by the index hits alone, so a condition left on the cursor would
    // be ignored. Setting the number to -1 sends these queries, and those with aggregates, to the
    // copy and sort below.
    if (sortList && (!answeredByIndexes || aggregates)) indexes->order.number = -1;
    ResultPlan* plan = static_cast<ResultPlan*>(vm.heapAlloc(heap, sizeof(ResultPlan)));
    if (!plan) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    if (!buildResultPlan(context, query, plan)) return nullptr;
    if (sortList && indexes->order.number >= 0) {
        Table* ordered = copyInIndexOrder(context, query, cursor, sortList, &indexes->order, plan, heap);
        return ordered ? sortAndGroup(context, query, ordered, plan, false, heap) : nullptr;
    }
    if (!sortList && aggregates) {
        // With a condition left over, the smallest key in an index could belong to a row that
        // fails it. Then the selected rows are marked in a bitmap and scanned instead.
        if (answeredByIndexes && allItemsMinMaxIndexed(query, indexes))
            return answerMinMaxFromIndexes(context, cursor, query, indexes, heap);
        int32_t count = 0;
        uint8_t* bitmap = markSelectedRows(context, cursor, heap, &count);
        if (!bitmap) return nullptr;
        AggregateSource source{from, false, bitmap, from->store.rowCount};
        return groupAndAggregate(context, &source, query, heap);
    }
    Table* copied = copyOneTable(context, query, cursor, plan, heap);
    return copied ? sortAndGroup(context, query, copied, plan, true, heap) : nullptr;
}

Table* answerJoin(Context context, SelectQuery* query, Heap heap) {
    SelectList* list = query->selectList;
    if (isLoneCountStar(query)) {
        // With no result table and no plan the join walk just counts. The total is 64-bit because
        // joined tables multiply: two tables of 100,000 rows can give 10,000,000,000 pairs, which
        // the check below refuses.
        int64_t count = joinRows(context, query, nullptr, nullptr, heap);
        if (count < 0) return nullptr;
        if (count > INT32_MAX) {
            vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "The count of rows is too large for an int.");
            return nullptr;
        }
        return createCountTable(context, static_cast<int32_t>(count), list->items[0]->name);
    }
    ResultPlan* plan = static_cast<ResultPlan*>(vm.heapAlloc(heap, sizeof(ResultPlan)));
    if (!plan) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    if (!buildResultPlan(context, query, plan)) return nullptr;
    Table* table = createPlanTable(context, query, plan);
    if (!table) return nullptr;
    if (joinRows(context, query, table, plan, heap) < 0) {
        freeTemporary(context, table);
        return nullptr;
    }
    return sortAndGroup(context, query, table, plan, true, heap);
}

}  // namespace

bool computeOrderedResult(Context context, SelectQuery* query, Heap heap, QueryOutcome* outcome) {
    SelectList* list = query->selectList;
    // Clears what an earlier query on this thread may have left in the tracking list, so the
    // handler below frees tables of this query alone.
    forgetTrackedTemporaryTables();
    SelectIndexPlan indexes;
    for (int32_t i = 0; i < list->itemCount; i++) {
        const SelectItem* item = list->items[i];
        indexes.minMax[i] = IndexChoice{-1, false};
        if (item->isAggregate && (item->function == AGGREGATE_MAX || item->function == AGGREGATE_MIN))
            findMinMaxIndex(item, &indexes.minMax[i]);
    }
    indexes.order = IndexChoice{-1, false};
    // The index must be chosen while the list still names FROM table columns, before sortAndGroup
    // rebinds it to the plan.
    if (ColumnList* sortList = sortListOf(query)) findOrderIndex(sortList, &indexes.order);
    SavedList savedGroup, savedOrder;
    saveList(query->groupBy, &savedGroup);
    saveList(query->orderBy, &savedOrder);
    Table* table;
    try {
        table = list->tableCount > 1 ? answerJoin(context, query, heap)
                                     : answerOneTable(context, query, &indexes, heap);
    } catch (const HeapOutOfMemory&) {
        // The throw skips the frees in the functions it passes through, so the tracked tables are
        // released here. The lists are restored too, as the parsed query outlives this failed run.
        freeTrackedTemporaryTables(context);
        restoreList(query->groupBy, &savedGroup);
        restoreList(query->orderBy, &savedOrder);
        throw;
    }
    // The answer now belongs to the outcome. If it stayed tracked, a later allocation failure
    // could free a table that is still in use.
    forgetTrackedTemporaryTables();
    restoreList(query->groupBy, &savedGroup);
    restoreList(query->orderBy, &savedOrder);
    outcome->table = table;
    outcome->isTemporary = table != nullptr;
    return table != nullptr;
}

}  // namespace vendrake::engine
