// Index selection on one table and in joins, pinned by inspecting the clause afterwards: which conditions
// are taken, in which order, their operators as seen from the column, the connective and the tree left to
// evaluate per row.
#include "tests/query/ExprTreeTestSupport.h"

using namespace vendrake::engine;

namespace exprtest {
namespace {

// Operator kinds without a case here come out as "?", so an unexpected operator shows up as a text
// mismatch in the failing test instead of stopping the run.
const char* operatorText(uint8_t kind) {
    switch (static_cast<NodeKind>(kind)) {
        case NodeKind::Equal:
            return "=";
        case NodeKind::NotEqual:
            return "<>";
        case NodeKind::Greater:
            return ">";
        case NodeKind::Less:
            return "<";
        case NodeKind::GreaterEqual:
            return ">=";
        case NodeKind::LessEqual:
            return "<=";
        case NodeKind::Like:
            return "LIKE";
        case NodeKind::NotLike:
            return "NOT LIKE";
        default:
            return "?";
    }
}

// Each test first gives the fake table its indexes, then passes a condition to select(), which
// binds it, runs the index choice and returns the whole result as one text. A table without such a
// call has no index, so the conditions must stay in the tree.
class IndexSelectionTest : public ClauseFixture {
  protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        // Column numbers start at 1 in this order (a is 1, y is 7), with 0 for the rowid. The
        // names in columnName() must be kept in the same order.
        fake = std::make_unique<FakeTable>(std::vector<ColumnSpec>{
            {"a", INT}, {"b", INT}, {"c", INT}, {"x", CHARS, 10}, {"d", DATE}, {"m", INT}, {"y", INT}});
    }

