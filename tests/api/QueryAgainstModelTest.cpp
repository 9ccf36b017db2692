// Queries that mix WHERE conditions, indexes and data functions over random rows with nulls, deleted rows
// and updates, checked against answers computed here from a model of the rows: the rows selected, the
// values of data-function items, the count path and the sorted (temporary table) path, under several
// index configurations.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;
using vendrake::ResultSet;
using Int = std::optional<int>;
using Text = std::optional<std::string>;

// The model's copy of one row of table r. A deleted row stays in the vector with live set to
// false, and expected skips it.
struct ModelRow {
    int k;
    Int a, b;
    Text s, n;  // s is CHARS, n is CHARS_NOCASE
    Int d;      // yyyymmdd
    bool live = true;
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values other than EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
bool startsWith(const Text& t, const std::string& prefix) {
    // rfind with position 0 can match only at the start, so it tests the prefix without searching
    // the rest of the text. A null text gives false.
    return t && t->rfind(prefix, 0) == 0;
}
bool endsWith(const Text& t, const std::string& suffix) {
    // The size test must come first: with a text shorter than the suffix, the unsigned subtraction
    // below would wrap round and compare would throw.
    return t && t->size() >= suffix.size() &&
           t->compare(t->size() - suffix.size(), suffix.size(), suffix) == 0;
}
// Two-valued logic: a comparison with a null operand is false, whatever the operator.
template <typename T, typename F>
bool holds(const std::optional<T>& v, F test) {
    // The test runs only on a present value, so the lambdas in queries() need no null check of
    // their own. It also means that negating the result of holds would wrongly select nulls; a
    // negated condition has to be put inside the test.
    return v && test(*v);
}
std::string dateText(int d) {
    // Splits the packed date by division: 20110203 gives 20110203 / 10000 = 2011, 201102 % 100 = 2
    // and 20110203 % 100 = 3, printed as 2011/02/03. The zero padding keeps the form used by the
    // date literals in the queries.
    char text[16];
    snprintf(text, sizeof text, "%04d/%02d/%02d", d / 10000, d / 100 % 100, d % 100);
    return text;
}
Int year(const Int& d) {
    return d ? Int(*d / 10000) : std::nullopt;
}
Int month(const Int& d) {
    // Dropping the day first leaves yyyymm, whose last two digits are the month: 20120305 gives
    // 201203, then 3.
    return d ? Int(*d / 100 % 100) : std::nullopt;
}

// Pairs a WHERE clause with the same condition written in C++. The two must be changed together,
// since checkEveryQuery takes the predicate as the truth for the clause.
struct Query {
    const char* where;
    std::function<bool(const ModelRow&)> holds;
};

const std::vector<Query>& queries() {
    using R = const ModelRow&;
    // Built once and shared by every configuration, so each clause added here is run again under
    // each set of indexes. In the lambdas, holds is the function template above, not the member of
    // Query.
    static const std::vector<Query> list = {
        {"a = 3", [](R r) { return holds(r.a, [](int a) { return a == 3; }); }},
        {"a <> 3", [](R r) { return holds(r.a, [](int a) { return a != 3; }); }},
        {"5 < a", [](R r) { return holds(r.a, [](int a) { return a > 5; }); }},
        {"2 >= a", [](R r) { return holds(r.a, [](int a) { return a <= 2; }); }},
        {"a > 1 and a < 5", [](R r) { return holds(r.a, [](int a) { return a > 1 && a < 5; }); }},
        {"a >= 2 and a <= 4 and b <> 1",
         [](R r) {
             return holds(r.a, [](int a) { return a >= 2 && a <= 4; }) &&
                    holds(r.b, [](int b) { return b != 1; });
         }},
        {"a = 1 or b = 2",
         [](R r) {
             return holds(r.a, [](int a) { return a == 1; }) || holds(r.b, [](int b) { return b == 2; });
         }},
        {"a <> 1 or b = 2",
         [](R r) {
             // A null a fails a <> 1, but the row is still selected when b is 2.
             return holds(r.a, [](int a) { return a != 1; }) || holds(r.b, [](int b) { return b == 2; });
         }},
        {"a = 1 or b = 2 or k < 10",
         [](R r) {
             return holds(r.a, [](int a) { return a == 1; }) || holds(r.b, [](int b) { return b == 2; }) ||
                    r.k < 10;
         }},
        {"not (a = 1 and b > 0)",
         [](R r) {
             // The negation is pushed inward to a <> 1 or b <= 0, each false on null. With a null
             // and b = 1 the row is not selected, although negating the false result of the inner
             // condition would have selected it.
             return holds(r.a, [](int a) { return a != 1; }) || holds(r.b, [](int b) { return b <= 0; });
         }},
        {"not (a is null) and b = 0", [](R r) { return r.a && holds(r.b, [](int b) { return b == 0; }); }},
        {"a is null or b is null", [](R r) { return !r.a || !r.b; }},
        {"abs(b) = 2 and a = 4",
         [](R r) {
             // Both signs must be accepted, because b runs from -3 to 3 and abs maps -2 and 2 to
             // the same value.
             return holds(r.b, [](int b) { return b == 2 || b == -2; }) &&
                    holds(r.a, [](int a) { return a == 4; });
         }},
        {"abs(b) = 2 and b > 0", [](R r) { return holds(r.b, [](int b) { return b == 2; }); }},
        {"year(d) = 2011 and d > '2011/02/01'",
         [](R r) { return holds(r.d, [](int d) { return d / 10000 == 2011 && d > 20110201; }); }},
        {"year(d) = 2012 or a = 4",
         [](R r) {
             return holds(year(r.d), [](int y) { return y == 2012; }) ||
                    holds(r.a, [](int a) { return a == 4; });
         }},
        {"month(d) = 2 and a = 1",
         [](R r) {
             return holds(month(r.d), [](int m) { return m == 2; }) &&
                    holds(r.a, [](int a) { return a == 1; });
         }},
        {"d = '2011/02/03' and a = 1",
         [](R r) {
             return holds(r.d, [](int d) { return d == 20110203; }) &&
                    holds(r.a, [](int a) { return a == 1; });
         }},
        {"d >= '2011/03/01' and d < '2012/02/01'",
         [](R r) { return holds(r.d, [](int d) { return d >= 20110301 && d < 20120201; }); }},
        {"upper(s) = 'AX'",
         [](R r) { return holds(r.s, [](const std::string& s) { return upper(s) == "AX"; }); }},
        {"upper(s) like 'A%' and a < 3",
         [](R r) {
             // The null is passed on as a null Text, so upper is not called on an empty optional
             // and startsWith answers false.
             return startsWith(r.s ? Text(upper(*r.s)) : r.s, "A") && holds(r.a, [](int a) { return a < 3; });
         }},
        {"s like 'a%'", [](R r) { return startsWith(r.s, "a"); }},
        {"s not like 'a%'", [](R r) { return r.s && !startsWith(r.s, "a"); }},
        {"s like 'a%x'", [](R r) { return startsWith(r.s, "a") && endsWith(r.s, "x"); }},
        {"s like 'ax'", [](R r) { return r.s == "ax"; }},
        {"s > 'b'", [](R r) { return holds(r.s, [](const std::string& s) { return s > "b"; }); }},
        {"n like 'a%'", [](R r) { return r.n && startsWith(Text(lower(*r.n)), "a"); }},
        {"n not like 'A%' and b >= 0",
         [](R r) {
             // Column n is NOCASE, so the model lowers the text and compares with "a" although the
             // pattern says 'A%'. The explicit r.n check matters: without it the negated prefix
             // test would accept a null n.
             return r.n && !startsWith(Text(lower(*r.n)), "a") && holds(r.b, [](int b) { return b >= 0; });
         }},
        {"n = 'AX'", [](R r) { return r.n && lower(*r.n) == "ax"; }},
        {"lower(n) = 'bx' or s = 'bX'", [](R r) { return (r.n && lower(*r.n) == "bx") || r.s == "bX"; }},
        {"d like '2011/%'", [](R r) { return holds(r.d, [](int d) { return d / 10000 == 2011; }); }},
        {"d not like '2012/0%'",
         [](R r) { return holds(r.d, [](int d) { return d / 100 < 201201 || d / 100 > 201209; }); }},
        {"a = 2 and b = -1",
         [](R r) {
             return holds(r.a, [](int a) { return a == 2; }) && holds(r.b, [](int b) { return b == -1; });
         }},
        {"a = 2 and (b = 1 or b = -1)",
         [](R r) {
             // Same a with two possible b values, which the composed index on (a, b) holds under
             // neighbouring prefixes; the parentheses keep the OR from taking in a = 2.
             return holds(r.a, [](int a) { return a == 2; }) &&
                    holds(r.b, [](int b) { return b == 1 || b == -1; });
         }},
        {"k > 100 and (a = 2 and b = 1)",
         [](R r) {
             return r.k > 100 && holds(r.a, [](int a) { return a == 2; }) &&
                    holds(r.b, [](int b) { return b == 1; });
         }},
        {"5 > 3 and a = 0", [](R r) { return holds(r.a, [](int a) { return a == 0; }); }},
        {"a = 99", [](R) { return false; }},
    };
    return list;
}

class QueryAgainstModel : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        connection.emplace(Connection::open("EdgB", folder.path()));
        db().execute("create table r (k int, a int, b int, s varchar(6), n varchar(6) nocase, d date)");
        std::mt19937 random(11);
        // About one value in eight is null; the others run from offset to offset + range - 1. So a
        // gets 0 to 6 and b gets -3 to 3, narrow ranges that make each value match many of the 400
        // rows.
        auto maybe = [&](int range, int offset) {
            return random() % 8 == 0 ? std::nullopt : Int(static_cast<int>(random() % range) + offset);
        };
        // Gives null about one time in seven, else one of six spellings: ax, aX, Ax, AX, bx, bX.
        // These tell case-sensitive s from NOCASE n: n = 'AX' must match four of them.
        auto text = [&]() -> Text {
            if (random() % 7 == 0) return std::nullopt;
            const char* firsts = "aAb";
            const char* seconds = "xX";
            return std::string(1, firsts[random() % 3]) + seconds[random() % 2];
        };
        for (int k = 0; k < 400; k++) {
            ModelRow row{k, maybe(7, 0), maybe(7, -3), text(), text(), std::nullopt};
            // The date stays null for about one row in six. Otherwise years are 2010 to 2012,
            // months 1 to 3 and days 1 to 5, packed as yyyymmdd: 2011 * 10000 + 2 * 100 + 3 is
            // 20110203.
            if (random() % 6)
                row.d = (2010 + random() % 3) * 10000 + (1 + random() % 3) * 100 + 1 + random() % 5;
            rows.push_back(row);
            db().executeUpdate("insert into r values (" + std::to_string(k) + ", " + sql(row.a) + ", " +
                               sql(row.b) + ", " + sql(row.s) + ", " + sql(row.n) + ", " +
                               (row.d ? "'" + dateText(*row.d) + "'" : std::string("null")) + ")");
        }
        // Leaves deleted rows behind before any index exists. Rows with a null b survive on both
        // sides, since an empty optional does not equal 3.
        db().executeUpdate("delete from r where b = 3");
        for (ModelRow& row : rows)
            if (row.b == 3) row.live = false;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the connection may not have been opened
        // yet.
        if (connection) connection->closeAll();
    }
    Connection& db() { return *connection; }
    static std::string sql(const Int& v) { return v ? std::to_string(*v) : "null"; }
    // Puts the text in quotes without escaping, which is enough because the generated texts hold
    // only letters.
    static std::string sql(const Text& v) { return v ? "'" + *v + "'" : "null"; }

    // One line per row: k and the data-function items, as the result set gives them.
    static std::string describe(const ModelRow& r) {
        // The field order, the separators and the word NULL must match what answer builds, because
        // the two lines are compared as strings.
        auto text = [](const Int& v) { return v ? std::to_string(*v) : std::string("NULL"); };
        Int absB = r.b ? Int(std::abs(*r.b)) : std::nullopt;
        return std::to_string(r.k) + "|" + text(absB) + "|" + text(year(r.d)) + "|" +
               (r.s ? upper(*r.s) : "NULL") + "|" + (r.n ? lower(*r.n) : "NULL");
    }
    // The model rows were added with rising k, so this order is ascending k, and reversing it
    // gives ORDER BY k DESC. k is unique, so there are no ties to settle.
    std::vector<std::string> expected(const Query& q, bool descending) {
        std::vector<std::string> out;
        for (const ModelRow& r : rows)
            if (r.live && q.holds(r)) out.push_back(describe(r));
        if (descending) std::reverse(out.begin(), out.end());
        return out;
    }
    // Works only for queries that name their columns k, ab, y, us and ln, as the select list in
    // checkEveryQuery does.
    std::vector<std::string> answer(const std::string& sql) {
        ResultSet rs = db().executeQuery(sql);
        std::vector<std::string> out;
        while (rs.next())
            out.push_back(rs.getString("k").value_or("NULL") + "|" + rs.getString("ab").value_or("NULL") +
                          "|" + rs.getString("y").value_or("NULL") + "|" +
                          rs.getString("us").value_or("NULL") + "|" + rs.getString("ln").value_or("NULL"));
        // Asks for the count after reading to the end, so the reported number must agree with the
        // rows actually delivered.
        EXPECT_EQ(rs.getRowCount(), static_cast<int>(out.size())) << sql;
        return out;
    }

    void checkEveryQuery(const std::string& configuration) {
        const std::string items =
            "select k, abs(b) as ab, year(d) as y, upper(s) as us, lower(n) as ln from r";
        for (const Query& q : queries()) {
            SCOPED_TRACE(configuration + ": " + q.where);
            // An engine exception is recorded as a failure of this one clause, and the loop goes
            // on with the next.
            try {
                std::vector<std::string> want = expected(q, false);
                // No ORDER BY here, yet the rows are compared in sequence: whichever index is
                // used, they must come back in ascending k, the order of insertion.
                EXPECT_EQ(answer(items + " where " + q.where), want);
                EXPECT_EQ(answer(items + " where " + q.where + " order by k desc"), expected(q, true));
                ResultSet count =
                    db().executeQuery(std::string("select count(*) as c from r where ") + q.where);
                // If the count gives no row, this leaves the whole method and the remaining
                // clauses of the configuration are not run.
                ASSERT_TRUE(count.next());
                EXPECT_EQ(count.getInt(1), static_cast<int>(want.size()));
            } catch (const vendrake::Exception& e) {
                ADD_FAILURE() << e.className() << ": " << e.what();
            }
        }
    }

    // Declared before connection so that it is destroyed after it; members go in reverse order,
    // and the folder must outlast the open database.
    testsupport::TempFolder folder;
    std::optional<Connection> connection;
    std::vector<ModelRow> rows;
};

