// DELETE and range searches checked against a model of the table: a series of deletes (many rows, taken
// out of each index in one pass, and a few rows, searched key by key), by bounds alone (`<`, `<=`, searched
// from the first key), by ranges, OR and unindexed conditions, on a table with indexes (a NOCASE text
// index and a composed one among them) and on the same table without any. After each delete the rows left
// and the rows each query finds are the model's and every index holds exactly the live rows; after a
// reopen too.
#include <functional>
#include <random>

#include "tests/query/UpdateDeleteTestSupport.h"

namespace updel {
namespace {

constexpr int ROWS = 3000;  // the row file spans many widened windows, every index many nodes

struct ModelRow {
    int pk;
    std::optional<int> a;
    long long l;
    std::optional<std::string> s;  // letters only: NOCASE order is the order of the lower-case forms
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool textBelow(const std::optional<std::string>& s, const char* bound, bool orEqual) {
    if (!s) return false;
    int order = lower(*s).compare(lower(bound));
    return orEqual ? order <= 0 : order < 0;
}

using RowTest = std::function<bool(const ModelRow&)>;

struct Condition {
    const char* where;
    RowTest holds;
};

// Deletes in the order run; rows selected range from most of the table to a handful.
const std::vector<Condition>& deletes() {
    static const std::vector<Condition> list = {
        {"l < 100000", [](const ModelRow& r) { return r.l < 100000; }},
        {"s <= 'c'", [](const ModelRow& r) { return textBelow(r.s, "c", true); }},
        {"a < 3 OR a > 95", [](const ModelRow& r) { return r.a && (*r.a < 3 || *r.a > 95); }},
        {"a >= 40 AND a < 45", [](const ModelRow& r) { return r.a && *r.a >= 40 && *r.a < 45; }},
        {"l <= 250000 AND a > 50", [](const ModelRow& r) { return r.l <= 250000 && r.a && *r.a > 50; }},
        {"pk < 40", [](const ModelRow& r) { return r.pk < 40; }},
        {"a = 7", [](const ModelRow& r) { return r.a && *r.a == 7; }},
        {"s < 'F' AND l > 500000",
         [](const ModelRow& r) { return textBelow(r.s, "F", false) && r.l > 500000; }},
        {"pk > 2900 AND pk <= 2950", [](const ModelRow& r) { return r.pk > 2900 && r.pk <= 2950; }},
        {"a <= 20", [](const ModelRow& r) { return r.a && *r.a <= 20; }},
    };
    return list;
}

// Queries checked after each delete, the bounds alone among them.
const std::vector<Condition>& queries() {
    static const std::vector<Condition> list = {
        {"l < 600000", [](const ModelRow& r) { return r.l < 600000; }},
        {"l <= 700001", [](const ModelRow& r) { return r.l <= 700001; }},
        {"a < 60", [](const ModelRow& r) { return r.a && *r.a < 60; }},
        {"s < 'm'", [](const ModelRow& r) { return textBelow(r.s, "m", false); }},
        {"s <= 'Pq'", [](const ModelRow& r) { return textBelow(r.s, "Pq", true); }},
        {"a < 70 AND s < 'T'",
         [](const ModelRow& r) { return r.a && *r.a < 70 && textBelow(r.s, "T", false); }},
        {"pk <= 1500 OR l < 50000", [](const ModelRow& r) { return r.pk <= 1500 || r.l < 50000; }},
    };
    return list;
}

std::vector<ModelRow> makeRows() {
    std::mt19937 rng(20261225);
    std::vector<ModelRow> rows;
    for (int pk = 0; pk < ROWS; pk++) {
        ModelRow r{pk, std::nullopt, static_cast<long long>(rng() % 1000000), std::nullopt};
        if (rng() % 13 != 0) r.a = static_cast<int>(rng() % 100);
        if (rng() % 11 != 0) {
            std::string text;
            for (int i = 0, n = 1 + static_cast<int>(rng() % 12); i < n; i++)
                text += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
            r.s = text;
        }
        rows.push_back(r);
    }
    return rows;
}

Row modelRow(const ModelRow& r) {
    return row({std::to_string(r.pk), r.a ? std::optional<std::string>(std::to_string(*r.a)) : std::nullopt,
                std::to_string(r.l), r.s});
}

class DeleteAgainstModelTest : public DataChangeFixture, public ::testing::WithParamInterface<bool> {
  protected:
    bool indexed() const { return GetParam(); }

    void createTable() {
        conn().execute(indexed() ? "CREATE TABLE t (pk INT PRIMARY KEY, a INT, l LONG, s VARCHAR(16) NOCASE)"
                                 : "CREATE TABLE t (pk INT, a INT, l LONG, s VARCHAR(16) NOCASE)");
        if (indexed()) {
            conn().execute("CREATE INDEX ia ON t (a)");
            conn().execute("CREATE INDEX il ON t (l)");
            conn().execute("CREATE INDEX its ON t (s)");
            conn().execute("CREATE INDEX ias ON t (a, s)");
        }
        vendrake::PreparedStatement insert = conn().prepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)");
        for (const ModelRow& r : model) {
            insert.setInt(1, r.pk);
            r.a ? insert.setInt(2, *r.a) : insert.setNull(2);
            insert.setLong(3, r.l);
            r.s ? insert.setString(4, *r.s) : insert.setNull(4);
            insert.executeUpdate();
        }
    }

    std::vector<Row> expected(const RowTest& holds) const {
        std::vector<Row> rows;
        for (const ModelRow& r : model)
            if (holds(r)) rows.push_back(modelRow(r));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    void expectTableAsModel() {
        EXPECT_EQ(query("SELECT pk, a, l, s FROM t"), expected([](const ModelRow&) { return true; }));
        for (const Condition& q : queries())
            EXPECT_EQ(query(std::string("SELECT pk, a, l, s FROM t WHERE ") + q.where), expected(q.holds))
                << q.where;
        if (indexed()) expectIndexesConsistent("t");
        EXPECT_EQ(conn().getRowCount("t"), static_cast<int>(model.size()));
    }

    std::vector<ModelRow> model = makeRows();
};

TEST_P(DeleteAgainstModelTest, EachDeleteLeavesTheModelsRowsBeforeAndAfterReopen) {
    createTable();
    for (const Condition& d : deletes()) {
        SCOPED_TRACE(d.where);
        size_t before = model.size();
        std::erase_if(model, d.holds);
        EXPECT_EQ(update(std::string("DELETE FROM t WHERE ") + d.where),
                  static_cast<int>(before - model.size()));
        expectTableAsModel();
        if (HasFailure()) return;
    }
    reopen();
    expectTableAsModel();
}

INSTANTIATE_TEST_SUITE_P(Tables, DeleteAgainstModelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithIndexes" : "WithoutIndexes";
                         });

}  // namespace
}  // namespace updel
