// Joins whose WHERE clause gives conditions to an index of an inner table: the rows of that table must be
// among its index hits even when the outer levels already satisfied what is left of the clause. Fixed
// cases at two and three tables against answers written here, and a randomised comparison of joins over
// indexed tables with the same joins over identical tables without any index.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;
using Values = std::vector<std::string>;

Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every combination of one value from each list, in order.
Rows product(const std::vector<Values>& lists) {
    Rows rows = {{}};
    for (const Values& list : lists) {
        Rows longer;
        for (const auto& row : rows)
            for (const std::string& value : list) {
                longer.push_back(row);
                longer.back().push_back(value);
            }
        rows = longer;
    }
    return rows;
}

Rows join(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The same statements on two folders: one with the indexes, one without any.
class TwinFixture : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        plain.emplace(vendrake::Connection::open("PlnT", plainFolder.path()));
    }
    void TearDown() override {
        if (plain) plain->closeAll();
        OrderingFixture::TearDown();
    }
    // Runs on both folders; CREATE INDEX only on the indexed one.
    void runBoth(const std::vector<std::string>& statements) {
        run(statements);
        for (const std::string& sql : statements)
            if (sql.rfind("CREATE INDEX", 0) != 0) apitest::runStatements(*plain, {sql});
    }
    Rows plainQuery(const std::string& sql) { return orderingtest::rowsOf(*plain, sql); }

    testsupport::TempFolder plainFolder;
    std::optional<vendrake::Connection> plain;
};

// t1 and t2 have three rows each and an index on their one column; t3 has three rows and an index on every
// column, one row all nulls but its text. With equal weights and row counts the FROM order is kept, so t3
// is the inner level.
class JoinIndexHits : public TwinFixture {
  protected:
    void SetUp() override {
        TwinFixture::SetUp();
        runBoth({"CREATE TABLE t1 (a INT)", "CREATE INDEX i1 ON t1 (a)", "CREATE TABLE t2 (b1 INT)",
                 "CREATE INDEX i2 ON t2 (b1)",
                 "CREATE TABLE t3 (c2 VARCHAR(4), n INT, d DATE, dt DATETIME, ch CHAR(4))",
                 "CREATE INDEX i3 ON t3 (c2)", "CREATE INDEX i3n ON t3 (n)", "CREATE INDEX i3d ON t3 (d)",
                 "CREATE INDEX i3t ON t3 (dt)", "CREATE INDEX i3c ON t3 (ch)", "INSERT INTO t1 VALUES (7)",
                 "INSERT INTO t1 VALUES (8)", "INSERT INTO t1 VALUES (9)", "INSERT INTO t2 VALUES (1)",
                 "INSERT INTO t2 VALUES (2)", "INSERT INTO t2 VALUES (3)",
                 "INSERT INTO t3 VALUES ('d', 5, '2005/01/01', '2005/01/01 10:00:00:000', 'ab')",
                 "INSERT INTO t3 (c2) VALUES ('abz')",
                 "INSERT INTO t3 VALUES ('abc', 9, '2006/06/06', '2006/06/06 00:00:00:000', 'zz')"});
    }

    struct Case {
        std::string where;
        Rows expected;
    };

    void expectCases(const std::string& select, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string sql = select + " WHERE " + c.where;
            SCOPED_TRACE(sql);
            EXPECT_EQ(sorted(query(sql)), sorted(c.expected));
            EXPECT_EQ(sorted(plainQuery(sql)), sorted(c.expected));
        }
    }
};

const Values B1 = {"1", "2", "3"};
const Values A = {"7", "8", "9"};
const Values C2 = {"d", "abz", "abc"};

TEST_F(JoinIndexHits, TwoTables) {
    expectCases("SELECT b1, c2 FROM t2, t3",
                {
                    {"c2 LIKE 'q%'", {}},
                    {"c2 LIKE 'ab%'", product({B1, {"abz", "abc"}})},
                    {"c2 NOT LIKE 'ab%'", product({B1, {"d"}})},
                    {"n <> 5 AND b1 = 1", product({{"1"}, {"abc"}})},
                    {"b1 = 1 AND n <> 5", product({{"1"}, {"abc"}})},
                    {"n < 9 AND b1 = 2", product({{"2"}, {"d"}})},
                    {"n >= 5 AND b1 > 1", product({{"2", "3"}, {"d", "abc"}})},
                    {"d < '2006/01/01' AND b1 = 3", product({{"3"}, {"d"}})},
                    {"b1 = 3 AND d < '2006/01/01'", product({{"3"}, {"d"}})},
                    {"dt >= '2006/06/06' AND b1 = 1", product({{"1"}, {"abc"}})},
                    {"ch = 'zz' AND b1 = 2", product({{"2"}, {"abc"}})},
                    {"ch <> 'zz' AND b1 < 3", product({{"1", "2"}, {"d"}})},
                    {"c2 NOT LIKE 'ab%' AND b1 = 2", product({{"2"}, {"d"}})},
                    // Under OR the index hits of one table make the pair; the other table's rows all pair.
                    {"b1 = 1 OR n = 9", join(product({{"1"}, C2}), product({{"2", "3"}, {"abc"}}))},
                    {"n = 9 OR b1 = 1", join(product({{"1"}, C2}), product({{"2", "3"}, {"abc"}}))},
                    {"c2 LIKE 'abz%' OR b1 = 3", join(product({{"3"}, C2}), product({{"1", "2"}, {"abz"}}))},
                });
}