    // The chosen conditions as "column op value" texts ("[ab]" marks a composed index entry), the
    // connective and the remaining tree.
    std::string chosen(WhereClause* clause, const Table* table) {
        std::string out;
        for (int32_t k = 0; k < clause->indexCount; k++) {
            if (k) out += ", ";
            // Only the fake table's columns have names here; a column of another table is printed
            // as its number.
            out +=
                table == &fake->table ? columnName(clause->columns[k]) : std::to_string(clause->columns[k]);
            out +=
                std::string(" ") + operatorText(clause->operators[k]) + " " + describe(clause->operands[k]);
            if (clause->composedIndexes[k])
                out += " [composed " + std::to_string(clause->composedIndexes[k]->number) + "]";
            EXPECT_EQ(clause->tables[k], table);
        }
        out += clause->connective == 1 ? " | AND" : clause->connective == 2 ? " | OR" : " | -";
        out += " | " + describe(clause->root);
        // Taking a condition out moves its sibling up in the tree, so the links of what remains
        // are checked along with its text.
        EXPECT_TRUE(linksConsistent(clause->root, nullptr));
        return out;
    }
    std::string select(const std::string& condition, bool composedAllowed = true) {
        WhereClause* clause = bound(condition, &fake->table);
        EXPECT_NE(clause, nullptr) << condition << ": " << pendingMessage();
        // An empty text equals no expected outcome, so a condition that fails to bind also fails
        // the caller's comparison, without a null clause being used.
        if (!clause) return "";
        bool any = chooseIndexes(clause, &fake->table, composedAllowed);
        // The return value must agree with the clause: true exactly when at least one condition
        // was taken.
        EXPECT_EQ(any, clause->indexCount > 0);
        return chosen(clause, &fake->table);
    }
    // There is no range check: the column must be 0 to 7.
    std::string columnName(int32_t column) {
        static const char* names[] = {"rowid", "a", "b", "c", "x", "d", "m", "y"};
        return names[column];
    }
    std::unique_ptr<FakeTable> fake;
};

// Columns m and y stay without an index, so conditions on them remain in the tree. A constant on
// the left turns the operator round: "5 < a" is reported as "a > 5". Three conditions joined by
// AND parse as ((a = 1 AND b = 2) AND c = 3), which is why c is taken first. LIKE is taken for
// 'ab%', but neither for a pattern starting with % nor for one without a wildcard.
TEST_F(IndexSelectionTest, SimpleConditions) {
    fake->index("a");
    fake->index("b");
    fake->index("c");
    fake->index("x");
    fake->index("d");
    struct Case {
        const char* condition;
        const char* outcome;
    } cases[] = {
        {"a = 1", "a = 1 | - | <none>"},
        {"5 < a", "a > 5 | - | <none>"},
        {"5 >= a", "a <= 5 | - | <none>"},
        {"a <> 3", "a <> 3 | - | <none>"},
        {"a = 1 AND b > 2", "a = 1, b > 2 | AND | <none>"},
        {"a = 1 AND b = 2 AND c = 3", "c = 3, a = 1, b = 2 | AND | <none>"},
        {"a = 1 AND y = 2", "a = 1 | AND | y = 2"},
        {"a = 1 AND (b = 2 OR c = 3)", "a = 1 | AND | (c = 3 OR b = 2)"},
        {"a = 1 OR b = 2", "b = 2, a = 1 | OR | <none>"},
        {"year(d) = 2005 AND d > '2005/01/01'", " | - | (year(d) = 2005 AND d > '2005/01/01')"},
        {"x LIKE 'ab%'", "x LIKE 'ab%' | - | <none>"},
        {"x NOT LIKE 'ab%'", "x NOT LIKE 'ab%' | - | <none>"},
        {"x LIKE '%ab'", " | - | x LIKE '%ab'"},
        {"x LIKE 'ab'", " | - | x LIKE 'ab'"},
        {"a IS NULL", " | - | a IS NULL"},
        {"a = b", " | - | a = b"},
        {"5 > 3", " | - | 5 > 3"},
        {"a = ?", "a = ? | - | <none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(select(c.condition), c.outcome) << c.condition;
}

// The connective must stay OR although only one condition was taken: a row with b = 2 qualifies
// even when the index on a does not list it.
TEST_F(IndexSelectionTest, OrWithOneIndexKeepsTheRestForEvaluation) {
    fake->index("a");
    // The parser puts the later operand of OR on the left: (b = 2 OR a = 1).
    EXPECT_EQ(select("a = 1 OR b = 2"), "a = 1 | OR | b = 2");
}

// The tree is ((a = 1 AND b = 2) AND c = 3). Once a = 1 is taken, b = 2 replaces the inner AND,
// leaving (b = 2 AND c = 3).
TEST_F(IndexSelectionTest, SecondPassWalksTheLeftSpine) {
    fake->index("a");
    // First pass: the right spine holds only c = 3, which has no index; the second pass finds a = 1.
    EXPECT_EQ(select("a = 1 AND b = 2 AND c = 3"), "a = 1 | AND | (b = 2 AND c = 3)");
}

TEST_F(IndexSelectionTest, NothingWithoutIndexes) {
    EXPECT_EQ(select("a = 1 AND b = 2", false), " | - | (a = 1 AND b = 2)");
    // The same condition again, now with a fitting composed index: it is the false argument that
    // keeps the index from being used.
    fake->composedIndex({"a", "b"});
    EXPECT_EQ(select("a = 1 AND b = 2", false), " | - | (a = 1 AND b = 2)");
}

// Chosen entries follow the order of the key columns, not of the condition: "b = 2 AND a = 1"
// lists a first. A range on b may take two entries, b > 2 and b < 9, but a second equality on a
// stays in the tree. Without a condition on the leading column a, or under OR, nothing is taken.
TEST_F(IndexSelectionTest, ComposedIndexes) {
    fake->composedIndex({"a", "b"});
    fake->composedIndex({"a", "b", "c"});
    struct Case {
        const char* condition;
        const char* outcome;
    } cases[] = {
        // The last defined composed index that the chain's leading columns fit is used.
        {"a = 1 AND b = 2", "a = 1 [composed 1], b = 2 [composed 1] | AND | <none>"},
        {"a = 1 AND (b = 2 AND c = 3)",
         "a = 1 [composed 2], b = 2 [composed 2], c = 3 [composed 2] | AND | <none>"},
        {"a = 1 AND (b = 2 AND y = 3)", "a = 1 [composed 1], b = 2 [composed 1] | AND | y = 3"},
        {"a = 1 AND (b = 2 AND (y = 3 AND m = 4))",
         "a = 1 [composed 1], b = 2 [composed 1] | AND | (y = 3 AND m = 4)"},
        // Equal on leading columns in any order of the chain, then a range on the next column; the key
        // columns after those narrowed must be NOT NULL, or rows with a null there would be missed.
        {"b = 2 AND a = 1", "a = 1 [composed 1], b = 2 [composed 1] | AND | <none>"},
        {"a = 1 AND b > 2", "a = 1 [composed 1], b > 2 [composed 1] | AND | <none>"},
        {"a = 1 AND (b >= 2 AND (y = 3 AND b < 9))",
         "a = 1 [composed 1], b >= 2 [composed 1], b < 9 [composed 1] | AND | y = 3"},
        {"5 < b AND a = 1", "a = 1 [composed 1], b > 5 [composed 1] | AND | <none>"},
        {"a = 1 AND (b = 2 AND c > 3)",
         "a = 1 [composed 2], b = 2 [composed 2], c > 3 [composed 2] | AND | <none>"},
        {"a = 1 AND y = 3", " | - | (a = 1 AND y = 3)"},
        {"b > 1 AND y = 3", " | - | (b > 1 AND y = 3)"},
        {"a = 1 AND (b > 2 AND (a = 3 AND b < 9))",
         "a = 1 [composed 1], b > 2 [composed 1], b < 9 [composed 1] | AND | a = 3"},
        {"a = 1 OR b = 2", " | - | (b = 2 OR a = 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(select(c.condition), c.outcome) << c.condition;
}

TEST_F(IndexSelectionTest, ComposedIndexAtANestedAndKeepsTheRestOfTheTree) {
    fake->composedIndex({"a", "b"});
    // The chain (a = 1 AND b = 2) is used up: the AND above it must become y = 5 alone, not an AND with a
    // missing child that would make every row fail.
    EXPECT_EQ(select("y = 5 AND (a = 1 AND b = 2)"), "a = 1 [composed 1], b = 2 [composed 1] | AND | y = 5");
}

// year(d) = 2005 does not fix the value of d, the leading key column, so m = 3 cannot use the
// index either. The plain comparison with a date shows that the same index is usable otherwise.
TEST_F(IndexSelectionTest, ComposedChainStopsAtADataFunction) {
    fake->composedIndex({"d", "m"});
    EXPECT_EQ(select("year(d) = 2005 AND m = 3"), " | - | (year(d) = 2005 AND m = 3)");
    EXPECT_EQ(select("d = '2005/01/02' AND m = 3"),
              "d = '2005/01/02' [composed 1], m = 3 [composed 1] | AND | <none>");
}

TEST_F(IndexSelectionTest, AtMostThirtyTwoConditions) {
    fake->index("a");
    // Builds 40 comparisons on one indexed column, a = 0 to a = 39, to go past the limit.
    std::string condition = "a = 0";
    for (int i = 1; i < 40; i++) condition += " AND a = " + std::to_string(i);
    WhereClause* clause = bound(condition, &fake->table);
    ASSERT_NE(clause, nullptr);
    EXPECT_TRUE(chooseIndexes(clause, &fake->table, true));
    EXPECT_EQ(clause->indexCount, MAX_INDEX_CONDITIONS);
    // What is left is a left-deep chain: one comparison per node of its left spine.
    int remaining = 0;
    // Each AND on the left spine carries one comparison on its right, and the spine ends in a last
    // comparison. For ((p AND q) AND r) the loop visits two ANDs and p, which makes 3.
    for (const ExprNode* node = clause->root; node; node = node->kind == NodeKind::And ? node->left : nullptr)
        remaining++;
    EXPECT_EQ(remaining, 40 - MAX_INDEX_CONDITIONS);
    resetIndexSelection(clause);
    EXPECT_EQ(clause->indexCount, 0);
    EXPECT_EQ(clause->connective, 0);
}

// Uses a real table because the remaining tree is evaluated against row values, not just printed.
TEST_F(IndexSelectionTest, TakenConditionsLeaveARowEvaluableTree) {
    Table* table = createRealTable("ix", {{"a", INT}, {"b", INT}, {"y", INT}});
    ASSERT_NE(table, nullptr);
    // Pretend composed index on (a, b); removed again before the table is closed.
    uint8_t columns[] = {1, 2};
    // Only the address of this byte is used, as a non-null index pointer. There is no index behind
    // it, so the test may choose conditions but must not search or walk the index.
    uint8_t pretend = 0;
    ComposedIndex composed{1, 2, columns, reinterpret_cast<Index*>(&pretend), false};
    table->composed[0] = &composed;
    WhereClause* clause = bound("y = 5 AND (a = 1 AND b = 2)", table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    EXPECT_TRUE(chooseIndexes(clause, table, true));
    table->composed[0] = nullptr;
    EXPECT_EQ(clause->indexCount, 2);
    // Only y gets a value: a = 1 and b = 2 have left the tree, so the answer depends on y alone, 1
    // for y = 5 and 0 for y = 6.
    putInt(table, "y", 5);
    EXPECT_EQ(evaluate(clause), 1);
    putInt(table, "y", 6);
    EXPECT_EQ(evaluate(clause), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Joins

class JoinSelectionTest : public ClauseFixture {
  protected:
    // Both tables have a column k, so the conditions name their columns through the aliases: a is
    // the table at position 0, b the one at position 1.
    void SetUp() override {
        ClauseFixture::SetUp();
        one = std::make_unique<FakeTable>(std::vector<ColumnSpec>{{"k", INT}, {"v", INT}, {"y", INT}});
        two = std::make_unique<FakeTable>(std::vector<ColumnSpec>{{"k", INT}, {"w", INT}, {"x", INT}});
    }
    WhereClause* prepared(const std::string& condition) {
        WhereClause* clause = bound(condition, std::vector<Table*>{&one->table, &two->table}, "one a, two b");
        EXPECT_NE(clause, nullptr) << condition << ": " << pendingMessage();
        // The table marks are set on the bound tree before any join index choice, and the tests
        // read them as tableIndex and joinPair.
        if (clause) markTables(clause->root);
        return clause;
    }
    std::unique_ptr<FakeTable> one, two;
};

TEST_F(JoinSelectionTest, ComparisonsBetweenTablesAreOrderedByFromPosition) {
    WhereClause* clause = prepared("b.x > a.y");
    ASSERT_NE(clause, nullptr);
    EXPECT_EQ(describe(clause->root), "a.y < b.x");
    EXPECT_TRUE(clause->root->joinPair);
    EXPECT_EQ(clause->root->tableIndex, 1);
    EXPECT_EQ(clause->root->left->tableIndex, 0);
    EXPECT_EQ(clause->root->right->tableIndex, 1);

    // An AND or OR whose sides do not belong to one and the same table gets NO_TABLE. The parser
    // swaps the operands of OR, so b.w = 2 is the right child and a.v = a.y the left.
    clause = prepared("a.k = 1 AND (b.w = 2 OR a.v = a.y)");
    ASSERT_NE(clause, nullptr);
    EXPECT_EQ(clause->root->tableIndex, NO_TABLE);
    EXPECT_EQ(clause->root->left->tableIndex, 0);
    EXPECT_EQ(clause->root->right->tableIndex, NO_TABLE);
    EXPECT_EQ(clause->root->right->right->tableIndex, 1);
    EXPECT_FALSE(clause->root->right->left->joinPair);  // a.v = a.y: one table
}

// b.w = 2 stays in the tree although w is indexed, because only the first table's condition is
// taken here. Column 2 is v, as k is 1.
TEST_F(JoinSelectionTest, ConditionsOfTheFirstTableAreTaken) {
    one->index("v");
    two->index("w");
    WhereClause* clause = prepared("a.v = 1 AND b.w = 2");
    ASSERT_NE(clause, nullptr);
    EXPECT_TRUE(chooseJoinIndexes(clause));
    ASSERT_EQ(clause->indexCount, 1);
    EXPECT_EQ(clause->tables[0], &one->table);
    EXPECT_EQ(clause->columns[0], 2);
    EXPECT_EQ(clause->firstTable, 0);
    EXPECT_EQ(clause->stopConnective, 0);
    EXPECT_EQ(describe(clause->root), "b.w = 2");
}

TEST_F(JoinSelectionTest, JoinPairsMarkAnIndexedRightColumn) {
    two->index("k");
    WhereClause* clause = prepared("b.k = a.k");
    ASSERT_NE(clause, nullptr);
    // False, since no condition was taken into the clause: a join pair stays in the tree and only
    // has its indexed column marked.
    EXPECT_FALSE(chooseJoinIndexes(clause));
    EXPECT_EQ(describe(clause->root), "a.k = b.k");
    EXPECT_TRUE(clause->root->right->hasIndex);
    EXPECT_FALSE(clause->root->left->hasIndex);
}

TEST_F(JoinSelectionTest, CountsIndexedConditionsPerTable) {
    one->index("v");
    two->index("k");
    WhereClause* clause = prepared("a.k = b.k AND (a.v = 1 OR a.v > 3) AND b.x = 2");
    ASSERT_NE(clause, nullptr);
    uint16_t weights[2] = {0, 0};
    countIndexedConditions(clause->root, weights);
    // Table a counts both conditions on v, also under OR. Table b counts only its k in the join
    // pair, as x has no index; a.k has none either.
    EXPECT_EQ(weights[0], 2);
    EXPECT_EQ(weights[1], 1);
}

TEST_F(JoinSelectionTest, RenumberingFollowsTheJoinOrder) {
    WhereClause* clause = prepared("a.k = 1 AND b.w = 2");
    ASSERT_NE(clause, nullptr);
    // Indexed by old position, giving the new one: a moves from 0 to 1 and b from 1 to 0.
    uint8_t newPositionOf[] = {1, 0};
    renumberClauseTables(clause, newPositionOf);
    // The marks were computed from the old positions, so they have to be set again after
    // renumbering.
    markTables(clause->root);
    EXPECT_EQ(clause->root->left->tableIndex, 1);
    EXPECT_EQ(clause->root->right->tableIndex, 0);
}

}  // namespace
}  // namespace exprtest
