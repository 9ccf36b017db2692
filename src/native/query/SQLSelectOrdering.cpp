// The result plan of a SELECT, the choice of indexes that deliver an order or a MIN/MAX, and the copy of
// rows in the order of an index.
#include "query/SQLSelectOrdering.h"

#include <cstring>

#include "base/Messages.h"
#include "base/StatementInterrupt.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// Turns a select list and its sort columns into a plan of result columns, builds the temporary
// table that holds them, and fills it from source rows. Index choice works on source column
// numbers, so it has to come before the sort list is rebound to plan positions. An ordered copy
// walks the chosen index just to learn the order, copies the rows in storage order, then permutes
// the result in place. Source and result pass null bits through their tables' nullScratch, which
// must be current before columns are copied. Temporary tables are recorded per thread so that they
// can be released together.
constexpr int32_t PLAN_TABLE_ROW_INC = 4096;

bool isCountStar(const SelectItem* item) {
    return item->isAggregate && !item->argument;
}

bool addPlanColumn(Context context, ResultPlan* plan, int8_t type, int32_t size, int32_t hash, int32_t source,
                   uint8_t position, Table* table) {
    // The limit is tested before the write because the columns array has a fixed size; a false
    // return means the exception has been thrown and the plan must be given up.
    if (plan->count >= MAX_PLAN_COLUMNS) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "The query needs more than %d result columns with its sort columns.",
                               MAX_PLAN_COLUMNS);
        return false;
    }
    plan->columns[plan->count++] = PlanColumn{type, size, hash, source, position, table};
    return true;
}

// Both the column and the FROM position must match, since in a self-join the same column number
// occurs at two positions. A COUNT(*) column has source -1, so it matches no real column.
int32_t planColumnOf(const ResultPlan* plan, uint8_t position, int32_t column) {
    for (int32_t k = 0; k < plan->count; k++)
        if (plan->columns[k].sourceColumn == column && plan->columns[k].fromPosition == position) return k;
    return -1;
}

// A row never holds a null in this column: the row id, a primary-key column, or a NOT NULL column.
bool neverNull(const Table* table, int32_t column) {
    if (column == 0 || column == table->pkColumn || (table->colFlags[column] & COLUMN_NOT_NULL)) return true;
    for (int32_t i = 0; i < table->pkColsCount; i++)
        if (table->pkCols[i] == column) return true;
    return false;
}

// A row with a null in a key column is missing from a composed index, so a walk is complete only
// if the columns from `from` on cannot be null. Passing 1 leaves the leading column unchecked.
bool composedNeverNull(const Table* table, const ComposedIndex* composed, int32_t from) {
    for (int32_t i = from; i < composed->colCount; i++)
        if (!neverNull(table, composed->columns[i])) return false;
    return true;
}

bool usableComposed(const ComposedIndex* composed) {
    return composed && composed->index && composed->colCount > 0;
}

// The last composed index whose leading columns are `columns` and whose columns from `nullableFrom` on are
// all never null; -1 when none.
int32_t composedSlotFor(const Table* table, const uint8_t* columns, int32_t count, int32_t nullableFrom) {
    for (int32_t slot = MAX_COMPOSED_INDEXES - 1; slot >= 0; slot--) {
        const ComposedIndex* composed = table->composed[slot];
        // An index with more columns than asked for still qualifies, because its keys are sorted
        // by the leading ones first: a request for column 3 can use an index on (3, 5), provided 5
        // is never null.
        if (!usableComposed(composed) || composed->colCount < count) continue;
        bool leading = true;
        for (int32_t i = 0; i < count && leading; i++) leading = composed->columns[i] == columns[i];
        if (leading && composedNeverNull(table, composed, nullableFrom)) return slot;
    }
    return -1;
}

bool hasOwnIndex(const Table* table, int32_t column) {
    return table->colIndexes && table->colIndexes[column];
}

