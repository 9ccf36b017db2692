// Evaluation of prepared conditions against rows of a real table: nulls, the comparison domains, LIKE with
// its pattern kinds, the data functions and the row sources of the FROM positions.
#include "tests/query/ExprTreeTestSupport.h"

using namespace vendrake::engine;

namespace exprtest {
namespace {

// Holds a real table with a column for each type under test. The put helpers write into the
// table's row buffer, and a condition is then bound and evaluated against whatever that buffer
// holds, so values must be put before the evaluation.
class EvalTest : public ClauseFixture {
  protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        table = createRealTable("t", {{"i", INT},
                                      {"sh", SHORT},
                                      {"l", LONG},
                                      {"f", FLOAT},
                                      {"dbl", DOUBLE},
                                      {"s", CHARS, 20},
                                      {"n", CHARS_NOCASE, 20},
                                      {"d", DATE},
                                      {"dt", DATETIME}});
        ASSERT_NE(table, nullptr);
    }
    // Binds `condition` and evaluates it on the current row.
    int32_t on(const std::string& condition) {
        WhereClause* clause = bound(condition, table);
        EXPECT_NE(clause, nullptr) << condition << ": " << pendingMessage();
        // A condition that can't be bound gives -2, which differs from 0 and 1 and from the -1
        // that an evaluation returns on an error.
        if (!clause) return -2;
        int32_t result = evaluate(clause);
        // An evaluation may leave an exception pending, so the result alone does not prove
        // success.
        EXPECT_FALSE(pending()) << condition << ": " << pendingMessage();
        return result;
    }
    Table* table = nullptr;
};

TEST_F(EvalTest, NullOperandsMakeEveryComparisonFalse) {
    putNull(table, "i");
    putNull(table, "s");
    putInt(table, "sh", 1);
    // There is no third truth value: a comparison with a null operand is simply false. NOT (i = 1)
    // is false as well, because preparation turns it into i <> 1, which again meets the null. Only
    // IS NULL and IS NOT NULL look at the null itself, and an OR can still be true through its
    // other side.
    struct Case {
        const char* condition;
        int32_t expected;
    } cases[] = {
        {"i = 1", 0},
        {"i <> 1", 0},
        {"NOT (i = 1)", 0},
        {"i IS NULL", 1},
        {"i IS NOT NULL", 0},
        {"NOT (i IS NULL)", 0},
        {"s LIKE '%'", 0},
        {"s NOT LIKE 'x'", 0},
        {"abs(i) >= 0", 0},
        {"upper(s) = ''", 0},
        {"sh = 1 OR i = 1", 1},
        {"i = 1 OR sh = 1", 1},
        {"sh = 1 AND i <> 1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.condition), c.expected) << c.condition;
}

TEST_F(EvalTest, NumericComparisonsInEachDomain) {
    // The values meet across types: i and dbl are equal as 7 and 7.0, and 5000000000 lies above
    // 2147483647, so the LONG column and its constant need 64 bits.
    putInt(table, "i", 7);
    putShort(table, "sh", -3);
    putLong(table, "l", 5000000000LL);
    putFloat(table, "f", 2.5f);
    putDouble(table, "dbl", 7.0);
    // Constants stand on either side, which shows that the operator keeps its direction: with i at
    // 7, 6 < i is true and 8 <= i is false. The row id can be read like a column and is 0 in this
    // row buffer.
    struct Case {
        const char* condition;
        int32_t expected;
    } cases[] = {
        {"i = 7", 1}, {"i <> 7", 0},  {"i > 6", 1},  {"i < 7", 0},     {"i >= 7", 1},  {"i <= 6", 0},
        {"6 < i", 1}, {"8 <= i", 0},  {"sh < 0", 1}, {"sh = -3", 1},   {"l > i", 1},   {"l = 5000000000", 1},
        {"f > 2", 1}, {"f = 2.5", 1}, {"f < i", 1},  {"dbl = i", 1},   {"dbl > f", 1}, {"5 > 3", 1},
        {"3 > 5", 0}, {"5 = 5.0", 1}, {"-1 < 0", 1}, {"rowid = 0", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.condition), c.expected) << c.condition;
}

TEST_F(EvalTest, FloatAgainstIntComparesAsDoubles) {
    putFloat(table, "f", 2.5f);
    putInt(table, "i", 2);
    // Cutting 2.5 down to an integer would make it equal to 2. Compared as doubles, 2.5 > 2 holds
    // and the equality fails until f becomes 2.0.
    EXPECT_EQ(on("f > i"), 1);
    EXPECT_EQ(on("i < f"), 1);
    EXPECT_EQ(on("f = i"), 0);
    putFloat(table, "f", 2.0f);
    EXPECT_EQ(on("f = i"), 1);
}

TEST_F(EvalTest, TwoNumberConstantsBecomeDoublesAtTheFirstEvaluation) {
    WhereClause* clause = bound("5 > 3", table);
    ASSERT_NE(clause, nullptr);
    // Neither constant has a column to take a type from, so binding leaves the comparison
    // undefined. The first evaluation converts both sides and stores the type in the node; the
    // later rounds must give the same result from the converted values.
    EXPECT_EQ(clause->root->valueType, UNDEFINED);
    for (int row = 0; row < 3; row++) EXPECT_EQ(evaluate(clause), 1);
    EXPECT_EQ(clause->root->valueType, DOUBLE);
    EXPECT_TRUE(clause->root->floatCompare);
    EXPECT_EQ(clause->root->left->value.asDouble, 5.0);

    clause = bound("12345678901234567890123456789012345678901 > 3", table);
    ASSERT_NE(clause, nullptr);
    // The 41-digit constant passes the binding, since no type is known there, and fails when it is
    // converted at the first evaluation. The message carries its first 39 digits.
    EXPECT_EQ(evaluate(clause), -1);
    EXPECT_EQ(pendingClass(), "vendrake.SQLParseException");
    EXPECT_EQ(pendingMessage(), message(21, {"123456789012345678901234567890123456789", "double"}));
}

TEST_F(EvalTest, CharacterComparisons) {
    putText(table, "s", "abc");
    putText(table, "n", "abc");
    // The column n ignores case against a constant, but a function result is compared as CHARS:
    // upper(n) gives 'ABC', which differs from 'abc'. A text that is the beginning of another
    // sorts before it, so 'abc' > 'abcd' is false.
    struct Case {
        const char* condition;
        int32_t expected;
    } cases[] = {
        {"s = 'abc'", 1},  {"s = 'ABC'", 0},        {"n = 'ABC'", 1},        {"s < 'b'", 1},
        {"s > 'abcd'", 0}, {"s >= 'abc'", 1},       {"s <> 'abd'", 1},       {"n = s", 1},
        {"'abc' = s", 1},  {"upper(s) = 'ABC'", 1}, {"lower(n) = 'abc'", 1}, {"upper(n) = 'abc'", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.condition), c.expected) << c.condition;
}

TEST_F(EvalTest, LikePatternKinds) {
    // Percent signs count at the ends and as a single one inside; a%b%c is compared literally, and
    // so is the underscore. The parts around an inner % may not overlap: ab%bc needs four
    // characters, so it refuses abc and accepts abbc with nothing between. An empty pattern does
    // not match even an empty text.
    struct Case {
        const char* column;
        const char* pattern;
        const char* subject;
        int32_t like;
    } cases[] = {
        {"s", "abc%", "abcd", 1},   {"s", "abc%", "ABCD", 0},   {"n", "abc%", "ABCD", 1},
        {"s", "abc%", "ab", 0},     {"s", "", "", 0},           {"s", "", "x", 0},
        {"s", "%", "", 1},          {"s", "%", "xyz", 1},       {"s", "a_c", "abc", 0},
        {"s", "a_c", "a_c", 1},     {"s", "ab%cd", "abXcd", 1}, {"s", "ab%cd", "abcd", 1},
        {"s", "ab%cd", "axcd", 0},  {"s", "ab%bc", "abc", 0},   {"s", "ab%bc", "abbc", 1},
        {"s", "ab%bc", "abxbc", 1}, {"n", "ab%cd", "ABxCD", 1}, {"s", "%bc", "abc", 1},
        {"s", "%bc", "abcd", 0},    {"s", "%b%", "abc", 1},     {"s", "%b%", "ac", 0},
        {"s", "abc", "abc", 1},     {"s", "abc", "abcd", 0},    {"n", "abc", "ABC", 1},
        {"s", "a%b%c", "a%b%c", 1}, {"s", "a%b%c", "aXbYc", 0},
    };
    for (const Case& c : cases) {
        putText(table, c.column, c.subject);
        std::string like = std::string(c.column) + " LIKE '" + c.pattern + "'";
        std::string notLike = std::string(c.column) + " NOT LIKE '" + c.pattern + "'";
        EXPECT_EQ(on(like), c.like) << like << " on " << c.subject;
        // With a subject that is not null, NOT LIKE is the exact opposite of LIKE. For a null both
        // are false, as the null test shows.
        EXPECT_EQ(on(notLike), 1 - c.like) << notLike << " on " << c.subject;
    }
}

TEST_F(EvalTest, LongPatternsKeepTheirInnerPercent) {
    // The inner % lies beyond index 255, past what the 8-bit likePercent can hold.
    Table* wide = createRealTable("wide", {{"w", CHARS, 600}});
    ASSERT_NE(wide, nullptr);
    // The % stands at index 300, which would become 44 if kept in eight bits, and the match would
    // split the pattern in the wrong place.
    std::string before(300, 'a'), after(10, 'b');
    WhereClause* clause = bound("w LIKE '" + before + "%" + after + "'", wide);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    putText(wide, "w", before + "xyz" + after);
    EXPECT_EQ(evaluate(clause), 1);
    // One b is missing, so the text has 309 characters where the two parts of the pattern need
    // 310.
    putText(wide, "w", before + after.substr(1));
    EXPECT_EQ(evaluate(clause), 0);
}

TEST_F(EvalTest, DatesAreMatchedAsTheirText) {
    // Dates are stored as decimal digits: 20050317 is 2005/03/17, and the time 102030456 is
    // 10:20:30 with 456 milliseconds. The text matched by LIKE puts a colon before the
    // milliseconds.
    putDate(table, "d", 20050317);
    putDate(table, "dt", 20050317, 102030456);
    EXPECT_EQ(on("d LIKE '2005/%'"), 1);
    EXPECT_EQ(on("d LIKE '%/03/17'"), 1);
    EXPECT_EQ(on("d LIKE '2005/03/17'"), 1);
    EXPECT_EQ(on("dt LIKE '2005/03/17 10:20%'"), 1);
    EXPECT_EQ(on("dt LIKE '%:30:456'"), 1);
    putDate(table, "d", 20041231);
    EXPECT_EQ(on("d LIKE '2005/%'"), 0);
    EXPECT_EQ(on("d NOT LIKE '2005/%'"), 1);
}

TEST_F(EvalTest, DateAndDateTimeComparisons) {
    putDate(table, "d", 20050317);
    putDate(table, "dt", 20050317, 102030456);
    // A comparison between dt and d resolves to DATE and leaves the time out, so both count as
    // equal. Against a constant, dt keeps its time: 10:20:30.456 is later than the midnight
    // implied by '2005/03/17'.
    struct Case {
        const char* condition;
        int32_t expected;
    } cases[] = {
        {"d = '2005/03/17'", 1},
        {"d > '2005/01/01'", 1},
        {"'2005/01/01' < d", 1},
        {"d < '2005/03/17'", 0},
        {"dt > '2005/03/17 10:00:00'", 1},
        {"dt < '2005/03/17 10:20:30.457'", 1},
        {"dt = '2005/03/17 10:20:30.456'", 1},
        {"dt > '2005/03/17'", 1},
        {"dt = d", 1},
        {"d >= dt", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.condition), c.expected) << c.condition;
}

TEST_F(EvalTest, DataFunctionsAreAppliedToTheRowValue) {
    putDate(table, "d", 20050317);
    putDate(table, "dt", 19991231, 235958007);
    putInt(table, "i", -5);
    putFloat(table, "f", -5.5f);
    putLong(table, "l", -7);
    // The lowest SHORT has no positive counterpart in 16 bits, so abs gives -32768 back, and the
    // table below expects that.
    putShort(table, "sh", -32768);
    struct Case {
        const char* condition;
        int32_t expected;
    } cases[] = {
        {"year(d) = 2005", 1},   {"year(d) = 2004", 0}, {"month(d) = 3", 1},    {"day(d) = 17", 1},
        {"year(dt) = 1999", 1},  {"hour(dt) = 23", 1},  {"minute(dt) = 59", 1}, {"second(dt) = 58", 1},
        {"millis(dt) = 7", 1},   {"abs(i) = 5", 1},     {"abs(f) > 5.4", 1},    {"abs(l) = 7", 1},
        {"abs(sh) = -32768", 1}, {"2005 = year(d)", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(on(c.condition), c.expected) << c.condition;
}

TEST_F(EvalTest, RowReadingReusesTheColumnBuffer) {
    WhereClause* clause = bound("s = 'abc' OR upper(s) = 'ABCD'", table);
    ASSERT_NE(clause, nullptr);
    // The parser places the later OR operand on the left, so this is the occurrence of s inside
    // upper(s). Applying the function must not replace its buffer either.
    ExprNode* column = clause->root->left->left;
    ASSERT_EQ(column->kind, NodeKind::Column);
    JChar* buffer = column->current.chars;
    ASSERT_NE(buffer, nullptr);
    // The declared 20 characters plus one.
    EXPECT_EQ(column->currentCapacity, 21);
    const char* rows[] = {"abc", "abcd", "twenty characters..", ""};
    // The first text matches s = 'abc', the second matches through upper(s), and the other two
    // match neither side.
    int32_t expected[] = {1, 1, 0, 0};
    for (int i = 0; i < 4; i++) {
        putText(table, "s", rows[i]);
        EXPECT_EQ(evaluate(clause), expected[i]) << rows[i];
        EXPECT_EQ(column->current.chars, buffer);
    }
}

TEST_F(EvalTest, EachFromPositionReadsItsOwnRow) {
    // A self-join: two FROM entries on one table, each given its own row bytes by the executor.
    WhereClause* clause = bound("a.i < b.i AND a.s = 'x'", std::vector<Table*>{table, table}, "t a, t b");
    ASSERT_NE(clause, nullptr) << pendingMessage();
    std::vector<uint8_t> first(table->store.recordLength), second(table->store.recordLength);
    clearRow(table, first.data());
    clearRow(table, second.data());
    putInt(table, "i", 1, first.data());
    putText(table, "s", "x", first.data());
    putInt(table, "i", 2, second.data());
    putText(table, "s", "y", second.data());
    setClauseRow(clause, 0, first.data());
    setClauseRow(clause, 1, second.data());
    // Position 0 is a and position 1 is b, so this tests 1 < 2 with 'x'. With the rows exchanged
    // it becomes 2 < 1 with 'y' and fails.
    EXPECT_EQ(evaluate(clause), 1);
    setClauseRow(clause, 0, second.data());
    setClauseRow(clause, 1, first.data());
    EXPECT_EQ(evaluate(clause), 0);
    // Without row sources both positions read the table's row buffer.
    setClauseRow(clause, 0, nullptr);
    setClauseRow(clause, 1, nullptr);
    putInt(table, "i", 1);
    putText(table, "s", "x");
    // Both positions now see the same row, and 1 < 1 is false.
    EXPECT_EQ(evaluate(clause), 0);
}

TEST_F(EvalTest, AnEmptyTreeIsTrue) {
    WhereClause* clause = bound("i = 1", table);
    ASSERT_NE(clause, nullptr);
    // Index selection takes conditions out of the tree, so it can end up empty. Nothing is left to
    // check then, and the row must be accepted.
    clause->root = nullptr;
    EXPECT_EQ(evaluate(clause), 1);
}

}  // namespace
}  // namespace exprtest
