// UPDATE through the API: counts, deleted rows left alone, refusals with their class and text (and nothing
// changed), the SET list rules, primary keys, row states and ids, index upkeep and durability.
#include <algorithm>
#include <fstream>
#include <set>

#include "storage/NormalFile.h"
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

class UpdateTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        conn().execute(
            "CREATE TABLE t (pk INT PRIMARY KEY, a INT, name CHAR(5) NOT NULL, note CHAR(8), b BLOB(8))");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX iname ON t (name, note)");
        for (int k = 1; k <= 5; k++)
            update("INSERT INTO t (pk, a, name, note) VALUES (" + std::to_string(k) + ", " +
                   std::to_string(10 * k) + ", 'n" + std::to_string(k) + "', NULL)");
    }
};

TEST_F(UpdateTest, CountsLiveRowsAndNeverTouchesDeletedOnes) {
    ASSERT_EQ(update("DELETE FROM t WHERE pk = 2 OR pk = 4"), 2);
    std::vector<uint8_t> deleted1 = rawRow("t", 1), deleted3 = rawRow("t", 3);
    EXPECT_EQ(update("UPDATE t SET a = 1"), 3);
    EXPECT_EQ(rawRow("t", 1), deleted1);
    EXPECT_EQ(rawRow("t", 3), deleted3);
    EXPECT_EQ(rows("t"), (std::vector<Row>{row({"1", "1", "n1", {}, {}}), row({"3", "1", "n3", {}, {}}),
                                           row({"5", "1", "n5", {}, {}})}));
    EXPECT_EQ(conn().getRowCount("t"), 3);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 2);
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, WhereSelectsTheRowsAndNoMatchChangesNothing) {
    EXPECT_EQ(update("UPDATE t SET note = 'big' WHERE a > 25"), 3);
    EXPECT_EQ(update("UPDATE t SET note = 'x' WHERE a = 999"), 0);
    EXPECT_EQ(update("UPDATE t SET pk = 7 WHERE pk = 33"), 0);
    EXPECT_EQ(query("SELECT pk FROM t WHERE note = 'big'"),
              (std::vector<Row>{row({"3"}), row({"4"}), row({"5"})}));
    EXPECT_EQ(query("SELECT pk FROM t WHERE note IS NULL"), (std::vector<Row>{row({"1"}), row({"2"})}));
}

struct Refusal {
    const char* name;
    const char* sql;
    const char* className;
    const char* text;
};

// gtest shows a case by its name (not its bytes) in its messages.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

const Refusal REFUSALS[] = {
    {"RowId", "UPDATE t SET rowid = 5", PARSE, "ROWID can't be changed by the user!"},
    {"RowIdAnyCaseLater", "UPDATE t SET a = 1, RowId = 5", PARSE, "ROWID can't be changed by the user!"},
    {"UnknownColumn", "UPDATE t SET zz = 1", PARSE, "Invalid column name: zz."},
    {"UnknownWhereColumn", "UPDATE t SET a = 1 WHERE zz = 1", nullptr, nullptr},
    {"UnknownTable", "UPDATE nothere SET a = 1", DRIVER, "Table name not found: nothere."},
    {"BadNumber", "UPDATE t SET a = 'x1'", PARSE,
     "Value x1 is not a valid number for the desired type: number."},
    {"BlobAsText", "UPDATE t SET b = 'bytes'", DRIVER,
     "It is only possible to insert or update a BLOB through prepared statements using setBlob()."},
    {"NullKey", "UPDATE t SET pk = NULL WHERE pk = 1", DRIVER, "Primary key can't have null."},
    {"NullIntoNotNull", "UPDATE t SET a = 3, name = NULL", DRIVER, "Field can't be null: name."},
    {"DuplicateKey", "UPDATE t SET pk = 4 WHERE pk = 3", PK_VIOLATION,
     "Statement creates a duplicated primary key in TEST-t."},
    {"WhereParameter", "UPDATE t SET a = 3 WHERE pk = ?", DRIVER,
     "A value was not defined for the parameter 0."},
    {"SetParameter", "UPDATE t SET a = ?", DRIVER, "A value was not defined for the parameter 0."},
};

