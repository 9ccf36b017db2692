// The lexer: token codes and texts of every token kind, keywords, the shape hash and read positions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/Host.h"
#include "parser/VendrakeParserLexer.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// A token code with a copy of its text, so that a whole run can be compared with an expected list
// through the defaulted equality.
struct Token {
    int32_t code;
    std::string value;  // identifier, string or number text (UTF-8); empty for other tokens
    bool operator==(const Token&) const = default;
};

// gtest finds this by argument-dependent lookup and prints the tokens of a failed comparison as
// {code, "text"} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Token& token) {
    return out << "{" << token.code << ", \"" << token.value << "\"}";
}

// The 32-bit h = 31*h + c over the UTF-16 units of a text.
int32_t shapeHashOf(const std::u16string& text) {
    // The sum is kept unsigned because it wraps modulo 2^32 for longer texts, which would be
    // undefined for a signed integer. For "ab" it gives 97 * 31 + 98 = 3105.
    uint32_t h = 0;
    for (char16_t c : text) h = h * 31u + c;
    return static_cast<int32_t>(h);
}

class LexerTest : public ::testing::Test {
  protected:
    // The host is bound before the keyword table and the heap are made. The table is global and
    // survives from test to test; building it again reports success and keeps the one that exists,
    // so each test can ask for it here.
    void SetUp() override {
        testsupport::bindHost();
        ASSERT_TRUE(buildKeywordTable());
        heap = vm.privateHeapCreate();
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override { vm.heapDestroyPrivate(heap); }

    // Prepares a run over a copy of the text. The lexer holds a bare pointer into `source`, so the
    // copy has to stay unchanged until the run is over. The length is cut to 16 bits, which limits
    // a text to 65535 units. A blank as the current character stands for "nothing read yet": it is
    // skipped like other whitespace.
    void start(const std::u16string& text) {
        source = text;
        lexer = LexerState{};
        lexer.text = source.data();
        lexer.length = static_cast<uint16_t>(source.size());
        lexer.current = ' ';
        lexer.heap = heap;
    }

    // Reads one token and copies its text out of the global `tokenValue`, where a later token may
    // replace it. The code decides which field is valid: identifiers are zero-terminated char
    // text, strings and numbers are UTF-16 with an explicit length.
    Token next() {
        int32_t code = nextToken(&lexer);
        if (code == TOKEN_IDENTIFIER) {
            EXPECT_EQ(tokenValue.length, static_cast<int32_t>(strlen(tokenValue.identifier)));
            return {code, tokenValue.identifier};
        }
        if (code == TOKEN_STRING || code == TOKEN_NUMBER) {
            EXPECT_EQ(tokenValue.text[tokenValue.length], 0) << "texts are zero-terminated";
            return {code, host::utf16ToUtf8(tokenValue.text, tokenValue.length)};
        }
        return {code, ""};
    }

    // Every token up to (not including) the end of the text.
    std::vector<Token> lexAll(const std::u16string& text) {
        // After the end of the text the position is reset but `queryHash` can still be read, and
        // the shape hash tests rely on that.
        start(text);
        std::vector<Token> tokens;
        // The bound turns a lexer that never reports the end into a failed test instead of an
        // endless loop.
        for (int guard = 0; guard < 1000; guard++) {
            Token token = next();
            if (token.code == TOKEN_END) return tokens;
            tokens.push_back(token);
        }
        ADD_FAILURE() << "no end of text";
        return tokens;
    }

    Heap heap = nullptr;
    std::u16string source;
    LexerState lexer{};
};

// The text is converted to a u16string up to its first zero unit, so a case can't contain U+0000.
struct LexCase {
    const char16_t* text;
    std::vector<Token> tokens;
};

// A few expectations are easy to misread. A plus sign is dropped from a number ("+5" gives "5")
// while a minus is kept, even when no digit follows, so "a-b" is an identifier, the number "-" and
// an identifier. There is no exponent form: "1e5" ends the number at 1 and starts the identifier
// e5. In a string, a backslash gives way to the character after it. Parentheses and the asterisk
// have their own character as code.
TEST_F(LexerTest, TokensAndTextsOfEveryKind) {
    auto ident = [](const char* name) { return Token{TOKEN_IDENTIFIER, name}; };
    auto number = [](const char* text) { return Token{TOKEN_NUMBER, text}; };
    auto string = [](const char* text) { return Token{TOKEN_STRING, text}; };
    auto code = [](int32_t c) { return Token{c, ""}; };
    const std::vector<LexCase> cases = {
        {u"", {}},
        {u" \t\r\n ", {}},
        {u"SELECT select SeLeCt", {code(TOKEN_SELECT), code(TOKEN_SELECT), code(TOKEN_SELECT)}},
        {u"select1", {ident("select1")}},
        {u"Order_Id _x", {ident("order_id"), ident("_x")}},
        {u"distinctive", {code(TOKEN_DISTINCT)}},
        {u"DateTimes", {code(TOKEN_DATETIME)}},
        {u"selection", {ident("selection")}},
        // hashes that collide with "select" and "as" but are spelled differently stay identifiers
        {u"adoowzyo aepdyqpr", {ident("adoowzyo"), ident("aepdyqpr")}},
        {u"t.c", {ident("t"), code(TOKEN_DOT), ident("c")}},
        {u"'it\\'s'", {string("it's")}},
        {u"'a\\\\b' 'x\\yz'", {string("a\\b"), string("xyz")}},
        {u"''", {string("")}},
        {u"'caf\u00e9 \u4e2d'", {string("caf\u00e9 \u4e2d")}},
        {u"'abc", {code(TOKEN_ERROR)}},
        {u"'ab\\'", {code(TOKEN_ERROR)}},
        {u"+5", {number("5")}},
        {u"-5", {number("-5")}},
        {u"5.25f 7d 12L 3.", {number("5.25f"), number("7d"), number("12L"), number("3.")}},
        {u"1e5", {number("1"), ident("e5")}},
        {u"-", {number("-")}},
        {u"a-b", {ident("a"), number("-"), ident("b")}},
        {u"+", {code(TOKEN_ERROR)}},
        {u"a<>b", {ident("a"), code(TOKEN_NOT_EQUAL), ident("b")}},
        {u"a!=b", {ident("a"), code(TOKEN_NOT_EQUAL), ident("b")}},
        {u"a!b", {ident("a"), code(TOKEN_ERROR), ident("b")}},
        {u"a<=b>=c<d>e=f",
         {ident("a"), code(TOKEN_LESS_EQUAL), ident("b"), code(TOKEN_GREATER_EQUAL), ident("c"),
          code(TOKEN_LESS), ident("d"), code(TOKEN_GREATER), ident("e"), code(TOKEN_EQUAL), ident("f")}},
        {u"(*),?", {code('('), code('*'), code(')'), code(TOKEN_COMMA), code(TOKEN_PARAMETER)}},
        {u"a\u00e9b", {ident("a"), code(TOKEN_ERROR), ident("b")}},
        {u"\u00ff \u0100 \u4e2d", {code(TOKEN_ERROR), code(TOKEN_ERROR), code(TOKEN_ERROR)}},
        {u"a#;b", {ident("a"), code(TOKEN_ERROR), code(TOKEN_ERROR), ident("b")}},
        // a U+FFFF inside the text is a character without class, not the end of the text
        {u"a\uffffb", {ident("a"), code(TOKEN_ERROR), ident("b")}},
        {u"'x\uffffy'", {string("x\uffffy")}},
    };
    for (const LexCase& c : cases) {
        EXPECT_EQ(lexAll(c.text), c.tokens) << host::utf16ToUtf8(reinterpret_cast<const JChar*>(c.text), -1);
    }
}

// The list is in alphabetical order and the codes follow it without gaps, from 270 for "abs" to
// 270 + 60 = 330 for "year". A keyword added in the middle therefore shifts the code of each one
// after it.
TEST_F(LexerTest, KeywordsHaveTheirCodesUnderTheirHashes) {
    const char* keywords[] = {
        "abs",      "add",     "alter",  "and",    "as",       "asc",   "avg",     "blob",   "by",
        "char",     "count",   "create", "date",   "datetime", "day",   "default", "delete", "desc",
        "distinct", "double",  "drop",   "float",  "from",     "group", "having",  "hour",   "index",
        "insert",   "int",     "into",   "is",     "key",      "like",  "long",    "lower",  "max",
        "millis",   "min",     "minute", "month",  "nocase",   "not",   "null",    "on",     "or",
        "order",    "primary", "rename", "second", "select",   "set",   "short",   "sum",    "table",
        "to",       "update",  "upper",  "values", "varchar",  "where", "year"};
    ASSERT_EQ(std::size(keywords), 61u);
    EXPECT_EQ(keywordTable.size, 61);
    // Fixed numbers check the hash function itself, since the loop below would still pass if the
    // table and the lookup changed together. For "abs": 97 * 961 + 98 * 31 + 115 = 96370.
    EXPECT_EQ(vm.hashCode("abs"), 96370);
    EXPECT_EQ(vm.hashCode("year"), 3704893);
    EXPECT_EQ(vm.htGet32(&keywordTable, 96370), TOKEN_ABS);
    EXPECT_EQ(vm.htGet32(&keywordTable, 3704893), TOKEN_YEAR);
    for (int32_t i = 0; i < 61; i++) {
        EXPECT_EQ(vm.htGet32(&keywordTable, vm.hashCode(keywords[i])), 270 + i) << keywords[i];
        std::u16string lower, upper;
        for (const char* c = keywords[i]; *c; c++) {
            lower += static_cast<char16_t>(*c);
            // Shifting by 'a' - 'A' is enough because the keywords consist of the letters a to z
            // in lower case.
            upper += static_cast<char16_t>(*c - 'a' + 'A');
        }
        EXPECT_EQ(lexAll(lower), std::vector<Token>({{270 + i, ""}})) << keywords[i];
        EXPECT_EQ(lexAll(upper), std::vector<Token>({{270 + i, ""}})) << keywords[i];
    }
}

TEST_F(LexerTest, BuildingTwiceKeepsOneTableAndFreeingAllowsRebuilding) {
    // This copies the struct, not the table behind it, so an equal `impl` afterwards shows that
    // the second build allocated no new table.
    HashTable before = keywordTable;
    EXPECT_TRUE(buildKeywordTable());
    EXPECT_EQ(keywordTable.impl, before.impl);
    freeKeywordTable();
    EXPECT_EQ(keywordTable.impl, nullptr);
    // Without a table no word is recognised as a keyword, but lexing still works and yields
    // identifiers.
    EXPECT_EQ(lexAll(u"select"), std::vector<Token>({{TOKEN_IDENTIFIER, "select"}}));
    ASSERT_TRUE(buildKeywordTable());
    EXPECT_EQ(lexAll(u"select"), std::vector<Token>({{TOKEN_SELECT, ""}}));
}

// The identifier comes back in lower case, 300 times 'q', and the literal without its quotes, so
// 1002 units in the text become 1000 in the token.
TEST_F(LexerTest, LongIdentifiersAndStringsKeepEveryCharacter) {
    std::u16string name(300, u'Q');
    std::u16string literal = std::u16string(u"'").append(1000, u'z').append(u"'");
    std::vector<Token> tokens = lexAll(name + u" " + literal);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], (Token{TOKEN_IDENTIFIER, std::string(300, 'q')}));
    EXPECT_EQ(tokens[1], (Token{TOKEN_STRING, std::string(1000, 'z')}));
}

