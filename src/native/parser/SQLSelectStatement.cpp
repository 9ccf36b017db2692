// Function tables and record creation for the records of a SELECT.
#include "parser/SQLSelectStatement.h"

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
    for (int8_t allowed : dataFunctionsByType[type])
        if (allowed >= 0 && allowed == function) return true;
    return false;
}

int8_t dataFunctionResultType(int32_t function) {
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
    item->columnIndex = 255;
    item->function = FUNCTION_NONE;
    item->type = UNDEFINED;
    item->isAscending = 1;
    return item;
}

FromEntry* newFromEntry(Heap heap, char* tableName, char* alias) {
    auto* entry = static_cast<FromEntry*>(vm.heapAlloc(heap, sizeof(FromEntry)));
    entry->tableName = tableName;
    entry->alias = alias ? alias : tableName;
    entry->aliasHash = vm.hashCode(entry->alias);
    return entry;
}