// What the steps of one ordered copy share. `values` has one slot per plan column and is reused
// for each row, so its contents last only until the next row is read.
struct IndexCopy {
    Table* source;
    Table* result;
    const ResultPlan* plan;
    FieldValue** values;
    Heap heap;
};

// Appends the plan columns of the source row in the row buffer to the result table.
bool copyLoadedRow(Context context, IndexCopy* copy) {
    Table* source = copy->source;
    // The null bits follow the last column in the record, one bit per column rounded up to bytes,
    // so 9 columns take 2 bytes. copyPlanColumns reads them from nullScratch, not from the row
    // buffer, so they must be moved there first.
    memcpy(source->nullScratch, source->store.rowBuffer + source->colOffsets[source->colCount],
           (source->colCount + 7) / 8);
    Table* result = copy->result;
    memset(result->nullScratch, 0, (result->colCount + 7) / 8);
    // NO_TABLE turns off the filter by FROM position: there is one source table, so each plan
    // column is filled from this row.
    if (!copyPlanColumns(context, source, NO_TABLE, result, copy->plan, copy->values, copy->heap))
        return false;
    return appendResultRow(context, result, copy->values);
}

// The rows of an index walk, in walk order; rankOf[row] is the row's place in it, -1 for a row not walked.
struct WalkOrder {
    // The first `count` entries are source row numbers in walk order; `rankOf` is the inverse,
    // indexed by source row. Both arrays have `capacity` entries, the source's row count.
    int32_t* rows;
    int32_t* rankOf;
    int32_t count;
    int32_t capacity;
};

bool recordWalkedRow(Context, void* argument, int32_t row) {
    auto* walk = static_cast<WalkOrder*>(argument);
    // A row outside the arrays is passed over, and a row met again keeps its first place. Each row
    // thus enters `rows` at most once, which permuteRows relies on.
    if (row < 0 || row >= walk->capacity || walk->rankOf[row] >= 0) return true;
    walk->rankOf[row] = walk->count;
    walk->rows[walk->count++] = row;
    return true;
}

// Copies the live rows that were walked (and, for `nullColumn` >= 0, the live rows with a null there, which
// have no key in its index) in row order, the cheap order to read; appendedAt[row] gets the row's place in
// the result, -1 when not copied.
bool copyInRowOrder(Context context, IndexCopy* copy, const WalkOrder* walk, const RowBitset* hits,
                    int32_t nullColumn, int32_t* appendedAt) {
    Table* source = copy->source;
    PlainDB* store = &source->store;
    int32_t nullsAt = source->colOffsets[source->colCount];
    for (int32_t row = 0; row < store->rowCount; row++) {
        appendedAt[row] = -1;
        bool walked = walk->rankOf[row] >= 0;
        // The walk was already limited to the hits, so a walked row needs no further test. An
        // unwalked row matters only as a possible null row, and then it must be among the hits
        // itself.
        if (!walked && (nullColumn < 0 || (hits && !rowBitIsSet(hits, row)))) continue;
        if (!continueStatement(context) || !loadRow(context, store, row)) return false;
        const uint8_t* bytes = store->rowBuffer;
        // A row that is not live keeps -1 in appendedAt even if the walk met it, and placeRows
        // then leaves it out of the order.
        if (!rowIsLive(bytes)) continue;
        // An unwalked row is taken only if its null bit is set; column 10, for example, is bit 2
        // of null byte 1.
        if (!walked && !(bytes[nullsAt + nullColumn / 8] >> (nullColumn % 8) & 1)) continue;
        // The result's row count before the append is the number the new row will get, so this
        // must be read before copyLoadedRow.
        appendedAt[row] = copy->result->store.rowCount;
        if (!copyLoadedRow(context, copy)) return false;
    }
    return true;
}

