// ORDER BY served by the sort column's own index when that column holds nulls: the rows without a key come
// last in ascending order and first in descending order, rows the WHERE clause or a deletion removed stay
// out, and the answer equals the one without the index.
#include <algorithm>
#include <random>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;

class OrderingIndexWalk : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        run({"CREATE TABLE w (id INT PRIMARY KEY, k INT, s VARCHAR(12))"});
        std::mt19937 random(11);
        for (int id = 0; id < 400; id++) {
            std::string k = random() % 5 == 0 ? "NULL" : std::to_string(random() % 50);
            db().executeUpdate("INSERT INTO w VALUES (" + std::to_string(id) + ", " + k + ", 's" +
                               std::to_string(id % 17) + "')");
        }
        db().executeUpdate("DELETE FROM w WHERE id > 300 AND id < 320");
    }

    // The sort keys in answer order, and the whole rows as a sorted set (rows with equal keys may come in
    // any order).
    static std::pair<std::vector<std::string>, Rows> keysAndRows(Rows answer, size_t keyColumn) {
        std::vector<std::string> keys;
        for (const auto& row : answer) keys.push_back(row[keyColumn]);
        std::sort(answer.begin(), answer.end());
        return {keys, answer};
    }

    void expectSameAnswers(const std::vector<Rows>& before, const std::vector<std::string>& queries) {
        for (size_t q = 0; q < queries.size(); q++) {
            SCOPED_TRACE(queries[q]);
            Rows after = query(queries[q]);
            EXPECT_EQ(keysAndRows(after, 1), keysAndRows(before[q], 1));
        }
    }
};

TEST_F(OrderingIndexWalk, NullableIndexedColumnOrdersLikeTheSort) {
    std::vector<std::string> queries = {
        "SELECT id, k, s FROM w ORDER BY k",
        "SELECT id, k, s FROM w ORDER BY k DESC",
        "SELECT id, k FROM w WHERE id < 120 ORDER BY k",
        "SELECT id, k FROM w WHERE id >= 250 ORDER BY k DESC",
        "SELECT id, k FROM w WHERE k > 30 ORDER BY k",
        "SELECT id, k FROM w WHERE id > 5000 ORDER BY k",
        "SELECT s, k FROM w GROUP BY k, s",
    };
    std::vector<Rows> sorted;
    for (const std::string& sql : queries) sorted.push_back(query(sql));
    // Nulls are last ascending and first descending, whichever path answers.
    ASSERT_FALSE(sorted[0].empty());
    EXPECT_EQ(sorted[0].back()[1], "NULL");
    EXPECT_EQ(sorted[1].front()[1], "NULL");
    EXPECT_EQ(sorted[0].size(), 381u);
    EXPECT_TRUE(sorted[5].empty());

    run({"CREATE INDEX wk ON w (k)"});
    expectSameAnswers(sorted, queries);

    // Changes after the index exists: new nulls, keys that become null, deleted rows.
    run({"INSERT INTO w VALUES (1000, NULL, 'n')", "UPDATE w SET k = NULL WHERE id < 10",
         "UPDATE w SET k = 7 WHERE id >= 390", "DELETE FROM w WHERE id >= 200 AND id < 210"});
    run({"DROP INDEX k ON w"});
    sorted.clear();
    for (const std::string& sql : queries) sorted.push_back(query(sql));
    run({"CREATE INDEX wk ON w (k)"});
    expectSameAnswers(sorted, queries);
}

TEST_F(OrderingIndexWalk, EveryRowNullOrNoneNull) {
    run({"UPDATE w SET k = NULL"});
    Rows allNull = query("SELECT id, k FROM w ORDER BY k");
    run({"CREATE INDEX wk ON w (k)"});
    Rows walked = query("SELECT id, k FROM w ORDER BY k");
    EXPECT_EQ(keysAndRows(walked, 1), keysAndRows(allNull, 1));
    EXPECT_EQ(walked.size(), 381u);

    run({"UPDATE w SET k = 3"});
    Rows noNull = query("SELECT id, k FROM w ORDER BY k DESC");
    EXPECT_EQ(noNull.size(), 381u);
    EXPECT_EQ(noNull.front()[1], "3");
}

}  // namespace