struct HashCase {
    const char16_t* text;
    const char16_t* shape;  // the text whose plain hash the statement's shape hash must equal
};

TEST_F(LexerTest, ShapeHashCountsEachLiteralAsOneQuestionMark) {
    const HashCase cases[] = {
        {u"select a from t where x = 5", u"select a from t where x = ?"},
        {u"select a from t where x = 'it\\'s'", u"select a from t where x = ?"},
        {u"select a from t where x = -5.25f", u"select a from t where x = ?"},
        {u"x=+5", u"x=?"},
        {u"  a  ", u"  a  "},  // leading and trailing whitespace counts
        {u"a<>b and c!=d", u"a<>b and c!=d"},
        {u"a!b", u"ab"},  // a lone '!' is not counted
        {u"a#b", u"ab"},  // nor a character that starts no token
        {u"f(?) , *", u"f(?) , *"},
        {u"SeLeCt T.A", u"SeLeCt T.A"},  // characters as written, not lower-cased
    };
    for (const HashCase& c : cases) {
        // The tokens are not needed, but the text has to be read to its end because the hash grows
        // as characters are consumed. For "x=+5" the sign and digit count as one '?', so the
        // result is that of "x=?": (120 * 31 + 61) * 31 + 63 = 117274.
        lexAll(c.text);
        EXPECT_EQ(lexer.queryHash, shapeHashOf(c.shape))
            << host::utf16ToUtf8(reinterpret_cast<const JChar*>(c.text), -1);
    }
}

