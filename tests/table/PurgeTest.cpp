// Purge: the deleted rows leave the files for good; live rows keep order, row ids and states; texts move
// into a fresh text file; every index answers as before; row ids are never reused, also after a reopen;
// open result sets refuse to read a purged table; the table's lock and a damaged row refuse the purge.
#include <filesystem>
#include <thread>

#include "tests/api/FileBytesDecoder.h"
#include "tests/query/UpdateDeleteTestSupport.h"

namespace updel {
namespace {

namespace fa = formataudit;
using apitest::expectError;
using statements::row;

const char* const PURGED =
    "The table was purged after this result set or iterator was made; make it again: t.";

class PurgeTest : public DataChangeFixture {
  protected:
    // Ten rows with texts, two indexes (one of them composed) and a primary key.
    void createTen() {
        // With a = pk % 3, the value 1 belongs to keys 1, 4, 7 and 10, the value 2 to 2, 5 and 8,
        // and 0 to 3, 6 and 9. n is null for keys 4 and 8. The tests count on these groups and on
        // row ids equal to the keys, which hold because the rows go into a new table in key order.
        conn().execute("CREATE TABLE t (pk INT PRIMARY KEY, a INT, s CHAR(20), n VARCHAR(8) NOCASE)");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX ias ON t (a, s)");
        for (int k = 1; k <= 10; k++) {
            std::string n = k % 4 == 0 ? "NULL" : "'N" + std::to_string(k) + "'";
            update("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k % 3) + ", 'text " +
                   std::to_string(k) + "', " + n + ")");
        }
    }
    std::string fileOf(const char* extension) { return folder.file("TEST-t" + std::string(extension)); }
    fa::Bytes bytesOf(const char* extension) { return fa::readFile(fileOf(extension)); }

    // Answers of queries that go through each index and through none.
    std::vector<std::vector<Row>> answers() {
        // The first query carries the row ids, so a row that kept its values but changed its id
        // shows up too. 'n7' must find the stored 'N7' because n is NOCASE. Callers take the
        // answers after their deletes and before the purge, so both sides hold live rows only.
        return {query("SELECT rowid, pk, a, s, n FROM t"),
                query("SELECT pk FROM t WHERE a = 1"),
                query("SELECT pk FROM t WHERE a = 2 AND s = 'text 5'"),
                query("SELECT pk FROM t WHERE pk > 6"),
                query("SELECT pk FROM t WHERE n = 'n7'"),
                query("SELECT pk FROM t WHERE rowid >= 4")};
    }

    // Side files are recognised by the underscore that ends their names.
    void expectNoSideFiles() {
        for (const std::string& name : files()) EXPECT_NE(name.back(), '_') << name;
    }

