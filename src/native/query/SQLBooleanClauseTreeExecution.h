// What the query layer does with a WHERE or HAVING clause the parser built (parser/SQLBooleanClauseTree.h):
// preparation and evaluation, binding to the tables, parameters, and index selection.
#pragma once

#include <cstdint>

#include "parser/SQLBooleanClauseTree.h"

namespace vendrake::engine {

// ---------------------------------------------------------------------------------------------------------
// Preparation and evaluation

// Pushes NOT down to the comparisons, binds every Column node to its occurrence record (which binding to
// the tables has completed) and resolves the type of every comparison, converting constants once. Column
// buffers and the nodes made by NOT removal come from `heap`. False with an exception raised.
bool prepareTree(Context context, WhereClause* clause, Heap heap);
// 1 true, 0 false, -1 after raising an exception; against the current rows of the bound tables.
int32_t evaluateTree(Context context, ExprNode* node);
// The value of an operand: a constant's or parameter's `value`, or a Column node's `current` read from the
// current row (null bit, value, data function applied). Null with an exception raised on a failed read.
// The join walk uses it to supply the left value of a joinPair comparison before the right table is read.
const FieldValue* readOperandValue(Context context, ExprNode* node);
// A typed value for a `?` operand: SHORT asShort, INT asInt, LONG asLong, DOUBLE asDouble, FLOAT given in
// asDouble and narrowed. An UNDEFINED node takes the type; another type raises message 19 (DriverException).
bool setParameterValue(Context context, ExprNode* node, int32_t type, const FieldValue* value);
// A text value for a `?` operand, converted by the node's type (UNDEFINED becomes CHARS) and analysed as a
// LIKE pattern. The text is referenced, not copied: it must live until the parameter is set again.
bool setParameterText(Context context, ExprNode* node, const JChar* text, int32_t length);
// A fresh copy of a prepared tree for one execution: every field but the links and `current`; parameter
// operands are shared, not copied. With `previousCopy` (the copy made by the last call on this tree, no
// longer in use) the nodes of that copy are reused, so repeated executions do not grow the heap.
ExprNode* copyTree(ExprNode* node, ExprNode* previousCopy, Heap heap);

// ---------------------------------------------------------------------------------------------------------
// Binding, parameters and per-row evaluation

// Binds the occurrences to the one table of an UPDATE or DELETE (FROM position 0), then prepares the tree.
bool bindToTable(Context context, WhereClause* clause, FromEntry* entry, Heap heap);
// Binds the occurrences to the FROM list of a SELECT (qualified by alias, unqualified found in exactly one
// table), then prepares the tree.
bool bindToTables(Context context, WhereClause* clause, FromEntry** fromList, int32_t count, Heap heap);
// Binds a HAVING clause to the columns of a result table through its column-hash map (an occurrence's name
// hash first, then its column hash), then prepares the tree.
bool bindToResultTable(Context context, WhereClause* clause, Table* table, Heap heap);
// Every parameter must have a value; else message 40 (DriverException) naming the highest undefined
// 0-based position.
bool checkParametersSet(Context context, const WhereClause* clause);
// Records the cursor and evaluates the remaining tree: 1, 0 or -1. An empty tree is true.
int32_t evaluateForRow(Context context, WhereClause* clause, QueryCursor* cursor, Heap heap);
// The row bytes that Column nodes of FROM position `position` read; null restores the table's rowBuffer.
void setClauseRow(WhereClause* clause, int32_t position, const uint8_t* rowBytes);
// Renumbers the FROM positions recorded in the occurrences after the join order changed: the occurrence of
// old position p gets newPositionOf[p]. Row sources are reset to the tables' row buffers.
void renumberClauseTables(WhereClause* clause, const uint8_t* newPositionOf);

// ---------------------------------------------------------------------------------------------------------
// Index selection

// Searches that a single-table selection leaves out: their conditions stay in the tree and are evaluated
// on the rows the other searches find (or on every row).
struct SearchChoice {
    const ExprNode* skipped[MAX_INDEX_CONDITIONS];
    int32_t skippedCount = 0;
    const ComposedIndex* skippedComposed[MAX_INDEX_CONDITIONS];  // as many as a table may have
    int32_t skippedComposedCount = 0;
};
// For a clause of AND connectives over one table: estimates the rows each possible search yields (one per
// one-column index with its equality or range, one per composed index by its leading columns), from the
// table's size and descents of the indexes, and skips a search when a scan would be cheaper (it yields
// more than half the rows) or another search yields far fewer rows. False with an exception raised.
bool estimateIndexChoice(Context context, WhereClause* clause, Table* table, SearchChoice* choice);
// Single-table selection of the conditions that indexes of `table` answer, none of those `choice` skips;
// true when one was chosen.
bool chooseIndexes(WhereClause* clause, Table* table, bool composedAllowed,
                   const SearchChoice* choice = nullptr);
// Selection in a query over several tables (after markTables); true when one was chosen.
bool chooseJoinIndexes(WhereClause* clause);
// Join preparation: node levels, operand order of comparisons between two tables, joinPair.
void markTables(ExprNode* node);
// Adds, per FROM position, the comparison operands that are columns with a one-column index.
void countIndexedConditions(const ExprNode* node, uint16_t* weights);
// Forgets the chosen conditions (before a prepared statement's next run).
void resetIndexSelection(WhereClause* clause);
// True when an occurrence of the clause applies a data function to that column of that table.
bool columnHasDataFunction(const WhereClause* clause, const Table* table, int32_t column);

}  // namespace vendrake::engine
