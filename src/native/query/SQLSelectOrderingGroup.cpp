// Grouping of ordered rows with COUNT, MAX, MIN, AVG and SUM, MIN and MAX answered by indexes, and the
// HAVING filter over the grouped table.
#include <cstring>

#include "base/Messages.h"
#include "base/StatementInterrupt.h"
#include "query/SQLSelectOrdering.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// Looks at the function alone, so callers first make sure that the item is an aggregate.
bool isMinOrMax(const SelectItem* item) {
    return item->function == AGGREGATE_MAX || item->function == AGGREGATE_MIN;
}

int8_t groupedTypeOf(const SelectItem* item) {
    if (!item->isAggregate) return item->type;
    if (isMinOrMax(item)) return item->argument->type;
    return aggregateResultType(item->function);
}

// MIN and MAX return a stored value and so need the argument's full size, as for a text column.
// The other aggregates yield plain numbers and take size 0.
int32_t groupedSizeOf(const SelectItem* item) {
    if (item->isAggregate && isMinOrMax(item)) return item->argument->size;
    return item->isAggregate ? 0 : item->size;
}

// The grouped table: one column per item, named and hashed after the item (so HAVING finds aliases).
Table* createGroupedTable(Context context, const SelectList* list) {
    int32_t n = list->itemCount;
    char* names[MAX_LIST_ENTRIES];
    int32_t hashes[MAX_LIST_ENTRIES];
    int8_t types[MAX_LIST_ENTRIES];
    int32_t sizes[MAX_LIST_ENTRIES];
    for (int32_t i = 0; i < n; i++) {
        const SelectItem* item = list->items[i];
        names[i] = item->name;
        hashes[i] = item->nameHash;
        types[i] = groupedTypeOf(item);
        sizes[i] = groupedSizeOf(item);
    }
    return createTrackedTable(context, names, hashes, types, sizes, n);
}

// Running state of one select item within the open group. closeGroup clears the count and the
// number after each group, but a text buffer and its capacity are kept for the next one.
struct Aggregate {
    int8_t function;
    int8_t type;           // the argument's type (INT for COUNT(*))
    int32_t sourceColumn;  // -1 for COUNT(*)
    // Holds a copy of the best value for MIN and MAX and a double total for SUM and AVG. COUNT
    // writes its int here when the group closes.
    FieldValue accumulator;
    int32_t capacity;  // characters of accumulator.chars
    // Rows for COUNT, non-null values for the other functions. Zero makes the result null.
    int32_t valueCount;
};

struct Grouping {
    Context context;
    const SelectList* list;
    const AggregateSource* source;
    Table* grouped;
    Aggregate* aggregates;  // per item; function -1 for plain columns
    int32_t* itemSource;    // per item: the source column read for it
    SortColumn groupColumns[MAX_LIST_ENTRIES];
    int32_t groupCount;
    // `current` receives the row being read and `previous` holds the last row taken into the open
    // group. takeRow swaps the two, so no pointer to either may be kept across rows.
    FieldValue** current;
    FieldValue** previous;
    uint8_t* currentNulls;
    uint8_t* previousNulls;
    FieldValue** output;
    // Zero means that no group is open and that `previous` has nothing to compare with.
    int32_t rowsInGroup;
    Heap heap;
};

// Column 10, for example, is bit 2 of byte 1.
bool nullIn(const uint8_t* nulls, int32_t column) {
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

FieldValue** newValueRow(Context context, int32_t count, Heap heap) {
    // The extra slot keeps the request above zero bytes when count is 0.
    auto** row = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * (count + 1)));
    if (!row) {
        queryOutOfMemory(context);
        return nullptr;
    }
    for (int32_t c = 0; c < count; c++) {
        row[c] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!row[c]) {
            queryOutOfMemory(context);
            return nullptr;
        }
    }
    return row;
}

