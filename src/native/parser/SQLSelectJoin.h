// Joins: the order in which the FROM tables are visited, and the nested-loop walk that pairs every
// combination of rows, one per table, that satisfies the WHERE clause, deciding the clause as early as the
// tables it depends on allow and searching an inner table's index once per outer row (join hits).
//
// Levels: after ordering, FROM position p is loop level p (0 the outermost). Every row read at a level is
// copied into that level's own row bytes, which the clause reads for that position, so a table that
// appears twice (a self-join) pairs its rows correctly although both levels share one row buffer.
//
// Three-valued verdicts at a level: TRUE (holds whatever the later levels hold), FALSE, UNDECIDED (depends
// on later levels). Nodes of earlier levels are evaluated again on the rows those levels hold now.
#pragma once

#include <cstdint>

#include "parser/SQLSelectOrdering.h"

// Reorders the FROM list of a query over several tables (tables with more indexed conditions on values,
// then larger tables, outside; tables whose indexed column a join comparison searches, inside) and
// renumbers every FROM position recorded in the items, the lists and the WHERE clause.
void orderJoinTables(SelectQuery* query);

// Walks every combination that satisfies the WHERE clause; appends the plan columns of each to
// `resultTable`, or only counts them when it is null. Returns the count, or -1 after an exception.
int64_t joinRows(Context context, SelectQuery* query, Table* resultTable, const ResultPlan* plan, Heap heap);