    // Every stored row of the file carries a checksum that matches its bytes and texts.
    void expectStoredRowsSound(int expectedRows) {
        fa::Bytes db = bytesOf(".db"), dbo = bytesOf(".dbo");
        fa::Header h = fa::decodeHeader(db);
        // The area behind the header must be a whole number of records, otherwise the slot count
        // below would be rounded down and hide a torn tail.
        ASSERT_EQ((db.size() - h.metaAreaSize) % h.recordLength(), 0u);
        int slots = static_cast<int>((db.size() - h.metaAreaSize) / h.recordLength());
        EXPECT_EQ(slots, expectedRows);
        for (int slot = 0; slot < slots; slot++) {
            fa::Row r = fa::decodeRow(h, db, dbo, slot);
            EXPECT_EQ(r.storedCrc, r.computedCrc) << "slot " << slot;
            // The top two bits of the id word hold the row state, and 3 means deleted. After a
            // purge no slot may carry it.
            EXPECT_LT(r.idWord >> 30, 3u) << "slot " << slot << " is deleted";
        }
    }
};

TEST_F(PurgeTest, WithoutDeletedRowsNothingChanges) {
    createTen();
    reopen();
    // Read straight from disk after the reopen, so the comparison covers the files themselves and
    // not just what queries answer.
    fa::Bytes db = bytesOf(".db"), dbo = bytesOf(".dbo");
    EXPECT_EQ(conn().purge("t"), 0);
    EXPECT_EQ(bytesOf(".db"), db);  // not even the header
    EXPECT_EQ(bytesOf(".dbo"), dbo);
    EXPECT_EQ(conn().getRowCount("t"), 10);
}

TEST_F(PurgeTest, RemovesDeletedRowsKeepingOrderIdsStatesAndIndexes) {
    createTen();
    setRowState("t", 0, ROW_SYNCED);
    update("UPDATE t SET a = 1 WHERE pk = 1");  // Synced becomes Updated
    // Slot 3 holds key 4. Slot 2 in front of it is deleted below, so after the purge this Synced
    // state must be found in slot 2.
    setRowState("t", 3, ROW_SYNCED);
    EXPECT_EQ(update("DELETE FROM t WHERE pk = 3 OR pk = 6 OR pk = 10"), 3);  // slots 2, 5 and 9
    std::vector<std::vector<Row>> before = answers();
    EXPECT_EQ(conn().purge("t"), 3);
    EXPECT_EQ(conn().getRowCount("t"), 7);
    EXPECT_EQ(conn().getRowCountDeleted("t"), 0);
    EXPECT_EQ(table("t")->store.rowCount, 7);
    EXPECT_EQ(answers(), before);
    expectIndexesConsistent("t");
    std::vector<int32_t> ids;
    for (int32_t slot = 0; slot < 7; slot++) ids.push_back(rowIdOf("t", slot));
    // Slots 2, 5 and 9 are gone and the rows behind them moved up, but they keep their ids: slot 2
    // now holds id 4 and slot 4 holds id 7. Slot and row id no longer go together.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 9}));
    EXPECT_EQ(rowState("t", 0), ROW_UPDATED);
    EXPECT_EQ(rowState("t", 2), ROW_SYNCED);
    EXPECT_EQ(rowState("t", 1), ROW_NEW);
    EXPECT_EQ(conn().getCurrentRowId("t"), 11);  // the last row was deleted: its id is not given again
    expectNoSideFiles();
    reopen();
    EXPECT_EQ(conn().getCurrentRowId("t"), 11);
    EXPECT_EQ(answers(), before);
    expectIndexesConsistent("t");
    // Takes the id 11 announced above, so the counter must stand at 12 after the next reopen.
    update("INSERT INTO t VALUES (11, 1, 'eleven', 'x')");
    EXPECT_EQ(query("SELECT rowid FROM t WHERE pk = 11"), (std::vector<Row>{row({"11"})}));
    reopen();
    EXPECT_EQ(conn().getCurrentRowId("t"), 12);
}

// A deleted count above the table's deleted rows (more live rows than the keys were counted for) leaves
// the rebuild to the rows themselves: every live row stays, every index answers as before.
TEST_F(PurgeTest, ADeletedCountAboveTheDeletedRowsRebuildsTheIndexesFromTheRows) {
    createTen();
    EXPECT_EQ(update("DELETE FROM t WHERE pk = 3 OR pk = 6"), 2);
    std::vector<std::vector<Row>> before = answers();
    // Ten stored rows less a count of 5 would leave 5 live rows, yet 8 are there. The count is set
    // directly in the open table because deletes through SQL would keep it in step.
    table("t")->rowCountDeleted = 5;
    EXPECT_EQ(conn().purge("t"), 2);  // the rows it removed
    EXPECT_EQ(conn().getRowCount("t"), 8);
    EXPECT_EQ(answers(), before);
    expectIndexesConsistent("t");
    reopen();
    EXPECT_EQ(answers(), before);
}

TEST_F(PurgeTest, TheTextFileHoldsOnlyTheLiveTextsAndEveryChecksumHolds) {
    createTen();
    update("UPDATE t SET s = 'changed' WHERE pk = 2");  // leaves the old text behind
    update("DELETE FROM t WHERE pk >= 5");
    EXPECT_EQ(conn().purge("t"), 6);
    reopen();
    size_t expected = 0;
    // A text takes 2 bytes plus 2 for each character, a null takes nothing. Keys 1 to 4 stay:
    // 'text 1', 'text 3' and 'text 4' give 14 bytes each, 'changed' 16, and 'N1', 'N2' and 'N3' 6
    // each, 76 in all. The replaced 'text 2' would add 14 more if it were copied along.
    for (const Row& r : query("SELECT s, n FROM t"))
        for (const auto& text : r)
            if (text) expected += 2 + 2 * text->size();
    EXPECT_EQ(bytesOf(".dbo").size(), expected);
    expectStoredRowsSound(4);
    fa::Header h = fa::decodeHeader(bytesOf(".db"));
    EXPECT_EQ(h.rowCountDeleted, 0);
    // Bit 2 is masked out and may have either value; all other bits but the lowest must be clear.
    // Flags of 1 or 3 pass, while 5 would still show the purge mark.
    EXPECT_EQ(h.flags & ~2, 1);  // closed properly, no purge mark
}

TEST_F(PurgeTest, AllRowsDeletedLeavesEmptyFilesAndRowIdsGoOn) {
    createTen();
    update("DELETE FROM t WHERE pk > 0");
    EXPECT_EQ(conn().purge("t"), 10);
    EXPECT_EQ(conn().getRowCount("t"), 0);
    EXPECT_TRUE(query("SELECT pk FROM t WHERE a = 1").empty());
    reopen();
    fa::Bytes db = bytesOf(".db");
    // With no rows left the file ends exactly where the header area ends.
    EXPECT_EQ(db.size(), fa::decodeHeader(db).metaAreaSize);
    EXPECT_EQ(bytesOf(".dbo").size(), 0u);
    EXPECT_EQ(conn().getCurrentRowId("t"), 11);
    update("INSERT INTO t VALUES (1, 1, 'again', NULL)");
    // Key 1 can be inserted again since its deleted row left the primary key, but the new row gets
    // id 11, not the old id 1.
    EXPECT_EQ(query("SELECT rowid, pk FROM t WHERE a = 1"), (std::vector<Row>{row({"11", "1"})}));
    expectIndexesConsistent("t");
    expectNoSideFiles();
}

TEST_F(PurgeTest, AfterAPurgeOnlyNewlyDeletedRowsGo) {
    createTen();
    update("DELETE FROM t WHERE a = 0");
    EXPECT_EQ(conn().purge("t"), 3);
    // The second purge finds a deleted count of 0 again. Had the first one left the count or the
    // three rows behind, this would not be 0.
    EXPECT_EQ(conn().purge("t"), 0);
    update("DELETE FROM t WHERE pk = 1");
    EXPECT_EQ(conn().purge("t"), 1);
    EXPECT_EQ(conn().getRowCount("t"), 6);
    expectIndexesConsistent("t");
}

TEST_F(PurgeTest, BulkModeEndsWithThePurge) {
    createTen();
    // A row increment set by hand switches the table to bulk mode, which the checks below
    // recognise by store.rowInc and skipOsFlush.
    conn().setRowInc("t", 50);
    update("DELETE FROM t WHERE pk < 4");
    EXPECT_EQ(conn().purge("t"), 3);
    EXPECT_EQ(table("t")->store.rowInc, DISK_ROW_INC);
    EXPECT_FALSE(table("t")->store.rowsFile.skipOsFlush);
    update("INSERT INTO t VALUES (20, 2, 'after', NULL)");
    reopen();
    // Ten rows less three deleted plus the one inserted after the purge.
    EXPECT_EQ(conn().getRowCount("t"), 8);
    expectIndexesConsistent("t");
}

TEST_F(PurgeTest, OpenResultSetsRefuseToReadAPurgedTable) {
    createTen();
    update("DELETE FROM t WHERE pk = 2");
    // Four kinds of answer are opened before the purge: a plain scan, one through the index on a,
    // a sorted one and a join. Only the plain one has read a row, so the others must refuse on
    // their very first next().
    vendrake::ResultSet plain = conn().executeQuery("SELECT pk, s FROM t");
    vendrake::ResultSet marked = conn().executeQuery("SELECT pk FROM t WHERE a = 1");
    vendrake::ResultSet sorted = conn().executeQuery("SELECT s FROM t ORDER BY s");
    conn().execute("CREATE TABLE u (x INT)");
    update("INSERT INTO u VALUES (3)");
    vendrake::ResultSet joined = conn().executeQuery("SELECT t.s, u.x FROM t, u WHERE t.pk = u.x");
    vendrake::ResultSet other = conn().executeQuery("SELECT x FROM u");
    ASSERT_TRUE(plain.next());
    EXPECT_EQ(conn().purge("t"), 1);
    expectError([&] { plain.next(); }, DRIVER, PURGED);
    expectError([&] { marked.next(); }, DRIVER, PURGED);
    // Refused as well, although its rows were put in order by s.
    expectError([&] { sorted.next(); }, DRIVER, PURGED);
    expectError([&] { joined.next(); }, DRIVER, PURGED);
    ASSERT_TRUE(other.next());  // another table's answer is untouched
    EXPECT_EQ(other.getInt(1), 3);
    // A result set made after the purge reads the table as usual; only those made earlier are
    // refused.
    vendrake::ResultSet fresh = conn().executeQuery("SELECT s FROM t WHERE pk = 3");
    ASSERT_TRUE(fresh.next());
    EXPECT_EQ(fresh.getString(1), "text 3");
}

TEST_F(PurgeTest, RowIteratorsOfAPurgedTableRefuseUntilReset) {
    createTen();
    update("DELETE FROM t WHERE pk = 2");
    // Row iterators also visit deleted rows, unlike queries, so the second next() stands on key 2.
    vendrake::RowIterator rows = conn().getRowIterator("t");
    vendrake::RowIterator closing = conn().getRowIterator("t");
    ASSERT_TRUE(rows.next());
    ASSERT_TRUE(rows.next());  // the deleted row 2, whose slot the purge takes away
    EXPECT_EQ(conn().purge("t"), 1);
    expectError([&] { rows.next(); }, DRIVER, PURGED);
    // The current row must be refused too, not just the step to the next one. Key 3 has moved into
    // the slot the iterator stood on, so getInt would give another row's value and setSynced would
    // mark the wrong row.
    expectError([&] { rows.getInt(1); }, DRIVER, PURGED);
    expectError([&] { rows.setSynced(); }, DRIVER, PURGED);
    closing.close();  // closing needs no reset
    rows.reset();     // starts over on the purged rows
    std::vector<int> keys;
    while (rows.next()) keys.push_back(*rows.getInt(1));
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10}));
    rows.close();
}