// The rows in walk order, the null rows (row order) after an ascending walk and before a descending one.
void placeRows(const WalkOrder* walk, const int32_t* appendedAt, int32_t sourceRows, bool nullsFirst,
               int32_t* order) {
    int32_t at = 0;
    for (int32_t pass = 0; pass < 2; pass++) {
        // The walked rows go in pass 0 when nulls come last and in pass 1 when they come first. If
        // the walk gave rows 2, 0, 3 and row 1 holds a null, with all four copied in row order, an
        // ascending order is 2, 0, 3, 1.
        if ((pass == 0) != nullsFirst) {
            for (int32_t k = 0; k < walk->count; k++)
                if (appendedAt[walk->rows[k]] >= 0) order[at++] = appendedAt[walk->rows[k]];
            continue;
        }
        for (int32_t row = 0; row < sourceRows; row++)
            if (walk->rankOf[row] < 0 && appendedAt[row] >= 0) order[at++] = appendedAt[row];
    }
}

// Walks the index for the order, then reads the rows in row order and puts them in walk order inside the
// result's memory file: a walk that read each row where the index points would read the table at random.
bool copyWalkedRows(Context context, IndexCopy* copy, Index* index, const RowBitset* hits, bool ascending,
                    int32_t nullColumn) {
    int32_t rows = copy->source->store.rowCount;
    Heap heap = copy->heap;
    // At least one entry is requested, so an empty source does not lead to an allocation of zero
    // bytes.
    size_t bytes = sizeof(int32_t) * static_cast<size_t>(rows > 0 ? rows : 1);
    WalkOrder walk{static_cast<int32_t*>(vm.heapAlloc(heap, bytes)),
                   static_cast<int32_t*>(vm.heapAlloc(heap, bytes)), 0, rows};
    auto* appendedAt = static_cast<int32_t*>(vm.heapAlloc(heap, bytes));
    auto* order = static_cast<int32_t*>(vm.heapAlloc(heap, bytes));  // the result has at most `rows` rows
    auto* kept = static_cast<uint8_t*>(vm.heapAlloc(heap, copy->result->store.recordLength + 1u));
    if (!walk.rows || !walk.rankOf || !appendedAt || !order || !kept) return queryOutOfMemory(context);
    // Rank 0 is a valid place, so unvisited rows need -1, set before the walk starts because
    // recordWalkedRow takes any rank from 0 up as already recorded.
    for (int32_t row = 0; row < rows; row++) walk.rankOf[row] = -1;
    bool walked = ascending ? walkAscending(context, index, hits, recordWalkedRow, &walk)
                            : walkDescending(context, index, hits, recordWalkedRow, &walk);
    if (!walked || !copyInRowOrder(context, copy, &walk, hits, nullColumn, appendedAt)) return false;
    // Nulls come first exactly when the walk is descending. The order then names every row of the
    // result once, as the in-place permutation requires.
    placeRows(&walk, appendedAt, rows, !ascending, order);
    return permuteRows(context, copy->result, order, kept);
}

int64_t setBitCount(const RowBitset* set) {
    int64_t bits = 0;
    for (int64_t w = 0; w < set->wordCount; w++) bits += __builtin_popcount(set->words[w]);
    return bits;
}

