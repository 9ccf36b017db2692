// The lexer: one token per call from the 16-bit text of a statement, with the statement's shape hash kept
// as it goes (literals count as one '?', so statements that differ only in their literals share it).
//
// The shape hash takes a character when the token it belongs to is consumed, not when it is read ahead:
// the character that ends a token is counted with the token it starts. Skipped whitespace counts; the
// character of a refused token (TOKEN_ERROR from an unknown character or a lone '!') does not.
#include "parser/VendrakeParserLexer.h"

#include <array>
#include <cstring>

namespace vendrake::engine {

TokenValue tokenValue;
HashTable keywordTable;

namespace {

enum CharClass : uint8_t {
    CLASS_LETTER = 1,
    CLASS_DIGIT = 2,
    CLASS_SIGN = 4,
    CLASS_SUFFIX = 8,
    CLASS_COMPARISON = 16,
    CLASS_PUNCTUATION = 32,
    CLASS_SINGLE = 64,
};

constexpr std::array<uint8_t, 256> buildCharClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 'a'; c <= 'z'; c++) classes[c] = CLASS_LETTER;
    for (int c = 'A'; c <= 'Z'; c++) classes[c] = CLASS_LETTER;
    for (int c = '0'; c <= '9'; c++) classes[c] = CLASS_DIGIT;
    classes['_'] = CLASS_LETTER | CLASS_DIGIT;
    for (char c : {'d', 'D', 'f', 'F', 'l', 'L'}) classes[static_cast<uint8_t>(c)] |= CLASS_SUFFIX;
    classes['+'] = classes['-'] = CLASS_SIGN;
    classes['<'] = classes['>'] = classes['!'] = CLASS_COMPARISON;
    classes[','] = classes['.'] = classes['='] = classes['?'] = CLASS_PUNCTUATION;
    classes['('] = classes[')'] = classes['*'] = CLASS_SINGLE;
    return classes;
}

constexpr std::array<uint8_t, 256> charClasses = buildCharClasses();

// The keywords in the order of their codes (TOKEN_ABS onwards).
constexpr const char* KEYWORDS[] = {
    "abs",      "add",     "alter",  "and",    "as",       "asc",   "avg",     "blob",   "by",
    "char",     "count",   "create", "date",   "datetime", "day",   "default", "delete", "desc",
    "distinct", "double",  "drop",   "float",  "from",     "group", "having",  "hour",   "index",
    "insert",   "int",     "into",   "is",     "key",      "like",  "long",    "lower",  "max",
    "millis",   "min",     "minute", "month",  "nocase",   "not",   "null",    "on",     "or",
    "order",    "primary", "rename", "second", "select",   "set",   "short",   "sum",    "table",
    "to",       "update",  "upper",  "values", "varchar",  "where", "year",
};
constexpr int32_t KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0];
static_assert(KEYWORD_COUNT == TOKEN_YEAR - TOKEN_ABS + 1);

constexpr int32_t KEYWORD_TABLE_CAPACITY = 62;
constexpr int32_t KEYWORD_PREFIX_LENGTH = 8;  // only this many leading characters are looked up
constexpr uint16_t END_OF_TEXT = 0xFFFF;
// Stands in `current` for a U+FFFF read from the text, so that it cannot be taken for the end of the text
// (which would silently drop the rest of the statement). Like every code of 256 and above it has no class.
constexpr uint16_t NO_CLASS_CHARACTER = 0xFFFE;
constexpr JChar QUOTE = '\'';
constexpr JChar BACKSLASH = '\\';
constexpr JChar LITERAL_MARK = '?';

uint8_t classOf(uint16_t c) {
    return c < charClasses.size() ? charClasses[c] : 0;
}

void readChar(LexerState* lexer) {
    if (lexer->position < lexer->length) {
        JChar c = lexer->text[lexer->position++];
        lexer->current = c == END_OF_TEXT ? NO_CLASS_CHARACTER : c;
    } else {
        lexer->current = END_OF_TEXT;
    }
}