TEST_F(JoinIndexHits, ThreeTables) {
    expectCases(
        "SELECT a, b1, c2 FROM t1, t2, t3",
        {
            {"c2 LIKE 'q%'", {}},
            {"c2 LIKE 'ab%'", product({A, B1, {"abz", "abc"}})},
            {"c2 NOT LIKE 'ab%'", product({A, B1, {"d"}})},
            {"n <> 5 AND (a >= 8 AND b1 = 1)", product({{"8", "9"}, {"1"}, {"abc"}})},
            {"(a >= 8 AND b1 = 1) AND n <> 5", product({{"8", "9"}, {"1"}, {"abc"}})},
            {"n < 9 AND (b1 = 2 AND a = 7)", product({{"7"}, {"2"}, {"d"}})},
            {"d < '2006/01/01' AND (a <> 8 AND b1 = 3)", product({{"7", "9"}, {"3"}, {"d"}})},
            {"dt > '2005/06/01' AND (a = 9 AND b1 > 1)", product({{"9"}, {"2", "3"}, {"abc"}})},
            {"ch = 'ab' AND (a < 9 AND b1 = 1)", product({{"7", "8"}, {"1"}, {"d"}})},
            {"b1 = 2 AND (a = 8 AND n <> 9)", product({{"8"}, {"2"}, {"d"}})},
            {"a = 7 OR c2 = 'abz'", join(product({{"7"}, B1, C2}), product({{"8", "9"}, B1, {"abz"}}))},
            {"c2 = 'abz' OR a = 7", join(product({{"7"}, B1, C2}), product({{"8", "9"}, B1, {"abz"}}))},
        });
}

// The middle level holds the index hits and the inner level has none.
TEST_F(JoinIndexHits, MiddleLevel) {
    expectCases("SELECT b1, c2, a FROM t2, t3, t1",
                {
                    {"c2 LIKE 'abc%'", product({B1, {"abc"}, A})},
                    {"n <> 9 AND b1 = 3", product({{"3"}, {"d"}, A})},
                    {"n = 9 OR b1 = 3", join(product({{"3"}, C2, A}), product({{"1", "2"}, {"abc"}, A}))},
                });
}

// ---------------------------------------------------------------------------------------------------------
// Randomised: the same joins over the same rows with and without indexes give the same multiset of rows
// (a third of the statements read one table, as a baseline of the index searches themselves).

int environmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

struct ColumnKind {
    const char* name;
    const char* type;
    std::vector<std::string> values;  // SQL literals, NULL among them
};

const std::vector<ColumnKind> COLUMNS = {
    {"i", "INT", {"NULL", "0", "1", "2", "3", "-1", "5"}},
    {"j", "INT", {"NULL", "0", "1", "2", "4"}},
    {"s", "VARCHAR(5)", {"NULL", "''", "'a'", "'ab'", "'abc'", "'b'", "'ba'", "'A'"}},
    {"d", "DATE", {"NULL", "'2005/01/01'", "'2005/01/02'", "'2004/12/31'", "'2006/03/15'"}},
    {"t",
     "DATETIME",
     {"NULL", "'2005/01/01 00:00:00:000'", "'2005/01/01 10:30:00:250'", "'2006/03/15 23:59:59:999'"}},
    {"c", "CHAR(3)", {"NULL", "'x'", "'xy'", "'y'", "'yz'"}},
};

const char* const ALIASES[] = {"a", "b", "c"};
const char* const COMPARISONS[] = {"=", "<>", "<", "<=", ">", ">="};
const char* const PATTERNS[] = {"'a%'", "'ab%'", "'%'", "'b%'", "'x%'", "'%b'", "'a'", "'y%'", "''"};