class UpdateRefusalTest : public UpdateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdateRefusalTest, RefusesAndChangesNothing) {
    std::vector<Row> before = rows("t");
    const Refusal& refusal = GetParam();
    if (refusal.className) {
        statements::expectError([&] { update(refusal.sql); }, refusal.className, refusal.text);
    } else {
        EXPECT_THROW(update(refusal.sql), vendrake::Exception);
    }
    EXPECT_EQ(rows("t"), before);
    EXPECT_EQ(nativeUpdateResult(refusal.sql), -1);
    expectIndexesConsistent("t");
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(UpdateTest, ColumnNamedTwiceTakesTheLaterValue) {
    EXPECT_EQ(update("UPDATE t SET note = 'x', note = 'y' WHERE pk = 1"), 1);
    EXPECT_EQ(update("UPDATE t SET note = 'x', note = NULL WHERE pk = 2"), 1);
    EXPECT_EQ(update("UPDATE t SET note = NULL, note = 'z' WHERE pk = 3"), 1);
    EXPECT_EQ(update("UPDATE t SET name = NULL, name = 'ok' WHERE pk = 4"),
              1);  // the later value is not null
    std::vector<Row> all = rows("t");
    EXPECT_EQ(all[0], row({"1", "10", "n1", "y", {}}));
    EXPECT_EQ(all[1], row({"2", "20", "n2", {}, {}}));
    EXPECT_EQ(all[2], row({"3", "30", "n3", "z", {}}));
    EXPECT_EQ(all[3], row({"4", "40", "ok", {}, {}}));
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, UnmentionedColumnsKeepTheirValuesAndNulls) {
    update("UPDATE t SET note = 'zz' WHERE pk = 1");
    update("UPDATE t SET a = NULL WHERE pk = 1");
    EXPECT_EQ(rows("t")[0], row({"1", {}, "n1", "zz", {}}));
    EXPECT_EQ(query("SELECT pk FROM t WHERE a = 10"), std::vector<Row>{});
    EXPECT_EQ(query("SELECT pk FROM t WHERE a IS NULL"), std::vector<Row>{row({"1"})});
    update("UPDATE t SET name = 'longername' WHERE pk = 2");  // cut to the column size
    EXPECT_EQ(rows("t")[1], row({"2", "20", "longe", {}, {}}));
    EXPECT_EQ(query("SELECT pk FROM t WHERE name = 'longe'"), std::vector<Row>{row({"2"})});
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, PrimaryKeyChanges) {
    EXPECT_EQ(update("UPDATE t SET pk = 3 WHERE pk = 3"), 1);  // its own value
    EXPECT_EQ(update("UPDATE t SET pk = 30, a = 31 WHERE pk = 3"), 1);
    EXPECT_EQ(query("SELECT a FROM t WHERE pk = 30"), std::vector<Row>{row({"31"})});
    EXPECT_EQ(query("SELECT a FROM t WHERE pk = 3"), std::vector<Row>{});
    EXPECT_EQ(update("INSERT INTO t (pk, name) VALUES (3, 'again')"), 1);  // the old key is free again
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, SecondRowSetToOneKeyIsRefusedAndTheFirstKeepsItsChange) {
    statements::expectError([&] { update("UPDATE t SET pk = 7 WHERE pk > 3"); }, PK_VIOLATION,
                            "Statement creates a duplicated primary key in TEST-t.");
    EXPECT_EQ(query("SELECT pk, a FROM t WHERE pk > 3"),
              (std::vector<Row>{row({"5", "50"}), row({"7", "40"})}));
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, ComposedPrimaryKey) {
    conn().execute("CREATE TABLE c (x INT, y CHAR(4), z INT, PRIMARY KEY (x, y))");
    update("INSERT INTO c VALUES (1, 'a', 0)");
    update("INSERT INTO c VALUES (1, 'b', 0)");
    update("INSERT INTO c VALUES (2, 'a', 0)");
    EXPECT_EQ(update("UPDATE c SET z = 5 WHERE x = 1"), 2);  // the key does not change
    EXPECT_EQ(update("UPDATE c SET y = 'a' WHERE x = 1 AND y = 'a'"), 1);
    statements::expectError([&] { update("UPDATE c SET y = 'a' WHERE y = 'b'"); }, PK_VIOLATION,
                            "Statement creates a duplicated primary key in TEST-c.");
    statements::expectError([&] { update("UPDATE c SET x = 1 WHERE x = 2"); }, PK_VIOLATION,
                            "Statement creates a duplicated primary key in TEST-c.");
    EXPECT_EQ(update("UPDATE c SET x = 3 WHERE x = 2"), 1);
    EXPECT_EQ(query("SELECT x, y, z FROM c"),
              (std::vector<Row>{row({"1", "a", "5"}), row({"1", "b", "5"}), row({"3", "a", "0"})}));
    expectIndexesConsistent("c");
}

TEST_F(UpdateTest, RowStatesAndIds) {
    setRowState("t", 0, ROW_SYNCED);
    setRowState("t", 2, ROW_UPDATED);
    for (int pass = 0; pass < 2; pass++) EXPECT_EQ(update("UPDATE t SET a = 7"), 5);
    EXPECT_EQ(rowState("t", 0), ROW_UPDATED);
    EXPECT_EQ(rowState("t", 1), ROW_NEW);
    EXPECT_EQ(rowState("t", 2), ROW_UPDATED);
    for (int32_t r = 0; r < 5; r++) EXPECT_EQ(rowIdOf("t", r), r + 1);
    EXPECT_EQ(conn().getCurrentRowId("t"), 6);
}

TEST_F(UpdateTest, ChangesAreDurable) {
    update("UPDATE t SET note = 'kept', pk = 50 WHERE pk = 5");
    update("UPDATE t SET a = NULL WHERE pk < 3");
    std::vector<Row> before = rows("t");
    reopen();
    EXPECT_EQ(rows("t"), before);
    EXPECT_EQ(rows("t")[4], row({"50", "50", "n5", "kept", {}}));
    EXPECT_EQ(query("SELECT pk FROM t WHERE a IS NULL"), (std::vector<Row>{row({"1"}), row({"2"})}));
    EXPECT_EQ(query("SELECT a FROM t WHERE pk = 50"), std::vector<Row>{row({"50"})});
    expectIndexesConsistent("t");
}

// A many-row UPDATE flushes once at its end, but every row and text reaches the files before it returns
// (the files on disk, read while the table is open, hold what the table reads), and a flush failing at the
// end is reported, not swallowed.
TEST_F(UpdateTest, ManyRowUpdateReachesTheFilesAndReportsAFailedFlush) {
    EXPECT_EQ(update("UPDATE t SET note = 'written', a = 7"), 5);
    Table* t = table("t");
    auto fileBytes = [&](const char* suffix) {
        std::ifstream file(folder.path() + "/TEST-t" + suffix, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    std::vector<uint8_t> rowsOnDisk = fileBytes(".db");
    for (int32_t r = 0; r < 5; r++) {
        std::vector<uint8_t> stored = rawRow("t", r);
        size_t at = t->store.metaAreaSize + size_t(r) * t->store.recordLength;
        ASSERT_GE(rowsOnDisk.size(), at + stored.size());
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), rowsOnDisk.begin() + at)) << "row " << r;
    }
    const uint8_t written[] = {'w', 0, 'r', 0, 'i', 0, 't', 0, 't', 0, 'e', 0, 'n', 0};  // texts are UTF-16LE
    std::vector<uint8_t> textsOnDisk = fileBytes(".dbo");
    EXPECT_NE(std::search(textsOnDisk.begin(), textsOnDisk.end(), std::begin(written), std::end(written)),
              textsOnDisk.end());

