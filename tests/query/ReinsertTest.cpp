// Re-inserting rows after a large DELETE, as bulk loads do: the primary-key check finds the place of each
// key and the insertion takes it, so a row refused as a duplicate must leave the rows and every index as
// they were, and a taken place must put the key where a descent would. Long row lists appended while bulk
// mode lasts grow the duplicates file in large steps: the lists read back, reopen and pass the table
// check, before and after a purge.
#include <set>

#include "index/Index.h"
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

struct KeyCase {
    const char* name;
    const char* keyed;     // the key columns, with PRIMARY KEY for a one-column key
    const char* plain;     // the same columns without it (the twin table)
    const char* composed;  // the table's PRIMARY KEY clause of a composed key, or ""
    const char* select;    // the key columns
    bool bulk;
};

// The key columns of row `id`: an INT, a VARCHAR, or an INT and a VARCHAR of a composed key.
std::string keyValues(const KeyCase& c, int id) {
    std::string name = c.name;
    if (name.starts_with("Int")) return std::to_string(id);
    if (name.starts_with("Text")) return "'key" + std::to_string(100000 + id) + "'";
    return std::to_string(id / 3) + ", 'b" + std::to_string(id % 3) + "'";
}

class ReinsertTest : public DataChangeFixture, public ::testing::WithParamInterface<KeyCase> {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        const std::string rest = ", h INT, k INT, s VARCHAR(12)";
        conn().execute(std::string("CREATE TABLE r (") + GetParam().keyed + rest + GetParam().composed + ")");
        conn().execute("CREATE INDEX rk ON r (k)");
        conn().execute("CREATE INDEX rs ON r (s)");
        conn().execute(std::string("CREATE TABLE plain (") + GetParam().plain + rest + ")");
    }

    // Row `id`: h = id % 4 picks the rows deleted, k takes 7 values (long row lists), s 50.
    std::string values(int id) {
        return " VALUES (" + keyValues(GetParam(), id) + ", " + std::to_string(id % 4) + ", " +
               std::to_string(id % 7) + ", 's" + std::to_string(id % 50) + "')";
    }
    void insertBoth(int id) {
        ASSERT_EQ(update("INSERT INTO r" + values(id)), 1) << id;
        ASSERT_EQ(update("INSERT INTO plain" + values(id)), 1) << id;
    }

    // What a refused row must leave as it was: the row slots, and per index its nodes, the end of its
    // duplicates file and (walked) the rows it lists in key order.
    struct Snapshot {
        int32_t rowSlots = 0;
        std::vector<int32_t> nodes, listEnds;
        std::vector<std::vector<int32_t>> walks;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot(bool walk) {
        Table* t = table("r");
        Snapshot s;
        s.rowSlots = t->store.rowCount;
        std::vector<Index*> indexes;
        for (int32_t c = 0; c < t->colCount; c++)
            if (t->colIndexes[c]) indexes.push_back(t->colIndexes[c]);
        for (int32_t k = 0; k < t->composedCount; k++) indexes.push_back(t->composed[k]->index);
        for (Index* index : indexes) {
            s.nodes.push_back(index->nodesInFile);
            s.listEnds.push_back(index->dupFile ? index->dupFile->logicalEnd : 0);
            if (walk) s.walks.push_back(indexRowsInOrder(index));
        }
        return s;
    }
    void expectRefused(int id, int attempt) {
        Snapshot before = snapshot(attempt % 16 == 0);
        statements::expectError([&] { update("INSERT INTO r" + values(id)); }, PK_VIOLATION,
                                "Statement creates a duplicated primary key in TEST-r.");
        EXPECT_TRUE(snapshot(attempt % 16 == 0) == before) << "refused key of row " << id;
    }

    void compareWithTwin(const std::string& when) {
        SCOPED_TRACE(when);
        const std::string select = std::string("SELECT ") + GetParam().select + ", h, k, s FROM ";
        EXPECT_EQ(query(select + "r"), query(select + "plain"));
        for (const std::string where : {" WHERE k = 3", " WHERE s = 's17'", " WHERE h = 2", " WHERE k > 5"})
            EXPECT_EQ(query(select + "r" + where), query(select + "plain" + where)) << where;
        EXPECT_EQ(conn().getRowCount("r"), conn().getRowCount("plain"));
        expectIndexesConsistent("r");
    }
};

