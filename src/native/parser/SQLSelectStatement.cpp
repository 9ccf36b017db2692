// Function tables and record creation for the records of a SELECT.
#include "parser/SQLSelectStatement.h"

#include "parser/VendrakeParser.h"

namespace vendrake::engine {

// Supplies the function rules and heap records a SELECT is built from. Small lookups turn function
// codes into names, result types and per-type permission, while the creators set the fields whose
// unset value isn't zero. An open-addressing map, keyed by name hash alone, finds item indexes. At
// the end of a parse, newSelectQueryFromParse gathers the parser state's lists into a statement
// with its own pointer arrays and an empty name map. Rows of this table are indexed by type code,
// so their order must follow the type codes.
const int8_t dataFunctionsByType[10][7] = {
    {FUNCTION_UPPER, FUNCTION_LOWER, -1, -1, -1, -1, -1},           // CHARS
    {FUNCTION_ABS, -1, -1, -1, -1, -1, -1},                         // SHORT
    {FUNCTION_ABS, -1, -1, -1, -1, -1, -1},                         // INT
    {FUNCTION_ABS, -1, -1, -1, -1, -1, -1},                         // LONG
    {FUNCTION_ABS, -1, -1, -1, -1, -1, -1},                         // FLOAT
    {FUNCTION_ABS, -1, -1, -1, -1, -1, -1},                         // DOUBLE
    {FUNCTION_UPPER, FUNCTION_LOWER, -1, -1, -1, -1, -1},           // CHARS_NOCASE
    {-1, -1, -1, -1, -1, -1, -1},                                   // BOOLEAN
    {FUNCTION_YEAR, FUNCTION_MONTH, FUNCTION_DAY, -1, -1, -1, -1},  // DATE
    {FUNCTION_YEAR, FUNCTION_MONTH, FUNCTION_DAY, FUNCTION_HOUR, FUNCTION_MINUTE, FUNCTION_SECOND,
     FUNCTION_MILLIS},  // DATETIME
};

namespace {

const char* const dataFunctionNames[DATA_FUNCTION_COUNT] = {"year",   "month",  "day", "hour",  "minute",
                                                            "second", "millis", "abs", "upper", "lower"};
const char* const aggregateNames[AGGREGATE_FUNCTION_COUNT] = {"count", "max", "min", "avg", "sum"};

}  // namespace

const char* dataFunctionName(int32_t function) {
    return function >= 0 && function < DATA_FUNCTION_COUNT ? dataFunctionNames[function] : "";
}

bool isDataFunctionAllowed(int32_t function, int32_t type) {
    if (type < 0 || type >= 10) return false;
    // The test for allowed >= 0 keeps the -1 fillers from matching, so asking about FUNCTION_NONE
    // (-1) yields false.
    for (int8_t allowed : dataFunctionsByType[type])
        if (allowed >= 0 && allowed == function) return true;
    return false;
}

int8_t dataFunctionResultType(int32_t function) {
    // Relies on the codes from year to millis being contiguous (0 to 6).
    if (function >= FUNCTION_YEAR && function <= FUNCTION_MILLIS) return SHORT;
    if (function == FUNCTION_UPPER || function == FUNCTION_LOWER) return CHARS;
    return UNDEFINED;
}

const char* aggregateFunctionName(int32_t function) {
    return function >= 0 && function < AGGREGATE_FUNCTION_COUNT ? aggregateNames[function] : "";
}

int8_t aggregateResultType(int32_t function) {
    if (function == AGGREGATE_COUNT) return INT;
    if (function == AGGREGATE_AVG || function == AGGREGATE_SUM) return DOUBLE;
    return UNDEFINED;
}

SelectItem* newSelectItem(Heap heap) {
    auto* item = static_cast<SelectItem*>(vm.heapAlloc(heap, sizeof(SelectItem)));
    // Zero would be a real value in these fields: column 0, and year or count as function 0. The
    // unset marks must therefore be written over the zero fill.
    item->columnIndex = 255;
    item->function = FUNCTION_NONE;
    item->type = UNDEFINED;
    item->isAscending = 1;
    return item;
}

FromEntry* newFromEntry(Heap heap, char* tableName, char* alias) {
    auto* entry = static_cast<FromEntry*>(vm.heapAlloc(heap, sizeof(FromEntry)));
    entry->tableName = tableName;
    // Both names are kept as pointers, not copied, so the texts must live as long as the entry.
    entry->alias = alias ? alias : tableName;
    entry->aliasHash = vm.hashCode(entry->alias);
    return entry;
}

// ---------------------------------------------------------------------------------------------------------
// Name map

namespace {

int32_t nameSlot(const NameMap* map, int32_t hash) {
    // The unsigned product wraps, and the remainder keeps its low ten bits. Hash 1 gives slot 433;
    // hash 1025 gives 433 too and probes on to 434 if hash 1 is already there.
    uint32_t slot = static_cast<uint32_t>(hash) * 2654435761u % NAME_MAP_SLOTS;
    while (map->items[slot] != 0 && map->keys[slot] != hash) slot = (slot + 1) % NAME_MAP_SLOTS;
    return static_cast<int32_t>(slot);
}

}  // namespace

NameMap* newNameMap(Heap heap) {
    return static_cast<NameMap*>(vm.heapAlloc(heap, sizeof(NameMap)));
}

int32_t nameMapGet(const NameMap* map, int32_t hash) {
    if (!map) return -1;
    // Items are stored plus one: index 0 is held as 1, and a free slot's 0 comes back as -1, the
    // miss result.
    return map->items[nameSlot(map, hash)] - 1;
}

void nameMapPut(NameMap* map, int32_t hash, int32_t item, bool onlyIfAbsent) {
    int32_t slot = nameSlot(map, hash);
    if (map->items[slot] != 0 && onlyIfAbsent) return;
    map->keys[slot] = hash;
    map->items[slot] = static_cast<int16_t>(item + 1);
}

// ---------------------------------------------------------------------------------------------------------
// The statement of a parse

namespace {

template <typename T>
T** copyPointers(T* const* from, int32_t count, Heap heap) {
    // An empty list still gets room for one pointer. Only the pointers are copied; the records
    // stay shared with the source.
    auto** to = static_cast<T**>(vm.heapAlloc(heap, sizeof(T*) * (count > 0 ? count : 1)));
    for (int32_t i = 0; i < count; i++) to[i] = from[i];
    return to;
}

ColumnList* copyColumnList(const ColumnList& from, ListColumn* const* columns, Heap heap) {
    if (from.count == 0) return nullptr;
    auto* list = static_cast<ColumnList*>(vm.heapAlloc(heap, sizeof(ColumnList)));
    *list = from;
    // The structure copy brings over the parse's list head, whose array pointer is null, so the
    // copied array has to be set afterwards.
    list->columns = copyPointers(columns, from.count, heap);
    return list;
}

}  // namespace

SelectQuery* newSelectQueryFromParse(const ParserState* state, Heap heap) {
    auto* query = static_cast<SelectQuery*>(vm.heapAlloc(heap, sizeof(SelectQuery)));
    auto* list = static_cast<SelectList*>(vm.heapAlloc(heap, sizeof(SelectList)));
    *list = state->selectList;
    list->tableCount = state->tableCount;
    list->fromList = copyPointers(state->fromList, state->tableCount, heap);
    // Copies the full capacity rather than itemCount entries; slots past the parsed items are
    // null, and a '*' list starts with itemCount 0.
    list->items = copyPointers(state->items, MAX_LIST_ENTRIES, heap);
    list->nameMap = newNameMap(heap);
    list->heap = heap;
    query->selectList = list;
    query->groupBy = copyColumnList(state->groupBy, state->groupByColumns, heap);
    query->orderBy = copyColumnList(state->orderBy, state->orderByColumns, heap);
    // Clauses are shared with the parse, not copied, so the heap they came from must outlive this
    // query. A clause record without an installed condition counts as absent.
    query->where = state->where && state->where->hasCondition ? state->where : nullptr;
    query->having = state->having && state->having->root ? state->having : nullptr;
    return query;
}

}  // namespace vendrake::engine