// Runs the same clauses while the indexes change, so the steps depend on each other: the model
// must hold the same rows as the table at each call of checkEveryQuery.
TEST_F(QueryAgainstModel, AnswersMatchTheModelUnderEveryIndexConfiguration) {
    checkEveryQuery("no index");
    db().execute("create index ia on r(a)");
    checkEveryQuery("index on a only");
    for (const char* column : {"b", "s", "n", "d"})
        db().execute(std::string("create index ix") + column + " on r(" + column + ")");
    checkEveryQuery("one-column indexes");
    // Clears every index on r, which also frees the name ia for use again further down.
    db().executeUpdate("drop index * on r");
    db().execute("create index iab on r(a, b)");
    db().execute("create index ida on r(d, a)");
    db().execute("create index iss on r(s)");
    checkEveryQuery("composed indexes");
    db().execute("create index ia on r(a)");
    db().execute("create index ib on r(b)");
    db().execute("create index inn on r(n)");
    checkEveryQuery("all indexes");

    // Index upkeep under updates and deletes, then the same answers after a reopen.
    db().executeUpdate("update r set a = 6, s = 'bx' where b = -2");
    // Runs after the update that sets a to 6 where b = -2, so a row that had a = 0 and b = -2
    // keeps its date.
    db().executeUpdate("update r set d = null where a = 0");
    db().executeUpdate("delete from r where n = 'ax'");
    // One pass can stand for three statements because each depends only on the row itself and the
    // steps follow the statement order. A row with a = 0 and b = -2 becomes a = 6 first and so
    // skips the date step. The last step lowers n because 'ax' matches any case in a NOCASE
    // column.
    for (ModelRow& row : rows) {
        if (!row.live) continue;
        if (row.b == -2) row.a = 6, row.s = "bx";
        if (row.a == 0) row.d = std::nullopt;
        if (row.n && lower(*row.n) == "ax") row.live = false;
    }
    checkEveryQuery("after updates");
    // The new connection is opened before emplace destroys the old object, so the old one is
    // closed explicitly first. The same name and folder bring back the data just written.
    db().closeAll();
    connection.emplace(Connection::open("EdgB", folder.path()));
    checkEveryQuery("after reopening");
}

