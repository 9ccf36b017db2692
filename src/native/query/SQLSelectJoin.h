// Joins: the order in which the FROM tables are visited, and the nested-loop walk that pairs every
// combination of rows, one per table, that satisfies the WHERE clause, deciding the clause as early as the
// tables it depends on allow and searching an inner table's index once per outer row (join hits).
//
// Levels: after ordering, FROM position p is loop level p (0 the outermost). The clause reads a level's
// row in its table's row buffer, which only that level loads; when a table appears twice (a self-join),
// every row read is copied into the level's own row bytes instead, so both levels pair their rows
// correctly although they share one row buffer. The left columns of join comparisons are read once a
// level takes its row, for the later levels; a join search reads its own left column.
//
// Three-valued verdicts at a level: TRUE (holds whatever the later levels hold), FALSE, UNDECIDED (depends
// on later levels). Nodes of earlier levels are evaluated again on the rows those levels hold now.
#pragma once

#include <cstdint>

#include "query/SQLSelectOrdering.h"

namespace vendrake::engine {

// Reorders the FROM list of a query over several tables (tables with more indexed conditions on values,
// then larger tables, outside; tables whose indexed column a join comparison searches, inside) and
// renumbers every FROM position recorded in the items, the lists and the WHERE clause.
void orderJoinTables(SelectQuery* query);

// Walks every combination that satisfies the WHERE clause; appends the plan columns of each to
// `resultTable`, or only counts them when it is null. Returns the count, or -1 after an exception.
int64_t joinRows(Context context, SelectQuery* query, Table* resultTable, const ResultPlan* plan, Heap heap);

}  // namespace vendrake::engine
