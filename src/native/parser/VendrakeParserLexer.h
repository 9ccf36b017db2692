// The lexer: 16-bit SQL text to tokens, with keyword codes and the statement shape hash.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

enum TokenCode : int32_t {
    TOKEN_END = -1,
    TOKEN_ERROR = 256,
    TOKEN_IDENTIFIER = 258,
    TOKEN_STRING = 259,
    TOKEN_NUMBER = 260,
    TOKEN_PARAMETER = 261,
    TOKEN_GREATER_EQUAL = 262,
    TOKEN_LESS_EQUAL = 263,
    TOKEN_GREATER = 264,
    TOKEN_LESS = 265,
    TOKEN_EQUAL = 266,
    TOKEN_NOT_EQUAL = 267,
    TOKEN_DOT = 268,
    TOKEN_COMMA = 269,
    // keywords, alphabetical
    // clang-format off
    TOKEN_ABS = 270, TOKEN_ADD, TOKEN_ALTER, TOKEN_AND, TOKEN_AS, TOKEN_ASC, TOKEN_AVG, TOKEN_BLOB, TOKEN_BY,
    TOKEN_CHAR, TOKEN_COUNT, TOKEN_CREATE, TOKEN_DATE, TOKEN_DATETIME, TOKEN_DAY, TOKEN_DEFAULT, TOKEN_DELETE,
    TOKEN_DESC, TOKEN_DISTINCT, TOKEN_DOUBLE, TOKEN_DROP, TOKEN_FLOAT, TOKEN_FROM, TOKEN_GROUP, TOKEN_HAVING,
    TOKEN_HOUR, TOKEN_INDEX, TOKEN_INSERT, TOKEN_INT, TOKEN_INTO, TOKEN_IS, TOKEN_KEY, TOKEN_LIKE, TOKEN_LONG,
    TOKEN_LOWER, TOKEN_MAX, TOKEN_MILLIS, TOKEN_MIN, TOKEN_MINUTE, TOKEN_MONTH, TOKEN_NOCASE, TOKEN_NOT,
    TOKEN_NULL, TOKEN_ON, TOKEN_OR, TOKEN_ORDER, TOKEN_PRIMARY, TOKEN_RENAME, TOKEN_SECOND, TOKEN_SELECT,
    TOKEN_SET, TOKEN_SHORT, TOKEN_SUM, TOKEN_TABLE, TOKEN_TO, TOKEN_UPDATE, TOKEN_UPPER, TOKEN_VALUES,
    TOKEN_VARCHAR, TOKEN_WHERE, TOKEN_YEAR,  // = 330
    // clang-format on
};

// Lexer fields of a parse (part of the parser state); zero at the start of every parse, `current` a space.
// Lengths and positions are 16-bit: the caller refuses texts longer than 65535 characters before lexing.
struct LexerState {
    const JChar* text;
    uint16_t length;
    uint16_t position;  // characters read so far, the current one included
    uint16_t current;   // the character last read; 0xFFFF after the end
    int32_t queryHash;  // running shape hash (literals count as '?')
    Heap heap;          // statement heap: token texts are allocated here
};

// Value of the token just read, handed to the parser through one process-wide slot (under parserLock).
struct TokenValue {
    char* identifier;  // TOKEN_IDENTIFIER: lower-cased 8-bit text, zero-terminated
    JChar* text;       // TOKEN_STRING / TOKEN_NUMBER: 16-bit text, zero-terminated
    int32_t length;    // characters of `identifier` or `text`
};
extern TokenValue tokenValue;

// hashCode of a keyword's lower-case text -> its token code (built at start-up).
extern HashTable keywordTable;

// Builds the character classes and `keywordTable`; false when the table cannot be created.
bool buildKeywordTable();
void freeKeywordTable();
// Reads the next token; sets `tokenValue` for identifiers, numbers and strings (only the pointer of that
// kind and the length; the other pointer keeps its last value). Token texts come from lexer->heap; when
// that heap is not armed and has no room, the token is TOKEN_ERROR. At the end of the text returns
// TOKEN_END and makes the state ready for a new run (position 0, current a space).
int32_t nextToken(LexerState* lexer);

}  // namespace vendrake::engine
