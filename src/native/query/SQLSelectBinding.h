// Binding of a SELECT the parser built (parser/SQLSelectStatement.h) to its tables.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "parser/SQLSelectStatement.h"

namespace vendrake::engine {

// Binding: opens the FROM tables, resolves the select list and the WHERE, GROUP BY and ORDER BY columns
// against them, builds the name map and validates the statement. False with an exception raised.
bool bindSelect(Context context, TCObject connection, SelectQuery* query);
bool bindSelectItems(Context context, SelectList* list);
bool bindColumnList(Context context, ColumnList* list, FromEntry** fromList, int32_t tableCount);
// Rebinds a list to the columns of one table (a temporary result table) by column hash, without checks.
void bindColumnListToTable(ColumnList* list, Table* table);

}  // namespace vendrake::engine
