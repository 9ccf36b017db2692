// Hostile input and allocation failures: the parser always ends in a result or an exception, never crashes,
// never holds parserLock afterwards, and leaves the context's state usable for the next parse.
#include <future>
#include <random>
#include <string>

#include "Vendrake.h"
#include "tests/parser/GrammarTestSupport.h"

using namespace vendrake::engine;

using namespace grammartest;

namespace {

class GrammarHostileInputTest : public ParserFixture {
  protected:
    // Parses raw UTF-16 text; true when accepted, false with a vendrake.SQLParseException pending.
    bool parseRaw(const std::u16string& raw) {
        // An exception left from the previous parse would satisfy the checks below, so it goes
        // first.
        host::clearPendingException(context);
        host::sweep();
        // Each parse starts on a new heap, which keeps thousands of rounds from piling up memory.
        // Whatever an earlier parse built in the old heap must not be used after this.
        vm.heapDestroyPrivate(heap);
        heap = vm.privateHeapCreate();
        ParserState* s = parseStatement(context, raw.data(), static_cast<int32_t>(raw.size()), true, heap);
        if (!s) {
            EXPECT_TRUE(host::hasPendingException(context));
            EXPECT_EQ(host::pendingExceptionClass(context), "vendrake.SQLParseException");
        }
        return s != nullptr;
    }
    // The exact counts matter: items or fields left over from a broken parse would make them
    // larger than two and one.
    void expectNextParseWorks() {
        ParserState* s = parseOk("SELECT a, b FROM t WHERE a = 1");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->selectList.itemCount, 2);
        EXPECT_EQ(s->where->fieldCount, 1);
    }
};

bool parserLockIsFree() {
    // The attempt runs on another thread because the owner of a lock cannot test it this way:
    // try_lock is undefined for a plain mutex it already holds and succeeds for a recursive one.
    // The thread that gets the lock also releases it.
    return std::async(std::launch::async,
                      [] {
                          bool locked = parserLock.try_lock();
                          if (locked) parserLock.unlock();
                          return locked;
                      })
        .get();
}

// With depth 2, an opening and a closing parenthesis give ((a = 1)). The closing part may be
// empty, as it is for chains of NOT.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; i++) text += open;
    text += inner;
    for (int i = 0; i < depth; i++) text += close;
    return text;
}

TEST_F(GrammarHostileInputTest, EveryCharacterValueAloneAndInsideAStatement) {
    // Covers each value below 512, then every 251st, which also hits lone surrogates. The counter
    // is wider than 16 bits because a char16_t could never exceed 0xFFFF and the loop would not
    // end.
    for (uint32_t c = 0; c <= 0xFFFF; c += (c < 512 ? 1 : 251)) {
        std::u16string alone(1, static_cast<char16_t>(c));
        EXPECT_FALSE(parseRaw(alone)) << c;
        std::u16string inside = u"SELECT a FROM t WHERE a = ";
        inside += static_cast<char16_t>(c);
        // The result is ignored because it depends on the character: a digit completes the
        // condition, a letter names a field, and others are refused. parseRaw() still checks that
        // a refusal carries the right exception.
        parseRaw(inside);
        std::u16string quoted = u"INSERT INTO t VALUES ('";
        quoted += static_cast<char16_t>(c);
        quoted += u"')";
        parseRaw(quoted);
    }
    EXPECT_TRUE(parserLockIsFree());
    expectNextParseWorks();
}