TEST_F(LexerTest, ShapeHashSameForLiteralsOnlyAndDifferentWithTrailingSpaces) {
    auto hashOf = [&](const std::u16string& text) {
        lexAll(text);
        return lexer.queryHash;
    };
    int32_t withNumber = hashOf(u"select * from t where a = 5");
    EXPECT_EQ(withNumber, hashOf(u"select * from t where a = 'some text'"));
    EXPECT_EQ(withNumber, hashOf(u"select * from t where a = 123456.5"));
    // The blank after the literal is hashed too, so the shape is "a = ? " here and "a = ?" above.
    EXPECT_NE(withNumber, hashOf(u"select * from t where a = 5 "));
    EXPECT_NE(withNumber, hashOf(u"select * from t where b = 5"));
}

TEST_F(LexerTest, PositionCountsTheCharactersRead) {
    start(u"ab , cd");
    EXPECT_EQ(next().code, TOKEN_IDENTIFIER);
    EXPECT_EQ(lexer.position, 3);  // a, b and the space after them
    EXPECT_EQ(next().code, TOKEN_COMMA);
    // The lexer reads one character ahead: the comma is the fourth character and the blank after
    // it the fifth.
    EXPECT_EQ(lexer.position, 5);
    EXPECT_EQ(next().code, TOKEN_IDENTIFIER);
    EXPECT_EQ(lexer.position, 7);
    // All seven characters are read and 0xFFFF takes the place of a next one. The same value
    // inside a text is an ordinary character, as the token cases show, so it does not by itself
    // mean the end.
    EXPECT_EQ(lexer.current, 0xFFFF);
    EXPECT_EQ(next().code, TOKEN_END);
    // ready for a new run over the same text
    EXPECT_EQ(lexer.position, 0);
    EXPECT_EQ(lexer.current, ' ');
    EXPECT_EQ(next(), (Token{TOKEN_IDENTIFIER, "ab"}));
}

