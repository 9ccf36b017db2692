// Values given to `?` parameters, the check that every parameter has one, and the copies of a prepared tree
// that share their parameters.
#include <cmath>

#include "query/SQLBooleanClauseTreeInternal.h"
#include "tests/query/ExprTreeTestSupport.h"

using namespace vendrake::engine;

namespace exprtest {
namespace {

// Adds two setters that pass values to the parameter nodes in the form the engine's functions
// expect. Both return false on a refusal and leave the exception pending, so a test has to clear
// it before it goes on.
class ParameterTest : public ClauseFixture {
  protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        table = createRealTable("p", {{"i", INT}, {"f", FLOAT}, {"s", CHARS, 10}, {"d", DATE}});
        ASSERT_NE(table, nullptr);
    }
    bool setText(ExprNode* node, const std::string& text) {
        // The engine receives a pointer and a length, so the text is kept in the list and stays
        // valid for later evaluations. Holding it through a pointer keeps the characters in place
        // when the list grows.
        texts.push_back(std::make_unique<std::u16string>(host::utf8ToUtf16(text)));
        return setParameterText(context, node, texts.back()->data(),
                                static_cast<int32_t>(texts.back()->size()));
    }
    bool setNumber(ExprNode* node, int32_t type, double real, int64_t integer = 0) {
        FieldValue value{};
        if (type == SHORT) value.asShort = static_cast<int16_t>(integer);
        if (type == INT) value.asInt = static_cast<int32_t>(integer);
        if (type == LONG) value.asLong = integer;
        // A FLOAT is handed over as a double as well; setParameterValue does the narrowing, and
        // the node then holds the value in asFloat.
        if (type == FLOAT || type == DOUBLE) value.asDouble = real;
        return setParameterValue(context, node, type, &value);
    }
    Table* table = nullptr;
};

TEST_F(ParameterTest, TypedValuesMustMatchTheResolvedType) {
    WhereClause* clause = bound("i = ? AND f < ?", table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    putInt(table, "i", 7);
    putFloat(table, "f", 1.5f);
    ASSERT_TRUE(setNumber(clause->params[0], INT, 0, 7));
    ASSERT_TRUE(setNumber(clause->params[1], FLOAT, 2.25));
    EXPECT_EQ(clause->params[1]->value.asFloat, 2.25f);
    EXPECT_EQ(evaluate(clause), 1);
    // A value can be replaced without binding again: the same clause is true for 7 and false for
    // 8.
    ASSERT_TRUE(setNumber(clause->params[0], INT, 0, 8));
    EXPECT_EQ(evaluate(clause), 0);

    // The types have to be the same. A LONG is refused for an INT parameter even though 7 would
    // fit.
    EXPECT_FALSE(setNumber(clause->params[0], LONG, 0, 7));
    EXPECT_EQ(pendingClass(), "vendrake.DriverException");
    EXPECT_EQ(pendingMessage(), message(19));
    host::clearPendingException(context);
    // A float value too large for FLOAT narrows to infinity instead of overflowing.
    ASSERT_TRUE(setNumber(clause->params[1], FLOAT, 1e300));
    EXPECT_TRUE(std::isinf(clause->params[1]->value.asFloat));
}

TEST_F(ParameterTest, TextValuesAreConvertedByType) {
    WhereClause* clause = bound("i = ? AND d = ? AND s LIKE ? AND d LIKE ?", table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    putInt(table, "i", 12);
    putDate(table, "d", 20050317);
    putText(table, "s", "abc");
    ASSERT_TRUE(setText(clause->params[0], "12"));
    ASSERT_TRUE(setText(clause->params[1], "2005/03/17"));
    ASSERT_TRUE(setText(clause->params[2], "ab%"));
    ASSERT_TRUE(setText(clause->params[3], "2005/%"));
    // The kind of pattern is worked out when the value is set, not when the clause is bound,
    // because the text is unknown until then.
    EXPECT_EQ(clause->params[2]->likeKind, LIKE_PREFIX);
    EXPECT_EQ(clause->params[1]->value.asDate, 20050317);
    EXPECT_EQ(evaluate(clause), 1);
    // A new value brings a new kind of pattern: %bd asks for a text ending in bd, and 'abc' does
    // not.
    ASSERT_TRUE(setText(clause->params[2], "%bd"));
    EXPECT_EQ(evaluate(clause), 0);

    EXPECT_FALSE(setText(clause->params[0], "x1"));
    EXPECT_EQ(pendingMessage(), message(21, {"x1", "number"}));
    host::clearPendingException(context);
    // The date is checked against the calendar and not just for its format, so February 30 is
    // refused.
    EXPECT_FALSE(setText(clause->params[1], "2005/02/30"));
    EXPECT_EQ(pendingMessage(), message(56, {"2005/02/30"}));
    host::clearPendingException(context);

    // An untyped parameter becomes CHARS.
    clause = bound("? = ?", table);
    ASSERT_NE(clause, nullptr);
    ASSERT_TRUE(setText(clause->params[0], "x"));
    EXPECT_EQ(clause->params[0]->valueType, CHARS);
}

TEST_F(ParameterTest, CheckNamesTheHighestUndefinedParameter) {
    WhereClause* clause = bound("i = ? AND s = ? AND f = ?", table);
    ASSERT_NE(clause, nullptr);
    // The refused value leaves parameter 1 undefined, which the checks below rely on.
    ASSERT_TRUE(setNumber(clause->params[1], INT, 0, 1) == false);  // s is CHARS: refused
    host::clearPendingException(context);
    ASSERT_TRUE(setNumber(clause->params[0], INT, 0, 1));
    EXPECT_FALSE(checkParametersSet(context, clause));
    EXPECT_EQ(pendingClass(), "vendrake.DriverException");
    // Parameters 1 and 2 both lack a value and the message names 2. Once 2 is set the message
    // moves to 1, and with both set the check passes.
    EXPECT_EQ(pendingMessage(), message(40, {"2"}));
    host::clearPendingException(context);
    ASSERT_TRUE(setNumber(clause->params[2], FLOAT, 1.0));
    EXPECT_FALSE(checkParametersSet(context, clause));
    EXPECT_EQ(pendingMessage(), message(40, {"1"}));
    host::clearPendingException(context);
    ASSERT_TRUE(setText(clause->params[1], "x"));
    EXPECT_TRUE(checkParametersSet(context, clause));
}

TEST_F(ParameterTest, CopiesShareParametersAndReuseTheirNodes) {
    WhereClause* clause = bound("i = ? AND s LIKE 'a%'", table);
    ASSERT_NE(clause, nullptr);
    ExprNode* master = clause->root;
    // The shape is recorded before a copy is made, to show later that work on the copies did not
    // alter the master.
    std::string shape = describe(master);

    ExprNode* first = copyTree(master, nullptr, heap);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, master);
    EXPECT_TRUE(linksConsistent(first, nullptr));
    EXPECT_EQ(first->left->right, clause->params[0]);  // shared, not copied
    // A column node reads its row text into its own buffer, so the copy must not share it with the
    // master.
    EXPECT_NE(first->right->left->current.chars, master->right->left->current.chars);

    putInt(table, "i", 3);
    putText(table, "s", "abc");
    ASSERT_TRUE(setNumber(clause->params[0], INT, 0, 3));
    // Evaluation starts at the clause's root, so a copy takes effect once it is put there.
    clause->root = first;
    EXPECT_EQ(evaluate(clause), 1);

    // Index selection consumes the copy; the master keeps its shape and the next copy reuses the nodes.
    removeFromTree(clause, first->left);
    // With its left side removed, the AND gives way to the remaining LIKE, which becomes the root.
    EXPECT_EQ(describe(clause->root), "s LIKE 'a%'");
    JChar* buffer = first->right->left->current.chars;
    // The earlier copy is passed in for reuse. Although a part had been taken out of it, the
    // result has the same root node, the same text buffer and the full shape again.
    ExprNode* second = copyTree(master, first, heap);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->right->left->current.chars, buffer);
    EXPECT_EQ(describe(second), shape);
    EXPECT_EQ(describe(master), shape);
    EXPECT_TRUE(linksConsistent(second, nullptr));
    clause->root = second;
    // The value is set on the shared parameter node, so the reused copy sees it without further
    // work: i is 3 and no longer equals 4.
    ASSERT_TRUE(setNumber(clause->params[0], INT, 0, 4));
    EXPECT_EQ(evaluate(clause), 0);
}

}  // namespace
}  // namespace exprtest