TEST_P(ReinsertTest, RefusedDuplicatesChangeNothingAndReinsertedKeysGoWhereTheyBelong) {
    constexpr int ROWS = 1200;
    if (GetParam().bulk) conn().setRowInc("r", ROWS);
    for (int id = 0; id < 2 * ROWS; id += 2) insertBoth(id);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(update("DELETE FROM r WHERE h = 2"), ROWS / 2);
    EXPECT_EQ(update("DELETE FROM plain WHERE h = 2"), ROWS / 2);
    int attempt = 0;
    for (int id = 2; id < 2 * ROWS; id += 4) {
        expectRefused(id - 2, attempt++);  // a live key
        insertBoth(id);                    // a key left without rows by the DELETE
        expectRefused(id, attempt++);      // the key just given its row again
        insertBoth(id + 1);                // a new key between two others (leaves fill and split)
        ASSERT_FALSE(HasFatalFailure());
    }
    if (GetParam().bulk) conn().setRowInc("r", -1);
    compareWithTwin("after the re-inserts");
    reopen();
    compareWithTwin("reopened");
    expectRefused(2 * ROWS - 2, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReinsertTest,
    ::testing::Values(KeyCase{"Int", "id INT PRIMARY KEY", "id INT", "", "id", false},
                      KeyCase{"IntBulk", "id INT PRIMARY KEY", "id INT", "", "id", true},
                      KeyCase{"Text", "id VARCHAR(12) PRIMARY KEY", "id VARCHAR(12)", "", "id", false},
                      KeyCase{"ComposedBulk", "a INT, b VARCHAR(8)", "a INT, b VARCHAR(8)",
                              ", PRIMARY KEY (a, b)", "a, b", true}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

class LongRowListsTest : public DataChangeFixture {
  protected:
    // The ids of the rows of k = `value`, as the index gives them.
    std::multiset<int> idsOf(int value) {
        std::multiset<int> ids;
        for (const Row& r : query("SELECT id FROM lists WHERE k = " + std::to_string(value)))
            ids.insert(std::stoi(*r[0]));
        return ids;
    }
    void expectLists(const std::string& when) {
        SCOPED_TRACE(when);
        for (int value = 0; value < VALUES; value++) EXPECT_EQ(idsOf(value), model[value]) << value;
        EXPECT_TRUE(conn().checkTable("lists").empty());
        expectIndexesConsistent("lists");
    }
    Index* listIndex() { return table("lists")->colIndexes[2]; }  // column 0 is the row id
    uintmax_t listFileSize() { return std::filesystem::file_size(folder.file("TEST-lists$2.idr")); }
    void insertRows(int from, int to) {
        for (int id = from; id < to; id++) {
            update("INSERT INTO lists VALUES (" + std::to_string(id) + ", " + std::to_string(id % VALUES) +
                   ")");
            model[id % VALUES].insert(id);
        }
    }

    static constexpr int VALUES = 40;
    std::multiset<int> model[VALUES];
};

TEST_F(LongRowListsTest, ListsGrownInLargeStepsReadBackReopenAndPassTheCheckAroundAPurge) {
    conn().execute("CREATE TABLE lists (id INT PRIMARY KEY, k INT)");
    conn().execute("CREATE INDEX lk ON lists (k)");
    conn().setRowInc("lists", 12000);
    int resizes = 0;
    int32_t lastSize = -1;
    for (int from = 0; from < 12000; from += 100) {
        insertRows(from, from + 100);
        StorageFile* file = listIndex()->dupFile;
        ASSERT_NE(file, nullptr);
        ASSERT_GE(file->byteSize, file->logicalEnd);
        if (file->byteSize != lastSize) resizes++, lastSize = file->byteSize;
    }
    // 12,000 entries grown 64 at a time would take 188 steps; a quarter more at a time takes about 20.
    EXPECT_LT(resizes, 40);
    EXPECT_GT(listIndex()->dupFile->byteSize, listIndex()->dupFile->logicalEnd);
    expectLists("in bulk mode");
    conn().setRowInc("lists", -1);
    expectLists("after bulk mode");
    reopen();
    EXPECT_EQ(listFileSize(), 12000u * LIST_ENTRY_BYTES);
    expectLists("reopened");
    for (int value = 0; value < VALUES; value += 3) {
        update("DELETE FROM lists WHERE k = " + std::to_string(value));
        model[value].clear();
    }
    EXPECT_GT(conn().purge("lists"), 0);
    expectLists("purged");
    conn().setRowInc("lists", 3000);
    insertRows(12000, 15000);
    expectLists("refilled in bulk mode after the purge");
    conn().setRowInc("lists", -1);
    reopen();
    expectLists("refilled and reopened");
    EXPECT_EQ(listFileSize(), static_cast<uintmax_t>(listIndex()->dupFile->logicalEnd));
}

}  // namespace
}  // namespace updel
