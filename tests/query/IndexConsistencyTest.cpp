// Indexes kept in step with the rows through thousands of mixed INSERT, UPDATE and DELETE statements: an
// indexed table (primary key, one-column and composed indexes, nulls included) and its unindexed twin get
// the same statements, and after each batch every query answered through indexes must equal its twin's
// answer, before and after the tables are closed and reopened. Also bulk loads through setRowInc.
#include <map>
#include <random>

#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

// Drives a random but repeatable walk of statements over two tables with the same columns, one
// indexed and one not, and treats the unindexed one as the right answer. both sends each statement
// to the pair and compares the counts, while keys records which primary keys should exist.
// compareTables then sets the tables against each other and against keys. Helpers that add, change
// or delete a key must update keys too, or the row counts stop matching.
const char* const COLUMNS = "(pk INT PRIMARY KEY, a INT, s CHAR(4), n INT)";
// Has no primary key, so it accepts a duplicate key that the indexed table refuses.
const char* const PLAIN_COLUMNS = "(pk INT, a INT, s CHAR(4), n INT)";
// Several texts are prefixes of others, to test where an index range ends: LIKE 'ab%' takes "ab",
// "abc" and "abcd" but not "a" or "b". None is longer than the 4 characters of the column.
const char* const TEXTS[] = {"a", "ab", "abc", "abcd", "b", "bb", "zz"};

