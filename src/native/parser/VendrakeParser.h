// The SQL parser: reads one statement with the lexer and fills the parser state of the calling host
// context with the command kind and every list the executors need.
//
// Limits: texts longer than 65535 characters, and conditions nested (parentheses and NOT) deeper than
// MAX_CONDITION_NESTING, are refused with "syntax error". Every list holds MAX_LIST_ENTRIES (254) entries;
// lists without a message of their own (values, column-name lists, the FROM list) are refused with
// message 3 when they would grow past that.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/HostApi.h"
#include "base/Messages.h"
#include "base/UtilsVK.h"
#include "parser/SQLBooleanClauseTree.h"
#include "parser/SQLKeyMap.h"
#include "parser/SQLSelectStatement.h"
#include "parser/VendrakeParserLexer.h"

namespace vendrake::engine {

// Serialises parsing (the lexer's process-wide token slot); the statement frame holds it around a whole
// statement.
extern std::recursive_mutex parserLock;

// Command kinds (`kind` of the parser state).
enum CommandKind : uint8_t {
    COMMAND_NONE = 0,
    COMMAND_CREATE_TABLE = 1,
    COMMAND_CREATE_INDEX = 2,
    COMMAND_DROP_TABLE = 3,
    COMMAND_DROP_INDEX = 4,
    COMMAND_DROP_PRIMARY_KEY = 5,
    COMMAND_ADD_PRIMARY_KEY = 6,
    COMMAND_RENAME_TABLE = 7,
    COMMAND_RENAME_COLUMN = 8,
    COMMAND_SELECT = 9,
    COMMAND_INSERT = 10,
    COMMAND_UPDATE = 11,
    COMMAND_DELETE = 12,
};

inline constexpr int32_t MAX_STATEMENT_LENGTH = 65535;
// Deepest nesting of parentheses and NOT in a condition. Each level takes at least one entry of the
// 49-entry stack of the table-driven form of this grammar, so everything that form accepts stays within it.
inline constexpr int32_t MAX_CONDITION_NESTING = 49;

// One CREATE TABLE column.
struct ColumnDef {
    char* name;           // lower case
    JChar* defaultValue;  // the DEFAULT literal's text (terminated), or null
    int32_t size;         // characters of CHAR/VARCHAR, bytes of BLOB, else 0
    int8_t type;          // SqlType
    uint8_t isNotNull;
    uint8_t isPrimaryKey;
    int32_t defaultLength;  // characters of defaultValue
};

// The marker stored in `values` for a '?' (compare the pointer).
extern const JChar PARAMETER_MARKER[];
inline bool isParameterMarker(const JChar* value) {
    return value == PARAMETER_MARKER;
}
// A holder from `heap` (armed: exhaustion unwinds) for entry `text` of `values`, `length` characters: the
// text itself, or for the marker a value without text marked as a parameter. Only the marker makes a
// parameter: a quoted '?' is a text like any other.
FieldValue* newStatementValue(Heap heap, const JChar* text, int32_t length);

// The parse result of one statement; one per host context, zero at the start of every parse. Every record and
// text it points to lives in `heap`. The embedded list heads (selectList, orderBy, groupBy) leave their
// array pointers null: whoever keeps the result past the next parse in the context copies the arrays.
struct ParserState {
    uint8_t kind;            // CommandKind
    uint8_t tableCount;      // FROM entries of a SELECT
    uint8_t columnDefCount;  // entries of columnDefs
    uint8_t valueCount;      // entries of values
    uint8_t fieldNameCount;  // entries of fieldNames
    uint8_t inWhere;         // 1 until HAVING is read: the clause that receives condition operands
    LexerState lexer;        // text, length, position, current, queryHash, heap
    WhereClause* where;
    WhereClause* having;
    SelectList selectList;
    ColumnList orderBy;
    ColumnList groupBy;
    KeyMap* aliasMap;  // FROM alias hash -> position in fromList; only when asked for
    const JChar* text;
    Heap heap;
    Context context;
    int32_t errorPosition;  // 1 + the lexer's position when parsing stopped at an error; 0 for none
    // The lists, last: every entry from listExtent on is zero, so a parse clears only the entries the
    // previous one wrote (see noteListEntry).
    int32_t listExtent;
    const JChar* values[MAX_LIST_ENTRIES];   // text of a string or number, null for NULL, PARAMETER_MARKER
    int32_t valueLengths[MAX_LIST_ENTRIES];  // characters of each entry of values (0 for NULL and `?`)
    char* fieldNames[MAX_LIST_ENTRIES];
    FromEntry* fromList[MAX_LIST_ENTRIES];
    ColumnDef* columnDefs[MAX_LIST_ENTRIES];
    SelectItem* items[MAX_LIST_ENTRIES];
    ListColumn* orderByColumns[MAX_LIST_ENTRIES];
    ListColumn* groupByColumns[MAX_LIST_ENTRIES];
    SelectItem* whereFields[MAX_LIST_ENTRIES];  // the same records as where->fields
    ExprNode* whereParams[MAX_LIST_ENTRIES];    // the same nodes as where->params
    SelectItem* havingFields[MAX_LIST_ENTRIES];
    ExprNode* havingParams[MAX_LIST_ENTRIES];
};

// Every write to entry `index` of one of the state's lists notes it here first.
inline void noteListEntry(ParserState* state, int32_t index) {
    if (index >= state->listExtent) state->listExtent = index + 1;
}

// Parses `text` into the context's parser state (allocated on the first parse). Returns the state, or
// null when the statement was refused (an exception is pending). Runs under parserLock. With an armed heap,
// running out of it throws HeapOutOfMemory through this function; the state stays usable.
ParserState* parseStatement(Context context, const JChar* text, int32_t length, bool wantAliasMap, Heap heap);
// Frees the context's parser state (vVC_closeAll) and clears the slot.
void freeParserState(Context context);
// Where the last parse of the context stopped at an error (the lexer's position, as " Near position %d."
// gives it), or -1 when the last error was not the parser's; the position is forgotten once taken.
int32_t takeParseErrorPosition(Context context);

// Raises vendrake.SQLParseException with "Error: ", message `index` and " Near position %d." filled with
// the lexer's position.
void parseError(Message message, ParserState* state);
// Raises vendrake.SQLParseException with "Error: " and message `index` formatted with the arguments (no
// position). Message 23 is followed by "(%d != %d)" and takes two ints.
void parseErrorWith(Message message, ParserState* state, ...);
// Raises the grammar's own refusal: vendrake.SQLParseException "syntax error".
void syntaxError(ParserState* state);

}  // namespace vendrake::engine
