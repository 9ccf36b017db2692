// DELETE through the API: counts, the deleted-row count in the header, index keys removed exactly (nulls,
// composed indexes, texts at full size), emptied indexes, row ids never reused, no header write when
// nothing matches, and durability.
#include <algorithm>
#include <filesystem>
#include <set>

#include "storage/NormalFile.h"
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

// Starts from an empty table whose column a is indexed alone and together with s, while d has no
// index. The column named in a condition therefore decides whether an index can serve it or the
// rows have to be scanned, and one delete may have to take keys out of several indexes.
class DeleteTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        conn().execute("CREATE TABLE t (pk INT PRIMARY KEY, a INT, s CHAR(6), d DOUBLE)");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX ixs ON t (s)");
        conn().execute("CREATE INDEX ias ON t (a, s)");
    }
    // Fills the rows from k by fixed rules. The multiple of 4 is tested before the multiple of 3,
    // so k = 12 gets a null a, while 3, 6 and 9 get 5, and k = 5 gets 5 as its own value. For k =
    // 1 the text is 'bbbbbb', six letters that fill CHAR(6); for k = 20 both a and s are null. The
    // expected counts in the tests rest on this pattern.
    void insertRows(int count) {
        for (int k = 1; k <= count; k++) {
            std::string a = k % 4 == 0 ? "NULL" : std::to_string(k % 3 == 0 ? 5 : k);
            std::string s = k % 5 == 0 ? "NULL" : "'" + std::string(6, static_cast<char>('a' + k % 7)) + "'";
            update("INSERT INTO t VALUES (" + std::to_string(k) + ", " + a + ", " + s + ", 1.5)");
        }
    }
    uintmax_t fileSize(const std::string& name) { return std::filesystem::file_size(folder.file(name)); }
};

TEST_F(DeleteTest, DeleteEverythingCountsLiveSlotsAndEmptiesEveryIndex) {
    insertRows(10);
    // Three rows go first, so the delete without a condition must report the 7 rows still live and
    // not the 10 records ever written, while the header counter adds up to 3 + 7 = 10.
    ASSERT_EQ(update("DELETE FROM t WHERE pk <= 3"), 3);
    EXPECT_EQ(update("DELETE FROM t"), 7);
    EXPECT_EQ(conn().getRowCount("t"), 0);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 10);
    Table* t = table("t");
    for (int32_t c = 0; c < t->colCount; c++) {
        // A column without an index has a null entry here.
        if (!t->colIndexes[c]) continue;
        EXPECT_EQ(t->colIndexes[c]->nodeFile.byteSize, 0) << c;
    }
    EXPECT_EQ(t->composed[0]->index->nodeFile.byteSize, 0);
    expectIndexesConsistent("t");
    // No live row is left, so repeating the delete reports 0 and the counter stays at 10: a
    // deleted record is not counted twice.
    EXPECT_EQ(update("DELETE FROM t"), 0);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 10);
    update("INSERT INTO t VALUES (1, 5, 'again', 0)");  // the old key is free, the row id is new
    // The ten deleted records keep their places, so the new record lies at position 10, counted
    // from zero, and takes row id 11.
    EXPECT_EQ(rowIdOf("t", 10), 11);
    EXPECT_EQ(query("SELECT pk, rowid FROM t WHERE a = 5"), std::vector<Row>{row({"1", "11"})});
    expectIndexesConsistent("t");
}

TEST_F(DeleteTest, WhereRemovesExactlyTheMatchingRowsAndTheirKeys) {
    insertRows(20);
    std::vector<Row> expected;
    // The expectation is taken from the rows before the delete. An absent value differs from "5",
    // so rows with a null a stay in it. Of the 20 rows, 3, 5, 6, 9, 15 and 18 hold 5, which makes
    // 6 matches.
    for (const Row& r : rows("t"))
        if (r[1] != std::optional<std::string>("5")) expected.push_back(r);
    int matches = static_cast<int>(rows("t").size() - expected.size());
    ASSERT_GT(matches, 1);
    EXPECT_EQ(update("DELETE FROM t WHERE a = 5"), matches);
    EXPECT_EQ(rows("t"), expected);
    EXPECT_EQ(conn().getRowCountDeleted("t"), matches);
    EXPECT_EQ(query("SELECT pk FROM t WHERE a = 5"), std::vector<Row>{});
    expectIndexesConsistent("t");
    // Rows with nulls in indexed columns have no key to remove and are deleted all the same.
    int withNull = 0;
    // Adds 1 for a row with a null in a or s, and 1 as well when both are null, just as the OR
    // condition deletes such a row once. Rows 4, 8, 10, 12, 16 and 20 remain here, so the count is
    // 6.
    for (const Row& r : rows("t")) withNull += !r[1] || !r[2];
    ASSERT_GT(withNull, 1);
    EXPECT_EQ(update("DELETE FROM t WHERE a IS NULL OR s IS NULL"), withNull);
    expectIndexesConsistent("t");
    int remaining = conn().getRowCount("t");
    EXPECT_EQ(update("DELETE FROM t WHERE d = 1.5"), remaining);  // no index: every row evaluated
    // The three deletes add up: 6 with a = 5, 6 with a null and the 8 that were left.
    EXPECT_EQ(conn().getRowCountDeleted("t"), 20);
    expectIndexesConsistent("t");
}

