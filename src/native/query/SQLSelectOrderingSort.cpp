// Sort of a temporary result table: an array of row numbers is sorted, then the rows are moved once into
// that order inside the table's memory file (through a copy of all rows when there is memory for one, else
// one permutation cycle at a time in place). When every sort key is numeric, the keys are read once per
// row into radix keys and the order is radix sorted (stable: equal rows keep their table order). Otherwise
// a quicksort: keys without text are read once per row into a flat array; with a text key the keys are
// read per comparison, the strings once per row into a cache indexed by the row's own number. The smaller
// part of each partition is sorted first, so the pending ranges never exceed log2(rows) + 1 entries of the
// fixed stack, whatever the input.
#include <cstring>
#include <utility>

#include "base/StatementInterrupt.h"
#include "query/SQLSelectOrdering.h"
#include "query/SQLSelectOrderingRadix.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

constexpr int32_t PENDING_RANGES = 64;

// The sort keys of one row: holders for the sort columns (indexed by table column) and the null bitmap.
struct KeyRow {
    FieldValue** values;
    uint8_t* nulls;
};

struct Sorter {
    Table* table;
    SortColumn columns[MAX_LIST_ENTRIES];
    int32_t columnIds[MAX_LIST_ENTRIES];
    int32_t count;
    RowStringCache cache;
    bool useCache;
    KeyRow pivot, left, right;
    int32_t* order;  // order[p]: the row that goes to position p
    // Without text keys: the keys of row r at keys[r * count + k], its null bitmap at keyNulls[r *
    // nullBytes].
    FieldValue* keys;
    uint8_t* keyNulls;
    int32_t nullBytes;
    uint8_t* kept;  // raw bytes of the row displaced while the rows are moved into order
    bool useRadix;  // every sort key is numeric: radix sort over radixKeys
    uint64_t* radixKeys;
    uint8_t* radixNulls;
    bool ascending[MAX_LIST_ENTRIES];
};

bool newKeyRow(Context context, Sorter* sorter, KeyRow* row, Heap heap) {
    Table* table = sorter->table;
    row->values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * table->colCount));
    row->nulls = static_cast<uint8_t*>(vm.heapAlloc(heap, (table->colCount + 7) / 8 + 1));
    if (!row->values || !row->nulls) return queryOutOfMemory(context);
    for (int32_t i = 0; i < sorter->count; i++) {
        int32_t c = sorter->columnIds[i];
        if (row->values[c]) continue;
        row->values[c] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!row->values[c]) return queryOutOfMemory(context);
    }
    return true;
}

bool readKeys(Context context, Sorter* sorter, int32_t row, KeyRow* into, Heap heap) {
    return readRowValues(context, sorter->table, into->values, row, into->nulls, sorter->columnIds,
                         sorter->count, true, heap, sorter->useCache ? &sorter->cache : nullptr);
}

// The keys of the row at position `at`: a view of the flat array, or read from the row.
bool keysAt(Context context, Sorter* sorter, int32_t at, KeyRow* into, Heap heap) {
    int32_t row = sorter->order[at];
    if (!sorter->keys) return readKeys(context, sorter, row, into, heap);
    FieldValue* keys = sorter->keys + static_cast<int64_t>(row) * sorter->count;
    for (int32_t k = 0; k < sorter->count; k++) into->values[sorter->columnIds[k]] = &keys[k];
    into->nulls = sorter->keyNulls + static_cast<int64_t>(row) * sorter->nullBytes;
    return true;
}

// Reads the keys of every row into the flat array, through `scratch`.
bool collectKeys(Context context, Sorter* sorter, int32_t rows, KeyRow* scratch, Heap heap) {
    for (int32_t row = 0; row < rows; row++) {
        if (!continueStatement(context) || !readKeys(context, sorter, row, scratch, heap)) return false;
        FieldValue* keys = sorter->keys + static_cast<int64_t>(row) * sorter->count;
        for (int32_t k = 0; k < sorter->count; k++) keys[k] = *scratch->values[sorter->columnIds[k]];
        memcpy(sorter->keyNulls + static_cast<int64_t>(row) * sorter->nullBytes, scratch->nulls,
               sorter->nullBytes);
    }
    return true;
}