TEST_F(PurgeTest, PreparedStatementsStayUsable) {
    createTen();
    update("DELETE FROM t WHERE pk < 5");
    vendrake::PreparedStatement select = conn().prepareStatement("SELECT s FROM t WHERE pk = ?");
    vendrake::PreparedStatement insert = conn().prepareStatement("INSERT INTO t VALUES (?, 1, 'new', NULL)");
    // Both statements were prepared before the purge and first run after it, so they must find the
    // table in its new form: the select a row that moved from slot 6 to slot 2, the insert the row
    // id 11.
    EXPECT_EQ(conn().purge("t"), 4);
    select.setInt(1, 7);
    vendrake::ResultSet found = select.executeQuery();
    ASSERT_TRUE(found.next());
    EXPECT_EQ(found.getString(1), "text 7");
    insert.setInt(1, 11);
    EXPECT_EQ(insert.executeUpdate(), 1);
    EXPECT_EQ(query("SELECT rowid FROM t WHERE pk = 11"), (std::vector<Row>{row({"11"})}));
    expectIndexesConsistent("t");
}

TEST_F(PurgeTest, ADamagedRowRefusesThePurgeAndNothingChanges) {
    createTen();
    update("DELETE FROM t WHERE pk = 1");
    // Slot 4 holds key 5, a live row. The intact bytes are kept so that the same slot can be
    // restored at the end.
    std::vector<uint8_t> sound = rawRow("t", 4);
    std::vector<uint8_t> damaged = sound;
    damaged[damaged.size() - 1] ^= 0x5A;  // its checksum no longer matches
    Table* t = table("t");
    // storeRow takes the row from the table's row buffer, so the buffer is filled directly before
    // the call, here and when the row is restored.
    memcpy(t->store.rowBuffer, damaged.data(), damaged.size());
    ASSERT_TRUE(storeRow(host::currentContext(), &t->store, 4));
    std::vector<Row> before = query("SELECT pk, s FROM t");
    expectError([&] { conn().purge("t"); }, DRIVER, "Table is corrupted: t.");
    EXPECT_EQ(query("SELECT pk, s FROM t"), before);
    // The row deleted at the start still counts as deleted, so the refused purge can simply be
    // called again once the row is sound.
    EXPECT_EQ(conn().getRowCountDeleted("t"), 1);
    expectNoSideFiles();
    memcpy(t->store.rowBuffer, sound.data(), sound.size());  // repaired, the purge goes through
    ASSERT_TRUE(storeRow(host::currentContext(), &t->store, 4));
    EXPECT_EQ(conn().purge("t"), 1);
}

