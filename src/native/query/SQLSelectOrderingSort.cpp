// Sort of a temporary result table: an array of row numbers is sorted, then the rows are moved once into
// that order inside the table's memory file (through a copy of all rows when there is memory for one, else
// one permutation cycle at a time in place). Each row's keys are read once. When every sort key is numeric
// they become radix keys and the order is radix sorted. Otherwise the keys are kept in a flat array (each
// text's characters decoded once, at its length, with the keys of its first 16 collated characters taken
// then) and each row gets an entry holding one key as a number: a radix key, or the next characters of a
// collated text. The entries are sorted by that number and their row; a run of
// entries with the same number is sorted again by the next characters of its texts, or by the next sort
// column once the run's texts are known equal. Only texts that agree on their first 64 characters are
// compared as values. Either way the sort is stable: rows with equal keys keep their table order.
//
// Sorting by the GROUP BY list can also mark where each group begins in the sorted rows, so that grouping
// compares no keys.
#include <algorithm>
#include <cstring>

#include "base/StatementInterrupt.h"
#include "query/SQLSelectOrdering.h"
#include "query/SQLSelectOrderingRadix.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// The order of a row's first key as numbers, then the row: lead and key decide unless equal.
struct KeyEntry {
    uint64_t key;    // radix key or text prefix, complemented when descending; 0 for a null
    uint16_t lead;   // 1 for a row that goes after every row with a value (nulls ascending), else 0
    uint16_t exact;  // 1 when rows with this same lead and key (at this depth) have the same first key
    int32_t row;
};

struct Sorter {
    Table* table;
    SortColumn columns[MAX_LIST_ENTRIES];
    int32_t columnIds[MAX_LIST_ENTRIES];
    int32_t count;
    int32_t* order;  // order[p]: the row that goes to position p
    uint8_t* kept;   // raw bytes of the row displaced while the rows are moved into order
    bool useRadix;   // every sort key is numeric: radix sort over radixKeys
    // The keys of row r at [r * count, (r + 1) * count): radix keys or values, and 1 where null.
    uint64_t* radixKeys;
    FieldValue* keys;
    uint8_t* keyNulls;
    // Text keys only: the narrow keys of each text's first KEPT_KEYS * 8 characters, taken while the rows are
    // read (in row order, so the sort does not go back to every text at random), with their exact and wide
    // flags: keptKeys[(r * count + k) * KEPT_KEYS + w] is the key at character 8 * w.
    uint64_t* keptKeys;
    uint8_t* keptFlags;
    KeyEntry* entries;
    bool ascending[MAX_LIST_ENTRIES];
    JChar lower[256];  // lower case of codes 0 to 255, for NOCASE text keys
    uint8_t* starts;   // null, or bit p set where the row sorted to position p begins a run of equal keys
};

void markStart(Sorter* sorter, const KeyEntry* entry) {
    if (!sorter->starts) return;
    int32_t p = static_cast<int32_t>(entry - sorter->entries);
    sorter->starts[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
}

// The holders of one row's sort keys (indexed by table column) and its null bitmap.
struct KeyRow {
    FieldValue** values;
    uint8_t* nulls;
};

bool newKeyRow(Context context, Sorter* sorter, KeyRow* row, Heap heap) {
    Table* table = sorter->table;
    row->values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * table->colCount));
    row->nulls = static_cast<uint8_t*>(vm.heapAlloc(heap, (table->colCount + 7) / 8 + 1));
    if (!row->values || !row->nulls) return queryOutOfMemory(context);
    memset(row->values, 0, sizeof(FieldValue*) * table->colCount);
    for (int32_t i = 0; i < sorter->count; i++) {
        int32_t c = sorter->columnIds[i];
        if (row->values[c]) continue;
        row->values[c] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue)));
        if (!row->values[c]) return queryOutOfMemory(context);
        *row->values[c] = FieldValue{};
    }
    return true;
}