void addToHash(LexerState* lexer, uint32_t c) {
    lexer->queryHash = static_cast<int32_t>(static_cast<uint32_t>(lexer->queryHash) * 31u + c);
}

// Counts the current character in the shape hash and reads the next one.
void consume(LexerState* lexer) {
    addToHash(lexer, lexer->current);
    readChar(lexer);
}

// Index in the text of the current character (the text's length once the end was reached).
int32_t currentIndex(const LexerState* lexer) {
    return lexer->current == END_OF_TEXT ? lexer->position : lexer->position - 1;
}

// The keyword code of a word, or 0. Only its first eight characters count, and only when none is a digit.
// A hit on the hash is confirmed against the keyword's spelling, so that a word whose hash merely
// collides with a keyword's stays an identifier.
int32_t keywordCode(const JChar* word, int32_t length) {
    if (!keywordTable.impl) return 0;
    int32_t prefixLength = length < KEYWORD_PREFIX_LENGTH ? length : KEYWORD_PREFIX_LENGTH;
    for (int32_t i = 0; i < prefixLength; i++)
        if (classOf(word[i]) & CLASS_DIGIT) return 0;
    char prefix[KEYWORD_PREFIX_LENGTH + 1];
    vm.JCharP2CharPBuf(word, prefixLength, prefix);
    vm.CharPToLower(prefix);
    int32_t code = vm.htGet32(&keywordTable, vm.hashCode(prefix));
    if (code < TOKEN_ABS || code > TOKEN_YEAR) return 0;
    return strcmp(prefix, KEYWORDS[code - TOKEN_ABS]) == 0 ? code : 0;
}

// A zero-terminated 16-bit copy of text[start, start + length) from the statement heap, or null.
JChar* copyChars(LexerState* lexer, int32_t start, int32_t length) {
    auto* copy =
        static_cast<JChar*>(vm.heapAlloc(lexer->heap, (static_cast<size_t>(length) + 1) * sizeof(JChar)));
    if (!copy) return nullptr;
    memcpy(copy, lexer->text + start, static_cast<size_t>(length) * sizeof(JChar));
    copy[length] = 0;
    return copy;
}

int32_t readWord(LexerState* lexer) {
    int32_t start = currentIndex(lexer);
    while (classOf(lexer->current) & (CLASS_LETTER | CLASS_DIGIT)) consume(lexer);
    int32_t length = currentIndex(lexer) - start;
    const JChar* word = lexer->text + start;
    if (int32_t code = keywordCode(word, length)) return code;
    auto* name = static_cast<char*>(vm.heapAlloc(lexer->heap, static_cast<size_t>(length) + 1));
    if (!name) return TOKEN_ERROR;
    vm.JCharP2CharPBuf(word, length, name);
    vm.CharPToLower(name);
    tokenValue.identifier = name;
    tokenValue.length = length;
    return TOKEN_IDENTIFIER;
}

// A number as written: an optional sign (a '+' is dropped), digits, a fraction, one suffix letter.
int32_t readNumber(LexerState* lexer) {
    if (lexer->current == '+') {
        readChar(lexer);
        if (lexer->current == END_OF_TEXT) return TOKEN_ERROR;  // a '+' that ends the text starts nothing
    }
    int32_t start = currentIndex(lexer);
    readChar(lexer);  // the first character is taken as it is
    while (classOf(lexer->current) & CLASS_DIGIT) readChar(lexer);
    if (lexer->current == '.') {
        readChar(lexer);
        while (classOf(lexer->current) & CLASS_DIGIT) readChar(lexer);
    }
    if (classOf(lexer->current) & CLASS_SUFFIX) readChar(lexer);
    addToHash(lexer, LITERAL_MARK);
    int32_t length = currentIndex(lexer) - start;
    JChar* text = copyChars(lexer, start, length);
    if (!text) return TOKEN_ERROR;
    tokenValue.text = text;
    tokenValue.length = length;
    return TOKEN_NUMBER;
}

