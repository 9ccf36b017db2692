// Every refusal of the parser: its class, its exact text and, for limit and rule errors, the position.
#include <string>
#include <vector>

#include "tests/parser/GrammarTestSupport.h"

using namespace vendrake::engine;

using namespace grammartest;

namespace {

class GrammarRefusalTest : public ParserFixture {};

// Each case compares the whole message, so a wrong position fails as surely as a wrong text. For
// CHAR(0) in the first column the marker ends at character 25, and with the one character read
// after it the position is 26.
TEST_F(GrammarRefusalTest, RuleErrorsWithPosition) {
    struct Case {
        std::string sql;
        // Number of the expected message; -1 stands for a plain syntax error, which has no
        // position and needs no marker.
        int32_t message;
        std::string marker;  // the text whose end (plus the character after it) was read at the action
    };
    // Some sizes sit on an edge. 10485761 is one more than 10 * 1024 * 1024, while 99999999999 and
    // 4000000 m do not fit 32 bits and must still be refused rather than wrap to a small size.
    // BLOB(0 g) gives 20 and not 79, so the zero is reported ahead of the unit.
    const std::vector<Case> cases = {
        // A second primary key: at the table list's closing parenthesis, or at a second column's KEY.
        {"CREATE TABLE t (a INT PRIMARY KEY, b INT, PRIMARY KEY (b))", 16, "(b)"},
        {"CREATE TABLE t (a INT PRIMARY KEY, b INT PRIMARY KEY)", 16, "b INT PRIMARY KEY"},
        {"CREATE TABLE t (a CHAR PRIMARY KEY)", -1, ""},
        // Sizes: checked when the closing parenthesis of the size is read.
        {"CREATE TABLE t (a CHAR(0))", 20, "CHAR(0)"},
        {"CREATE TABLE t (a CHAR(-3))", 20, "CHAR(-3)"},
        {"CREATE TABLE t (a CHAR(1.5) NOCASE)", 20, "CHAR(1.5)"},
        {"CREATE TABLE t (a VARCHAR(99999999999))", 20, "VARCHAR(99999999999)"},
        {"CREATE TABLE t (a VARCHAR(5f))", 20, "VARCHAR(5f)"},
        {"CREATE TABLE t (b BLOB(0))", 20, "BLOB(0)"},
        {"CREATE TABLE t (b BLOB(11 m))", 78, "BLOB(11 m)"},
        {"CREATE TABLE t (b BLOB(10485761))", 78, "BLOB(10485761)"},
        {"CREATE TABLE t (b BLOB(4000000 m))", 78, "BLOB(4000000 m)"},
        {"CREATE TABLE t (b BLOB(4 g))", 79, "BLOB(4 g)"},
        {"CREATE TABLE t (b BLOB(0 g))", 20, "BLOB(0 g)"},
        // Functions need an alias: raised once the token after the item shows that no AS follows.
        {"SELECT UPPER(name) FROM t", 46, "FROM"},
        {"SELECT COUNT(*) FROM t", 46, "FROM"},
        {"SELECT a, MAX(b), c FROM t", 46, "MAX(b),"},
    };
    for (const Case& c : cases) {
        // Handled apart because a grammar refusal is the bare text, with neither a message number
        // nor a position.
        if (c.message < 0) {
            EXPECT_EQ(refusal(c.sql), "syntax error") << c.sql;
            continue;
        }
        EXPECT_EQ(refusal(c.sql), positioned(c.message, after(c.sql, c.marker))) << c.sql;
    }
}

TEST_F(GrammarRefusalTest, RuleErrorsWithANameOrCounts) {
    struct Case {
        std::string sql;
        // Whether the parse builds the alias map. Duplicate names in FROM are refused only when it
        // does.
        bool aliasMap;
        std::string expected;
    };
    // The counts in the INSERT errors give the fields first, then the values. In UPDATE an alias
    // replaces the table name, so t.a is wrong once t is called x. With two wrong qualifiers the
    // last is named: y.b and z.c give z.c. An unaliased column counts under its own name, so
    // selecting a twice is a duplicate, and in FROM an alias may also clash with another entry's
    // table name.
    const std::vector<Case> cases = {
        {"INSERT INTO t (a, b) VALUES (1)", false,
         "Error: The number of fields does not match the number of values (2 != 1)"},
        {"INSERT INTO t (a) VALUES (1, ?, NULL)", false,
         "Error: The number of fields does not match the number of values (1 != 3)"},
        {"UPDATE t x SET x.a = 1, y.b = 2", false, named(10, "y.b")},
        {"UPDATE t x SET t.a = 1", false, named(10, "t.a")},
        {"UPDATE t x SET t.a = 1, x.b = 2", false, named(10, "t.a")},
        {"UPDATE t SET u.a = 1", false, named(10, "u.a")},
        {"UPDATE t x SET x.a = 1, y.b = 2, z.c = 3", false, named(10, "z.c")},
        {"UPDATE t x SET x.a = 1, y.b = 2 WHERE a = 1", false, named(10, "y.b")},
        {"SELECT a AS n, b AS n FROM t", false, named(45, "n")},
        {"SELECT a, a FROM t", false, named(45, "a")},
        {"SELECT t.a, b AS t.a FROM t", false, "syntax error"},
        {"SELECT * FROM t, t", true, named(44, "t")},
        {"SELECT * FROM t x, u x", true, named(44, "x")},
        {"SELECT * FROM t, u t", true, named(44, "t")},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.sql, c.aliasMap), c.expected) << c.sql;
    EXPECT_NE(parseOk("SELECT * FROM t, t"), nullptr);  // without the alias map duplicates pass
}