bool readKeys(Context context, Sorter* sorter, int32_t row, KeyRow* into, Heap heap) {
    return readRowValues(context, sorter->table, into->values, row, into->nulls, sorter->columnIds,
                         sorter->count, true, heap, nullptr);
}

bool isNullIn(const KeyRow* row, int32_t column) {
    return (row->nulls[column >> 3] & (1u << (column & 7))) != 0;
}

constexpr int32_t KEPT_KEYS = 2;
constexpr uint8_t KEPT_EXACT = 1;
constexpr uint8_t KEPT_WIDE = 2;

const JChar* lowerOf(const Sorter* sorter, const SortColumn& column) {
    return column.type == CHARS_NOCASE ? sorter->lower : nullptr;
}

void keepTextKeys(Sorter* sorter, int64_t at, const SortColumn& column) {
    if (!isTextType(column.type) || sorter->keyNulls[at]) return;
    TextPrefix prefixes[KEPT_KEYS];
    narrowTextPrefixes(&sorter->keys[at], lowerOf(sorter, column), KEPT_KEYS, prefixes);
    for (int32_t w = 0; w < KEPT_KEYS; w++) {
        const TextPrefix& prefix = prefixes[w];
        sorter->keptKeys[at * KEPT_KEYS + w] = prefix.key;
        sorter->keptFlags[at * KEPT_KEYS + w] =
            static_cast<uint8_t>((prefix.exact ? KEPT_EXACT : 0) | (prefix.wide ? KEPT_WIDE : 0));
    }
}

// Decodes the sort keys of row `row` (a result table's) straight into the flat arrays, each text's
// characters taken from `heap` at its length, so they stay for the whole sort.
bool readFlatKeys(Context context, Sorter* sorter, int32_t row, Heap heap) {
    Table* table = sorter->table;
    PlainDB* store = &table->store;
    if (!loadRow(context, store, row)) return false;
    const uint8_t* buffer = store->rowBuffer;
    const uint8_t* nulls = buffer + table->colOffsets[table->colCount];
    bool live = isTemporaryTable(table) || rowIsLive(buffer);
    int64_t base = static_cast<int64_t>(row) * sorter->count;
    for (int32_t k = 0; k < sorter->count; k++) {
        const SortColumn& column = sorter->columns[k];
        int32_t c = column.index;
        bool isNull = !live || (nulls[c >> 3] >> (c & 7) & 1) != 0;
        sorter->keyNulls[base + k] = isNull;
        FieldValue* key = &sorter->keys[base + k];
        *key = FieldValue{};
        key->setNull(isNull);
        if (isNull) continue;
        int32_t maxLength = table->colSizes[c] > 0 ? table->colSizes[c] : -1;
        if (!decodeColumn(context, store, key, table->colOffsets[c], column.type, buffer,
                          DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = true},
                          maxLength, heap))
            return false;
        keepTextKeys(sorter, base + k, column);
    }
    return true;
}

// Reads the keys of every row once: as values, or (through `scratch`) as radix keys.
bool collectKeys(Context context, Sorter* sorter, int32_t rows, KeyRow* scratch, Heap heap) {
    for (int32_t row = 0; row < rows && !sorter->useRadix; row++)
        if (!continueStatement(context) || !readFlatKeys(context, sorter, row, heap)) return false;
    for (int32_t row = 0; row < rows && sorter->useRadix; row++) {
        if (!continueStatement(context) || !readKeys(context, sorter, row, scratch, heap)) return false;
        int64_t base = static_cast<int64_t>(row) * sorter->count;
        for (int32_t k = 0; k < sorter->count; k++) {
            const SortColumn& column = sorter->columns[k];
            bool isNull = isNullIn(scratch, column.index);
            sorter->keyNulls[base + k] = isNull;
            const FieldValue* value = scratch->values[column.index];
            uint64_t key = isNull ? 0 : radixKeyOf(value, column.type);
            sorter->radixKeys[base + k] = column.ascending ? key : ~key;
        }
    }
    return true;
}