bool presize(Context context, Table* result, int64_t rows) {
    PlainDB* store = &result->store;
    int64_t bytes = rows * store->recordLength;
    // Above half the int32 range the file is left to grow as rows arrive: 1,000,000 rows of 100
    // bytes are reserved at once, 20,000,000 are not. The limit also keeps the byte count within
    // the int32 that resizeTo takes.
    if (rows <= 0 || bytes > INT32_MAX / 2) return true;
    if (!store->fileOps.resizeTo(context, &store->rowsFile, static_cast<int32_t>(bytes))) return false;
    store->spareRows = static_cast<int32_t>(rows) + 1;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Temporary tables in progress

namespace {

constexpr int32_t MAX_TRACKED_TABLES = 8;
// Each thread has its own slots, so releasing or forgetting the tracked tables does not touch
// tables recorded by another thread.
thread_local Table* trackedTables[MAX_TRACKED_TABLES];

}  // namespace

void trackTemporaryTable(Table* table) {
    for (Table*& slot : trackedTables)
        if (!slot) {
            slot = table;
            return;
        }
}

Table* createTrackedTable(Context context, char** names, const int32_t* hashes, const int8_t* types,
                          const int32_t* sizes, int32_t count) {
    // The table gets a private heap of its own, separate from the heap that the query's plan
    // values and copy arrays come from.
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        queryOutOfMemory(context);
        return nullptr;
    }
    Table* table = createTable(context, nullptr, nullptr,
                               ColumnArrays{.names = names,
                                            .hashes = hashes,
                                            .types = types,
                                            .sizes = sizes,
                                            .flags = nullptr,
                                            .defaults = nullptr,
                                            .count = count},
                               PrimaryKeyDef{}, heap);
    if (table) trackTemporaryTable(table);
    return table;
}

void freeTemporaryTable(Context context, Table* table) {
    if (!table) return;
    // The slot is cleared before the table is freed; otherwise freeTrackedTemporaryTables would
    // later free the same table again.
    for (Table*& slot : trackedTables)
        if (slot == table) slot = nullptr;
    freeTable(context, table, true, false);
}

void freeTrackedTemporaryTables(Context context) {
    for (Table*& slot : trackedTables)
        if (slot) {
            Table* table = slot;
            // Emptying the slot first means that no slot points to a table that is being freed or
            // is already gone.
            slot = nullptr;
            freeTable(context, table, true, false);
        }
}

