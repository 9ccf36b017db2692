// In-place quicksort of a temporary result table: rows move inside the table's memory file, the sort keys
// of the pivot stay in a row of values of their own, and the string keys of each row are read once into a
// per-row cache that moves with the row. The smaller part of each partition is sorted first, so the
// pending ranges never exceed log2(rows) + 1 entries of the fixed stack, whatever the input.
#include <cstring>

#include "TableRows.h"
#include "parser/SQLSelectOrdering.h"

namespace {

constexpr int32_t PENDING_RANGES = 64;

bool outOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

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
    uint8_t* kept;  // raw bytes of the row at j while the row at i is read
};

bool newKeyRow(Context context, Sorter* sorter, KeyRow* row, Heap heap) {
    Table* table = sorter->table;
    row->values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * table->colCount));
    row->nulls = static_cast<uint8_t*>(vm.heapAlloc(heap, (table->colCount + 7) / 8 + 1));
    if (!row->values || !row->nulls) return outOfMemory(context);
    for (int32_t i = 0; i < sorter->count; i++) {
        int32_t c = sorter->columnIds[i];
        if (row->values[c]) continue;
        row->values[c] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!row->values[c]) return outOfMemory(context);
    }
    return true;
}

bool readKeys(Context context, Sorter* sorter, int32_t row, KeyRow* into, Heap heap) {
    return readRowValues(context, sorter->table, into->values, row, into->nulls, sorter->columnIds,
                         sorter->count, true, heap, sorter->useCache ? &sorter->cache : nullptr);
}

int32_t compareKeys(const Sorter* sorter, const KeyRow* a, const KeyRow* b) {
    return compareRecords(a->values, b->values, a->nulls, b->nulls, sorter->columns, sorter->count);
}

void swapCacheSlots(Sorter* sorter, int32_t a, int32_t b) {
    if (!sorter->useCache) return;
    RowStringCache* cache = &sorter->cache;
    int64_t width = cache->columnCount;
    for (int64_t c = 0; c < width; c++) {
        int64_t x = a * width + c, y = b * width + c;
        FieldValue entry = cache->entries[x];
        cache->entries[x] = cache->entries[y];
        cache->entries[y] = entry;
        uint8_t loaded = cache->loaded[x];
        cache->loaded[x] = cache->loaded[y];
        cache->loaded[y] = loaded;
    }
}

// Swaps rows j and i; the row buffer holds row i, `kept` row j.
bool swapRows(Context context, Sorter* sorter, int32_t j, int32_t i) {
    PlainDB* store = &sorter->table->store;
    if (!storeRow(context, store, j)) return false;
    memcpy(store->rowBuffer, sorter->kept, store->recordLength);
    if (!storeRow(context, store, i)) return false;
    swapCacheSlots(sorter, j, i);
    return true;
}

// Partitions [low, high] around a random pivot; the two parts that remain are [low, *iOut], [*jOut, high].
bool partition(Context context, Sorter* sorter, int32_t low, int32_t high, uint32_t* random, int32_t* iOut,
               int32_t* jOut, Heap heap) {
    int32_t pivotRow =
        low == high ? high : low + static_cast<int32_t>(nextPivotRandom(random) % (high - low + 1u));
    if (!readKeys(context, sorter, pivotRow, &sorter->pivot, heap)) return false;
    PlainDB* store = &sorter->table->store;
    int32_t j = low, i = high;
    while (true) {
        while (j <= i) {
            if (!readKeys(context, sorter, j, &sorter->left, heap)) return false;
            if (compareKeys(sorter, &sorter->left, &sorter->pivot) >= 0) break;
            j++;
        }
        if (i < j) break;
        memcpy(sorter->kept, store->rowBuffer, store->recordLength);
        while (j <= i) {
            if (!readKeys(context, sorter, i, &sorter->right, heap)) return false;
            if (compareKeys(sorter, &sorter->right, &sorter->pivot) <= 0) break;
            i--;
        }
        if (i < j) break;
        if (i != j && !swapRows(context, sorter, j, i)) return false;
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

bool prepareSorter(Context context, Sorter* sorter, Table* table, const ColumnList* list, Heap heap) {
    sorter->table = table;
    sorter->count = list->count;
    int32_t lastTextColumn = -1;
    for (int32_t k = 0; k < list->count; k++) {
        const ListColumn* column = list->columns[k];
        int32_t c = column->columnIndex;
        sorter->columns[k] = SortColumn{c, table->colTypes[c], column->isAscending != 0};
        sorter->columnIds[k] = c;
        if (isTextType(table->colTypes[c]) && c > lastTextColumn) lastTextColumn = c;
    }
    sorter->useCache = lastTextColumn >= 0;
    if (sorter->useCache &&
        !initRowStringCache(context, &sorter->cache, table->store.rowCount, lastTextColumn + 1, heap))
        return false;
    sorter->kept = static_cast<uint8_t*>(vm.heapAlloc(heap, table->store.recordLength));
    if (!sorter->kept) return outOfMemory(context);
    return newKeyRow(context, sorter, &sorter->pivot, heap) &&
           newKeyRow(context, sorter, &sorter->left, heap) &&
           newKeyRow(context, sorter, &sorter->right, heap);
}

}  // namespace

bool sortResultTable(Context context, Table* table, ColumnList* groupBy, ColumnList* orderBy) {
    const ColumnList* list = orderBy ? orderBy : groupBy;
    int32_t rows = table->store.rowCount;
    if (!list || list->count == 0 || rows < 2) return true;
    Heap heap = vm.privateHeapCreate();
    if (!heap) return outOfMemory(context);
    bool ok;
    try {
        vm.privateHeapSetJump(heap);
        auto* sorter = static_cast<Sorter*>(vm.heapAlloc(heap, sizeof(Sorter)));
        ok = sorter && prepareSorter(context, sorter, table, list, heap) &&
             quicksort(context, sorter, rows, heap);
        if (!sorter) outOfMemory(context);
    } catch (const HeapOutOfMemory&) {
        ok = outOfMemory(context);
    }
    vm.heapDestroyPrivate(heap);
    return ok;
}