// Keys of the entries [first, last) from sort column k: text characters from `offset` on (narrow, unless
// a text has a wider code there: then all are made again wide), a radix key, or none. Gives the number of
// characters the text keys hold.
int32_t setEntryKeys(const Sorter* sorter, KeyEntry* first, KeyEntry* last, int32_t k, int32_t offset) {
    const SortColumn& column = sorter->columns[k];
    bool text = isTextType(column.type), radix = hasRadixKey(column.type);
    const JChar* lower = lowerOf(sorter, column);
    for (bool narrow : {true, false}) {
        // The narrow keys of the first characters were taken with the rows.
        int32_t word = offset / narrowPrefixChars(true);
        bool taken = narrow && offset % narrowPrefixChars(true) == 0 && word < KEPT_KEYS;
        bool wide = false;
        for (KeyEntry* entry = first; entry < last; entry++) {
            int64_t base = static_cast<int64_t>(entry->row) * sorter->count + k;
            bool isNull = sorter->keyNulls[base] != 0;
            uint64_t key = 0;
            bool exact = true;  // nulls are equal, and so are radix keys and values without an order
            if (!isNull && text && taken) {
                int64_t kept = base * KEPT_KEYS + word;
                key = sorter->keptKeys[kept];
                exact = (sorter->keptFlags[kept] & KEPT_EXACT) != 0;
                wide = wide || (sorter->keptFlags[kept] & KEPT_WIDE) != 0;
            } else if (!isNull && text) {
                TextPrefix prefix = textPrefixOf(&sorter->keys[base], lower, narrow, offset);
                key = prefix.key;
                exact = prefix.exact;
                wide = wide || prefix.wide;
            } else if (!isNull && radix) {
                key = radixKeyOf(&sorter->keys[base], column.type);
            }
            entry->key = isNull || column.ascending ? key : ~key;
            entry->lead = static_cast<uint16_t>(isNull == column.ascending);
            entry->exact = static_cast<uint16_t>(exact);
        }
        if (!text || !wide) return narrowPrefixChars(narrow);
    }
    return narrowPrefixChars(false);
}

bool radixSort(Context context, Sorter* sorter, int32_t rows, Heap heap) {
    RadixKeys keys{sorter->radixKeys, sorter->keyNulls, sorter->ascending, sorter->count, rows};
    return radixSortOrder(context, sorter->order, &keys, heap);
}

// compareRecords over the flat keys of two rows, from sort column `from` on.
int32_t compareRowKeys(const Sorter* sorter, int32_t a, int32_t b, int32_t from) {
    int64_t baseA = static_cast<int64_t>(a) * sorter->count, baseB = static_cast<int64_t>(b) * sorter->count;
    for (int32_t k = from; k < sorter->count; k++) {
        int32_t result =
            compareValues(&sorter->keys[baseA + k], &sorter->keys[baseB + k], sorter->columns[k].type,
                          sorter->keyNulls[baseA + k] != 0, sorter->keyNulls[baseB + k] != 0);
        if (result != 0) return sorter->columns[k].ascending ? result : (result > 0 ? -1 : 1);
    }
    return 0;
}

struct LeadKeyRowOrder {
    bool operator()(const KeyEntry& a, const KeyEntry& b) const {
        if (a.lead != b.lead) return a.lead < b.lead;
        if (a.key != b.key) return a.key < b.key;
        return a.row < b.row;
    }
};

// Rows by their sort keys from column `from` on, equal rows in row order.
struct RowKeyOrder {
    const Sorter* sorter;
    int32_t from;
    bool operator()(const KeyEntry& a, const KeyEntry& b) const {
        int32_t result = compareRowKeys(sorter, a.row, b.row, from);
        return result != 0 ? result < 0 : a.row < b.row;
    }
};

constexpr int32_t MAX_TEXT_KEY_OFFSET = 64;  // characters; texts that agree further compare in full

