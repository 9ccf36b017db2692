// Prepared statements: an SQL text parsed and bound once into a heap of its own, run many times with new
// values for its `?` parameters.
//
// Parameters are numbered from 0: SELECT its WHERE parameters, then its HAVING parameters; INSERT its `?`
// values in column order; UPDATE its SET `?` values, then its WHERE parameters; DELETE its WHERE parameters.
// "Set" parameters (INSERT values, UPDATE SET values) fill a column's FieldValue; "condition" parameters are
// the shared `?` operands of a WHERE or HAVING tree. Texts and bytes given to a setter are copied into a
// buffer of the statement, so the caller's object may change or die afterwards.
//
// Lifetime: the managed object stays pinned from preparation until closePrepared, so the connection's
// cache and the tables' preparedUsers lists never hold a freed object. closePrepared runs when a table the
// statement uses is closed, dropped or changed by DROP INDEX or ALTER TABLE, and when its connection closes.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"
#include "host/ManagedClasses.h"

namespace vendrake::engine {

struct Table;
struct WhereClause;
struct ExprNode;
struct InsertStatement;
struct UpdateStatement;
struct DeleteStatement;
struct SelectQuery;

// `type` of a prepared statement.
inline constexpr int32_t PREPARED_OTHER = 0;   // any other text: run through executeUpdate
inline constexpr int32_t PREPARED_CREATE = 1;  // a text containing "create": run through execute
inline constexpr int32_t PREPARED_SELECT = 9;
inline constexpr int32_t PREPARED_INSERT = 10;
inline constexpr int32_t PREPARED_UPDATE = 11;
inline constexpr int32_t PREPARED_DELETE = 12;

// A buffer of the statement that holds a copy of a parameter's text or bytes (plain allocator).
struct ParameterBuffer {
    void* data;
    size_t capacity;  // bytes
};

// The native side of a vendrake.PreparedStatement (its `statement` handle). Kinds 0 and 1 have a record
// too, with no heap and no parameters.
struct PreparedRecord {
    int32_t type;
    Heap heap;  // the bound statement's heap; null for kinds 0 and 1
    InsertStatement* insert;
    UpdateStatement* update;
    DeleteStatement* remove;
    SelectQuery* select;
    WhereClause* where;      // the WHERE clause of SELECT, UPDATE, DELETE; null without one
    ExprNode* whereMaster;   // the prepared WHERE tree every execution copies
    ExprNode* whereCopy;     // the copy of the last execution, reused by the next
    WhereClause* having;     // SELECT's HAVING clause; bound at each execution
    ExprNode* havingMaster;  // the HAVING tree as parsed
    ExprNode* havingCopy;
    int32_t setCount;        // INSERT values or UPDATE SET values among the parameters
    int32_t conditionCount;  // WHERE (and HAVING) parameters
    int32_t whereCount;      // of those, the WHERE clause's
    Table* setTable;         // the table whose columns the set parameters fill
    FieldValue** values;     // the statement's per-column values (INSERT, UPDATE)
    uint8_t* paramColumns;   // per set parameter: its column
    uint8_t* filled;         // per set parameter: given a value since preparation or clearing
    uint8_t* fromText;       // per set parameter: holds text to convert to the column's type at execution
    uint8_t* explicitNulls;  // per column: the statement's own NULL marks, copied into the table at execution
    int8_t* conditionTypes;  // per condition parameter: its type after preparation (clearParameters restores)
    ParameterBuffer* buffers;  // per parameter
    Heap executionHeap;  // INSERT: the scratch heap of every execution, emptied after each; made by the first
    TCObject nextSameHash;  // the next statement of the connection's cache under the same hash
};

// vVC_prepareStatement_s: the pinned statement object (the same one for a text already prepared on the
// connection, its parameters cleared), or null with an exception pending.
TCObject prepareStatement(Context context, TCObject connection, TCObject sql);
// Frees the statement's parameter texts and heap, removes it from its tables' preparedUsers and (when
// `uncache`) from the connection's cache, marks it closed and unpins it. Safe on a closed statement.
void closePrepared(Context context, TCObject statement, bool uncache);
// The table-close hook (releasePreparedUser): the statement goes with the table.
void releasePreparedFromTable(Context context, TCObject statement);
// The connection's cache at connection close: closes every statement still in it, without touching the map.
void closeCachedStatement(Context context, void* statement);

// The checks every vPS_ native starts with: false with message 26 (connection closed) or 32 (statement
// closed) pending.
bool checkPreparedOpen(Context context, TCObject statement);

// Setters. `index` counts from 0. Each returns false with an exception pending.
bool setTypedParameter(Context context, TCObject statement, int32_t index, int32_t type,
                       const FieldValue* value);
bool setTextParameter(Context context, TCObject statement, int32_t index, TCObject string);
bool setBlobParameter(Context context, TCObject statement, int32_t index, TCObject bytes);
// setDate/setDateTime (`length` 10 for a date, 23 for a datetime) and the C++ API's setString: `text` of
// `length` characters, copied into the parameter's buffer, or null.
bool setCharsParameter(Context context, TCObject statement, int32_t index, const JChar* text, int32_t length);
// The C++ API's setString of a 7-bit text: `length` bytes widened into the parameter's buffer, or null.
bool setAsciiParameter(Context context, TCObject statement, int32_t index, const char* text, int32_t length);
bool setNullParameter(Context context, TCObject statement, int32_t index);
void clearPreparedParameters(TCObject statement);

// Executions.
TCObject executePreparedQuery(Context context, TCObject statement);
int32_t executePreparedUpdate(Context context, TCObject statement);
// The text of the statement: "PREP: " and the SQL with its parameter texts (when kept), else the SQL.
TCObject preparedText(Context context, TCObject statement);

// Fields of the managed object.
inline int32_t& preparedType(TCObject s) {
    return objInt(s, managed::prepared::TYPE);
}
inline int32_t& preparedTextCount(TCObject s) {
    return objInt(s, managed::prepared::PARAM_TEXT_COUNT);
}
inline int32_t& preparedIsClosed(TCObject s) {
    return objInt(s, managed::prepared::IS_CLOSED);
}
inline TCObject& preparedSql(TCObject s) {
    return objObj(s, managed::prepared::SQL_TEXT);
}
inline TCObject& preparedConnection(TCObject s) {
    return objObj(s, managed::prepared::CONNECTION);
}
inline TCObject& preparedParamObjects(TCObject s) {
    return objObj(s, managed::prepared::PARAM_OBJECTS);
}
// paramTextCount texts, each terminated; paramTextCount + 1 positions; paramTextCount capacities.
inline JChar**& preparedParamTexts(TCObject s) {
    return reinterpret_cast<JChar**&>(objWide(s, managed::prepared::PARAM_TEXTS));
}
inline uint16_t*& preparedParamPositions(TCObject s) {
    return reinterpret_cast<uint16_t*&>(objWide(s, managed::prepared::PARAM_POSITIONS));
}
inline uint16_t*& preparedParamTextSizes(TCObject s) {
    return reinterpret_cast<uint16_t*&>(objWide(s, managed::prepared::PARAM_TEXT_SIZES));
}
inline PreparedRecord*& preparedRecord(TCObject s) {
    return reinterpret_cast<PreparedRecord*&>(objWide(s, managed::prepared::STATEMENT));
}

// Parameter texts kept for logging and toString (PreparedStatementTexts.cpp): created only when the
// connection has a logger at preparation; every function does nothing when paramTextCount is 0.
// The setters of texts return false when a text could not grow (no exception raised).
bool createParameterTexts(TCObject statement, int32_t questionMarks);
void freeParameterTexts(TCObject statement);
void resetParameterTexts(TCObject statement);
// Text `index` becomes the 8-bit `text`, or the UTF-16 `text` between apostrophes.
bool setParameterTextOf(TCObject statement, int32_t index, const char* text);
bool setQuotedParameterText(TCObject statement, int32_t index, const JChar* text, int32_t length);
// The text of a BLOB parameter: x'...' with two lower-case hex digits per byte.
bool setBlobParameterText(TCObject statement, int32_t index, const uint8_t* bytes, int32_t length);

// The line an execution logs, whether or not the statement keeps parameter texts: "PREP: " and the SQL
// with each question mark outside quoted texts replaced by its parameter's value as the lexer reads it
// back (texts quoted and escaped, BLOBs as x'...', "null"), or by "?" for a parameter never given a value.
// Only for statements with parameters (hasParameterValues). Appends to `buffer`; false when an append
// failed.
bool hasParameterValues(TCObject statement);
bool composeExecutedLine(Context context, TCObject buffer, TCObject statement);

}  // namespace vendrake::engine