int32_t readComparison(LexerState* lexer) {
    uint16_t first = lexer->current;
    if (first == '!') {
        readChar(lexer);
        if (lexer->current != '=') return TOKEN_ERROR;  // a lone '!' is not counted in the hash
        addToHash(lexer, first);
        consume(lexer);
        return TOKEN_NOT_EQUAL;
    }
    consume(lexer);
    uint16_t second = lexer->current;
    if (first == '<' && (second == '>' || second == '=')) {
        consume(lexer);
        return second == '>' ? TOKEN_NOT_EQUAL : TOKEN_LESS_EQUAL;
    }
    if (first == '>' && second == '=') {
        consume(lexer);
        return TOKEN_GREATER_EQUAL;
    }
    return first == '<' ? TOKEN_LESS : TOKEN_GREATER;
}

int32_t readPunctuation(LexerState* lexer) {
    uint16_t c = lexer->current;
    consume(lexer);
    switch (c) {
        case ',':
            return TOKEN_COMMA;
        case '.':
            return TOKEN_DOT;
        case '=':
            return TOKEN_EQUAL;
        default:
            return TOKEN_PARAMETER;
    }
}

// A quoted string; a backslash takes the next character literally and is dropped. Scans once to find the
// closing quote and the content's length, then copies the content without its backslashes.
int32_t readString(LexerState* lexer) {
    readChar(lexer);  // past the opening quote
    int32_t start = currentIndex(lexer);
    int32_t length = 0;
    while (lexer->current != QUOTE) {
        if (lexer->current == BACKSLASH) readChar(lexer);
        if (lexer->current == END_OF_TEXT) return TOKEN_ERROR;  // no closing quote
        length++;
        readChar(lexer);
    }
    int32_t end = currentIndex(lexer);
    readChar(lexer);  // past the closing quote
    addToHash(lexer, LITERAL_MARK);
    auto* text =
        static_cast<JChar*>(vm.heapAlloc(lexer->heap, (static_cast<size_t>(length) + 1) * sizeof(JChar)));
    if (!text) return TOKEN_ERROR;
    int32_t n = 0;
    for (int32_t i = start; i < end; i++) {
        if (lexer->text[i] == BACKSLASH) i++;
        text[n++] = lexer->text[i];
    }
    text[n] = 0;
    tokenValue.text = text;
    tokenValue.length = length;
    return TOKEN_STRING;
}

}  // namespace

bool buildKeywordTable() {
    if (keywordTable.impl) return true;
    HashTable table = vm.htNew(KEYWORD_TABLE_CAPACITY);
    if (!table.impl) return false;
    for (int32_t i = 0; i < KEYWORD_COUNT; i++) {
        if (!vm.htPut32(&table, vm.hashCode(KEYWORDS[i]), TOKEN_ABS + i)) {
            vm.htFree(&table, nullptr);
            return false;
        }
    }
    keywordTable = table;
    return true;
}

void freeKeywordTable() {
    if (keywordTable.impl) vm.htFree(&keywordTable, nullptr);
    keywordTable = HashTable{};
}

int32_t nextToken(LexerState* lexer) {
    while (lexer->current <= ' ') {
        if (lexer->position > 0) addToHash(lexer, lexer->current);  // not the space a new run starts with
        readChar(lexer);
    }
    if (lexer->current == END_OF_TEXT) {
        lexer->current = ' ';
        lexer->position = 0;
        return TOKEN_END;
    }
    uint8_t charClass = classOf(lexer->current);
    if (charClass & CLASS_LETTER) return readWord(lexer);
    if (charClass & (CLASS_DIGIT | CLASS_SIGN)) return readNumber(lexer);
    if (charClass & CLASS_COMPARISON) return readComparison(lexer);
    if (charClass & CLASS_PUNCTUATION) return readPunctuation(lexer);
    if (charClass & CLASS_SINGLE) {
        int32_t code = lexer->current;
        consume(lexer);
        return code;
    }
    if (lexer->current == QUOTE) return readString(lexer);
    readChar(lexer);  // a character that starts no token; not counted in the hash
    return TOKEN_ERROR;
}

}  // namespace vendrake::engine
