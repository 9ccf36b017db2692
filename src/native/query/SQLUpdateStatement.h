// UPDATE table [alias] SET column = value, ... [WHERE condition]: binds the SET list and the condition to
// one table, checks and converts the new values, and rewrites every live row that satisfies the condition
// through the table's record writer (row ids kept, Synced rows become Updated, keys kept in step).
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "base/UtilsVK.h"

namespace vendrake::engine {

struct ParserState;
struct FromEntry;
struct WhereClause;

inline constexpr uint8_t UPDATE_KIND = 11;

struct UpdateStatement {
    uint8_t kind;            // UPDATE_KIND
    uint8_t valueCount;      // SET items; after checking, the table's column count
    uint8_t paramCount;      // '?' values of the SET list
    uint8_t* filled;         // per SET parameter: given a value (prepared statements)
    FromEntry* tableEntry;   // the table as written and the open table (null once it is gone)
    WhereClause* where;      // null without a condition
    char** columnNames;      // the SET columns in the order written
    FieldValue** values;     // before checking: one per SET item; after: one per column, null when not set
    uint8_t* explicitNulls;  // before checking: per SET item; after: per column, 1 when set to NULL
    uint8_t* paramColumns;   // the column the n-th SET '?' fills
    Heap heap;               // owner of all of the above
};

// Binds the parse result to its table and makes the SET values; with `prepared` the table entry, the SET
// names and the WHERE clause's arrays are copied into the statement heap, so the parse can be dropped.
// Null with an exception pending (message 36 for the row id in the SET list).
UpdateStatement* bindUpdate(Context context, TCObject connection, ParserState* state, bool prepared);
// Maps the SET list onto the columns (message 10), converts the value texts and binds and prepares the
// WHERE clause. False with an exception pending.
bool checkUpdate(Context context, UpdateStatement* statement);
// Rewrites the matching rows: their number, or -1 with an exception pending. Rows rewritten before a
// failure stay rewritten.
int32_t executeUpdateStatement(Context context, UpdateStatement* statement);

// Binds, checks and executes the UPDATE held in `state`. Returns the number of rows changed, or -1 with an
// exception pending. The caller owns (and destroys) `heap`.
int32_t runUpdateStatement(Context context, TCObject connection, ParserState* state, Heap heap);

}  // namespace vendrake::engine