// Sorts [first, last), whose keys were set from sort column k at character `offset` and hold `width`
// characters: by lead, key and row, then each run of equal keys further: by the next characters of its
// texts while it has texts that go on, by the next sort column once its keys in column k are equal. Rows in
// different runs differ in their keys, so each run's first row begins a run of equal keys.
void sortEntryRange(Sorter* sorter, KeyEntry* first, KeyEntry* last, int32_t k, int32_t offset,
                    int32_t width) {
    std::sort(first, last, LeadKeyRowOrder{});
    for (KeyEntry* run = first; run < last;) {
        KeyEntry* end = run + 1;
        bool allExact = run->exact != 0;
        while (end < last && end->lead == run->lead && end->key == run->key) {
            allExact = allExact && end->exact;
            end++;
        }
        markStart(sorter, run);
        if (end - run > 1) {
            if (allExact && k + 1 < sorter->count) {
                sortEntryRange(sorter, run, end, k + 1, 0, setEntryKeys(sorter, run, end, k + 1, 0));
            } else if (!allExact && offset + width < MAX_TEXT_KEY_OFFSET) {
                int32_t next = offset + width;
                sortEntryRange(sorter, run, end, k, next, setEntryKeys(sorter, run, end, k, next));
            } else if (!allExact) {
                std::sort(run, end, RowKeyOrder{sorter, k});
                for (KeyEntry* entry = run + 1; entry < end; entry++)
                    if (compareRowKeys(sorter, (entry - 1)->row, entry->row, k) != 0)
                        markStart(sorter, entry);
            }
        }
        run = end;
    }
}

bool sortEntries(Context context, Sorter* sorter, int32_t rows) {
    if (!continueStatement(context)) return false;
    KeyEntry* entries = sorter->entries;
    for (int32_t row = 0; row < rows; row++) entries[row].row = row;
    sortEntryRange(sorter, entries, entries + rows, 0, 0,
                   setEntryKeys(sorter, entries, entries + rows, 0, 0));
    for (int32_t p = 0; p < rows; p++) sorter->order[p] = entries[p].row;
    return true;
}

bool sameRadixKeys(const Sorter* sorter, int32_t a, int32_t b) {
    int64_t baseA = static_cast<int64_t>(a) * sorter->count, baseB = static_cast<int64_t>(b) * sorter->count;
    for (int32_t k = 0; k < sorter->count; k++)
        if (sorter->radixKeys[baseA + k] != sorter->radixKeys[baseB + k] ||
            sorter->keyNulls[baseA + k] != sorter->keyNulls[baseB + k])
            return false;
    return true;
}

// Bit p of `starts` set when the row radix sorted to position p has other keys than the one before it.
void markRadixGroupStarts(const Sorter* sorter, int32_t rows, uint8_t* starts) {
    for (int32_t p = 0; p < rows; p++)
        if (p == 0 || !sameRadixKeys(sorter, sorter->order[p - 1], sorter->order[p]))
            starts[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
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

bool allocateKeys(Context context, Sorter* sorter, int32_t rows, Heap heap) {
    size_t entries = static_cast<size_t>(rows) * sorter->count;
    sorter->keyNulls = static_cast<uint8_t*>(vm.heapAlloc(heap, entries));
    if (sorter->useRadix) {
        sorter->radixKeys = static_cast<uint64_t*>(vm.heapAlloc(heap, sizeof(uint64_t) * entries));
        if (!sorter->radixKeys || !sorter->keyNulls) return queryOutOfMemory(context);
        return true;
    }
    sorter->keys = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * entries));
    sorter->entries =
        static_cast<KeyEntry*>(vm.heapAlloc(heap, sizeof(KeyEntry) * static_cast<size_t>(rows)));
    sorter->keptKeys = static_cast<uint64_t*>(vm.heapAlloc(heap, sizeof(uint64_t) * KEPT_KEYS * entries));
    sorter->keptFlags = static_cast<uint8_t*>(vm.heapAlloc(heap, KEPT_KEYS * entries));
    if (!sorter->keys || !sorter->entries || !sorter->keyNulls || !sorter->keptKeys || !sorter->keptFlags)
        return queryOutOfMemory(context);
    lowerCodes(sorter->lower);
    return true;
}