// The indexes are created on the empty table, so their whole content comes from the statements
// that follow.
class IndexConsistencyTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        conn().execute(std::string("CREATE TABLE ix ") + COLUMNS);
        conn().execute("CREATE INDEX ia ON ix (a)");
        conn().execute("CREATE INDEX ixs ON ix (s)");
        conn().execute("CREATE INDEX ias ON ix (a, s)");
        conn().execute("CREATE INDEX isn ON ix (s, n)");
        conn().execute(std::string("CREATE TABLE plain ") + PLAIN_COLUMNS);
    }

    // Both ends are included, and low must not exceed high.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    // NULL comes out unquoted in about 12 of 100 draws, ready for a VALUES or SET list.
    std::string number(int low, int high) { return chance(12) ? "NULL" : std::to_string(pick(low, high)); }
    std::string text() { return chance(12) ? "NULL" : std::string("'") + TEXTS[pick(0, 6)] + "'"; }
    // Leaves NULL out because it serves comparisons, where conditions test null through IS NULL
    // instead.
    std::string literalText() { return std::string("'") + TEXTS[pick(0, 6)] + "'"; }

    // A condition over the indexed columns (and one that no index answers).
    std::string condition() {
        std::string v = std::to_string(pick(0, 9));
        std::string w = std::to_string(pick(0, 9));
        // nextKey itself is not in use yet, so a key condition can also ask for a missing key.
        std::string k = std::to_string(pick(0, nextKey));
        switch (pick(0, 15)) {
            case 0:
                return "a = " + v;
            case 1:
                return "a > " + v;
            case 2:
                // The bounds are drawn independently, so the range may be empty, as in a >= 7 AND
                // a < 3.
                return "a >= " + v + " AND a < " + w;
            case 3:
                return "a <> " + v;
            case 4:
                return "s = " + literalText();
            case 5:
                return "s > " + literalText();
            case 6:
                return "s LIKE 'ab%'";
            case 7:
                // Fits the composed index on (a, s) as well as either one-column index.
                return "a = " + v + " AND s = " + literalText();
            case 8:
                return "a IS NULL";
            case 9:
                return "s IS NOT NULL";
            case 10:
                return "pk = " + k;
            case 11:
                return "pk > " + k;
            case 12:
                return "a = " + v + " OR s = " + literalText();
            case 13:
                return "NOT (a = " + v + ")";
            case 14:
                return "s = " + literalText() + " AND n < " + std::to_string(pick(0, 99));
            // Column n comes only second in the index on (s, n), so no index leads with it.
            default:
                return "n < " + std::to_string(pick(0, 99));
        }
    }

    // Runs a statement on both tables and expects the same count.
    void both(const std::string& tail, const char* prefix, const char* middle = "") {
        std::string indexed = std::string(prefix) + "ix" + middle + tail;
        std::string twin = std::string(prefix) + "plain" + middle + tail;
        // The indexed table goes first and its count is what the twin must match. The first letter
        // of the prefix then picks the total: 'D' adds to rowsDeleted, INSERT and UPDATE to
        // rowsWritten.
        int count = update(indexed);
        ASSERT_EQ(update(twin), count) << indexed;
        (prefix[0] == 'D' ? rowsDeleted : rowsWritten) += count;
    }

    void insertRow() {
        // Keys only go up and are not reused after a delete, so an insert cannot hit a duplicate.
        int key = nextKey++;
        keys.insert(key);
        both(" VALUES (" + std::to_string(key) + ", " + number(0, 9) + ", " + text() + ", " + number(0, 99) +
                 ")",
             "INSERT INTO ");
    }

    std::string setList() {
        std::vector<std::string> items;
        if (chance(60)) items.push_back("a = " + number(0, 9));
        if (chance(50)) items.push_back("s = " + text());
        // Guarantees at least one assignment. Neither a nor s is drawn in 0.4 * 0.5 = 20 of 100
        // cases, and n is then always set.
        if (items.empty() || chance(40)) items.push_back("n = " + number(0, 99));
        std::string list;
        for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
        return list;
    }

    // Leaves pk alone, so keys stays as it is. The condition may test the very column being set,
    // as in SET a = 5 WHERE a > 3, which moves rows within an index the search may be using.
    void updateRows() { both(" SET " + setList() + " WHERE " + condition(), "UPDATE "); }

    void changeKey() {
        // With no keys, the pick below would get the impossible range 0 to -1.
        if (keys.empty()) return;
        int from = *std::next(keys.begin(), pick(0, static_cast<int>(keys.size()) - 1));
        if (chance(25) && keys.size() > 1) {  // onto a key in use: refused, nothing changes
            int onto = *std::next(keys.begin(), pick(0, static_cast<int>(keys.size()) - 1));
            // Setting a key to itself is no duplicate, so no error could be expected.
            if (onto == from) return;
            // Runs on the indexed table only, because the twin would accept the duplicate and the
            // two would part.
            statements::expectError(
                [&] {
                    update("UPDATE ix SET pk = " + std::to_string(onto) +
                           " WHERE pk = " + std::to_string(from));
                },
                PK_VIOLATION, "Statement creates a duplicated primary key in TEST-ix.");
            return;
        }
        // An unused key must succeed on both tables. Changing a in the same statement makes the
        // primary key and the indexes on a move together.
        int onto = nextKey++;
        keys.erase(from);
        keys.insert(onto);
        both(" SET pk = " + std::to_string(onto) + ", a = " + number(0, 9) +
                 " WHERE pk = " + std::to_string(from),
             "UPDATE ");
    }

    void deleteRows() {
        std::string where = condition();
        // Reads the doomed keys before the delete, from the unindexed table, so an index fault
        // cannot falsify keys. The condition is drawn once and reused, since a second draw would
        // differ.
        std::vector<Row> gone = query("SELECT pk FROM plain WHERE " + where);
        both(" WHERE " + where, "DELETE FROM ");
        // pk is never null here, as every insert gives it a number.
        for (const Row& r : gone) keys.erase(std::stoi(*r[0]));
    }

    void runBatch(int statementsCount) {
        for (int i = 0; i < statementsCount; i++) {
            int kind = pick(1, 100);
            // Out of 100 draws 40 insert, 30 update, 10 change a key and 20 delete; below 5 keys
            // it always inserts, so deletes cannot keep the tables empty.
            if (kind <= 40 || keys.size() < 5)
                insertRow();
            else if (kind <= 70)
                updateRows();
            else if (kind <= 80)
                changeKey();
            else
                deleteRows();
            // A failed ASSERT in a helper leaves only that helper, so the batch has to stop
            // itself.
            if (HasFatalFailure()) return;
        }
    }

    // Every query through the indexes against its twin, the stored rows, the counts and the index contents.
    void compareTables(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(rows("ix"), rows("plain"));
        // keys is a record apart from both tables, so this also catches a mistake they share.
        EXPECT_EQ(conn().getRowCount("ix"), static_cast<int>(keys.size()));
        EXPECT_EQ(conn().getRowCount("plain"), static_cast<int>(keys.size()));
        EXPECT_EQ(conn().getRowCountDeleted("ix"), conn().getRowCountDeleted("plain"));
        EXPECT_EQ(conn().getCurrentRowId("ix"), conn().getCurrentRowId("plain"));
        for (int q = 0; q < 40; q++) {
            std::string where = condition();
            std::string select = "SELECT rowid, pk, a, s, n FROM ";
            // The rowid is selected too, so the twins must agree on row numbers, not just on
            // values.
            EXPECT_EQ(query(select + "ix WHERE " + where), query(select + "plain WHERE " + where)) << where;
        }
        expectIndexesConsistent("ix");
    }

    // The fixed seed repeats the same draws on each run with the same standard library.
    std::mt19937 random{20261222};
    // Ordered, so picking a key by position is repeatable.
    std::set<int> keys;
    int nextKey = 0;
    int rowsDeleted = 0;
    int rowsWritten = 0;
};

