// Statement entry: the frame every SQL text runs in (its scratch heap, the parse under parserLock, the
// recovery point for an exhausted heap) and the dispatch of the parse result to its executor.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

// vVC_execute: CREATE TABLE and CREATE INDEX; every other statement is refused with message 47.
void runCreate(Context context, TCObject connection, const JChar* sql, int32_t length);
// vVC_executeUpdate: the count of the statement (rows changed, indexes dropped, 0 for DROP TABLE and ALTER
// TABLE), -1 for CREATE and SELECT (without an exception) and -1 after any failure (an exception pending).
int32_t runUpdate(Context context, TCObject connection, const JChar* sql, int32_t length);
// vVC_executeQuery: the pinned vendrake.ResultSet, which owns the statement heap; null after a failure.
TCObject runQuery(Context context, TCObject connection, const JChar* sql, int32_t length);

// Records the sizes of the result set's table under the statement shape `queryHash` (querySizeCache); on
// failure the result set is closed and released and "java.lang.OutOfMemoryError" raised.
bool rememberResultSizes(Context context, TCObject resultSet, int32_t queryHash);

// The SQL text of a statement as the logger receives it; true when nothing is to be logged or the logger
// returned without an exception.
bool logStatement(Context context, TCObject sql);

}  // namespace vendrake::engine