bool prepareSorter(Context context, Sorter* sorter, Table* table, const ColumnList* list, Heap heap) {
    sorter->table = table;
    sorter->count = list->count;
    sorter->useRadix = true;
    for (int32_t k = 0; k < list->count; k++) {
        const ListColumn* column = list->columns[k];
        int32_t c = column->columnIndex;
        sorter->columns[k] = SortColumn{c, table->colTypes[c], column->isAscending != 0};
        sorter->columnIds[k] = c;
        sorter->ascending[k] = column->isAscending != 0;
        sorter->useRadix = sorter->useRadix && hasRadixKey(table->colTypes[c]);
    }
    int32_t rows = table->store.rowCount;
    sorter->kept = static_cast<uint8_t*>(vm.heapAlloc(heap, table->store.recordLength));
    sorter->order = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * rows));
    if (!sorter->kept || !sorter->order) return queryOutOfMemory(context);
    for (int32_t row = 0; row < rows; row++) sorter->order[row] = row;
    KeyRow scratch{};
    return allocateKeys(context, sorter, rows, heap) && newKeyRow(context, sorter, &scratch, heap) &&
           collectKeys(context, sorter, rows, &scratch, heap);
}

// Sorts by `list`; with `starts` (a bitmap of rows bits), marks where each run of equal keys begins.
bool sortByList(Context context, Table* table, const ColumnList* list, uint8_t* starts) {
    int32_t rows = table->store.rowCount;
    Heap heap = vm.privateHeapCreate();
    if (!heap) return queryOutOfMemory(context);
    bool ok;
    try {
        vm.privateHeapSetJump(heap);
        auto* sorter = static_cast<Sorter*>(vm.heapAlloc(heap, sizeof(Sorter)));
        if (sorter) memset(static_cast<void*>(sorter), 0, sizeof(Sorter));
        if (sorter && starts) memset(starts, 0, static_cast<size_t>(rows) / 8 + 1);
        if (sorter) sorter->starts = starts;
        ok = sorter && prepareSorter(context, sorter, table, list, heap) &&
             (sorter->useRadix ? radixSort(context, sorter, rows, heap) : sortEntries(context, sorter, rows));
        if (ok && starts && sorter->useRadix) markRadixGroupStarts(sorter, rows, starts);
        ok = ok && moveRowsIntoOrder(context, sorter, rows);
        if (!sorter) queryOutOfMemory(context);
    } catch (const HeapOutOfMemory&) {
        ok = queryOutOfMemory(context);
    }
    vm.heapDestroyPrivate(heap);
    return ok;
}

}  // namespace

bool sortResultTable(Context context, Table* table, ColumnList* groupBy, ColumnList* orderBy) {
    const ColumnList* list = orderBy ? orderBy : groupBy;
    if (!list || list->count == 0 || table->store.rowCount < 2) return true;
    return sortByList(context, table, list, nullptr);
}

bool sortResultTableIntoGroups(Context context, Table* table, ColumnList* groupBy, Heap heap,
                               const uint8_t** groupStarts) {
    *groupStarts = nullptr;
    int32_t rows = table->store.rowCount;
    if (!groupBy || groupBy->count == 0 || rows < 1) return true;
    auto* starts = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(rows) / 8 + 1));
    if (!starts) return queryOutOfMemory(context);
    if (rows == 1) {
        starts[0] = 1;
    } else if (!sortByList(context, table, groupBy, starts)) {
        return false;
    }
    *groupStarts = starts;
    return true;
}

}  // namespace vendrake::engine
