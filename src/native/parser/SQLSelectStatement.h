// Records of a SELECT as the parser builds them and binding completes them: the select list,
// its items, the FROM list, the GROUP BY and ORDER BY lists, and the tables of data and aggregate functions.
// Every record comes zero-filled from the statement heap and lives as long as that heap.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"

namespace vendrake::engine {

struct Table;
struct WhereClause;
struct ParserState;

// Largest number of entries of every list of a parse (items, FROM entries, values, names, columns).
inline constexpr int32_t MAX_LIST_ENTRIES = 254;

// Data functions (the `function` of a data-function item or of a condition's column record).
enum DataFunction : int8_t {
    FUNCTION_NONE = -1,
    FUNCTION_YEAR = 0,
    FUNCTION_MONTH = 1,
    FUNCTION_DAY = 2,
    FUNCTION_HOUR = 3,
    FUNCTION_MINUTE = 4,
    FUNCTION_SECOND = 5,
    FUNCTION_MILLIS = 6,
    FUNCTION_ABS = 7,
    FUNCTION_UPPER = 8,
    FUNCTION_LOWER = 9,
};
inline constexpr int32_t DATA_FUNCTION_COUNT = 10;

// Aggregate functions (the `function` of an aggregate item).
enum AggregateFunction : int8_t {
    AGGREGATE_COUNT = 0,
    AGGREGATE_MAX = 1,
    AGGREGATE_MIN = 2,
    AGGREGATE_AVG = 3,
    AGGREGATE_SUM = 4,
};
inline constexpr int32_t AGGREGATE_FUNCTION_COUNT = 5;

// Function codes allowed on each column type (CHARS .. DATETIME), -1 filling the unused entries. BOOLEAN
// and BLOB columns allow none.
extern const int8_t dataFunctionsByType[10][7];
// "year" .. "lower" by code; "" for a code outside 0..9.
const char* dataFunctionName(int32_t function);
// True when the data function applies to a column of `type`.
bool isDataFunctionAllowed(int32_t function, int32_t type);
// SHORT for year .. millis, CHARS for upper and lower, UNDEFINED for abs (the column's own type).
int8_t dataFunctionResultType(int32_t function);
// "count", "max", "min", "avg", "sum" by code; "" outside 0..4.
const char* aggregateFunctionName(int32_t function);
// INT for COUNT, DOUBLE for AVG and SUM, UNDEFINED for MAX and MIN (the argument's type).
int8_t aggregateResultType(int32_t function);

// One table of the FROM list.
struct FromEntry {
    Table* table;     // set by binding
    char* tableName;  // as written (lower case)
    char* alias;      // the alias, or tableName when none was given
    int32_t aliasHash;
};

// One item of the select list (a column, a data function applied to a column, or an aggregate), one column
// occurrence of a WHERE or HAVING clause, a SET target of UPDATE, or (as ListColumn) a GROUP BY or ORDER BY
// column.
struct SelectItem {
    bool isStar;
    bool isFunction;
    bool isAggregate;
    bool isDataFunction;
    int8_t function;       // DataFunction or AggregateFunction; -1 none
    uint8_t columnIndex;   // 255 until bound
    int8_t type;           // SqlType; -1 until known
    uint8_t isAscending;   // ListColumn: 1 unless DESC
    int32_t size;          // declared size of CHARS, CHARS_NOCASE and BLOB columns
    int32_t columnHash;    // hash of columnName
    int32_t nameHash;      // hash of name
    char* name;            // the alias, or the column as written (col or qualifier.col)
    char* columnName;      // the column part
    char* qualifier;       // the part before the dot; after binding of a column item the FROM tableName
    SelectItem* argument;  // the column a function applies to; null for COUNT(*)
    Table* table;          // set by binding
    uint8_t tableIndex;    // FROM position of `table`, set by binding
};

// A GROUP BY or ORDER BY column is a SelectItem.
using ListColumn = SelectItem;

// A GROUP BY or ORDER BY list.
struct ColumnList {
    int32_t count;          // number of columns
    ListColumn** columns;   // in the order written
    uint8_t* savedIndexes;  // column indexes as first bound (prepared statements)
};

// Name hash -> 0-based item index, held in a statement or result-set heap (open addressing, no removal).
// Holds two names per item of the largest select list, so a put never fails for want of room.
inline constexpr int32_t NAME_MAP_SLOTS = 1024;
struct NameMap {
    int32_t keys[NAME_MAP_SLOTS];
    int16_t items[NAME_MAP_SLOTS];  // item index + 1; 0 marks a free slot
};
NameMap* newNameMap(Heap heap);
// The item index stored under `hash`, or -1.
int32_t nameMapGet(const NameMap* map, int32_t hash);
// Stores or replaces hash -> item; with onlyIfAbsent an existing entry is kept.
void nameMapPut(NameMap* map, int32_t hash, int32_t item, bool onlyIfAbsent);

// The select clause and the FROM list.
struct SelectList {
    uint8_t itemCount;  // 0 means '*' until binding expands it
    bool hasDataFunctions;
    bool hasAggregates;
    bool hasRealColumns;
    bool hasStar;
    bool ownedByPrepared;
    uint8_t tableCount;
    int32_t queryHash;  // the statement's shape hash
    FromEntry** fromList;
    SelectItem** items;
    NameMap* nameMap;  // name hash -> item index (binding)
    Heap heap;
};

// The statement.
struct SelectQuery {
    SelectList* selectList;
    ColumnList* groupBy;  // null when absent
    ColumnList* orderBy;  // null when absent
    WhereClause* where;   // null when absent
    WhereClause* having;  // null when absent
};

// The SELECT of a parse as a statement of its own: every list the parser state holds (FROM list, items,
// GROUP BY and ORDER BY columns) is copied into `heap`, so the statement survives the next parse in the
// context. Throws HeapOutOfMemory on an armed heap that is exhausted.
SelectQuery* newSelectQueryFromParse(const ParserState* state, Heap heap);

// Record creation, zero-filled from the heap. A new SelectItem has columnIndex 255, function and type -1
// and isAscending 1.
SelectItem* newSelectItem(Heap heap);
// A FROM entry for `tableName` with `alias` (null: the table name) and the alias's hash.
FromEntry* newFromEntry(Heap heap, char* tableName, char* alias);

}  // namespace vendrake::engine