TEST_F(GrammarRefusalTest, ListLimits) {
    std::string columns, items, assignments, conditions, params, orderBy, names, values, tables;
    // Builds 255 entries numbered from 0, so the one ending in 254 is the entry that goes over the
    // limit, and most markers point at it.
    for (int i = 0; i < 255; i++) {
        std::string n = std::to_string(i);
        // The first entry has no separator. Conditions and parameters use AND and OR in the same
        // way below.
        std::string sep = i ? ", " : "";
        columns += sep + "c" + n + " INT";
        items += sep + "c" + n;
        assignments += sep + "c" + n + " = " + n;
        conditions += std::string(i ? " AND " : "") + "c" + n + " = 1";
        params += std::string(i ? " OR " : "") + "? = 1";
        names += sep + "c" + n;
        values += sep + n;
        tables += sep + "t" + n;
    }
    struct Case {
        std::string sql;
        int32_t message;
        std::string marker;
    };
    // The marker shows how far the parser had read when it gave up. A listed name is counted as
    // soon as it is read, but a column definition only at the token after its type, hence the
    // closing parenthesis in its marker. The marker OR ? fits 254 places, and the one meant is the
    // last. The INSERT with 255 names and one value reports the limit, not the mismatch, because
    // the list overflows before any value is read.
    const std::vector<Case> cases = {
        {"CREATE TABLE t (" + columns + ")", 3, "c254 INT)"},
        {"CREATE TABLE t (a INT, PRIMARY KEY (" + names + "))", 3, "c254"},
        {"CREATE INDEX i ON t (" + names + ")", 3, "c254"},
        {"ALTER TABLE t ADD PRIMARY KEY (" + names + ")", 3, "c254"},
        {"DROP INDEX " + names + " ON t", 3, "c254"},
        {"INSERT INTO t (" + names + ") VALUES (1)", 3, "c254"},
        {"INSERT INTO t VALUES (" + values + ")", 3, ", 254"},
        {"SELECT " + items + " FROM t", 7, "c254 FROM"},
        {"UPDATE t SET " + assignments, 7, "c254 = 254"},
        {"SELECT a FROM t WHERE " + conditions, 3, "c254 ="},
        {"SELECT a FROM t WHERE " + params, 4, "OR ?"},
        {"SELECT * FROM " + tables + " WHERE a = 1", 3, "t254 WHERE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.sql), positioned(c.message, after(c.sql, c.marker))) << c.sql.substr(0, 40);
    // Too many sort or group columns give message 8 with no position, and since the full text is
    // compared, a position added to it would fail here.
    EXPECT_EQ(refusal("SELECT a FROM t ORDER BY " + names), std::string("Error: ") + messageText(8));
    EXPECT_EQ(refusal("SELECT a FROM t GROUP BY " + names), std::string("Error: ") + messageText(8));
}

TEST_F(GrammarRefusalTest, AnActionErrorComesBeforeASyntaxErrorAfterIt) {
    // The size is checked at its own closing parenthesis, so its error is raised before the stray
    // character is reached.
    EXPECT_EQ(refusal("CREATE TABLE t (a CHAR(0) !"),
              positioned(20, after("CREATE TABLE t (a CHAR(0) !", "(0)")));
    // The value list is complete at its parenthesis, and the counts are compared before the extra
    // word can be refused.
    EXPECT_EQ(refusal("INSERT INTO t (a, b) VALUES (1) junk"),
              "Error: The number of fields does not match the number of values (2 != 1)");
    EXPECT_EQ(refusal("UPDATE t x SET y.a = 1 )"), named(10, "y.a"));
    // The missing alias shows only at the token after the item, so the stray parenthesis is read
    // first and belongs to the marker. It ends at character 15, which makes the position 16.
    EXPECT_EQ(refusal("SELECT MAX(a) ) FROM t"), positioned(46, after("SELECT MAX(a) ) FROM t", ") )")));
    // A syntax error before the rule is complete wins.
    EXPECT_EQ(refusal("INSERT INTO t (a, b) VALUES (1"), "syntax error");
    // The assignment never gets its value, so the check of the qualifier y is not reached.
    EXPECT_EQ(refusal("UPDATE t x SET y.a = = 1"), "syntax error");
}

TEST_F(GrammarRefusalTest, SyntaxErrors) {
    // Several of these look valid but are not. Column options have a fixed order, with PRIMARY KEY
    // before DEFAULT and NOT NULL, and a BLOB takes neither a key nor a default. HAVING needs
    // GROUP BY, which must come before ORDER BY. NOT may be repeated before a plain comparison,
    // but two in a row before a parenthesis are refused. A closing semicolon is not accepted
    // either.
    const char* cases[] = {
        "",
        "   ",
        "SELECT DISTINCT a FROM t",
        "SELECT a FROM t WHERE COUNT(*) > 1",
        "SELECT a FROM t HAVING a > 1",
        "SELECT a FROM t ORDER BY a GROUP BY a",
        "SELECT *, a FROM t",
        "SELECT a, * FROM t",
        "CREATE TABLE t (a INT NOT NULL PRIMARY KEY)",
        "CREATE TABLE t (b BLOB(10) DEFAULT 'x')",
        "CREATE TABLE t (b BLOB(10) PRIMARY KEY)",
        "CREATE TABLE t (a INT DEFAULT 1 PRIMARY KEY)",
        "CREATE TABLE t (a INT, PRIMARY KEY (a), b INT)",
        "CREATE TABLE t ()",
        "CREATE TABLE t (a CHAR)",
        "CREATE TABLE t (a VARCHAR(x))",
        "CREATE TABLE t (a TEXT)",
        "CREATE TABLE t (a INT",
        "CREATE VIEW v",
        "SELECT a FROM t WHERE a = #",
        "SELECT a FROM t WHERE a = 'open",
        "SELECT a FROM t WHERE a ! b",
        "SELECT a FROM t WHERE (a = 1",
        "SELECT a FROM t WHERE a = 1)",
        "SELECT a FROM t WHERE NOT NOT (a = 1)",
        "SELECT a FROM t WHERE a LIKE 5",
        "SELECT a FROM t WHERE a IS 5",
        "SELECT a FROM t WHERE a",
        "SELECT a FROM t WHERE",
        "SELECT a FROM t WHERE a = 1 AND",
        "SELECT a FROM t WHERE a = MAX(b)",
        "SELECT a FROM",
        "SELECT a FROM t t2 t3",
        "SELECT a. FROM t",
        "SELECT UPPER(*) AS u FROM t",
        "SELECT COUNT(a) AS c FROM t",
        "SELECT a AS FROM t",
        "SELECT a FROM t ORDER BY a DESC ASC",
        "SELECT a FROM t GROUP BY a DESC",
        "INSERT INTO t VALUES ()",
        "INSERT INTO t VALUES (a)",
        "INSERT INTO t () VALUES (1)",
        "INSERT t VALUES (1)",
        "UPDATE t SET",
        "UPDATE t SET a = b",
        "UPDATE t SET a = 1 WHERE",
        "DELETE FROM t WHERE a = 1 b",
        "DROP INDEX * , a ON t",
        "DROP INDEX ON t",
        "ALTER TABLE t RENAME a b TO c",
        "ALTER TABLE t ADD PRIMARY KEY a",
        "ALTER TABLE t",
        "DROP TABLE t u",
        "drop table t;",
        "SELECT a FROM t WHERE a = 1 OR OR b = 2",
        "SELECT a FROM t WHERE a <> ? ? ",
        "SELECT a FROM t WHERE a = 1 NOT LIKE 'x'",
    };
    for (const char* sql : cases) EXPECT_EQ(refusal(sql), "syntax error") << sql;
}

TEST_F(GrammarRefusalTest, RefusedParseLeavesAStateForTheNextOne) {
    // This refusal comes after the function item has been read, so an item that survived it would
    // raise the count checked below from 1 to 2.
    EXPECT_NE(refusal("SELECT UPPER(a) FROM t"), "");
    ParserState* s = parseOk("SELECT a FROM t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selectList.itemCount, 1);
    EXPECT_EQ(s->kind, COMMAND_SELECT);
}

// The expected text is written out in full here instead of being built by positioned(), so a
// change of wording in the message fails this test even if the others still agree with it.
TEST_F(GrammarRefusalTest, MessagesFollowTheLanguage) {
    // Before start-up the connection class has no language field: English.
    EXPECT_EQ(refusal("CREATE TABLE t (a CHAR(0))"),
              "Error: Field size must be a positive interger value. Near position 26.");
}

}  // namespace