// The walk runs from the last row to the first, through index hits or a scan: rows at both ends of the
// table and at either side of a 32-row word boundary are deleted exactly, with already deleted rows in
// between, and long duplicate lists are emptied (each removal finds its row at the head of the list).
TEST_F(DeleteTest, BackwardWalkDeletesExactlyTheMatchingRows) {
    // 130 rows fill four 32-row words and leave rows 128 and 129 in a fifth, so the walk starts in
    // a partly filled word. The values of k % 2 put 65 rows under each key of a.
    constexpr int ROWS = 130;
    for (int k = 0; k < ROWS; k++)
        update("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k % 2) + ", NULL, " +
               std::to_string(k) + ")");
    struct Case {
        const char* where;
        std::vector<int> deleted;
    };
    const Case cases[] = {
        {"pk = 129", {129}},
        {"d = 0.0 OR d = 31.0 OR d = 32.0", {0, 31, 32}},  // unindexed: a scan
        {"pk = 63 OR pk = 64 OR pk = 95 OR pk = 96", {63, 64, 95, 96}},
        {"pk = 500", {}},
        {"a = 1", {}},  // every odd row still live: filled in below
    };
    std::set<int> live;
    for (int k = 0; k < ROWS; k++) live.insert(k);
    // The case is copied because the array is const and the last case gets its list here. The
    // cases build on each other: 129, 31, 63 and 95 are already gone when a = 1 runs, so it
    // deletes 61 of the 65 odd rows.
    for (Case c : cases) {
        SCOPED_TRACE(c.where);
        if (std::string(c.where) == "a = 1")
            for (int k : live)
                if (k % 2 == 1) c.deleted.push_back(k);
        EXPECT_EQ(update(std::string("DELETE FROM t WHERE ") + c.where), static_cast<int>(c.deleted.size()));
        for (int k : c.deleted) live.erase(k);
        std::vector<Row> expected;
        for (int k : live) expected.push_back(row({std::to_string(k)}));
        // The set yields numeric order, but the rows hold text, where "10" sorts before "2", and
        // the comparison below depends on the order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(query("SELECT pk FROM t"), expected);
        expectIndexesConsistent("t");
    }
    // Reopening makes the checks below run on what the files hold and not on the state in memory.
    reopen();
    EXPECT_EQ(query("SELECT COUNT(*) AS n FROM t WHERE a = 1"), std::vector<Row>{row({"0"})});
    expectIndexesConsistent("t");
}

TEST_F(DeleteTest, DeletedRowsAreNeverReturnedAndIdsNeverReused) {
    insertRows(5);
    EXPECT_EQ(update("DELETE FROM t WHERE pk = 5"), 1);
    // The same condition finds nothing the second time, since a deleted row no longer matches.
    EXPECT_EQ(update("DELETE FROM t WHERE pk = 5"), 0);
    EXPECT_EQ(query("SELECT pk FROM t WHERE pk >= 4"), std::vector<Row>{row({"4"})});
    EXPECT_EQ(query("SELECT pk FROM t").size(), 4u);
    // An update must skip the deleted record too, so it counts 4 rows and not 5.
    EXPECT_EQ(update("UPDATE t SET d = 2"), 4);
    update("INSERT INTO t VALUES (5, 1, 'x', 0)");
    // The key 5 can be used again, but the row id goes on from 5 to 6, and the next one to be
    // given is 7.
    EXPECT_EQ(query("SELECT rowid FROM t WHERE pk = 5"), std::vector<Row>{row({"6"})});
    EXPECT_EQ(conn().getCurrentRowId("t"), 7);
}

TEST_F(DeleteTest, FullSizeTextKeyIsRemoved) {
    // Both texts fill the six characters of the column and differ in the last one. A key cut short
    // on removal or search would confuse the two rows.
    update("INSERT INTO t VALUES (1, 1, 'abcdef', 0)");
    update("INSERT INTO t VALUES (2, 1, 'abcdeg', 0)");
    EXPECT_EQ(update("DELETE FROM t WHERE s = 'abcdef'"), 1);
    EXPECT_EQ(query("SELECT pk FROM t WHERE s = 'abcdef'"), std::vector<Row>{});
    EXPECT_EQ(query("SELECT pk FROM t WHERE s >= 'abcde'"), std::vector<Row>{row({"2"})});
    expectIndexesConsistent("t");
}