bool prepareGrouping(Grouping* g, ColumnList* groupBy) {
    Context context = g->context;
    const SelectList* list = g->list;
    Table* source = g->source->table;
    int32_t n = list->itemCount;
    g->aggregates = static_cast<Aggregate*>(vm.heapAlloc(g->heap, sizeof(Aggregate) * n));
    g->itemSource = static_cast<int32_t*>(vm.heapAlloc(g->heap, sizeof(int32_t) * n));
    g->currentNulls = static_cast<uint8_t*>(vm.heapAlloc(g->heap, (source->colCount + 7) / 8 + 1));
    g->previousNulls = static_cast<uint8_t*>(vm.heapAlloc(g->heap, (source->colCount + 7) / 8 + 1));
    g->current = newValueRow(context, source->colCount, g->heap);
    g->previous = newValueRow(context, source->colCount, g->heap);
    g->output = static_cast<FieldValue**>(vm.heapAlloc(g->heap, sizeof(FieldValue*) * (n + 1)));
    if (!g->aggregates || !g->itemSource || !g->currentNulls || !g->previousNulls || !g->current ||
        !g->previous || !g->output)
        return queryOutOfMemory(context);
    for (int32_t i = 0; i < n; i++) {
        const SelectItem* item = list->items[i];
        Aggregate* a = &g->aggregates[i];
        a->function = item->isAggregate ? item->function : -1;
        a->type = item->argument ? item->argument->type : static_cast<int8_t>(INT);
        // A temporary source has item i in column i because the plan places the select items
        // first. A FROM table is read at the argument's own column, and COUNT(*) has none, hence
        // -1.
        int32_t column = g->source->isTemporary ? i : (item->argument ? item->argument->columnIndex : -1);
        a->sourceColumn = item->isAggregate && !item->argument ? -1 : column;
        g->itemSource[i] = column;
        // Text needs a buffer of its own, because the characters in a row holder are overwritten
        // by later reads. A declared size of 20 reserves 21 characters; a size of 0 or less starts
        // at capacity 0 and grows on demand.
        if (item->isAggregate && isMinOrMax(item) && isTextType(a->type)) {
            int32_t size = source->colSizes[column];
            a->capacity = size > 0 ? size : 0;
            a->accumulator.chars =
                static_cast<JChar*>(vm.heapAlloc(g->heap, sizeof(JChar) * (a->capacity + 1u)));
            if (!a->accumulator.chars) return queryOutOfMemory(context);
        }
    }
    g->groupCount = groupBy ? groupBy->count : 0;
    for (int32_t k = 0; k < g->groupCount; k++) {
        const ListColumn* column = groupBy->columns[k];
        // The list must already be bound to the source table, since its column index is used to
        // look up the type there.
        g->groupColumns[k] = SortColumn{column->columnIndex, source->colTypes[column->columnIndex], true};
    }
    return true;
}

// The accumulator's characters grow (from the grouping heap) when a longer text is kept.
bool keepMinOrMax(Context context, Aggregate* a, const FieldValue* value, Heap heap) {
    // The first value of a group is kept without comparing, as the accumulator holds nothing
    // meaningful yet. On a tie the earlier value stays.
    if (a->valueCount > 0) {
        int32_t order = compareValues(value, &a->accumulator, a->type, false, false);
        if (a->function == AGGREGATE_MAX ? order <= 0 : order >= 0) return true;
    }
    if (!isTextType(a->type)) {
        a->accumulator = *value;
        return true;
    }
    JChar* chars = a->accumulator.chars;
    int32_t length = static_cast<int32_t>(value->length());
    if (length > a->capacity) {
        // Doubling keeps repeated growth rare: with capacity 20, a text of 25 gives 40, while a
        // text of 90 gives 90. The old buffer is not freed here and stays in the grouping heap.
        int32_t capacity = length > 2 * a->capacity ? length : 2 * a->capacity;
        chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * (capacity + 1u)));
        if (!chars) return queryOutOfMemory(context);
        a->capacity = capacity;
    }
    if (length) memcpy(chars, value->chars, sizeof(JChar) * length);
    a->accumulator = *value;  // keeps the text's reference for the grouped row
    // The struct copy above also replaced the pointer with the row holder's. Without this line the
    // kept text would change as soon as that holder is read into again.
    a->accumulator.chars = chars;
    return true;
}

double asDouble(const FieldValue* value, int32_t type) {
    switch (type) {
        case SHORT:
            return value->asShort;
        case INT:
            return value->asInt;
        case LONG:
            // Longs beyond 2^53 lose their lowest digits: 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(value->asLong);
        case FLOAT:
            return value->asFloat;
        case DOUBLE:
            return value->asDouble;
        default:
            return 0;
    }
}

// Adds the row in `current` to each aggregate. Plain columns are skipped, since closeGroup takes
// them from the group's last row.
bool accumulate(Grouping* g) {
    for (int32_t i = g->list->itemCount - 1; i >= 0; i--) {
        Aggregate* a = &g->aggregates[i];
        if (a->function < 0) continue;
        if (a->function == AGGREGATE_COUNT) {
            a->valueCount++;
            continue;
        }
        // Nulls and blobs leave the count alone, so a MIN, MAX, SUM or AVG that meets nothing else
        // ends as null.
        if (a->sourceColumn < 0 || nullIn(g->currentNulls, a->sourceColumn) || a->type == BLOB) continue;
        const FieldValue* value = g->current[a->sourceColumn];
        if (isMinOrMax(g->list->items[i])) {
            if (!keepMinOrMax(g->context, a, value, g->heap)) return false;
            a->valueCount++;
            continue;
        }
        // MIN and MAX have been handled above, so dates are refused for SUM and AVG alone. The
        // error comes with the first non-null date; a column of nulls raises nothing.
        if (a->type == DATE || a->type == DATETIME) {
            raiseError(g->context, SQL_PARSE_EXCEPTION, Message::SUM_OF_DATES);
            return false;
        }
        if (a->valueCount == 0) a->accumulator.asDouble = 0;
        a->accumulator.asDouble += asDouble(value, a->type);
        a->valueCount++;
    }
    return true;
}

