// Composed indexes searched by their leading columns (equality on some, a range on the next): the answers
// of random conditions over a table with composed indexes equal those over an identical table without any
// index, with nulls in nullable key columns (whose rows such a search must not lose).
#include <algorithm>
#include <random>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::Rows;

class ComposedPrefix : public orderingtest::OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        plain.emplace(vendrake::Connection::open("PlnC", plainFolder.path()));
    }
    void TearDown() override {
        if (plain) plain->closeAll();
        OrderingFixture::TearDown();
    }
    void runBoth(const std::vector<std::string>& statements) {
        run(statements);
        for (const std::string& sql : statements)
            if (sql.rfind("CREATE INDEX", 0) != 0) apitest::runStatements(*plain, {sql});
    }
    testsupport::TempFolder plainFolder;
    std::optional<vendrake::Connection> plain;
};

Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(ComposedPrefix, RandomConditionsAgreeWithAnUnindexedTwin) {
    // (a, b, c) all NOT NULL serve any prefix; (a, n) has a nullable second column, so only a = and a
    // range on n may use it; the text key orders by its collation.
    runBoth({"CREATE TABLE t (a INT NOT NULL, b INT NOT NULL, c INT NOT NULL, n INT, s VARCHAR(6) NOT NULL)",
             "CREATE INDEX abc ON t (a, b, c)", "CREATE INDEX an ON t (a, n)",
             "CREATE INDEX sa ON t (s, a)"});
    std::mt19937 rng(24);
    std::vector<std::string> inserts;
    for (int i = 0; i < 600; i++) {
        std::string n = rng() % 4 == 0 ? "NULL" : std::to_string(rng() % 6);
        std::string s = std::string(1, static_cast<char>('a' + rng() % 4)) + std::to_string(rng() % 3);
        inserts.push_back("INSERT INTO t VALUES (" + std::to_string(rng() % 5) + ", " +
                          std::to_string(rng() % 7) + ", " + std::to_string(rng() % 4) + ", " + n + ", '" +
                          s + "')");
    }
    runBoth(inserts);
    const char* ranges[] = {">", ">=", "<", "<="};
    auto value = [&](int bound) { return std::to_string(static_cast<int>(rng() % bound)); };
    for (int q = 0; q < 300; q++) {
        std::vector<std::string> parts;
        switch (rng() % 5) {
            case 0:
                parts = {"a = " + value(5)};
                break;
            case 1:
                parts = {"a = " + value(5), "b " + std::string(ranges[rng() % 4]) + " " + value(7)};
                break;
            case 2:
                parts = {"b = " + value(7), "a = " + value(5),
                         "c " + std::string(ranges[rng() % 4]) + " " + value(4),
                         "c " + std::string(ranges[rng() % 4]) + " " + value(4)};
                break;
            case 3:
                parts = {"a = " + value(5), "n " + std::string(ranges[rng() % 4]) + " " + value(6)};
                break;
            default:
                parts = {"s = 'b" + value(3) + "'", "a " + std::string(ranges[rng() % 4]) + " " + value(5)};
                break;
        }
        std::shuffle(parts.begin(), parts.end(), rng);
        if (rng() % 3 == 0) parts.push_back("c <> " + value(4));
        std::string where = parts[0];
        for (size_t i = 1; i < parts.size(); i++) where += " AND " + parts[i];
        std::string sql = "SELECT a, b, c, n, s FROM t WHERE " + where;
        EXPECT_EQ(sorted(query(sql)), sorted(orderingtest::rowsOf(*plain, sql))) << sql;
        if (q % 10 == 0) {  // UPDATE finds its rows the same way
            std::string update = "UPDATE t SET s = 'd" + value(3) + "' WHERE " + where;
            EXPECT_EQ(db().executeUpdate(update), plain->executeUpdate(update)) << update;
        }
    }
}

}  // namespace