TEST_F(LexerTest, PositionOfAnUnterminatedStringIsTheEnd) {
    start(u"x = 'abc");
    // Skips x and the equal sign. The open quote then swallows the rest of the eight characters,
    // which is why one error is followed directly by the end.
    next();
    next();
    EXPECT_EQ(next().code, TOKEN_ERROR);
    EXPECT_EQ(lexer.position, 8);
    EXPECT_EQ(next().code, TOKEN_END);
}

// Random texts over the characters that matter to the lexer, each in a buffer of exactly its length (no
// terminator), so that a read past the end is caught: every run ends, with positions within the text.
TEST_F(LexerTest, RandomTextsEndWithoutReadingPastTheText) {
    const char16_t alphabet[] = u"aZ_9+-.'\\<>!=,?()* \t#\u00e9\uffffdfL";
    // Leaves out the terminating zero of the literal, so no text contains U+0000.
    const size_t alphabetSize = std::size(alphabet) - 1;
    // A fixed seed gives the same 2000 texts in each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; round++) {
        size_t length = random() % 40;
        auto text = std::make_unique<JChar[]>(length);
        for (size_t i = 0; i < length; i++) text[i] = alphabet[random() % alphabetSize];
        // The state is set up by hand instead of through start(), because a u16string keeps a zero
        // after its last character and a read one past the end would go unnoticed there. Length 0
        // is covered as well: the pointer is then valid but nothing may be read through it.
        lexer = LexerState{};
        lexer.text = text.get();
        lexer.length = static_cast<uint16_t>(length);
        lexer.current = ' ';
        lexer.heap = heap;
        int tokens = 0;
        while (nextToken(&lexer) != TOKEN_END) {
            ASSERT_LE(lexer.position, length);
            // Each token uses up at least one character, so a count above the length means that
            // the lexer returned a token without advancing.
            ASSERT_LE(++tokens, static_cast<int>(length)) << "more tokens than characters";
        }
        EXPECT_EQ(lexer.position, 0);
    }
}

}  // namespace
