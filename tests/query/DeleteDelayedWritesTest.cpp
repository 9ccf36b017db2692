// DELETE with a WHERE clause holds changed index nodes back and writes them once at the end: the delay is
// switched off afterwards (and left on in bulk mode), the files agree after a reopen, and a write failing
// part-way still leaves indexes in step with the rows once the table is reopened.
#include <algorithm>
#include <fstream>

#include "query/SQLDeleteStatement.h"
#include "storage/NormalFile.h"
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

class DeleteDelayedWritesTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        conn().execute("CREATE TABLE t (pk INT PRIMARY KEY, a INT, s CHAR(12))");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX ias ON t (a, s)");
        for (int k = 1; k <= ROWS; k++)
            update("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k * 7919 % ROWS) +
                   ", 'text" + std::to_string(k % 97) + "')");
    }
    std::vector<bool> delays() {
        Table* t = table("t");
        std::vector<bool> on;
        for (int32_t c = 0; c < t->colCount; c++)
            if (t->colIndexes[c]) on.push_back(t->colIndexes[c]->delayWrites);
        on.push_back(t->composed[0]->index->delayWrites);
        return on;
    }
    static constexpr int ROWS = 600;
};

TEST_F(DeleteDelayedWritesTest, DelaysAreRestoredAndTheFilesAgreeAfterReopen) {
    std::vector<bool> before = delays();
    int deleted = update("DELETE FROM t WHERE a < 200");
    EXPECT_EQ(deleted, 200);
    EXPECT_EQ(delays(), before);
    std::vector<Row> kept = query("SELECT pk, a, s FROM t");
    reopen();
    EXPECT_EQ(query("SELECT pk, a, s FROM t"), kept);
    EXPECT_EQ(query("SELECT COUNT(*) AS n FROM t WHERE a < 200"), std::vector<Row>{row({"0"})});
    expectIndexesConsistent("t");
}

// DELETE without WHERE holds back the flushes of its walk but not its writes: once it returns, every row of
// the file on disk (read while the table is still open) is marked deleted.
TEST_F(DeleteDelayedWritesTest, DeleteWithoutWhereLeavesEveryRowDeletedOnDisk) {
    EXPECT_EQ(update("DELETE FROM t"), ROWS);
    Table* t = table("t");
    std::ifstream file(folder.path() + "/TEST-t.db", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), t->store.metaAreaSize + size_t{ROWS} * t->store.recordLength);
    for (int32_t row = 0; row < ROWS; row++)
        ASSERT_FALSE(rowIsLive(&bytes[t->store.metaAreaSize + size_t(row) * t->store.recordLength])) << row;
    EXPECT_FALSE(t->store.rowsFile.skipOsFlush);
    reopen();
    EXPECT_EQ(query("SELECT COUNT(*) AS n FROM t"), std::vector<Row>{row({"0"})});
    expectIndexesConsistent("t");
}

TEST_F(DeleteDelayedWritesTest, BulkModeKeepsItsDelays) {
    conn().setRowInc("t", 100);
    std::vector<bool> before = delays();
    ASSERT_TRUE(before[0]);
    EXPECT_EQ(update("DELETE FROM t WHERE a >= 500"), 100);
    EXPECT_EQ(delays(), before);
    conn().setRowInc("t", -1);
    reopen();
    EXPECT_EQ(conn().getRowCount("t"), ROWS - 100);
    expectIndexesConsistent("t");
}

// The n-th write of a DELETE of 12 rows fails, for each of its first 12 writes in turn, with index node
// writes held back and written at once: the statement reports it, and after a reopen the indexes agree with
// the rows, rows outside the clause are all there and the header counts exactly the rows marked.
TEST_F(DeleteDelayedWritesTest, AWriteFailingPartWayLeavesIndexesInStepAfterReopen) {
    constexpr int RANGE = 12;
    int low = 0;
    for (bool delayed : {true, false}) {
        setDeleteDelaysIndexWrites(delayed);
        for (int failAt = 1; failAt <= RANGE; failAt++, low += RANGE) {
            SCOPED_TRACE("write " + std::to_string(failAt) + (delayed ? ", delayed" : ", at once"));
            std::string range = "a >= " + std::to_string(low) + " AND a < " + std::to_string(low + RANGE);
            std::vector<Row> outside = query("SELECT pk, a, s FROM t WHERE a < " + std::to_string(low) +
                                             " OR a >= " + std::to_string(low + RANGE));
            osInjectFailure(OsFault::WRITE, failAt, 5);
            EXPECT_THROW(update("DELETE FROM t WHERE " + range), vendrake::DriverException);
            osClearInjectedFailures();
            reopen();
            expectIndexesConsistent("t");
            std::vector<Row> all = query("SELECT pk, a, s FROM t");
            std::vector<Row> kept = query("SELECT pk, a, s FROM t WHERE " + range);
            EXPECT_EQ(all.size(), outside.size() + kept.size());
            EXPECT_TRUE(std::includes(all.begin(), all.end(), outside.begin(), outside.end()));
            EXPECT_EQ(conn().getRowCountDeleted("t"), ROWS - static_cast<int>(all.size()));
            if (HasFailure()) break;
        }
    }
    setDeleteDelaysIndexWrites(true);
}

}  // namespace
}  // namespace updel