// Appends the group held in `previous` and resets the aggregates.
bool closeGroup(Grouping* g) {
    Table* grouped = g->grouped;
    // The loop below only sets bits, so flags left by the preceding group must be cleared first.
    memset(grouped->nullScratch, 0, (grouped->colCount + 7) / 8);
    for (int32_t i = 0; i < g->list->itemCount; i++) {
        Aggregate* a = &g->aggregates[i];
        bool isNull;
        if (a->function < 0) {
            // `previous` is the last row of the group. A grouping column has the same value in all
            // of the group's rows, so any of them would do.
            g->output[i] = g->previous[g->itemSource[i]];
            isNull = nullIn(g->previousNulls, g->itemSource[i]);
        } else {
            FieldValue* out = &a->accumulator;
            if (a->function == AGGREGATE_COUNT) out->asInt = a->valueCount;
            // The total becomes the average at closing time: 3 and 4 give 7.0 / 2 = 3.5. The check
            // on the count avoids dividing by zero when there were no values.
            if (a->function == AGGREGATE_AVG && a->valueCount > 0) out->asDouble /= a->valueCount;
            isNull = a->valueCount == 0;
            g->output[i] = out;
        }
        if (isNull) grouped->nullScratch[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    bool ok = appendResultRow(g->context, grouped, g->output);
    // The reset has to follow the append, because `output` points straight at the accumulators.
    for (int32_t i = 0; i < g->list->itemCount; i++) {
        g->aggregates[i].valueCount = 0;
        g->aggregates[i].accumulator.asDouble = 0;
    }
    g->rowsInGroup = 0;
    return ok;
}

// A change of key closes the open group before the new row is accumulated; otherwise that row
// would count in the wrong group. Only neighbours are compared, so equal keys must be adjacent:
// keys 1, 2, 1 would give three groups.
bool takeRow(Grouping* g) {
    if (g->groupCount > 0 && g->rowsInGroup > 0 &&
        compareRecords(g->current, g->previous, g->currentNulls, g->previousNulls, g->groupColumns,
                       g->groupCount) != 0 &&
        !closeGroup(g))
        return false;
    if (!accumulate(g)) return false;
    // Swapping pointers makes this row the one to compare with and gives its old partner to the
    // next read, without copying values.
    FieldValue** values = g->previous;
    g->previous = g->current;
    g->current = values;
    uint8_t* nulls = g->previousNulls;
    g->previousNulls = g->currentNulls;
    g->currentNulls = nulls;
    g->rowsInGroup++;
    return true;
}

bool readSourceRow(Grouping* g, int32_t row, bool* live) {
    Table* table = g->source->table;
    // The read must come first, since the live check looks at the row buffer it fills. Temporary
    // tables skip that check.
    if (!readRowValues(g->context, table, g->current, row, g->currentNulls, nullptr, 0, true, g->heap,
                       nullptr))
        return false;
    *live = g->source->isTemporary || rowIsLive(table->store.rowBuffer);
    return true;
}

bool visitRows(Grouping* g) {
    const AggregateSource* source = g->source;
    // This count includes deleted rows, which readSourceRow reports as not live. A bitmap that
    // covers fewer rows lowers the limit so that no bit past its end is read.
    int32_t rows = source->table->store.rowCount;
    if (source->bitmap && source->bitmapRows < rows) rows = source->bitmapRows;
    for (int32_t row = 0; row < rows; row++) {
        if (source->bitmap && !(source->bitmap[row / 8] >> (row % 8) & 1)) continue;
        if (!continueStatement(g->context)) return false;
        bool live;
        if (!readSourceRow(g, row, &live)) return false;
        if (live && !takeRow(g)) return false;
    }
    // No later row follows to close the last group, so it is closed here. When no row was taken
    // the result has no row at all, even for COUNT.
    return g->rowsInGroup == 0 || closeGroup(g);
}

bool groupInto(Grouping* g, ColumnList* groupBy) {
    if (!prepareGrouping(g, groupBy)) return false;
    if (!g->source->isTemporary) {
        // Straight over a FROM table only the aggregated columns are decoded; the others get no holder.
        Table* source = g->source->table;
        bool needed[MAX_COLUMNS] = {};
        for (int32_t i = 0; i < g->list->itemCount; i++)
            if (g->aggregates[i].sourceColumn >= 0) needed[g->aggregates[i].sourceColumn] = true;
        // Both value rows drop the same holders because takeRow swaps them. Clearing just one
        // would bring unneeded columns back on every second row.
        for (int32_t c = 0; c < source->colCount; c++)
            if (!needed[c]) g->current[c] = g->previous[c] = nullptr;
    }
    return visitRows(g);
}

}  // namespace

Table* groupAndAggregate(Context context, const AggregateSource* source, SelectQuery* query, Heap heap) {
    const SelectList* list = query->selectList;
    // The source itself is the answer here, so it is returned without being freed, even when it is
    // temporary.
    if (!list->hasAggregates && !query->groupBy) return source->table;
    Table* grouped = createGroupedTable(context, list);
    bool ok = grouped != nullptr;
    if (ok) {
        Grouping g{};
        g.context = context;
        g.list = list;
        g.source = source;
        g.grouped = grouped;
        g.heap = heap;
        ok = groupInto(&g, query->groupBy);
    }
    // Grouping has copied what it needs, so the source can go before HAVING builds another table.
    // This also runs when grouping failed.
    if (source->isTemporary) freeTemporaryTable(context, source->table);
    if (!ok) {
        if (grouped) freeTemporaryTable(context, grouped);
        return nullptr;
    }
    if (!query->having) return grouped;
    return applyHaving(context, grouped, query, heap);
}

Table* answerMinMaxFromIndexes(Context context, QueryCursor* cursor, SelectQuery* query,
                               const SelectIndexPlan* indexes, Heap heap) {
    const SelectList* list = query->selectList;
    Table* grouped = createGroupedTable(context, list);
    if (!grouped) return nullptr;
    Table* table = cursor->table;
    const RowBitset* hits = cursor->indexHits.wordCount > 0 ? &cursor->indexHits : nullptr;
    // Nothing can be read when all stored rows are deleted, such as 5 of 5, or when the index hits
    // have no bit set. The result then stays without a row.
    bool empty = table->store.rowCount == table->rowCountDeleted || (hits && nextSetBit(hits, 0) < 0);
    if (empty) return query->having ? applyHaving(context, grouped, query, heap) : grouped;
    FieldValue** values = newValueRow(context, list->itemCount, heap);
    bool ok = values != nullptr;
    memset(grouped->nullScratch, 0, (grouped->colCount + 7) / 8);
    for (int32_t i = 0; ok && i < list->itemCount; i++) {
        const SelectItem* item = list->items[i];
        Index* index = minMaxIndexOf(item, &indexes->minMax[i]);
        FieldValue* value = values[i];
        // Passing the hits makes the search return the outermost key among the selected rows, not
        // that of the whole index.
        ok = item->function == AGGREGATE_MAX ? findLastWithRow(context, index, value, hits, heap)
                                             : findFirstWithRow(context, index, value, hits, heap);
        value->blob = reinterpret_cast<uint8_t*>(&item->argument->table->store);
        // A value can still be null although the table has rows, for instance when the column is
        // null in all of them and the index has no key.
        if (value->isNull()) grouped->nullScratch[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    if (!ok || !appendResultRow(context, grouped, values)) {
        freeTemporaryTable(context, grouped);
        return nullptr;
    }
    return query->having ? applyHaving(context, grouped, query, heap) : grouped;
}

Table* applyHaving(Context context, Table* grouped, SelectQuery* query, Heap heap) {
    int32_t n = grouped->colCount;
    Table* result = createTrackedTable(context, grouped->colNames, grouped->colNameHashes, grouped->colTypes,
                                       grouped->colSizes, n);
    // Stays negative until the copy succeeds, so a failure in any earlier step takes the cleanup
    // path below. A HAVING that no group satisfies gives 0 and returns an empty table.
    int32_t copied = -1;
    if (result && bindToResultTable(context, query->having, grouped, heap)) {
        // The cursor lives in the execution heap and owns nothing: the caller destroys that heap once.
        QueryCursor* cursor = createCursor(context, grouped, query->having, heap);
        auto* sources = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * n));
        if (cursor && sources) {
            // The grouped table is freed below by this function, so the cursor must not count as
            // its owner.
            cursor->ownsTable = false;
            // The result has the same columns as the grouped table, so each one is copied from its
            // own position.
            for (int32_t c = 0; c < n; c++) sources[c] = c;
            copied = copyRowsToResultTable(context, cursor, result, sources, query->selectList, heap);
        } else if (!sources) {
            queryOutOfMemory(context);
        }
    }
    // Freed on success and failure alike, and only after the cursor has finished reading. Callers
    // must not touch the grouped table again.
    freeTemporaryTable(context, grouped);
    if (copied < 0) {
        if (result) freeTemporaryTable(context, result);
        return nullptr;
    }
    return result;
}

}  // namespace vendrake::engine