class JoinDifferential : public TwinFixture {
  protected:
    // Tables x0, x1, x2 with every column kind, random rows (some deleted) and random indexes.
    void buildTables() {
        large = static_cast<int>(random() % 6);
        for (int t = 0; t < 3; t++) {
            std::string name = std::string("x").append(std::to_string(t));
            std::string create = "CREATE TABLE " + name + " (";
            for (size_t k = 0; k < COLUMNS.size(); k++)
                create += std::string(k ? ", " : "") + COLUMNS[k].name + " " + COLUMNS[k].type;
            runBoth({create + ")"});
            for (const ColumnKind& column : COLUMNS)
                if (random() % 2)
                    run({"CREATE INDEX " + name + column.name + " ON " + name + " (" + column.name + ")"});
            // Small tables, and now and then one over two words of its row bitsets.
            int rows = static_cast<int>(t == large ? 33 + random() % 8 : 2 + random() % 7);
            for (int r = 0; r < rows; r++) {
                std::string insert = "INSERT INTO " + name + " VALUES (";
                for (size_t k = 0; k < COLUMNS.size(); k++)
                    insert += std::string(k ? ", " : "") + pick(COLUMNS[k].values);
                runBoth({insert + ")"});
            }
            if (random() % 3 == 0)
                runBoth({"DELETE FROM " + name + " WHERE i = " + std::to_string(random() % 4)});
        }
    }

    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[random() % from.size()];
    }
    template <class T, size_t N>
    T pick(T const (&from)[N]) {
        return from[random() % N];
    }

    std::string column(int tables, const ColumnKind& kind) {
        return std::string(ALIASES[random() % tables]) + "." + kind.name;
    }

    // One leaf: a comparison with a value or with a column of the same kind, LIKE, or a null test.
    std::string leaf(int tables) {
        const ColumnKind& kind = pick(COLUMNS);
        std::string left = column(tables, kind);
        switch (random() % 8) {
            case 0:
                return left + (random() % 2 ? " IS NULL" : " IS NOT NULL");
            case 1:
                if (kind.name[0] == 's' || kind.name[0] == 'c')
                    return left + (random() % 2 ? " LIKE " : " NOT LIKE ") + pick(PATTERNS);
                [[fallthrough]];
            case 2:
                return left + " " + pick(COMPARISONS) + " " + column(tables, kind);
            default: {
                std::string value = pick(kind.values);
                if (value == "NULL") value = kind.values[1];
                if (random() % 4 == 0) return value + " " + pick(COMPARISONS) + " " + left;
                return left + " " + pick(COMPARISONS) + " " + value;
            }
        }
    }

    std::string tree(int tables, int depth) {
        if (depth == 0 || random() % 3 == 0) return leaf(tables);
        if (random() % 8 == 0) return "NOT (" + tree(tables, depth - 1) + ")";
        std::string connective = random() % 3 ? " AND " : " OR ";
        std::string left = tree(tables, depth - 1), right = tree(tables, depth - 1);
        // Unparenthesised chains leave the parser's own grouping; parentheses make right-deep trees.
        if (random() % 2) return left + connective + right;
        return "(" + left + ")" + connective + "(" + right + ")";
    }

    std::string statement(int tables) {
        std::string select = "SELECT ", from;
        bool tookLarge = false;  // the large table at one level at most, to keep the test quick
        for (int t = 0; t < tables; t++) {
            int chosen = static_cast<int>(random() % 3);
            if (chosen == large && tookLarge) chosen = (chosen + 1) % 3;
            tookLarge = tookLarge || chosen == large;
            std::string table = std::string("x").append(std::to_string(chosen));
            from += std::string(t ? ", " : "") + table + " " + ALIASES[t];
            for (const ColumnKind& kind : COLUMNS)
                select += std::string(t || kind.name[0] != 'i' ? ", " : "") + ALIASES[t] + "." + kind.name;
        }
        return select + " FROM " + from + " WHERE " + tree(tables, 1 + static_cast<int>(random() % 3));
    }

    // The answer as sorted rows, or the error it raised.
    template <class Query>
    Rows answer(Query ask, const std::string& sql) {
        try {
            return sorted(ask(sql));
        } catch (const vendrake::Exception& error) {
            return {{"error", error.className(), error.what()}};
        }
    }

    std::mt19937 random;
    int large = -1;  // the table with more rows, if any
};

TEST_F(JoinDifferential, IndexedAndPlainTablesAgree) {
    unsigned seed = static_cast<unsigned>(environmentNumber("VENDRAKE_DIFFTEST_SEED", 14));
    int cases = environmentNumber("VENDRAKE_DIFFTEST_CASES", 1000);
    random.seed(seed);
    buildTables();
    int differences = 0, failed = 0, withRows = 0;
    for (int n = 0; n < cases && differences < 10; n++) {
        if (n > 0 && n % 250 == 0) {  // fresh tables, rows and indexes now and then
            for (int t = 0; t < 3; t++) runBoth({"DROP TABLE x" + std::to_string(t)});
            buildTables();
        }
        std::string sql = statement(1 + static_cast<int>(random() % 3));
        Rows indexed = answer([&](const std::string& q) { return query(q); }, sql);
        Rows unindexed = answer([&](const std::string& q) { return plainQuery(q); }, sql);
        if (indexed != unindexed) differences++;
        if (!unindexed.empty() && unindexed[0][0] == "error")
            failed++;
        else if (!unindexed.empty())
            withRows++;
        EXPECT_EQ(indexed, unindexed) << "seed " << seed << ", case " << n << ": " << sql;
    }
    std::printf("seed %u: %d cases, %d with rows, %d refused, %d differences\n", seed, cases, withRows,
                failed, differences);
    // The generator must mostly write statements the engine answers, some of them with rows.
    EXPECT_LT(failed, cases / 10);
    EXPECT_GT(withRows, cases / 4);
}

}  // namespace
