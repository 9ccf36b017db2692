// INSERT INTO table [(column, ...)] VALUES (value, ...): the statement bound to its table, checked against
// the table's columns, and executed as one new row.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"

namespace vendrake::engine {

struct ParserState;
struct Table;

inline constexpr uint8_t INSERT_KIND = 10;

struct InsertStatement {
    uint8_t kind;            // INSERT_KIND
    uint8_t valueCount;      // values plus one for the row id; after checking, the table's column count
    uint8_t paramCount;      // number of '?' values
    uint8_t* filled;         // per parameter: given a value since prepared or cleared
    char* tableName;         // as written
    Table* table;            // null once the table is gone (a prepared statement's table dropped or closed)
    char** columnNames;      // the column list from entry 1 (entry 0 stands for the row id), or null
    FieldValue** values;     // one per table column; entry 0 the row id; null: no value for the column
    uint8_t* explicitNulls;  // per column: the statement gives NULL
    uint8_t* paramColumns;   // the column the n-th '?' fills
    Heap heap;               // owner of all of the above
};

// Binds the parse result to its table; null with an exception pending.
InsertStatement* bindInsert(Context context, TCObject connection, ParserState* state);
// Maps the column list, counts the values and converts their texts; false with an exception pending.
bool checkInsert(Context context, InsertStatement* statement);
// Writes the row: 1, or 0 with an exception pending.
int32_t executeInsert(Context context, InsertStatement* statement);
// The same with the caller's scratch heap, which it empties or destroys afterwards.
int32_t executeInsertIn(Context context, InsertStatement* statement, Heap heap);

}  // namespace vendrake::engine