TEST_F(PurgeTest, ATableHeldElsewhereIsNotPurged) {
    createTen();
    update("DELETE FROM t WHERE pk = 1");
    std::thread([&] {  // another connection of this process: one per application and thread
        // Opened and closed inside the thread, which is joined before the checks below, so the two
        // connections never work at the same moment. The table is held by the test's own
        // connection, which has just written to it.
        vendrake::Connection other = vendrake::Connection::open("TEST", "path=" + folder.path());
        expectError([&] { other.purge("t"); }, DRIVER,
                    "Table is in use by another connection or process: t.");
        other.closeAll();
    })
        .join();
    EXPECT_EQ(conn().getRowCountDeleted("t"), 1);
    expectError([&] { conn().purge("missing"); }, DRIVER, "Table name not found: missing.");
}

TEST_F(PurgeTest, OneByteStringTables) {
    // The old connection is closed before emplace replaces it with one for the one-byte format;
    // the table must be created under that setting.
    conn().closeAll();
    connection.emplace(vendrake::Connection::open("TEST", "path=" + folder.path() + ";chars_type=ascii"));
    conn().execute("CREATE TABLE t (k INT, s VARCHAR(30))");
    conn().execute("CREATE INDEX is_ ON t (s)");
    // 7 and 30 share no factor, so the 30 words are all different but come in another order than
    // the keys: k = 1 gets word7, k = 5 gets word5. The index order therefore differs from the row
    // order.
    for (int k = 0; k < 30; k++)
        update("INSERT INTO t VALUES (" + std::to_string(k) + ", 'word" + std::to_string(k * 7 % 30) + "')");
    update("DELETE FROM t WHERE k < 10 OR k > 25");
    std::vector<Row> before = query("SELECT k, s FROM t WHERE s > 'word1'");
    // Keys 0 to 9 and 26 to 29 make 14 deleted rows, which leaves the 16 that are checked in the
    // file at the end.
    EXPECT_EQ(conn().purge("t"), 14);
    EXPECT_EQ(query("SELECT k, s FROM t WHERE s > 'word1'"), before);
    conn().closeAll();
    connection.emplace(vendrake::Connection::open("TEST", "path=" + folder.path() + ";chars_type=ascii"));
    EXPECT_EQ(query("SELECT k, s FROM t WHERE s > 'word1'"), before);
    expectIndexesConsistent("t");
    expectStoredRowsSound(16);
}

