// Entry of a parsed SELECT into binding and execution, as the statement frame and prepared statements use it.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

struct ParserState;

// Builds the SelectQuery from the parse result, binds it and executes it. Returns the pinned
// vendrake.ResultSet, which then owns `heap`; or null with an exception pending (the caller destroys heap).
TCObject selectFromParse(Context context, TCObject connection, ParserState* state, Heap heap);

// Sizes of the row file and the string file of the table a result set reads (for querySizeCache).
bool resultSetFileSizes(TCObject resultSet, int32_t* rowFileSize, int32_t* stringFileSize);

}  // namespace vendrake::engine