void forgetTrackedTemporaryTables() {
    // Only the records are dropped; the tables themselves are not freed here.
    for (Table*& slot : trackedTables) slot = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Plan

bool buildResultPlan(Context context, const SelectQuery* query, ResultPlan* plan) {
    // Plan column k stands for select item k, and sort columns that are not selected follow.
    // Selecting a and COUNT(*) grouped by b gives the columns a, count, b, with itemCount 2 and
    // count 3.
    const SelectList* list = query->selectList;
    plan->count = 0;
    for (int32_t i = 0; i < list->itemCount; i++) {
        const SelectItem* item = list->items[i];
        bool added;
        if (isCountStar(item)) {
            // COUNT(*) reads no source column, so it gets source -1 and no table; code that
            // follows a plan column to its table must test for this first.
            added = addPlanColumn(context, plan, INT, 0, item->nameHash, -1, NO_TABLE, nullptr);
        } else if (item->isFunction) {
            const SelectItem* argument = item->argument;
            // The column holds the argument's values, so type, size and source come from the
            // argument, while the name hash stays that of the item.
            added = addPlanColumn(context, plan, argument->type, argument->size, item->nameHash,
                                  argument->columnIndex, item->tableIndex, argument->table);
        } else {
            added = addPlanColumn(context, plan, item->type, item->size, item->nameHash, item->columnIndex,
                                  item->tableIndex, item->table);
        }
        if (!added) return false;
    }
    // Recorded before sort columns are added, this marks where the visible items end and the
    // hidden columns begin.
    plan->itemCount = plan->count;
    // ORDER BY takes precedence: GROUP BY columns are added here only when there is no ORDER BY
    // list.
    const ColumnList* sortList = query->orderBy ? query->orderBy : query->groupBy;
    for (int32_t k = 0; sortList && k < sortList->count; k++) {
        const ListColumn* column = sortList->columns[k];
        // A sort column that is already selected, or repeated in the list, shares the existing
        // plan column and takes no further one.
        if (planColumnOf(plan, column->tableIndex, column->columnIndex) >= 0) continue;
        if (!addPlanColumn(context, plan, column->type, column->size, column->columnHash, column->columnIndex,
                           column->tableIndex, column->table))
            return false;
    }
    return true;
}

Table* createPlanTable(Context context, const SelectQuery* query, const ResultPlan* plan) {
    int32_t n = plan->count;
    char* names[MAX_PLAN_COLUMNS];
    int32_t hashes[MAX_PLAN_COLUMNS];
    int8_t types[MAX_PLAN_COLUMNS];
    int32_t sizes[MAX_PLAN_COLUMNS];
    static char hiddenName[] = "";
    for (int32_t k = 0; k < n; k++) {
        // Hidden sort columns have no select item, so indexing the items with k beyond itemCount
        // would run past the list.
        names[k] = k < plan->itemCount ? query->selectList->items[k]->name : hiddenName;
        hashes[k] = plan->columns[k].hash;
        types[k] = plan->columns[k].type;
        sizes[k] = plan->columns[k].size;
    }
    Table* table = createTrackedTable(context, names, hashes, types, sizes, n);
    // Joins and copies of unknown size grow the memory file in large steps; finishing trims it.
    if (table) table->store.rowInc = PLAN_TABLE_ROW_INC;
    return table;
}

void bindListToPlan(ColumnList* list, const ResultPlan* plan) {
    for (int32_t k = 0; list && k < list->count; k++) {
        ListColumn* column = list->columns[k];
        int32_t at = planColumnOf(plan, column->tableIndex, column->columnIndex);
        if (at < 0) continue;
        // From here on the entry refers to a column of the result table: source column 5 held in
        // plan column 2 becomes 2. Run this once per list, after the index choice, because a
        // second run would look up plan numbers as if they were source numbers.
        column->columnIndex = static_cast<uint8_t>(at);
        column->type = plan->columns[at].type;
    }
}

FieldValue** newPlanValues(Context context, const ResultPlan* plan, Heap heap) {
    auto** values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * (plan->count + 1)));
    if (!values) {
        queryOutOfMemory(context);
        return nullptr;
    }
    for (int32_t k = 0; k < plan->count; k++) {
        values[k] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!values[k]) {
            queryOutOfMemory(context);
            return nullptr;
        }
        const PlanColumn* column = &plan->columns[k];
        // This test must come before the table is used, because a COUNT(*) column has none.
        // Columns that are not text need no character buffer.
        if (column->sourceColumn < 0 || !isTextType(column->type)) continue;
        int32_t size = column->table->colSizes[column->sourceColumn];
        if (size <= 0) continue;  // read at full length from the heap
        // Sized text gets one buffer that serves every row, with one character more than the
        // column size: 21 for a size of 20.
        values[k]->chars = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * (size + 1u)));
        if (!values[k]->chars) {
            queryOutOfMemory(context);
            return nullptr;
        }
    }
    return values;
}

