// The grammar of the SQL language over a prepared parser state (internal to the parser module).
#pragma once

#include "parser/VendrakeParser.h"

namespace vendrake::engine {

// Reads the whole statement and fills `state`; false when it was refused (an exception is pending).
bool runGrammar(ParserState* state);

}  // namespace vendrake::engine