// Reads the keys of every row as radix keys, through `scratch`.
bool collectRadixKeys(Context context, Sorter* sorter, int32_t rows, KeyRow* scratch, Heap heap) {
    for (int32_t row = 0; row < rows; row++) {
        if (!continueStatement(context) || !readKeys(context, sorter, row, scratch, heap)) return false;
        int64_t base = static_cast<int64_t>(row) * sorter->count;
        for (int32_t k = 0; k < sorter->count; k++) {
            const SortColumn& column = sorter->columns[k];
            bool isNull = (scratch->nulls[column.index >> 3] & (1u << (column.index & 7))) != 0;
            uint64_t key = isNull ? 0 : radixKeyOf(scratch->values[column.index], column.type);
            sorter->radixKeys[base + k] = column.ascending ? key : ~key;
            sorter->radixNulls[base + k] = isNull;
        }
    }
    return true;
}

bool radixSort(Context context, Sorter* sorter, int32_t rows, Heap heap) {
    RadixKeys keys{sorter->radixKeys, sorter->radixNulls, sorter->ascending, sorter->count, rows};
    return radixSortOrder(context, sorter->order, &keys, heap);
}

int32_t compareKeys(const Sorter* sorter, const KeyRow* a, const KeyRow* b) {
    return compareRecords(a->values, b->values, a->nulls, b->nulls, sorter->columns, sorter->count);
}

// Copies every row out, then stores them back in order: sequential writes, and reads from the copy
// fetched ahead of use.
bool moveRowsThroughCopy(Context context, Sorter* sorter, int32_t rows, uint8_t* copy) {
    constexpr int32_t FETCH_AHEAD = 8;
    PlainDB* store = &sorter->table->store;
    const int32_t* order = sorter->order;
    size_t length = store->recordLength;
    for (int32_t row = 0; row < rows; row++) {
        if (!loadRow(context, store, row)) return false;
        memcpy(copy + row * length, store->rowBuffer, length);
    }
    for (int32_t at = 0; at < rows; at++) {
        if (at + FETCH_AHEAD < rows) __builtin_prefetch(copy + order[at + FETCH_AHEAD] * length);
        if (order[at] == at) continue;
        memcpy(store->rowBuffer, copy + order[at] * length, length);
        if (!storeRow(context, store, at)) return false;
    }
    return true;
}

// Through a copy of the rows when there is memory for one, else cycle by cycle in place.
bool moveRowsIntoOrder(Context context, Sorter* sorter, int32_t rows) {
    size_t bytes = static_cast<size_t>(rows) * sorter->table->store.recordLength;
    auto* copy = static_cast<uint8_t*>(vm.privateXmalloc(bytes));
    if (!copy) return permuteRows(context, sorter->table, sorter->order, sorter->kept);
    bool ok = moveRowsThroughCopy(context, sorter, rows, copy);
    vm.privateXfree(copy);
    return ok;
}

// Partitions [low, high] around a random pivot; the two parts that remain are [low, *iOut], [*jOut, high].
bool partition(Context context, Sorter* sorter, int32_t low, int32_t high, uint32_t* random, int32_t* iOut,
               int32_t* jOut, Heap heap) {
    int32_t pivotRow =
        low == high ? high : low + static_cast<int32_t>(nextPivotRandom(random) % (high - low + 1u));
    if (!keysAt(context, sorter, pivotRow, &sorter->pivot, heap)) return false;
    int32_t j = low, i = high;
    while (true) {
        while (j <= i) {
            if (!keysAt(context, sorter, j, &sorter->left, heap)) return false;
            if (compareKeys(sorter, &sorter->left, &sorter->pivot) >= 0) break;
            j++;
        }
        if (i < j) break;
        while (j <= i) {
            if (!keysAt(context, sorter, i, &sorter->right, heap)) return false;
            if (compareKeys(sorter, &sorter->right, &sorter->pivot) <= 0) break;
            i--;
        }
        if (i < j) break;
        std::swap(sorter->order[j], sorter->order[i]);
        j++;
        i--;
    }
    *iOut = i;
    *jOut = j;
    return true;
}

bool quicksort(Context context, Sorter* sorter, int32_t rows, Heap heap) {
    int32_t lows[PENDING_RANGES], highs[PENDING_RANGES];
    int32_t pending = 0;
    lows[pending] = 0;
    highs[pending++] = rows - 1;
    uint32_t random = PIVOT_SEED;
    while (pending > 0) {
        if (!continueStatement(context)) return false;
        pending--;
        int32_t low = lows[pending], high = highs[pending];
        int32_t i, j;
        if (!partition(context, sorter, low, high, &random, &i, &j, heap)) return false;
        // The larger part goes first on the stack, so the smaller one is sorted first.
        bool leftLarger = i - low > high - j;
        int32_t firstLow = leftLarger ? low : j, firstHigh = leftLarger ? i : high;
        int32_t secondLow = leftLarger ? j : low, secondHigh = leftLarger ? high : i;
        if (firstLow < firstHigh) {
            lows[pending] = firstLow;
            highs[pending++] = firstHigh;
        }
        if (secondLow < secondHigh) {
            lows[pending] = secondLow;
            highs[pending++] = secondHigh;
        }
    }
    return true;
}