bool copyPlanColumns(Context context, Table* source, uint8_t position, Table* result, const ResultPlan* plan,
                     FieldValue** values, Heap heap) {
    for (int32_t k = 0; k < plan->count; k++) {
        const PlanColumn* column = &plan->columns[k];
        // The result's null bits are numbered by plan column, not source column: plan column 10 is
        // mask 4 in byte 1.
        uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
        if (column->sourceColumn < 0) {
            result->nullScratch[k / 8] &= static_cast<uint8_t>(~bit);
            continue;
        }
        // In a join each call fills the columns of one FROM position and leaves the values and
        // null bits of the others as they were, so a combination can be built up table by table.
        if (position != NO_TABLE && column->fromPosition != position) continue;
        int32_t from = column->sourceColumn;
        bool isNull = (source->nullScratch[from / 8] >> (from % 8) & 1) != 0;
        values[k]->setNull(isNull);
        if (isNull) {
            // A null has no bytes to read, so the value slot may still hold characters from an
            // earlier row; the null mark is what counts.
            result->nullScratch[k / 8] |= bit;
            continue;
        }
        result->nullScratch[k / 8] &= static_cast<uint8_t>(~bit);
        // Unsized text has no fixed buffer, so the pointer left by the previous row is dropped
        // before reading, lest it be taken for a buffer for this row.
        if (source->colSizes[from] <= 0 && isTextType(source->colTypes[from])) values[k]->chars = nullptr;
        if (!readCurrentColumn(context, source, from, values[k], heap)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Index choice

void findOrderIndex(const ColumnList* list, IndexChoice* choice) {
    // -1 stands for no usable index and is set first, so every early return below leaves a valid
    // answer.
    choice->number = -1;
    choice->isComposed = false;
    if (!list->count) return;
    const ListColumn* first = list->columns[0];
    const Table* table = first->table;
    if (!table || isTemporaryTable(table)) return;
    uint8_t columns[MAX_LIST_ENTRIES];
    for (int32_t k = 0; k < list->count; k++) {
        const ListColumn* column = list->columns[k];
        // One index walk covers one table in one direction, so a list that mixes tables, FROM
        // positions or ascending and descending columns cannot be served.
        if (column->table != table || column->tableIndex != first->tableIndex ||
            column->isAscending != first->isAscending)
            return;
        columns[k] = column->columnIndex;
    }
    if (list->count == 1) {
        int32_t c = columns[0];
        // The rows with a null, which have no key in the column's own index, are placed by copyWalkedRows.
        if (hasOwnIndex(table, c)) {
            choice->number = static_cast<int16_t>(c);
            return;
        }
        // A composed index has no key for a row with a null here, and null rows are added only for
        // a column's own index, so a nullable column would lose rows.
        if (!neverNull(table, c)) return;
        int32_t slot = composedSlotFor(table, columns, 1, 0);
        if (slot >= 0) {
            choice->number = static_cast<int16_t>(slot);
            choice->isComposed = true;
        }
        return;
    }
    int32_t pkSlot = table->pkComposedSlot;
    // Primary-key columns are never null, so matching the leading columns is enough. With a key on
    // (2, 4, 5), the list 2, 4 matches but 4, 2 does not, because order matters.
    if (pkSlot >= 0 && table->pkColsCount >= list->count && usableComposed(table->composed[pkSlot]) &&
        memcmp(table->pkCols, columns, static_cast<size_t>(list->count)) == 0) {
        choice->number = static_cast<int16_t>(pkSlot);
        choice->isComposed = true;
        return;
    }
    // For several columns there is no separate placing of null rows, so every column of the index
    // must be never null, including those beyond the list.
    int32_t slot = composedSlotFor(table, columns, list->count, 0);
    if (slot >= 0) {
        choice->number = static_cast<int16_t>(slot);
        choice->isComposed = true;
    }
}

void findMinMaxIndex(const SelectItem* item, IndexChoice* choice) {
    choice->number = -1;
    choice->isComposed = false;
    const SelectItem* argument = item->argument;
    // This also turns away COUNT(*), which has no argument.
    if (!argument || !argument->table || argument->type == BLOB) return;
    const Table* table = argument->table;
    uint8_t column = argument->columnIndex;
    if (hasOwnIndex(table, column)) {
        choice->number = static_cast<int16_t>(column);
        return;
    }
    // Nulls of the argument never count, but a row with a null in another key column is not in the index.
    int32_t slot = composedSlotFor(table, &column, 1, 1);
    if (slot >= 0) {
        choice->number = static_cast<int16_t>(slot);
        choice->isComposed = true;
    }
}

Index* orderIndexOf(const ColumnList* list, const IndexChoice* choice) {
    if (choice->number < 0) return nullptr;
    const Table* table = list->columns[0]->table;
    // `number` has two meanings: a slot in the composed array here, a table column number below.
    // isComposed must be tested before it is used.
    if (choice->isComposed) return table->composed[choice->number]->index;
    return table->colIndexes[choice->number];
}

Index* minMaxIndexOf(const SelectItem* item, const IndexChoice* choice) {
    if (choice->number < 0) return nullptr;
    const Table* table = item->argument->table;
    if (choice->isComposed) return table->composed[choice->number]->index;
    return table->colIndexes[choice->number];
}

bool allItemsMinMaxIndexed(const SelectQuery* query, const SelectIndexPlan* indexes) {
    const SelectList* list = query->selectList;
    // An empty list would pass the loop without any test, so it is refused here.
    if (list->itemCount == 0) return false;
    for (int32_t i = 0; i < list->itemCount; i++) {
        const SelectItem* item = list->items[i];
        // minMax runs parallel to the select items. A single item that is not a MIN or MAX with an
        // index makes the answer false, since the indexes alone cannot then supply the whole
        // result.
        if (!item->isAggregate || (item->function != AGGREGATE_MAX && item->function != AGGREGATE_MIN) ||
            indexes->minMax[i].number < 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Ordered copy

Table* copyInIndexOrder(Context context, const SelectQuery* query, QueryCursor* cursor, ColumnList* list,
                        const IndexChoice* choice, const ResultPlan* plan, Heap heap) {
    Table* result = createPlanTable(context, query, plan);
    if (!result) return nullptr;
    Table* source = cursor->table;
    // A bitset without words means that no index search narrowed the rows, which differs from a
    // search that found none; passing null makes the walk take all rows.
    const RowBitset* hits = cursor->indexHits.wordCount > 0 ? &cursor->indexHits : nullptr;
    int64_t expected =
        hits ? setBitCount(hits) : static_cast<int64_t>(source->store.rowCount) - source->rowCountDeleted;
    bool ok = true;
    // With nothing to copy, the empty result table is returned as a success, without values or a
    // walk.
    if (expected > 0) {
        FieldValue** values = newPlanValues(context, plan, heap);
        IndexCopy copy{source, result, plan, values, heap};
        Index* index = orderIndexOf(list, choice);
        int32_t column = choice->number;  // the column itself when the index is its own
        // Null rows have to be added only when the column's own index is walked and the column can
        // be null; a composed index was chosen on the condition that its columns are never null.
        int32_t nullColumn = !choice->isComposed && !neverNull(source, column) ? column : -1;
        // The checks run in order, so a failed allocation or missing index stops before the file
        // is resized. The first column's direction can stand for the list because findOrderIndex
        // accepts no mixed one.
        ok = values && index && presize(context, result, expected) &&
             copyWalkedRows(context, &copy, index, hits, list->columns[0]->isAscending != 0, nullColumn);
    }
    if (!ok) {
        freeTemporaryTable(context, result);
        return nullptr;
    }
    return result;
}

bool permuteRows(Context context, Table* table, int32_t* order, uint8_t* kept) {
    // order[i] names the row that belongs at place i and must hold each row number once, or a
    // cycle would not close. The array is used up: it ends with order[i] equal to i. `kept` needs
    // room for one record.
    PlainDB* store = &table->store;
    for (int32_t start = 0; start < store->rowCount; start++) {
        if (order[start] == start) continue;
        if (!loadRow(context, store, start)) return false;
        memcpy(kept, store->rowBuffer, store->recordLength);
        int32_t at = start;
        // Each step fills the free place and frees the one it read from. With the order 2, 0, 3,
        // 1, row 0 is kept, then row 2 goes to 0, row 3 to 2 and row 1 to 3, where the chain leads
        // back to the start.
        while (order[at] != start) {
            int32_t from = order[at];
            if (!loadRow(context, store, from) || !storeRow(context, store, at)) return false;
            // Marking the place as settled lets the outer loop skip it when it gets there, so each
            // cycle is moved once.
            order[at] = at;
            at = from;
        }
        // The first row of the cycle was overwritten by the first move, so its kept copy fills the
        // last free place, place 1 in the example.
        memcpy(store->rowBuffer, kept, store->recordLength);
        if (!storeRow(context, store, at)) return false;
        order[at] = at;
    }
    return true;
}

}  // namespace vendrake::engine