// The indexes are rebuilt from the keys taken while the rows are copied: texts longer than a piece of the
// copy, alike but for their last characters or their case, in both string formats, beside a key.
TEST_F(PurgeTest, IndexesOfLongTextsAnswerAsBefore) {
    for (const char* format : {"", ";chars_type=ascii"}) {
        SCOPED_TRACE(format);
        conn().closeAll();
        // Both passes use the same folder and the same table name, so the first pass's files must
        // go before the second creates t in the other format. The connection is closed first.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        connection.emplace(vendrake::Connection::open("TEST", "path=" + folder.path() + format));
        conn().execute("CREATE TABLE t (k INT PRIMARY KEY, s VARCHAR(12000) NOCASE, c CHAR(20))");
        conn().execute("CREATE INDEX is_ ON t (s)");
        conn().execute("CREATE INDEX isc ON t (s, c)");
        for (int k = 0; k < 40; k++) {
            // The texts share 9000 letters that differ only in case, which NOCASE ignores, so the
            // index order rests on the last digit alone. The digit k % 9 repeats, so equal keys
            // occur as well.
            std::string s(9000, k % 2 ? 'A' : 'a');
            s += "end" + std::to_string(k % 9);
            update("INSERT INTO t VALUES (" + std::to_string(k) + ", '" + s + "', 'c" +
                   std::to_string(k % 4) + "')");
        }
        // Removes the 14 keys 0, 3, 6 up to 39.
        for (int k = 0; k < 40; k += 3) update("DELETE FROM t WHERE k = " + std::to_string(k));
        // Matches the rows with k % 9 == 4, namely 4, 13, 22 and 31. None is a multiple of 3, so
        // all four are live, and only 13 also has c = 'c1'. The upper-case END4 must find the
        // stored lower-case end4.
        std::string probe = std::string(9000, 'A') + "END4";
        auto answers = [&] {
            return std::vector<std::vector<Row>>{
                query("SELECT k FROM t WHERE s = '" + probe + "'"),
                query("SELECT k FROM t WHERE s = '" + probe + "' AND c = 'c1'"),
                query("SELECT k FROM t WHERE s > '" + probe + "'"),
                query("SELECT k FROM t WHERE k > 20"),
            };
        };
        std::vector<std::vector<Row>> before = answers();
        // Without a hit before the purge, comparing two empty answers would prove nothing.
        ASSERT_FALSE(before[0].empty());
        EXPECT_EQ(conn().purge("t"), 14);
        EXPECT_EQ(answers(), before);
        expectIndexesConsistent("t");
        conn().closeAll();
        connection.emplace(vendrake::Connection::open("TEST", "path=" + folder.path() + format));
        EXPECT_EQ(answers(), before);
    }
}

}  // namespace
}  // namespace updel
