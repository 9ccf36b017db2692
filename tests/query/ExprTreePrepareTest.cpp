// Preparation of condition trees: NOT removal, binding of column occurrences and type resolution with its
// refusals.
#include "tests/query/ExprTreeTestSupport.h"

using namespace vendrake::engine;

namespace exprtest {
namespace {

// Works on a table description without real rows, since these tests look at the prepared tree, its
// types and its refusals and do not evaluate anything.
class PrepareTest : public ClauseFixture {
  protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        table = std::make_unique<FakeTable>(std::vector<ColumnSpec>{{"a", INT},
                                                                    {"b", INT},
                                                                    {"c", INT},
                                                                    {"i", INT},
                                                                    {"sh", SHORT},
                                                                    {"l", LONG},
                                                                    {"f", FLOAT},
                                                                    {"dbl", DOUBLE},
                                                                    {"s", CHARS, 10},
                                                                    {"n", CHARS_NOCASE, 10},
                                                                    {"d", DATE},
                                                                    {"dt", DATETIME},
                                                                    {"bl", BLOB, 100}});
    }
    // Binds the condition, checks the links between the nodes and returns the tree as text. A
    // failed binding gives an empty text, which matches none of the expected shapes.
    std::string prepared(const std::string& condition) {
        WhereClause* clause = bound(condition, &table->table);
        EXPECT_NE(clause, nullptr) << condition << ": " << pendingMessage();
        if (!clause) return "";
        EXPECT_TRUE(linksConsistent(clause->root, nullptr)) << condition;
        return describe(clause->root);
    }
    std::unique_ptr<FakeTable> table;
};

TEST_F(PrepareTest, NotIsPushedDownToTheComparisons) {
    // A NOT disappears by inverting what is under it: AND and OR change places and a comparison
    // gets its opposite operator. Two NOTs cancel, so in NOT (a = 1 AND NOT (b = 2 OR c <= 3)) the
    // first part becomes a <> 1 and the inner OR stays as it was. This is also why a negated
    // comparison with a null remains false at evaluation.
    struct Case {
        const char* condition;
        const char* shape;
    } cases[] = {
        {"NOT (a = 1 AND b > 2)", "(a <> 1 OR b <= 2)"},
        // OR keeps the later operand on the left, as the parser built it.
        {"NOT (a = 1 OR b < 2)", "(b >= 2 AND a <> 1)"},
        {"NOT (c IS NULL)", "c IS NOT NULL"},
        {"NOT c IS NOT NULL", "c IS NULL"},
        {"NOT NOT a = 1", "a = 1"},
        {"NOT (NOT (a >= 1))", "a >= 1"},
        {"NOT s LIKE 'x%'", "s NOT LIKE 'x%'"},
        {"NOT (a = 1 AND NOT (b = 2 OR c <= 3))", "(a <> 1 OR (c <= 3 OR b = 2))"},
        {"a = 1 AND NOT (b <> 2)", "(a = 1 AND b = 2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(prepared(c.condition), c.shape) << c.condition;
}

TEST_F(PrepareTest, ComparisonsResolveToTheColumnOrTheWidestNumericType) {
    // A constant or parameter takes the type of the column beside it, and two numeric columns take
    // the wider type. Mixed operands settle on one rule for both: n = s becomes CHARS and respects
    // case, and dt > d becomes DATE and ignores the time. Functions bring their own result type,
    // as year does with SHORT. Two number constants stay undefined until the first evaluation,
    // while two texts are CHARS at once.
    struct Case {
        const char* condition;
        int8_t type;
        bool floatCompare;
    } cases[] = {
        {"i = 5", INT, false},
        {"5 < i", INT, false},
        {"sh = 5", SHORT, false},
        {"f = i", FLOAT, true},
        {"i < dbl", DOUBLE, true},
        {"l > i", LONG, false},
        {"s = 'x'", CHARS, false},
        {"n = 'x'", CHARS_NOCASE, false},
        {"n = s", CHARS, false},
        {"n = n", CHARS_NOCASE, false},
        {"d = '2005/01/02'", DATE, false},
        {"dt > d", DATE, false},
        {"dt = '2005/01/02 10:00:00'", DATETIME, false},
        {"year(d) = 2005", SHORT, false},
        {"abs(f) > 1", FLOAT, true},
        {"upper(n) = 'X'", CHARS, false},
        {"i = ?", INT, false},
        {"5 > 3", UNDEFINED, false},
        {"'a' = 'b'", CHARS, false},
    };
    for (const Case& c : cases) {
        WhereClause* clause = bound(c.condition, &table->table);
        ASSERT_NE(clause, nullptr) << c.condition << ": " << pendingMessage();
        EXPECT_EQ(clause->root->valueType, c.type) << c.condition;
        // The flag accompanies the floating types, so f = i is compared in floating point although
        // i is an integer.
        EXPECT_EQ(clause->root->floatCompare != 0, c.floatCompare) << c.condition;
    }
}

TEST_F(PrepareTest, ConstantsAreConvertedOnceToTheColumnType) {
    // The constants stand on both sides of the operators to show that conversion does not depend
    // on the side. AND nests to the left, so the last condition is the right child of the root and
    // the first one lies deepest.
    WhereClause* clause = bound(
        "5 < i AND d = '2005/03/17' AND '2005/01/01' < d AND dt = '2006/01/02 10:20:30'", &table->table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    // ((5 < i AND d = ...) AND '2005/01/01' < d) AND dt = ...
    ExprNode* datetime = clause->root->right;
    ExprNode* dateLeft = clause->root->left->right;
    ExprNode* date = clause->root->left->left->right;
    ExprNode* number = clause->root->left->left->left;
    EXPECT_EQ(number->left->valueType, INT);
    // The constant 5 is stored as an INT in the node, so evaluating a row needs no parsing of its
    // text.
    EXPECT_EQ(number->left->value.asInt, 5);
    EXPECT_EQ(date->right->valueType, DATE);
    EXPECT_EQ(date->right->value.asDate, 20050317);
    EXPECT_EQ(dateLeft->left->value.asDate, 20050101);
    EXPECT_EQ(datetime->right->value.asDate, 20060102);
    // A DATETIME constant is split in two: 20060102 for the day and 102030000 for 10:20:30 with no
    // milliseconds.
    EXPECT_EQ(datetime->right->value.asTime, 102030000);
    // A LIKE pattern on a date column stays text.
    clause = bound("d LIKE '2005/01/01'", &table->table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    // The pattern is matched against the text of the date, so turning it into a date value would
    // lose it.
    EXPECT_EQ(clause->root->right->valueType, CHARS);
}

TEST_F(PrepareTest, RefusalsNameTheirMessage) {
    const std::string parse = "vendrake.SQLParseException: ";
    // The cases fall into groups: operands whose types don't fit, constants outside the range of
    // the column (40000 exceeds the SHORT limit of 32767), functions on a type they don't accept
    // (a DATE has no hour), invalid dates and unknown names. Swapped operands are refused with the
    // same message, and the message quotes the text as it was written.
    struct Case {
        const char* condition;
        std::string refusal;
    } cases[] = {
        {"i = 'abc'", parse + message(19)},
        {"'abc' = i", parse + message(19)},
        {"s = 5", parse + message(19)},
        {"i LIKE 'a%'", parse + message(19)},
        {"i LIKE ?", parse + message(19)},
        {"d = s", parse + message(19)},
        {"i = 1234567890123456789012345678901234567890",
         parse + message(21, {"1234567890123456789012345678901234567890", "number"})},
        {"sh = 40000", parse + message(21, {"40000", "number"})},
        {"year(i) = 2005", parse + message(22, {"year"})},
        {"2005 = month(s)", parse + message(22, {"month"})},
        {"hour(d) = 1", parse + message(22, {"hour"})},
        {"abs(s) = 1", parse + message(22, {"abs"})},
        {"upper(i) = 'A'", parse + message(22, {"upper"})},
        {"bl = 1", parse + message(85)},
        {"d = '2005/13/45'", parse + message(56, {"2005/13/45"})},
        {"d = ''", parse + message(56, {""})},
        {"dt = '2005/01/01 10:00:00 and far too long'",
         parse + message(57, {"2005/01/01 10:00:00 and far too long"})},
        {"zz = 1", parse + message(9, {"zz"})},
        {"x.a = 1", parse + message(9, {"x.a"})},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.condition, &table->table), c.refusal) << c.condition;
    // An empty result means the condition was accepted. A BLOB can't be compared with a value but
    // can be tested for null, and the table name may qualify a column.
    EXPECT_EQ(refusal("t.a = 1 AND year(d) = 2005 AND bl IS NULL", &table->table), "");
}

TEST_F(PrepareTest, OccurrencesBindToTheirFromPosition) {
    FakeTable one({{"x", INT}, {"k", INT}});
    FakeTable two({{"x", INT}, {"y", CHARS, 5}});
    // The order of this list has to follow the FROM text, since position 0 stands for p and
    // position 1 for q. Both tables have an x, while k and y occur in one table each and so need
    // no qualifier.
    std::vector<Table*> both{&one.table, &two.table};
    WhereClause* clause = bound("p.x = q.x AND y = 'a' AND k = 1", both, "one p, two q");
    ASSERT_NE(clause, nullptr) << pendingMessage();
    // Occurrences in order of appearance: p.x, q.x, y, k.
    EXPECT_EQ(clause->fields[0]->table, &one.table);
    EXPECT_EQ(clause->fields[1]->table, &two.table);
    EXPECT_EQ(clause->fields[1]->tableIndex, 1);
    EXPECT_EQ(clause->fields[2]->tableIndex, 1);
    // y is the second declared column and has index 2, so declared columns count from 1 here.
    EXPECT_EQ(clause->fields[2]->columnIndex, 2);
    EXPECT_EQ(clause->fields[3]->tableIndex, 0);

    // A bare x exists in both tables and gets its own message for the ambiguity. An unknown alias,
    // a column missing from the named table and a column found nowhere share message 9, which
    // quotes the name with its qualifier.
    struct Case {
        const char* condition;
        std::string refusal;
    } cases[] = {
        {"x = 1", message(13, {"x"})},
        {"r.x = 1", message(9, {"r.x"})},
        {"p.y = 'a'", message(9, {"p.y"})},
        {"z = 1", message(9, {"z"})},
    };
    for (const Case& c : cases) {
        // The refusal of the previous case is still pending and would otherwise be mistaken for
        // that of the next one.
        host::clearPendingException(context);
        EXPECT_EQ(bound(c.condition, both, "one p, two q"), nullptr) << c.condition;
        EXPECT_EQ(pendingMessage(), c.refusal) << c.condition;
        EXPECT_EQ(pendingClass(), "vendrake.SQLParseException") << c.condition;
    }
}

TEST_F(PrepareTest, ParametersTakeTheOtherSidesType) {
    WhereClause* clause = bound("i = ? AND ? < f AND s LIKE ? AND ? = ?", &table->table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    // Parameters are numbered by their place in the text, whichever side of the operator they
    // stand on.
    ASSERT_EQ(clause->paramCount, 5);
    EXPECT_EQ(clause->params[0]->valueType, INT);
    // The type comes from the column on the right here, so the lookup works in both directions.
    EXPECT_EQ(clause->params[1]->valueType, FLOAT);
    EXPECT_EQ(clause->params[2]->valueType, CHARS);
    // Neither side of ? = ? can supply a type, so both stay undefined until a value is set; a text
    // then makes the parameter CHARS.
    EXPECT_EQ(clause->params[3]->valueType, UNDEFINED);
    EXPECT_EQ(clause->params[4]->valueType, UNDEFINED);
}

}  // namespace
}  // namespace exprtest
