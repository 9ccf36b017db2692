// DELETE [FROM] table [alias] [WHERE condition]: marks the matching rows (or all of them) as Deleted in
// place, removes their keys from every index and counts them in the table header. Rows keep their slots
// and row ids until a purge; row ids are never reused.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

struct ParserState;
struct FromEntry;
struct WhereClause;

inline constexpr uint8_t DELETE_KIND = 12;

struct DeleteStatement {
    uint8_t kind;           // DELETE_KIND
    WhereClause* where;     // null without a condition
    FromEntry* tableEntry;  // the table as written and the open table (null once it is gone)
    Heap heap;              // owner
};

// The statement from the parse result; with `prepared` the table entry and the WHERE clause's arrays are
// copied into the statement heap.
DeleteStatement* makeDelete(ParserState* state, bool prepared);
// Gets the table and binds and prepares the WHERE clause. False with an exception pending.
bool bindDelete(Context context, TCObject connection, DeleteStatement* statement);
// Deletes the matching rows: their number, or -1 with an exception pending.
int32_t executeDelete(Context context, DeleteStatement* statement);

// Whether a DELETE with WHERE holds changed index nodes back during its walk and writes them once at the
// end (the default). Off, every node change is written at once; tests use it to fail each of those writes.
void setDeleteDelaysIndexWrites(bool on);

// Binds and executes the DELETE held in `state`. Returns the number of rows deleted, or -1 with an
// exception pending. The caller owns (and destroys) `heap`.
int32_t runDeleteStatement(Context context, TCObject connection, ParserState* state, Heap heap);

}  // namespace vendrake::engine