TEST_F(DeleteTest, NoMatchWritesNothing) {
    insertRows(3);  // the table is marked changed already
    // Armed after the inserts, which need to write. The two deletes can then return 0 only if they
    // attempt no write that fails.
    osInjectFailure(OsFault::WRITE, 1, 5);
    EXPECT_EQ(update("DELETE FROM t WHERE a = 12345"), 0);
    EXPECT_EQ(update("DELETE FROM t WHERE pk > 100"), 0);
    osClearInjectedFailures();
    EXPECT_EQ(conn().getRowCountDeleted("t"), 0);
}

TEST_F(DeleteTest, RefusalsChangeNothing) {
    insertRows(3);
    statements::expectError([&] { update("DELETE FROM nothere"); }, DRIVER, "Table name not found: nothere.");
    statements::expectError([&] { update("DELETE FROM t WHERE pk = ?"); }, DRIVER,
                            "A value was not defined for the parameter 0.");
    EXPECT_THROW(update("DELETE FROM t WHERE zz = 1"), vendrake::Exception);
    EXPECT_EQ(conn().getRowCount("t"), 3);
    // The native call reports a refusal as -1, which keeps it apart from 0, the result of a delete
    // that matches nothing.
    EXPECT_EQ(nativeUpdateResult("DELETE FROM t WHERE zz = 1"), -1);
}

TEST_F(DeleteTest, DeletesAreDurable) {
    insertRows(12);
    // Rows 3, 5, 6 and 9 hold a = 5 and row 1 is added by its key, so 5 of the 12 rows go and 7
    // stay for the last delete.
    update("DELETE FROM t WHERE a = 5 OR pk = 1");
    update("UPDATE t SET s = 'moved' WHERE pk = 2");
    std::vector<Row> before = rows("t");
    int32_t deleted = conn().getRowCountDeleted("t");
    reopen();
    EXPECT_EQ(rows("t"), before);
    EXPECT_EQ(conn().getRowCountDeleted("t"), deleted);
    EXPECT_EQ(query("SELECT pk FROM t WHERE s = 'moved'"), std::vector<Row>{row({"2"})});
    expectIndexesConsistent("t");
    update("DELETE FROM t");
    reopen();
    EXPECT_EQ(conn().getRowCount("t"), 0);
    // 5 + 7 deletes make 12: the update of row 2 added nothing to the deleted count.
    EXPECT_EQ(conn().getRowCountDeleted("t"), 12);
    EXPECT_EQ(query("SELECT pk FROM t WHERE a = 2"), std::vector<Row>{});
}

TEST_F(DeleteTest, AliasAndQualifiedColumns) {
    insertRows(4);
    EXPECT_EQ(update("DELETE FROM t x WHERE x.pk = 2"), 1);
    // FROM may be left out, and the table's own name qualifies a column when no alias is given.
    EXPECT_EQ(update("DELETE t WHERE t.pk = 3"), 1);
    EXPECT_THROW(update("DELETE FROM t x WHERE y.pk = 1"), vendrake::Exception);
    EXPECT_EQ(conn().getRowCount("t"), 2);
}

TEST_F(DeleteTest, OutOfMemoryAtEachAllocation) {
    insertRows(12);
    for (auto arm : {host::failHeapAllocationAfter, host::failPlainAllocationAfter}) {
        reopen();  // the table is opened by the statement itself
        int live = conn().getRowCount("t");
        // In the first round 'ccc' matches nothing, because insertRows writes six letters, and the
        // 4 rows with a = 5 are the matches. In the second round the row added at the end of the
        // loop is the single match.
        int matching = static_cast<int>(query("SELECT pk FROM t WHERE a = 5 OR s = 'ccc'").size());
        EXPECT_GT(runUnderFailures("DELETE FROM t WHERE a = 5 OR s = 'ccc'", "t", arm), 0);
        EXPECT_EQ(conn().getRowCount("t"), live - matching);
        // Whatever failed on the way, a record must be counted either as live or as deleted: 8 + 4
        // = 12 in the first round, 8 + 5 = 13 in the second.
        EXPECT_EQ(conn().getRowCount("t") + conn().getRowCountDeleted("t"), table("t")->store.rowCount);
        // Gives the next round a row to delete. The key is 100 plus the earlier live count, so 112
        // and then 109, clear of the keys 1 to 12.
        update("INSERT INTO t VALUES (" + std::to_string(100 + live) + ", 5, 'ccc', 0)");
    }
}

}  // namespace
}  // namespace updel