TEST_F(GrammarHostileInputTest, RandomTextsAndTokenSoups) {
    // The seed is fixed and the standard defines this generator's sequence, so a failing round can
    // be repeated. Plain remainders are used since the library's distributions may differ between
    // platforms.
    std::mt19937 random(12345);
    const char* words[] = {"SELECT",  "FROM",   "WHERE",   "AND",    "OR",    "NOT",    "(",     ")",
                           ",",       "a",      "t.b",     "=",      "<>",    "?",      "'s'",   "5",
                           "LIKE",    "IS",     "NULL",    "*",      "AS",    "x",      "GROUP", "BY",
                           "ORDER",   "HAVING", "COUNT",   "UPPER",  "MAX",   "INSERT", "INTO",  "VALUES",
                           "UPDATE",  "SET",    "DELETE",  "CREATE", "TABLE", "INT",    "CHAR",  "BLOB",
                           "PRIMARY", "KEY",    "DEFAULT", "'",      "\\",    "!"};
    for (int round = 0; round < 3000; round++) {
        std::u16string raw;
        int length = static_cast<int>(random() % 60);
        // Odd rounds use raw characters from 0 to 299, even rounds use words from the list. A
        // length of 0 gives an empty text in both.
        if (round % 2) {
            for (int i = 0; i < length; i++) raw += static_cast<char16_t>(random() % 300);
        } else {
            std::string soup;
            for (int i = 0; i < length; i++) soup += std::string(words[random() % std::size(words)]) + " ";
            raw = host::utf8ToUtf16(soup);
        }
        parseRaw(raw);
    }
    EXPECT_TRUE(parserLockIsFree());
    expectNextParseWorks();
}

TEST_F(GrammarHostileInputTest, UnbalancedQuotesAndParentheses) {
    // In the second case the parser sees a backslash before the last quote, which escapes it, so
    // the string never closes.
    const char* cases[] = {"SELECT a FROM t WHERE a = '",
                           "SELECT a FROM t WHERE a = 'x\\'",
                           "SELECT a FROM t WHERE ((a = 1)",
                           "SELECT a FROM t WHERE (a = 1))",
                           "INSERT INTO t VALUES ('a",
                           "CREATE TABLE t (a CHAR(5)",
                           "SELECT a FROM t WHERE )(",
                           "'''''''",
                           "((((((((",
                           "))))))))"};
    for (const char* sql : cases) EXPECT_EQ(refusal(sql), "syntax error") << sql;
    expectNextParseWorks();
}

TEST_F(GrammarHostileInputTest, LongestTextParsesAndOneMoreCharacterIsRefused) {
    std::string sql = "SELECT a FROM t WHERE 1 = 1";
    while (sql.size() + 10 <= 65535) sql += " AND 1 = 1";
    // The text starts with 27 characters and grows by 10 to 65527, so 8 blanks fill it up to
    // exactly 65535.
    sql += std::string(65535 - sql.size(), ' ');
    ASSERT_EQ(sql.size(), 65535u);
    ParserState* s = parseOk(sql);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lexer.length, 65535);
    // One trailing blank is enough for a refusal, so the limit applies to the raw length and not
    // to the text without its padding.
    EXPECT_EQ(refusal(sql + " "), "syntax error");
    std::u16string huge(200000, u'(');
    EXPECT_FALSE(parseRaw(huge));
    EXPECT_EQ(host::pendingExceptionMessage(context), "syntax error");
}

TEST_F(GrammarHostileInputTest, NestingUpToTheLimitParsesAndDeeperIsRefused) {
    const std::string prefix = "SELECT a FROM t WHERE ";
    EXPECT_NE(parseOk(prefix + nested("(", "a = 1", ")", MAX_CONDITION_NESTING)), nullptr);
    EXPECT_EQ(refusal(prefix + nested("(", "a = 1", ")", MAX_CONDITION_NESTING + 1)), "syntax error");
    EXPECT_NE(parseOk(prefix + nested("NOT ", "a = 1", "", MAX_CONDITION_NESTING)), nullptr);
    EXPECT_EQ(refusal(prefix + nested("NOT ", "a = 1", "", MAX_CONDITION_NESTING + 1)), "syntax error");
    // NOT '(' counts twice.
    EXPECT_NE(parseOk(prefix + nested("NOT (", "a = 1", ")", MAX_CONDITION_NESTING / 2)), nullptr);
    // Each pair uses two levels. Half the limit therefore fits whether the limit is even or odd,
    // and one more pair exceeds it by at least one level.
    EXPECT_EQ(refusal(prefix + nested("NOT (", "a = 1", ")", MAX_CONDITION_NESTING / 2 + 1)), "syntax error");
    // Depth is what is open at once: long flat chains and many sibling groups are fine.
    std::string siblings = "(a = 1)";
    // Each group closes before the next opens, so the depth falls back every time; a counter that
    // was not lowered would pass the limit. The groups compare constants, which keeps the limit on
    // fields per clause out of play.
    for (int i = 0; i < 2000; i++) siblings += " OR (NOT (1 = 2))";
    EXPECT_NE(parseOk(prefix + siblings), nullptr);
    // Far deeper nesting never overflows the stack.
    EXPECT_EQ(refusal(prefix + nested("(", "a = 1", ")", 30000)), "syntax error");
    // This text and the one before are both 60027 characters long, below the 65535 limit, so it is
    // the nesting that refuses them and not the length.
    EXPECT_EQ(refusal(prefix + nested("NOT ", "a = 1", "", 15000)), "syntax error");
    expectNextParseWorks();
}

