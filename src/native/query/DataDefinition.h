// Data definition: CREATE TABLE and CREATE INDEX, DROP TABLE and DROP INDEX, and ALTER TABLE (primary keys
// and renames), run on a parse result against the connection's tables.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

struct ParserState;

// Data definition. Each returns false with an exception pending on failure; none destroys the statement
// heap (the statement frame does). dropIndexFromParse returns the number of indexes dropped, or -1.
bool createTableFromParse(Context context, TCObject connection, ParserState* state);
bool createIndexFromParse(Context context, TCObject connection, ParserState* state);
bool dropTableFromParse(Context context, TCObject connection, ParserState* state);
int32_t dropIndexFromParse(Context context, TCObject connection, ParserState* state);
bool alterTableFromParse(Context context, TCObject connection, ParserState* state);

}  // namespace vendrake::engine
