// Positions of limit errors where the rule that acts ends with a fixed token (no look-ahead read: qualified
// fields, functions, aliased FROM entries, SET values) or needs the next token (plain fields, GROUP BY
// items), and limits that are kept per clause.
#include <string>
#include <vector>

#include "tests/parser/GrammarTestSupport.h"

using namespace vendrake::engine;

using namespace grammartest;

namespace {

class GrammarLimitPositionTest : public ParserFixture {};

// `count` copies of `make(i)` joined by `separator`.
template <typename Make>
std::string joined(int count, const std::string& separator, Make make) {
    std::string text;
    for (int i = 0; i < count; i++) text += (i ? separator : "") + make(std::to_string(i));
    return text;
}

TEST_F(GrammarLimitPositionTest, LimitErrorsArePositionedAtTheActingRule) {
    const std::string fields254 = joined(254, " AND ", [](const std::string& n) { return "c" + n + " = 1"; });
    const std::string params254 = joined(254, " OR ", [](const std::string&) { return "? = 1"; });
    const std::string items254 = joined(254, ", ", [](const std::string& n) { return "c" + n; });
    const std::string tables254 = joined(254, ", ", [](const std::string& n) { return "t" + n; });
    const std::string sets254 = joined(254, ", ", [](const std::string& n) { return "c" + n + " = " + n; });
    struct Case {
        std::string sql;
        int32_t message;
        std::string marker;  // the text whose end (plus the character after it) was read at the action
    };
    const std::vector<Case> cases = {
        // A qualified field is complete at its second identifier: nothing after it is read.
        {"SELECT a FROM t WHERE " + fields254 + " AND t.c254 = 1", 3, "t.c254"},
        // A plain field needs the next token to know no '.' follows.
        {"SELECT a FROM t WHERE " + fields254 + " AND c254 >= 1", 3, "c254 >="},
        {"SELECT a FROM t WHERE " + fields254 + " AND UPPER(c254) = 'x'", 3, "UPPER(c254)"},
        {"SELECT a FROM t WHERE " + params254 + " OR c LIKE ? ORDER BY a", 4, "LIKE ?"},
        {"SELECT a FROM t WHERE " + params254 + " OR NOT ? = 1", 4, "NOT ?"},
        // GROUP BY and ORDER BY items pass through the select items and meet their limit.
        {"SELECT " + items254 + " FROM t GROUP BY g ORDER BY g", 7, "GROUP BY g ORDER"},
        {"SELECT " + items254 + " FROM t ORDER BY t.g DESC", 7, "t.g"},
        {"SELECT " + items254 + ", c254 AS z FROM t", 7, "c254 AS"},
        {"SELECT " + items254 + ", MAX(c254) AS z FROM t", 7, "MAX(c254)"},
        // FROM entries: with an alias the entry is complete at the alias.
        {"SELECT * FROM " + tables254 + ", t254 AS x WHERE a = 1", 3, "AS x"},
        {"SELECT * FROM " + tables254 + ", t254 x, u", 3, "t254 x"},
        {"SELECT * FROM " + tables254 + ", t254 AS WHERE a = 1", 3, "AS WHERE"},
        // An assignment is complete at its value.
        {"UPDATE t SET " + sets254 + ", c254 = 254 WHERE a = 1", 7, "c254 = 254"},
        {"UPDATE t SET " + sets254 + ", c254 = 'x' WHERE a = 1", 7, "c254 = 'x'"},
        {"UPDATE t SET " + sets254 + ", c254 = NULL, d = 1", 7, "c254 = NULL"},
        // A second key after a column with every option before it.
        {"CREATE TABLE t (a INT PRIMARY KEY, b CHAR(5) NOCASE PRIMARY KEY DEFAULT 'x')", 16,
         "NOCASE PRIMARY KEY"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.sql), positioned(c.message, after(c.sql, c.marker))) << c.sql.substr(0, 60);
}

TEST_F(GrammarLimitPositionTest, FieldAndParameterLimitsHoldPerClause) {
    const std::string params254 = joined(254, " OR ", [](const std::string&) { return "? = 1"; });
    const std::string fields254 = joined(254, " AND ", [](const std::string& n) { return "c" + n + " = 1"; });
    ParserState* s = parseOk("SELECT a FROM t WHERE " + params254 + " GROUP BY a HAVING x = ?");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->where->paramCount, 254);
    EXPECT_EQ(s->having->paramCount, 1);
    s = parseOk("SELECT a FROM t WHERE " + fields254 + " GROUP BY a HAVING c254 > 1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->where->fieldCount, 254);
    EXPECT_EQ(s->having->fieldCount, 1);
}

// Errors that name something carry no position, in either language.
TEST_F(GrammarLimitPositionTest, NamedErrorsHaveNoPosition) {
    EXPECT_EQ(refusal("UPDATE t x SET t.a = 1 WHERE b = 2"), "Error: Invalid column name: t.a.");
    EXPECT_EQ(refusal("INSERT INTO t (a, b, c) VALUES (1, ?)"),
              "Error: The number of fields does not match the number of values (3 != 2)");
    EXPECT_EQ(refusal("SELECT x.a AS b, c AS b FROM t x"),
              "Error: This alias is already being used in this "
              "expression: b.");
}

}  // namespace