    osInjectFailure(OsFault::FLUSH, 1, 5);
    EXPECT_THROW(update("UPDATE t SET a = 8"), vendrake::Exception);
    osClearInjectedFailures();
    EXPECT_FALSE(t->store.rowsFile.skipOsFlush);
    EXPECT_FALSE(t->store.textFile.skipOsFlush);
    reopen();
    expectIndexesConsistent("t");
}

// An UPDATE that writes a text flushes the text and row files side by side at its end: the n-th flush
// failing, for each flush of the statement in turn, is reported naming its file (each of the two files in
// some run), the flush rule is restored, and after a reopen the row is wholly old or wholly new, its text
// readable and the indexes in step with the rows.
TEST_F(UpdateTest, AFailedFlushOfEitherFileIsReportedNamingIt) {
    std::set<std::string> failedFiles;
    bool done = false;
    for (int failAt = 1; failAt <= 10 && !done; failAt++) {
        SCOPED_TRACE("flush " + std::to_string(failAt));
        std::string note = "pair" + std::to_string(failAt);
        reopen();  // the table's first change after opening marks it changed, with a flush of its own
        std::vector<Row> before = query("SELECT a, note FROM t WHERE pk = 3");
        osInjectFailure(OsFault::FLUSH, failAt, 5);
        try {
            update("UPDATE t SET note = '" + note + "', a = " + std::to_string(100 + failAt) +
                   " WHERE pk = 3");
            done = true;
        } catch (const vendrake::DriverException& e) {
            std::string message = e.what();
            failedFiles.insert(message.substr(message.rfind(' ') + 1));
        }
        osClearInjectedFailures();
        Table* t = table("t");
        EXPECT_FALSE(t->store.rowsFile.skipOsFlush);
        EXPECT_FALSE(t->store.textFile.skipOsFlush);
        reopen();
        std::vector<Row> now = query("SELECT a, note FROM t WHERE pk = 3");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(now == before || now[0] == row({std::to_string(100 + failAt), note})) << *now[0][0];
        expectIndexesConsistent("t");
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(failedFiles, (std::set<std::string>{"TEST-t.db", "TEST-t.dbo"}));
}

// A file is flushed at the end of an UPDATE when something was written to it since its latest successful
// flush: an UPDATE that writes no text flushes the row file alone, unless an earlier flush of the text file
// failed, which the next UPDATE then makes up for.
TEST_F(UpdateTest, OnlyFilesWrittenSinceTheirLastFlushAreFlushed) {
    auto failedFile = [&](const std::string& sql, int failingFlush = 1) {
        osInjectFailure(OsFault::FLUSH, failingFlush, 5);
        std::string name;
        try {
            update(sql);
        } catch (const vendrake::DriverException& e) {
            std::string message = e.what();
            name = message.substr(message.rfind(' ') + 1);
        }
        osClearInjectedFailures();
        return name;
    };
    update("UPDATE t SET a = 31 WHERE pk = 3");  // marks the table changed
    EXPECT_EQ(failedFile("UPDATE t SET a = 32 WHERE pk = 3"), "TEST-t.db");
    EXPECT_EQ(failedFile("UPDATE t SET note = 'flushed' WHERE pk = 3"), "TEST-t.dbo");
    // The text file's flush comes first again, and succeeds: the second one, the row file's, fails.
    EXPECT_EQ(failedFile("UPDATE t SET a = 33 WHERE pk = 3", 2), "TEST-t.db");
    EXPECT_EQ(failedFile("UPDATE t SET a = 34 WHERE pk = 3"), "TEST-t.db");
    reopen();
    EXPECT_EQ(query("SELECT a, note FROM t WHERE pk = 3"), std::vector<Row>{row({"34", "flushed"})});
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, IndexedWhereOnTheColumnBeingSetVisitsEachRowOnce) {
    EXPECT_EQ(update("UPDATE t SET a = 1000 WHERE a >= 20"), 4);
    EXPECT_EQ(update("UPDATE t SET a = 5 WHERE a <> 5"), 5);
    EXPECT_EQ(query("SELECT pk FROM t WHERE a = 5").size(), 5u);
    expectIndexesConsistent("t");
}

TEST_F(UpdateTest, OutOfMemoryAtEachAllocation) {
    for (auto arm : {host::failHeapAllocationAfter, host::failPlainAllocationAfter}) {
        reopen();  // the table is opened by the statement itself
        EXPECT_GT(runUnderFailures("UPDATE t SET note = 'oom', a = 3 WHERE a >= 20", "t", arm), 0);
        EXPECT_EQ(query("SELECT pk FROM t WHERE note = 'oom' AND a = 3").size(), 4u);
        update("UPDATE t SET note = NULL, a = 20 WHERE pk >= 2");
    }
}

}  // namespace
}  // namespace updel
