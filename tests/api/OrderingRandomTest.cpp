// Ordered, grouped and joined answers over random data with nulls equal a straightforward reference
// computed here (sort, group, nested loops), with and without the indexes that can serve them.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;
using Value = std::optional<int>;

// Renders null as "NULL", just as rowsOf does for the engine's answer, so expected and actual rows
// compare as plain strings.
std::string text(Value v) {
    return v ? std::to_string(*v) : "NULL";
}
std::string sql(Value v) {
    return v ? std::to_string(*v) : "NULL";
}
// Ascending order with nulls last; descending reverses it (nulls first).
int compare(Value a, Value b) {
    // Two nulls compare equal, so null keys fall into one group; a null against a value ranks as
    // the greater. compare(null, 5) is 1 and compare(5, null) is -1.
    if (!a || !b) return !a && !b ? 0 : !a ? 1 : -1;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

struct RRow {
    Value k, g, v;
};
struct QRow {
    Value k, w;
};

class OrderingRandom : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        run({"CREATE TABLE r (k INT, g INT, v INT)", "CREATE TABLE q (k INT, w INT)"});
        std::mt19937 random(7);
        auto maybe = [&](int range) -> Value {
            // About one value in seven is null; the others run from 0 to range - 1.
            if (random() % 7 == 0) return std::nullopt;
            return static_cast<int>(random() % range);
        };
        for (int i = 0; i < 300; i++) {
            RRow row{maybe(40), maybe(6), maybe(100)};
            db().executeUpdate("INSERT INTO r VALUES (" + sql(row.k) + ", " + sql(row.g) + ", " + sql(row.v) +
                               ")");
            rRows.push_back(row);
        }
        for (int i = 0; i < 60; i++) {
            QRow row{maybe(40), maybe(30)};
            db().executeUpdate("INSERT INTO q VALUES (" + sql(row.k) + ", " + sql(row.w) + ")");
            qRows.push_back(row);
        }
        db().executeUpdate("DELETE FROM r WHERE v = 13 OR v = 14");
        // The model must lose the same rows as the table. An empty optional equals neither 13 nor
        // 14, so rows with a null v stay, as they do under the SQL condition.
        std::erase_if(rRows, [](const RRow& row) { return row.v == 13 || row.v == 14; });
    }

    void expectAnswers() {
        // ORDER BY g DESC, v: the keys in reference order.
        Rows expected;
        std::vector<RRow> sorted = rRows;
        // A positive byG puts the larger g first, and since compare ranks null highest, null g
        // leads. Ties in g go by ascending v with nulls last. std::sort may swap tied rows, which
        // does not show because the output holds just the two key columns.
        std::sort(sorted.begin(), sorted.end(), [](const RRow& a, const RRow& b) {
            int byG = compare(a.g, b.g);
            return byG != 0 ? byG > 0 : compare(a.v, b.v) < 0;
        });
        for (const RRow& row : sorted) expected.push_back({text(row.g), text(row.v)});
        EXPECT_EQ(query("SELECT g, v FROM r ORDER BY g DESC, v"), expected);

        expected.clear();
        std::vector<RRow> byV = rRows;
        std::sort(byV.begin(), byV.end(), [](const RRow& a, const RRow& b) { return compare(a.v, b.v) < 0; });
        for (const RRow& row : byV)
            if (row.v && *row.v > 60) expected.push_back({text(row.v)});
        EXPECT_EQ(query("SELECT v FROM r WHERE v > 60 ORDER BY v"), expected);

        expectGroups();
        expectJoins();
    }

    void expectGroups() {
        struct Group {
            int count = 0, values = 0;
            double sum = 0;
            Value min, max;
        };
        auto less = [](Value a, Value b) { return compare(a, b) < 0; };
        // The map needs compare's order: optional's own operator< would put the null key first,
        // while the loop below expects it as the last group.
        std::map<Value, Group, decltype(less)> groups(less);
        for (const RRow& row : rRows) {
            Group& group = groups[row.g];
            group.count++;
            // A row with a null v counts for COUNT(*) but adds nothing to SUM, MIN, MAX or the
            // divisor of AVG.
            if (!row.v) continue;
            group.values++;
            group.sum += *row.v;
            if (!group.min || *row.v < *group.min) group.min = row.v;
            if (!group.max || *row.v > *group.max) group.max = row.v;
        }
        vendrake::ResultSet rs = db().executeQuery(
            "SELECT g, COUNT(*) AS c, SUM(v) AS s, MIN(v) AS mn, MAX(v) AS mx, AVG(v) AS a FROM r GROUP BY "
            "g");
        // Walks the map and the answer in step, so groups must arrive by ascending g with null
        // last, although the query has no ORDER BY. A missing row ends this method, but
        // expectJoins still runs.
        for (const auto& [g, group] : groups) {
            ASSERT_TRUE(rs.next());
            EXPECT_EQ(rs.getInt(1), g);
            EXPECT_EQ(rs.getInt(2), group.count);
            // A group whose v are all null expects a null SUM, not 0. Sums of whole numbers this
            // small are exact in a double, so plain equality works.
            EXPECT_EQ(rs.getDouble(3), group.values ? std::optional<double>(group.sum) : std::nullopt);
            EXPECT_EQ(rs.getInt(4), group.min);
            EXPECT_EQ(rs.getInt(5), group.max);
            if (group.values) {
                // v lies between 0 and 99, so the fallback of -1 for a null average cannot pass as
                // near the expected one.
                EXPECT_NEAR(rs.getDouble(6).value_or(-1), group.sum / group.values, 1e-9);
            }
        }
        EXPECT_FALSE(rs.next());

        Rows expected;
        for (const auto& [g, group] : groups)
            if (group.count > 45) expected.push_back({text(g), std::to_string(group.count)});
        EXPECT_EQ(query("SELECT g, COUNT(*) AS c FROM r GROUP BY g HAVING c > 45"), expected);

        Value least, most;
        for (const RRow& row : rRows) {
            if (row.v && (!least || *row.v < *least)) least = row.v;
            if (row.v && (!most || *row.v > *most)) most = row.v;
        }
        EXPECT_EQ(query("SELECT MIN(v) AS a, MAX(v) AS b FROM r"), (Rows{{text(least), text(most)}}));
    }

    void expectJoins() {
        Rows expected;
        for (const RRow& r : rRows)
            for (const QRow& q : qRows)
                if (r.k && q.k && *r.k == *q.k && q.w && *q.w > 20)
                    expected.push_back({text(r.g), text(q.w)});
        // The query has no ORDER BY, so both sides are sorted before comparing. Text order puts
        // "10" before "9", which does not matter as long as both sides use it. Repeated rows are
        // kept and must match in number.
        std::sort(expected.begin(), expected.end());
        Rows rows = query("SELECT r.g, q.w FROM r, q WHERE r.k = q.k AND q.w > 20");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);

        int64_t count = 0;
        // A pair counts once however many of the three conditions hold. A null fails only its own
        // condition: with g = 1 the pair counts even if v and w are null.
        for (const RRow& r : rRows)
            for (const QRow& q : qRows)
                if ((r.g && *r.g == 1) || (q.w && *q.w < 3) || (r.v && q.w && *r.v < *q.w)) count++;
        EXPECT_EQ(query("SELECT COUNT(*) AS c FROM r, q WHERE r.g = 1 OR q.w < 3 OR r.v < q.w"),
                  (Rows{{std::to_string(count)}}));

        std::map<Value, int, bool (*)(Value, Value)> perKey(
            [](Value a, Value b) { return compare(a, b) < 0; });
        for (const RRow& r : rRows)
            for (const QRow& q : qRows)
                if (r.k && q.k && *r.k == *q.k) perKey[q.k]++;
        expected.clear();
        for (auto it = perKey.rbegin(); it != perKey.rend(); ++it)
            expected.push_back({text(it->first), std::to_string(it->second)});
        EXPECT_EQ(query("SELECT q.k, COUNT(*) AS n FROM r, q WHERE r.k = q.k GROUP BY q.k ORDER BY q.k DESC"),
                  expected);
    }

    std::vector<RRow> rRows;
    std::vector<QRow> qRows;
};

// The rows do not change between the two passes, so a failure only under "indexes" points at an
// answer that the new indexes altered.
TEST_F(OrderingRandom, AnswersEqualTheReferenceWithAndWithoutIndexes) {
    {
        SCOPED_TRACE("no index");
        expectAnswers();
    }
    run({"CREATE INDEX g ON r (g)", "CREATE INDEX v ON r (v)", "CREATE INDEX k ON r (k)",
         "CREATE INDEX qk ON q (k)", "CREATE INDEX qw ON q (w)", "CREATE INDEX gv ON r (g, v)"});
    {
        SCOPED_TRACE("indexes");
        expectAnswers();
    }
}

}  // namespace