// A query that needs a temporary result table and matches nothing gives an empty result set.
TEST_F(QueryAgainstModel, NoMatchThroughATemporaryTableIsAnEmptyResult) {
    db().execute("create index ia on r(a)");
    // Each clause misses in its own way: 99 is above the largest a, no integer lies between 1 and
    // 2, no s starts with zz, and no date is from 1999. The first two test the indexed column, the
    // others do not.
    for (const char* where : {"a = 99", "a > 1 and a < 2", "s like 'zz%'", "year(d) = 1999"}) {
        ResultSet rs =
            db().executeQuery(std::string("select k, upper(s) as u from r where ") + where + " order by k");
        EXPECT_EQ(rs.getRowCount(), 0) << where;
        EXPECT_FALSE(rs.next()) << where;
    }
}

// Indexes on the other key types answer every operator with the rows that evaluation selects.
TEST_F(QueryAgainstModel, IndexesOfEveryKeyTypeAnswerAsEvaluation) {
    // There is no C++ model here: the engine's answers without indexes serve as the reference for
    // its answers with them. A mistake common to both would therefore not show.
    db().execute("create table v (sh short, l long, f float, g double, t datetime, c char(4))");
    std::mt19937 random(5);
    for (int i = 0; i < 250; i++) {
        // Returns a ready SQL literal, or null about one time in nine. Choices for text and time
        // columns must bring their own quotes.
        auto pick = [&](const std::vector<std::string>& choices) {
            return random() % 9 == 0 ? std::string("null") : choices[random() % choices.size()];
        };
        // The values sit at edges: the limits of a 16-bit integer, numbers beyond 32 bits, and
        // times one millisecond apart. The fractions are exact in binary, so a test such as f =
        // 2.25 can hold.
        db().executeUpdate("insert into v values (" + pick({"-32768", "-1", "0", "1", "32767"}) + ", " +
                           pick({"-5000000000", "-1", "0", "7", "5000000000"}) + ", " +
                           pick({"-1.5", "0", "2.5", "2.25"}) + ", " +
                           pick({"-10000000000.5", "0.5", "3", "123456789012.25"}) + ", " +
                           pick({"'2005/03/17 10:20:30.456'", "'2005/03/17 10:20:30.457'", "'2005/03/17'",
                                 "'1999/12/31 23:59:59.999'"}) +
                           ", " + pick({"'ab'", "'abcd'", "'b'", "''"}) + ")");
    }
    db().executeUpdate("delete from v where sh = 1");
    std::vector<std::string> clauses;
    const std::vector<std::pair<std::string, std::string>> operands = {{"sh", "-1"},
                                                                       {"sh", "32767"},
                                                                       {"l", "-1"},
                                                                       {"l", "5000000000"},
                                                                       {"f", "2.25"},
                                                                       {"f", "0"},
                                                                       {"g", "0.5"},
                                                                       {"g", "123456789012.25"},
                                                                       {"t", "'2005/03/17 10:20:30.456'"},
                                                                       {"t", "'2005/03/17'"},
                                                                       {"c", "'ab'"},
                                                                       {"c", "''"}};
    // Twelve operands with six operators give 72 clauses; the six added below bring the total to
    // 78.
    for (const auto& [column, value] : operands)
        for (const char* op : {"=", "<>", "<", "<=", ">", ">="})
            clauses.push_back(column + " " + op + " " + value);
    // Both bounds are values present in the table and both are exclusive, so of the inserted
    // values only -1 and 0 remain, 1 having been deleted.
    clauses.push_back("sh > -32768 and sh < 32767");
    clauses.push_back("t >= '2005/03/17' and t < '2005/03/17 10:20:30.457'");
    clauses.push_back("t like '2005/03/17 10:%'");
    clauses.push_back("c like 'ab%'");
    clauses.push_back("c not like 'ab%'");
    clauses.push_back("l < 0 or f > 2");
    // Hides the fixture's answer, whose columns v does not have. Rows are told apart by rowid,
    // since many share the same values. The dereference relies on rowid being non-null.
    auto answer = [&](const std::string& where) {
        ResultSet rs = db().executeQuery("select rowid from v where " + where);
        std::vector<int> out;
        while (rs.next()) out.push_back(*rs.getInt(1));
        EXPECT_EQ(rs.getRowCount(), static_cast<int>(out.size())) << where;
        return out;
    };
    std::vector<std::vector<int>> expected;
    // Must run before the indexes below are created, or the reference would no longer come from
    // plain evaluation.
    for (const std::string& clause : clauses) expected.push_back(answer(clause));
    for (const char* column : {"sh", "l", "f", "g", "t", "c"})
        db().execute(std::string("create index ix") + column + " on v(" + column + ")");
    // Compares the lists in sequence, so with an index the rows must come back in the same order
    // as without one, not merely as the same set.
    for (size_t i = 0; i < clauses.size(); i++) EXPECT_EQ(answer(clauses[i]), expected[i]) << clauses[i];
}

}  // namespace
