// What UPDATE and DELETE share: the table entry and WHERE clause of the parse, their copies for prepared
// statements, the execution heap and the gone-table check.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "index/Index.h"

namespace vendrake::engine {

struct ParserState;
struct FromEntry;
struct WhereClause;
struct Table;
struct QueryCursor;
struct StorageFile;
struct PlainDB;

// The statement's table entry: the parse's own, or (prepared) a copy in `heap`.
FromEntry* statementTableEntry(ParserState* state, bool prepared, Heap heap);
// The parse's WHERE clause, or null without a condition. With `prepared` its fields and params arrays are
// copied into `heap`.
WhereClause* statementWhere(ParserState* state, bool prepared, Heap heap);
// The cursor of the statement's walk (createCursor). When index searches answered the whole clause, the
// walk visits exactly the rows they found, whatever connective joined the conditions.
QueryCursor* createStatementCursor(Context context, Table* table, WhereClause* where, Heap heap);
// The open table of the entry; null with message 66 raised when it is gone.
Table* tableOfEntry(Context context, FromEntry* entry);
// A scratch heap armed for recovery; null with "java.lang.OutOfMemoryError" raised.
Heap createExecutionHeap(Context context);
// Raises "java.lang.OutOfMemoryError"; returns -1.
int32_t raiseOutOfMemoryCount(Context context);

// While a statement rewrites many rows of a disk table, each row still reaches the files as it is written,
// but the medium is flushed once at the end of the statement instead of at every row.
struct HeldFlushes {
    StorageFile* files[2];  // the table's texts and rows files (in this order) whose flushes it holds
    int32_t count;
};
// Holds the flushes of a disk table that writes through (default growth step); nothing otherwise.
HeldFlushes holdFlushes(Table* table);
// Restores the files' flush rule; when `changed`, writes back each held file (texts first) and flushes it,
// both side by side when both are held. False with the exception raised when that fails; an exception
// already pending is kept.
bool releaseFlushes(Context context, HeldFlushes* held, bool changed);

// With the default growth step, writes back what the table's text and row windows hold (texts first).
bool writeBackTableFiles(Context context, PlainDB* store);

// The rows a statement's walk selected, in the order met; the array grows from the statement's heap.
struct MatchedRows {
    int32_t* rows;
    int32_t count;
    int32_t capacity;
};
void addMatchedRow(MatchedRows* matched, int32_t row, Heap heap);
// The rows as a bitset over the table's slots, from `heap`.
RowBitset matchedRowSet(const Table* table, const MatchedRows* matched, Heap heap);

// While the walk of a many-row change runs, changed index nodes wait in memory (and the index files grow in
// steps) and the table file is not flushed to the medium at each move of its window; afterwards the nodes
// are written once and the flags restored, so the flush of the header write-back covers every row changed.
// Indexes already delaying (bulk mode) are left as they are; without `holdIndexWrites` no index is switched.
struct WalkWrites {
    bool* delayed;  // per index slot (columns, then composed indexes): switched on for this walk
    bool skippedFlush;
};
bool startWalkWrites(Context context, Table* table, WalkWrites* walk, Heap heap, bool holdIndexWrites);
// Writes the waiting nodes of every index switched on, also after a failure part-way; false if any fails.
bool endWalkWrites(Context context, Table* table, const WalkWrites* walk);
// Whether walks hold index writes back (the default). Off, every node change is written at once.
void setWalksDelayIndexWrites(bool on);

}  // namespace vendrake::engine