TEST_F(GrammarHostileInputTest, NullOrNegativeTextIsRefused) {
    host::clearPendingException(context);
    host::sweep();
    // These calls bypass parseRaw(), whose string argument can be neither null nor of negative
    // length.
    EXPECT_EQ(parseStatement(context, nullptr, 0, false, heap), nullptr);
    EXPECT_EQ(host::pendingExceptionMessage(context), "syntax error");
    host::clearPendingException(context);
    host::sweep();
    EXPECT_EQ(parseStatement(context, u"DROP TABLE t", -1, false, heap), nullptr);
    EXPECT_EQ(host::pendingExceptionMessage(context), "syntax error");
    expectNextParseWorks();
}

// Statements that between them reach every record, list and text the parser allocates.
const char* const allocatingStatements[] = {
    "SELECT a, t.b, UPPER(c) AS u, COUNT(*) AS n, MAX(t.d) AS m FROM t, u AS x WHERE t.a = 1 AND (b LIKE "
    "'x%' "
    "OR NOT c IS NULL) AND year(d) > ? GROUP BY a, t.b HAVING m > ? ORDER BY a DESC, t.b",
    "CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10) NOCASE DEFAULT 'z' NOT NULL, c BLOB(2 k))",
    "CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b))",
    "INSERT INTO t (a, b) VALUES ('x', ?)",
    "UPDATE t x SET x.a = 1, b = 'q' WHERE a = 2 OR b <> 3",
    "DELETE FROM t WHERE a NOT LIKE ?",
    "DROP INDEX * ON t",
    "ALTER TABLE t RENAME a TO b",
};

TEST_F(GrammarHostileInputTest, AllocationFailureAtEachHeapAllocation) {
    for (const char* sql : allocatingStatements) {
        std::u16string raw = host::utf8ToUtf16(sql);
        bool completed = false;
        int failures = 0;
        // Moves the failure one allocation further each round until the parse finishes without
        // meeting it. The bound only stops a parse that never completes, which the check after the
        // loop then reports.
        for (int64_t n = 1; !completed && n < 10000; n++) {
            // A heap of its own per round, so destroying it after a failure leaves the fixture's
            // heap intact for the follow-up parse.
            Heap armed = vm.privateHeapCreate();
            ASSERT_EQ(vm.privateHeapSetJump(armed), 0);
            host::clearPendingException(context);
            host::sweep();
            // Armed last, after the heap is made and the old exceptions are swept, so that this
            // setup does not use up the count meant for the parser.
            host::failHeapAllocationAfter(n);
            bool outOfMemory = false;
            try {
                completed =
                    parseStatement(context, raw.data(), static_cast<int32_t>(raw.size()), true, armed);
            } catch (const HeapOutOfMemory&) {
                outOfMemory = true;
                failures++;
            }
            // Disarmed before anything else runs. In the round that completes, the failure has not
            // struck yet and could otherwise hit later work.
            host::failHeapAllocationAfter(0);
            vm.heapDestroyPrivate(armed);
            // A null result without HeapOutOfMemory fails here: these statements are valid, so
            // running out of memory is the only accepted reason not to complete.
            EXPECT_TRUE(completed || outOfMemory) << sql << " at allocation " << n;
            EXPECT_TRUE(parserLockIsFree()) << sql << " at allocation " << n;
            if (!completed) expectNextParseWorks();
        }
        EXPECT_TRUE(completed) << sql;
        // Without at least one failure the injection never took effect and the rounds above proved
        // nothing.
        EXPECT_GT(failures, 0) << sql;
    }
}

}  // namespace