// Runs 8 batches of 250, which is 2000 statements, and reopens after batches 2 and 5, so later
// batches also change indexes loaded from disk.
TEST_F(IndexConsistencyTest, MixedStatementsKeepIndexesInStep) {
    for (int batch = 0; batch < 8; batch++) {
        runBatch(250);
        ASSERT_FALSE(HasFatalFailure());
        compareTables("after batch " + std::to_string(batch));
        if (batch % 3 == 2) {
            reopen();
            compareTables("reopened after batch " + std::to_string(batch));
        }
    }
    EXPECT_GT(rowsDeleted, 300);  // the walk really exercised deletes and multi-row updates
    EXPECT_GT(rowsWritten, 2000);
    // An empty tail means no WHERE, so every row goes; deleteRows is bypassed and keys must be
    // cleared by hand.
    both("", "DELETE FROM ");
    keys.clear();
    compareTables("after deleting everything");
    // Inserts into indexes that have just been emptied, with keys continuing from nextKey.
    for (int i = 0; i < 50; i++) insertRow();
    reopen();
    compareTables("refilled and reopened");
}

// The same rows loaded in bulk mode and normally give the same answers, and the bulk files reopen in full.
TEST_F(IndexConsistencyTest, BulkLoadReopensInFull) {
    conn().execute(std::string("CREATE TABLE bulk ") + COLUMNS);
    conn().execute("CREATE INDEX ba ON bulk (a)");
    conn().execute("CREATE INDEX bas ON bulk (a, s)");
    conn().setRowInc("bulk", 1000);
    for (int k = 0; k < 3000; k++) {
        // The values are built once and used twice, because calling the random helpers again would
        // give the twin another row.
        std::string values = " VALUES (" + std::to_string(k) + ", " + number(0, 9) + ", " + text() + ", " +
                             number(0, 99) + ")";
        update("INSERT INTO bulk" + values);
        update("INSERT INTO plain" + values);
    }
    // The delete and the update run before bulk mode is ended, so they work on a table still in
    // that mode.
    update("DELETE FROM bulk WHERE a = 3");
    update("DELETE FROM plain WHERE a = 3");
    update("UPDATE bulk SET s = 'bb' WHERE a = 4");
    update("UPDATE plain SET s = 'bb' WHERE a = 4");
    conn().setRowInc("bulk", -1);
    auto compare = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(rows("bulk"), rows("plain"));
        EXPECT_EQ(conn().getRowCount("bulk"), conn().getRowCount("plain"));
        EXPECT_EQ(conn().getRowCountDeleted("bulk"), conn().getRowCountDeleted("plain"));
        for (int q = 0; q < 30; q++) {
            std::string where = condition();
            std::string select = "SELECT rowid, pk, a, s, n FROM ";
            EXPECT_EQ(query(select + "bulk WHERE " + where), query(select + "plain WHERE " + where)) << where;
        }
        expectIndexesConsistent("bulk");
    };
    compare("after the load");
    reopen();
    compare("reopened");
    // The store still counts the rows deleted where a = 3, so the total is the 3000 loaded.
    EXPECT_EQ(table("bulk")->store.rowCount, 3000);
}

}  // namespace
}  // namespace updel