bool prepareRadixKeys(Context context, Sorter* sorter, int32_t rows, Heap heap) {
    size_t entries = static_cast<size_t>(rows) * sorter->count;
    sorter->radixKeys = static_cast<uint64_t*>(vm.heapAlloc(heap, sizeof(uint64_t) * entries));
    sorter->radixNulls = static_cast<uint8_t*>(vm.heapAlloc(heap, entries));
    if (!sorter->radixKeys || !sorter->radixNulls) return queryOutOfMemory(context);
    KeyRow scratch{};
    return newKeyRow(context, sorter, &scratch, heap) &&
           collectRadixKeys(context, sorter, rows, &scratch, heap);
}

bool prepareSorter(Context context, Sorter* sorter, Table* table, const ColumnList* list, Heap heap) {
    sorter->table = table;
    sorter->count = list->count;
    int32_t lastTextColumn = -1;
    for (int32_t k = 0; k < list->count; k++) {
        const ListColumn* column = list->columns[k];
        int32_t c = column->columnIndex;
        sorter->columns[k] = SortColumn{c, table->colTypes[c], column->isAscending != 0};
        sorter->columnIds[k] = c;
        sorter->ascending[k] = column->isAscending != 0;
        if (isTextType(table->colTypes[c]) && c > lastTextColumn) lastTextColumn = c;
    }
    sorter->useRadix = true;
    for (int32_t k = 0; k < list->count; k++)
        sorter->useRadix = sorter->useRadix && hasRadixKey(sorter->columns[k].type);
    sorter->useCache = lastTextColumn >= 0;
    if (sorter->useCache &&
        !initRowStringCache(context, &sorter->cache, table->store.rowCount, lastTextColumn + 1, heap))
        return false;
    int32_t rows = table->store.rowCount;
    sorter->kept = static_cast<uint8_t*>(vm.heapAlloc(heap, table->store.recordLength));
    sorter->order = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * rows));
    if (!sorter->kept || !sorter->order) return queryOutOfMemory(context);
    for (int32_t row = 0; row < rows; row++) sorter->order[row] = row;
    if (!newKeyRow(context, sorter, &sorter->pivot, heap) ||
        !newKeyRow(context, sorter, &sorter->left, heap) || !newKeyRow(context, sorter, &sorter->right, heap))
        return false;
    if (sorter->useCache) return true;
    if (sorter->useRadix) return prepareRadixKeys(context, sorter, rows, heap);
    sorter->nullBytes = (table->colCount + 7) / 8;
    sorter->keys = static_cast<FieldValue*>(
        vm.heapAlloc(heap, sizeof(FieldValue) * static_cast<size_t>(rows) * sorter->count));
    sorter->keyNulls =
        static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(rows) * sorter->nullBytes));
    if (!sorter->keys || !sorter->keyNulls) return queryOutOfMemory(context);
    KeyRow scratch{};
    return newKeyRow(context, sorter, &scratch, heap) && collectKeys(context, sorter, rows, &scratch, heap);
}

}  // namespace

bool sortResultTable(Context context, Table* table, ColumnList* groupBy, ColumnList* orderBy) {
    const ColumnList* list = orderBy ? orderBy : groupBy;
    int32_t rows = table->store.rowCount;
    if (!list || list->count == 0 || rows < 2) return true;
    Heap heap = vm.privateHeapCreate();
    if (!heap) return queryOutOfMemory(context);
    bool ok;
    try {
        vm.privateHeapSetJump(heap);
        auto* sorter = static_cast<Sorter*>(vm.heapAlloc(heap, sizeof(Sorter)));
        ok = sorter && prepareSorter(context, sorter, table, list, heap) &&
             (sorter->useRadix ? radixSort(context, sorter, rows, heap)
                               : quicksort(context, sorter, rows, heap)) &&
             moveRowsIntoOrder(context, sorter, rows);
        if (!sorter) queryOutOfMemory(context);
    } catch (const HeapOutOfMemory&) {
        ok = queryOutOfMemory(context);
    }
    vm.heapDestroyPrivate(heap);
    return ok;
}

}  // namespace vendrake::engine
