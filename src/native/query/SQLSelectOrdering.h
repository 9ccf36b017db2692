// Ordering, grouping and aggregation of a SELECT: the result plan (the columns of a temporary result
// table), the indexes that can deliver an order or a MIN/MAX directly, the in-place sort of a temporary
// result table, grouping with COUNT, MAX, MIN, AVG and SUM, and the HAVING filter.
//
// Which indexes serve: an index holds only rows whose key columns are all non-null, so an index walk or an
// index MIN/MAX is used only when every row the query selects has a key in it:
//   | use                         | index allowed                                                      |
//   |-----------------------------|--------------------------------------------------------------------|
//   | order by one column         | the primary key; the column's own index when it is NOT NULL; a     |
//   |                             | composed index that starts with it and whose columns are all NOT   |
//   |                             | NULL                                                               |
//   | order by several columns    | the composed primary key; a composed index whose leading columns   |
//   |                             | are the list and whose columns are all NOT NULL                    |
//   | MIN/MAX of a column         | its own index (nulls never count); a composed index that starts    |
//   |                             | with it and whose other columns are all NOT NULL                   |
#pragma once

#include <cstdint>

#include "query/QueryCursor.h"

namespace vendrake::engine {

inline constexpr int32_t MAX_PLAN_COLUMNS = 254;

// One column of a temporary result table and where its values come from.
struct PlanColumn {
    int8_t type;
    int32_t size;
    int32_t hash;
    int32_t sourceColumn;  // column of the source table; -1: none (COUNT(*))
    uint8_t fromPosition;  // FROM position of the source table
    Table* table;          // the source table
};

struct ResultPlan {
    int32_t count;      // columns, hidden sort columns included
    int32_t itemCount;  // the first itemCount columns are the select items
    PlanColumn columns[MAX_PLAN_COLUMNS];
};

// Where grouping reads its rows.
struct AggregateSource {
    Table* table;
    bool isTemporary;       // a temporary result table laid out by the plan (freed by grouping)
    const uint8_t* bitmap;  // FROM table: the selected rows (row r bit r % 8 of byte r / 8), or null: all
    int32_t bitmapRows;     // rows covered by the bitmap
};

// ---------------------------------------------------------------------------------------------------------
// Plan

// Item columns, then the ORDER BY (or else GROUP BY) columns not yet present, as hidden columns. Message
// past 254 columns (DriverException).
bool buildResultPlan(Context context, const SelectQuery* query, ResultPlan* plan);
// An empty temporary result table with the plan's columns; its item columns carry the items' names.
Table* createPlanTable(Context context, const SelectQuery* query, const ResultPlan* plan);
// Points each list column at the plan column that carries its own FROM position's column.
void bindListToPlan(ColumnList* list, const ResultPlan* plan);
// Appends the row in `source`'s row buffer (null flags in its nullScratch) to `result`: plan columns whose
// fromPosition is `position` (all when position is NO_TABLE). `values` has one holder per plan column.
bool copyPlanColumns(Context context, Table* source, uint8_t position, Table* result, const ResultPlan* plan,
                     FieldValue** values, Heap heap);
// One value holder per plan column, text holders with room for the column's size.
FieldValue** newPlanValues(Context context, const ResultPlan* plan, Heap heap);

// Temporary tables of the query being computed on this thread: when an allocation failure unwinds the
// computation, the tables still open are freed together.
void trackTemporaryTable(Table* table);
// A tracked temporary table in a private heap of its own: no name, key, flags or defaults. Null after an
// exception.
Table* createTrackedTable(Context context, char** names, const int32_t* hashes, const int8_t* types,
                          const int32_t* sizes, int32_t count);
// Frees a tracked (or untracked) temporary table.
void freeTemporaryTable(Context context, Table* table);
void freeTrackedTemporaryTables(Context context);
void forgetTrackedTemporaryTables();

// ---------------------------------------------------------------------------------------------------------
// Index choice

// An index that delivers an order or a MIN/MAX: a column's own index (number: the column) or a composed
// index (number: its slot in the table's composed indexes).
struct IndexChoice {
    int16_t number;  // -1 none
    bool isComposed;
};

// The indexes chosen for one SELECT, kept by its execution beside the parse records.
struct SelectIndexPlan {
    IndexChoice order;                     // the ORDER BY list's, or else the GROUP BY list's
    IndexChoice minMax[MAX_LIST_ENTRIES];  // by select item position; MIN and MAX items only
};

void findOrderIndex(const ColumnList* list, IndexChoice* choice);
void findMinMaxIndex(const SelectItem* item, IndexChoice* choice);
// The index a choice for the list (or for a MIN/MAX item) designates, or null.
Index* orderIndexOf(const ColumnList* list, const IndexChoice* choice);
Index* minMaxIndexOf(const SelectItem* item, const IndexChoice* choice);

// ---------------------------------------------------------------------------------------------------------
// Sorting and ordered copies

// Sorts a temporary result table in place by the ORDER BY list, or the GROUP BY list when there is none
// (both already bound to the table's columns).
bool sortResultTable(Context context, Table* table, ColumnList* groupBy, ColumnList* orderBy);
// Moves every row of `table` to the position `order` gives it (order[p]: the row that goes to p), one
// cycle of the permutation at a time; `kept` holds one record. `order` ends as the identity.
bool permuteRows(Context context, Table* table, int32_t* order, uint8_t* kept);
// A new temporary result table filled with the plan's columns in the order of the list's index, restricted
// to the cursor's indexHits when it has them. Null after an exception.
Table* copyInIndexOrder(Context context, const SelectQuery* query, QueryCursor* cursor, ColumnList* list,
                        const IndexChoice* choice, const ResultPlan* plan, Heap heap);

// ---------------------------------------------------------------------------------------------------------
// Grouping and aggregation

// The grouped table (one column per item), or the source itself when there is nothing to group. A
// temporary source is freed once read (also on failure). Null after an exception.
Table* groupAndAggregate(Context context, const AggregateSource* source, SelectQuery* query, Heap heap);
// Every item is MIN or MAX over an indexed column: one row read from the indexes (none when the table or
// the index hits are empty).
Table* answerMinMaxFromIndexes(Context context, QueryCursor* cursor, SelectQuery* query,
                               const SelectIndexPlan* indexes, Heap heap);
// The groups that satisfy HAVING, in a new table; the grouped table is freed. Null after an exception.
Table* applyHaving(Context context, Table* grouped, SelectQuery* query, Heap heap);
// True when every item is MIN or MAX with a usable index (findMinMaxIndex has run).
bool allItemsMinMaxIndexed(const SelectQuery* query, const SelectIndexPlan* indexes);

// ---------------------------------------------------------------------------------------------------------
// The flow

// The answer of a query that needs a temporary result table (several tables, ORDER BY, GROUP BY or
// aggregates): plan, index order or copy and sort, grouping and HAVING. The GROUP BY and ORDER BY lists are
// bound as they were when it returns. False after an exception.
bool computeOrderedResult(Context context, SelectQuery* query, Heap heap, QueryOutcome* outcome);

}  // namespace vendrake::engine
