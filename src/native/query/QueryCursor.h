// Query execution on one table: the cursor that walks the rows of a table that satisfy a WHERE clause with
// the help of index searches, the outcome of a SELECT (the table itself, the table with a bitmap of
// selected rows, or a temporary result table) and the result-set cursor built on it.
//
// A cursor's `indexHits` hold one bit per row slot of its table (deleted rows included): row r is bit r % 32
// of word r / 32. A marked result's `rowsBitmap` holds one bit per row slot, row r bit r % 8 of byte r / 8,
// for the `bitmapRows` rows the table had when the query ran; rows added later are never answered.
#pragma once

#include <cstdint>

#include "base/Messages.h"
#include "host/ManagedClasses.h"
#include "index/Index.h"
#include "parser/SQLSelectStatement.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "table/Table.h"

namespace vendrake::engine {

inline constexpr uint8_t RESULT_SET_TABLE_INDEX = 255;
inline constexpr uint8_t CONNECTIVE_AND = 1;
inline constexpr uint8_t CONNECTIVE_OR = 2;

// A FROM table of a result set: its key in the connection's registry, the open it was read from, and that
// open's purges when the query ran (a purge moves the rows and texts the answer refers to).
struct ResultSource {
    int32_t nameHash;
    uint64_t openSerial;
    uint32_t purgeCount;
};

struct QueryCursor {
    bool isDirect;            // the FROM table with all its live rows
    bool ownsTable;           // the table is a temporary result table, freed with the cursor
    uint8_t searchCount;      // index searches made into indexHits
    uint8_t connective;       // how indexHits combine with the rest of the clause: 1 AND, 2 OR
    bool selectListNotOwned;  // the statement heap belongs to a prepared statement
    uint8_t tableIndex;       // FROM position; 255 for a result set's cursor
    uint16_t columnCount;     // columns of `table`
    int32_t position;         // current row slot; -1 before the first row
    int32_t answerCount;      // rows of a marked result; -1 otherwise
    int8_t* decimalPlaces;    // per table column; -1 by default
    uint8_t* rowsBitmap;      // selected rows of a marked result, or null
    Table* table;
    RowBitset indexHits;  // empty (no words) when no index answered anything
    RowBitset joinHits;   // join walks (not used on one table)
    NameMap* nameMap;     // the result set's own copy of the statement's name map
    WhereClause* where;   // what the walked rows must satisfy; null when nothing is left to evaluate
    SelectList* selectList;
    IndexSearchWork* searchWork;
    Heap heap;  // the heap the cursor lives in, destroyed with it (null: the caller's heap)
    TCObject connection;
    int32_t bitmapRows;  // row slots covered by rowsBitmap
    // Result sets: the FROM tables the answer reads (a temporary result table's texts are read from them),
    // one per entry of selectList->fromList, each of which must still be open as the table the query read.
    ResultSource* sources;
    uint32_t checkedGeneration;  // tableRegistryGeneration() when every source was last found registered
    uint8_t* savedRow;           // the row this result set last read, to restore the shared row buffer
    bool savedRowValid;
    // A walk over every row reads rows ahead, a few at a time: `scanCount` rows from slot `scanFirst`, in
    // `scanRows` (room for scanCapacity). The walk's table does not change while it runs.
    uint8_t* scanRows;
    int32_t scanFirst;
    int32_t scanCount;
    int32_t scanCapacity;
    FieldValue value;       // getter scratch; chars hold the widest text column
    int32_t valueCapacity;  // characters of value.chars
    Heap statementHeap;     // the statement's scratch heap (destroyed with the cursor unless not owned)
};

// What computeResultTable produces.
struct QueryOutcome {
    Table* table;         // the FROM table or a temporary result table
    bool isTemporary;     // a temporary result table, owned by whoever takes the outcome
    uint8_t* rowsBitmap;  // marked result: selected rows (from the result-set heap)
    int32_t answerCount;  // marked result: number of selected rows
    int32_t bitmapRows;
};

// ---------------------------------------------------------------------------------------------------------
// Cursors and row walks (also used by UPDATE and DELETE)

// A cursor over `table` in `heap`; with `where`, index selection runs and its searches fill indexHits.
// Null with an exception raised.
QueryCursor* createCursor(Context context, Table* table, WhereClause* where, Heap heap);
// The same for a result set, with columnCount and decimalPlaces (all -1).
QueryCursor* createResultCursor(Context context, Table* table, Heap heap);
bool computeIndexHits(Context context, QueryCursor** cursors, int32_t count, Heap heap);
// Moves to the next row of the walk and reads it into the row buffer (its null flags into nullScratch).
// False at the end or after an exception (check the context). A walk over every row reads rows ahead into
// a buffer from `heap` (made when the walk starts at position -1): the table's rows must not change until
// the walk ends (its callers collect the rows they change first).
bool nextMatchingRow(Context context, QueryCursor* cursor, Heap heap);
// The same walk from the last row to the first: a position of -1 (or past the rows) starts at the end.
// DELETE walks this way, so that each row it removes from an index's duplicates list (newest, that is
// highest, row first) is found near the head of the list.
bool previousMatchingRow(Context context, QueryCursor* cursor, Heap heap);
// Selected rows of the walk as a bitmap from `heap`; the count in *count. Null after an exception.
uint8_t* markSelectedRows(Context context, QueryCursor* cursor, Heap heap, int32_t* count);
// Frees a result cursor: its temporary table, the statement heap unless not owned, its own heap.
void freeCursor(Context context, QueryCursor* cursor);

// Index searches into row bitsets (cursors and join walks).

// A bitset of one bit per row slot of `table`, all clear, from `heap`: rowCount / 32 + 1 words.
bool newRowBitset(Context context, const Table* table, RowBitset* set, Heap heap);
void clearRowBitset(RowBitset* set);
// Sets in `target` (all clear) the rows of `index` whose key satisfies `column op values`, op a NodeKind
// code; with `upper`, a range whose upper bound is `upper` by upperOp (NodeKind Less or LessEqual). A
// negated operator (<>, <, <=, NOT LIKE) selects exactly the rows with a key (the live rows whose column is
// not null) minus the rows the opposite finds, so that a row whose column is null is never selected, as
// evaluation would not select it. False after an exception.
bool searchIndexRows(Context context, Index* index, IndexSearchWork* work, FieldValue* values, int32_t op,
                     FieldValue* upper, int32_t upperOp, RowBitset* target);

// ---------------------------------------------------------------------------------------------------------
// Result tables

// A temporary result table with one INT column named by `name`'s hash holding `count`. Null after an
// exception ("java.lang.OutOfMemoryError" included).
Table* createCountTable(Context context, int32_t count, const char* name);
// Names the first itemCount columns after the items and trims the memory files.
bool finishResultTable(Context context, Table* table, SelectItem** items, int32_t itemCount);
// Copies the rows of the walk into `resultTable`: sourceColumns[k] is the source column of result column k
// (-1: none, left null). Returns the number of rows, or -1 after an exception.
int32_t copyRowsToResultTable(Context context, QueryCursor* cursor, Table* resultTable,
                              const int32_t* sourceColumns, SelectList* selectList, Heap heap);

// ---------------------------------------------------------------------------------------------------------
// SELECT

// Runs a bound SELECT and returns the pinned vendrake.ResultSet, which owns the statement heap unless the
// select list belongs to a prepared statement; null with an exception raised.
TCObject executeSelect(Context context, TCObject connection, SelectQuery* query);
bool computeResultTable(Context context, SelectQuery* query, Heap resultHeap, QueryOutcome* outcome);

// The open check of every result-set call: the result set and its connection are open and each of its FROM
// tables is still open as the table the query read (not dropped, renamed or closed, nor dropped and created
// again). False with the exception raised.
bool checkResultSetUsable(Context context, TCObject resultSet);
inline QueryCursor* resultSetCursor(TCObject resultSet) {
    return reinterpret_cast<QueryCursor*>(objWide(resultSet, managed::resultSet::CURSOR));
}

// Raises "java.lang.OutOfMemoryError" for a failed allocation of the query layer; returns false.
inline bool queryOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

}  // namespace vendrake::engine
