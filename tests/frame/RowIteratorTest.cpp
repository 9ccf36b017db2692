// Row iterators through the API: walks over every row slot with its state, the typed getters of the raw
// columns, marking changed rows synced (only when they are still what was read, and from the iterator's own
// copy of the row), and what closing the iterator, its table or its connection does.
#include <cstring>
#include <map>
#include <thread>

#include "Natives.h"
#include "tests/api/FileBytesDecoder.h"
#include "tests/query/UpdateDeleteTestSupport.h"

namespace updel {
namespace {

using statements::expectError;
using vendrake::RowAttribute;
using vendrake::RowIterator;

const char* const ILLEGAL_STATE = "java.lang.IllegalStateException";
const char* const ILLEGAL_ARGUMENT = "java.lang.IllegalArgumentException";
const char* const ITERATOR_CLOSED = "Iterator already closed.";

// Every test starts with five rows never synced: stored row k holds a = k, b = 'bk', c = 'Ck' and
// has row id k + 1. Helpers such as rowState take the stored row number from 0, while the
// iterator's rowId counts from 1.
class RowIteratorTest : public DataChangeFixture {
  protected:
    void SetUp() override {
        DataChangeFixture::SetUp();
        conn().execute("CREATE TABLE t (a INT PRIMARY KEY, b CHAR(8), c CHAR(8) NOCASE)");
        for (int k = 0; k < 5; k++)
            update("INSERT INTO t VALUES (" + std::to_string(k) + ", 'b" + std::to_string(k) + "', 'C" +
                   std::to_string(k) + "')");
    }

    // Marks every row of the table synced, as a finished synchronisation leaves it.
    void syncAll(const char* name) {
        // Sets the states directly instead of going through an iterator, so tests of setSynced do
        // not depend on setSynced for their starting point. A deleted row keeps its state, since
        // marking it would make it look live again.
        Table* t = table(name);
        ASSERT_TRUE(t);
        for (int32_t row = 0; row < t->store.rowCount; row++)
            if (rowState(name, row) != ROW_DELETED) setRowState(name, row, ROW_SYNCED);
    }

    // Writes a blob into column `column` of stored row `row` through the row writer (SQL text cannot give
    // blobs), leaving the other columns as they are.
    void writeBlob(const char* name, int32_t row, int32_t column, const std::vector<uint8_t>& bytes) {
        Table* t = table(name);
        ASSERT_TRUE(t);
        Context context = host::currentContext();
        // The heap lasts for this one write and is destroyed below. That is why the result of
        // writeRecord is checked with EXPECT: an ASSERT would return before the heap is freed.
        Heap heap = host::privateHeapCreate();
        std::vector<FieldValue> holders(t->colCount);
        // One entry per column, with index 0 for the row id word, so the first declared column is
        // 1. An entry left null means the column was not given, which is different from setting it
        // to NULL.
        std::vector<FieldValue*> values(t->colCount, nullptr);
        // The holder only points into this copy, so it has to live until writeRecord has returned.
        std::vector<uint8_t> data(bytes);
        holders[column].blob = data.data();
        holders[column].setLength(static_cast<uint32_t>(data.size()));
        values[column] = &holders[column];
        // These flags belong to the table and not to this call. One left set would ask for a NULL
        // in a column that is meant to stay as it is.
        memset(t->explicitNulls, 0, t->colCount);
        EXPECT_TRUE(writeRecord(context, t, values.data(), row, heap));
        host::heapDestroyPrivate(heap);
    }

    // Every row the iterator walks as "rowId/attribute".
    static std::vector<std::string> walk(RowIterator& rows, bool changedOnly) {
        // In the results below the attribute is 1 for new, 2 for updated and 3 for deleted, so
        // "4/3" is the deleted row with id 4. The walk runs to the end, so the iterator needs a
        // reset before it can be walked again.
        std::vector<std::string> seen;
        while (changedOnly ? rows.nextNotSynced() : rows.next())
            seen.push_back(std::to_string(rows.rowId()) + "/" +
                           std::to_string(static_cast<int>(rows.rowAttribute())));
        return seen;
    }
};

TEST_F(RowIteratorTest, WalksEveryRowSlotWithDeletedRowsAndStartsAgainAfterReset) {
    // Takes out the row in slot 2. The slot itself stays, and the walk below must still stop
    // there.
    ASSERT_EQ(update("DELETE FROM t WHERE a = 2"), 1);
    // The table was created as t, so this also shows that the name is found regardless of case.
    RowIterator rows = conn().getRowIterator("T");
    EXPECT_EQ(rows.rowNumber(), -1);
    for (int k = 0; k < 5; k++) {
        ASSERT_TRUE(rows.next()) << k;
        EXPECT_EQ(rows.rowNumber(), k);
        EXPECT_EQ(rows.rowId(), k + 1);
        EXPECT_EQ(rows.rowAttribute(), k == 2 ? RowAttribute::Deleted : RowAttribute::New);
        EXPECT_EQ(rows.getInt(1), k) << "a deleted row keeps its values";
    }
    // Asking twice shows that the end is stable: a further next neither fails nor moves the
    // position past 5.
    EXPECT_FALSE(rows.next());
    EXPECT_FALSE(rows.next());
    EXPECT_EQ(rows.rowNumber(), 5) << "stays at the end, so rows added later are found";
    // The new row goes into slot 5, exactly where the iterator is waiting, and not into the
    // deleted slot 2. The next call therefore finds it without a reset.
    update("INSERT INTO t VALUES (9, 'late', 'x')");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.getInt(1), 9);
    rows.reset();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.rowNumber(), 0);
}

TEST_F(RowIteratorTest, NextNotSyncedFindsChangedRowsAndSetSyncedMarksThem) {
    // With all five rows synced first, just the three changes below can turn up in the walk: the
    // insert takes slot 5 (id 6), the update hits slot 1 (id 2) and the delete slot 3 (id 4).
    syncAll("t");
    update("INSERT INTO t VALUES (7, 'new', 'n')");
    update("UPDATE t SET b = 'upd' WHERE a = 1");
    update("DELETE FROM t WHERE a = 3");
    {
        RowIterator rows = conn().getRowIterator("t");
        // Rows come in slot order, not in the order of the changes. The final position is 6
        // because there are now six slots, and the skipped synced ones count too.
        EXPECT_EQ(walk(rows, true), (std::vector<std::string>{"2/2", "4/3", "6/1"}));
        EXPECT_EQ(rows.rowNumber(), 6);
        rows.reset();
        std::vector<bool> marked;
        while (rows.nextNotSynced()) marked.push_back(rows.setSynced());
        // The three results belong to ids 2, 4 and 6 in that order.
        EXPECT_EQ(marked, (std::vector<bool>{true, false, true})) << "a deleted row is not marked";
        EXPECT_EQ(rowState("t", 3), ROW_DELETED);
    }
    RowIterator again = conn().getRowIterator("t");
    // Since a deleted row cannot be marked, each later walk over changed rows reports it again.
    EXPECT_EQ(walk(again, true), (std::vector<std::string>{"4/3"}));
    EXPECT_EQ(rows("t")[1], row({"1", "upd", "C1"})) << "only the state changed";
    expectIndexesConsistent("t");
}

// The sync round trip on disk: every state kept across a reopen, checksums valid, indexes in step.
TEST_F(RowIteratorTest, SyncRoundTripKeepsChecksumsAndIndexesValidOnDisk) {
    // Adds a second index besides the primary key, so the consistency check at the end also covers
    // an index on a column that gets a NULL.
    conn().execute("CREATE INDEX ib ON t (b)");
    update("INSERT INTO t VALUES (5, 'five', 'F')");
    update("UPDATE t SET b = NULL WHERE a = 4");
    update("DELETE FROM t WHERE a = 1");
    {
        RowIterator it = conn().getRowIterator("t");
        int marked = 0;
        while (it.nextNotSynced()) marked += it.setSynced() ? 1 : 0;
        // None of the six slots was synced before, so the walk visits all of them; the deleted row
        // refuses the mark, which leaves five.
        EXPECT_EQ(marked, 5);
    }
    // The iterator's block has ended by now. Reopening makes the checks below read what reached
    // the files and not what was still in memory.
    reopen();
    const formataudit::Bytes db = formataudit::readFile(folder.file("TEST-t.db"));
    const formataudit::Bytes dbo = formataudit::readFile(folder.file("TEST-t.dbo"));
    const formataudit::Header h = formataudit::decodeHeader(db);
    for (int r = 0; r < 6; r++) {
        formataudit::Row stored = formataudit::decodeRow(h, db, dbo, r);
        // Slot 1 held a = 1, the deleted row. The stored word joins the state bits with the row
        // id, so slot 4 must read ROW_SYNCED | 5: marking changes the state and keeps the id.
        uint32_t state = r == 1 ? ROW_DELETED : ROW_SYNCED;
        EXPECT_EQ(stored.idWord, state | static_cast<uint32_t>(r + 1)) << "row id kept";
        EXPECT_EQ(stored.storedCrc, stored.computedCrc) << "row " << r;
    }
    RowIterator it = conn().getRowIterator("t");
    EXPECT_EQ(walk(it, true), (std::vector<std::string>{"2/3"}));
    // Searches on b, the column of index ib, for a row that was marked synced before the reopen.
    EXPECT_EQ(query("SELECT a FROM t WHERE b = 'five'"), (std::vector<Row>{row({"5"})}));
    expectIndexesConsistent("t");
}

TEST_F(RowIteratorTest, TypedGettersReadTheStoredColumns) {
    conn().execute(
        "CREATE TABLE v (s SHORT, i INT, l LONG, f FLOAT, d DOUBLE, dt DATE, ts DATETIME, txt VARCHAR(20), "
        "b BLOB(16))");
    update(
        "INSERT INTO v VALUES (-3, 70000, 5000000000, 1.5, -2.25, '2024/02/29', '2023/12/31 23:59:58:123', "
        "'h\xc3\xa9llo', NULL)");
    update("INSERT INTO v (i) VALUES (0)");
    // The insert had to leave the blob NULL; column 9 of the first stored row is filled in here.
    writeBlob("v", 0, 9, {1, 2, 3});
    RowIterator rows = conn().getRowIterator("v");
    ASSERT_TRUE(rows.next());
    // Nine declared columns plus the row id word, which is column 0.
    EXPECT_EQ(rows.columnCount(), 10);
    EXPECT_EQ(rows.columnType(8), vendrake::SqlType::Chars);
    EXPECT_EQ(rows.getShort(1), -3);
    EXPECT_EQ(rows.getInt(2), 70000);
    // The value is larger than 32 bits can hold, so a getter that cut it to an int would be
    // caught. The FLOAT and DOUBLE values are exact in binary, which is why they can be compared
    // for equality.
    EXPECT_EQ(rows.getLong(3), 5000000000LL);
    EXPECT_EQ(rows.getFloat(4), 1.5f);
    EXPECT_EQ(rows.getDouble(5), -2.25);
    EXPECT_EQ(rows.getDate(6), (vendrake::Date{2024, 2, 29}));
    EXPECT_EQ(rows.getDateTime(7), (vendrake::DateTime{2023, 12, 31, 23, 59, 58, 123}));
    EXPECT_EQ(rows.getString(8), "h\xc3\xa9llo");
    EXPECT_EQ(rows.getStringView(8), "h\xc3\xa9llo");
    EXPECT_EQ(rows.getBlob(9), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(rows.getBlobView(9)->size(), 3u);
    EXPECT_EQ(rows.getInt(0), static_cast<int32_t>(ROW_NEW | 1u)) << "the whole word, state bits included";
    EXPECT_EQ(rows.rowId(), 1);
    // In the second row just i was given. Its 0 must stay distinct from NULL, while the other
    // columns must report NULL through isNull and through an empty optional.
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.getInt(2), 0);
    EXPECT_FALSE(rows.isNull(2));
    for (int column : {1, 3, 4, 5, 6, 7, 8, 9}) EXPECT_TRUE(rows.isNull(column)) << column;
    EXPECT_EQ(rows.getShort(1), std::nullopt);
    EXPECT_EQ(rows.getDate(6), std::nullopt);
    EXPECT_EQ(rows.getDateTime(7), std::nullopt);
    EXPECT_EQ(rows.getStringView(8), std::nullopt);
    EXPECT_EQ(rows.getBlobView(9), std::nullopt);
    // Past the last row the getters do not raise an error, so a caller cannot tell a missing row
    // from a NULL by the value alone and has to look at what next returned.
    EXPECT_FALSE(rows.next());
    EXPECT_TRUE(rows.isNull(2)) << "no current row: every column reads as NULL";
    EXPECT_EQ(rows.getInt(2), std::nullopt);
}

TEST_F(RowIteratorTest, RefusesWrongColumnsAndTypes) {
    RowIterator rows = conn().getRowIterator("t");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.getString(2), "b0");
    EXPECT_EQ(rows.getString(3), "C0") << "CHARS_NOCASE reads as CHARS";
    struct Case {
        std::function<void()> call;
        const char* className;
        std::string text;
    };
    // A wrong type is a driver error, a wrong number an illegal argument. Table t has columns 0 to
    // 3, so -1 and 4 are the first numbers outside on either side. Column 0 is a valid number, but
    // it reads as an int and not as a short.
    const Case cases[] = {
        {[&] { rows.getString(1); }, DRIVER, "Incompatible types."},
        {[&] { rows.getShort(0); }, DRIVER, "Incompatible types."},
        {[&] { rows.getBlob(2); }, DRIVER, "Incompatible types."},
        {[&] { rows.isNull(-1); }, ILLEGAL_ARGUMENT, "Invalid column number: -1."},
        {[&] { rows.getInt(4); }, ILLEGAL_ARGUMENT, "Invalid column number: 4."},
        {[&] { rows.getStringView(9); }, ILLEGAL_ARGUMENT, "Invalid column number: 9."},
    };
    for (const Case& c : cases) expectError(c.call, c.className, c.text);
    EXPECT_TRUE(rows.next()) << "refusals leave the iterator usable";
}

TEST_F(RowIteratorTest, ClosedIteratorRefusesEverythingButReset) {
    RowIterator rows = conn().getRowIterator("t");
    ASSERT_TRUE(rows.next());
    rows.close();
    EXPECT_TRUE(rows.isClosed());
    // reset is accepted on a closed iterator and still puts the position back to -1, but it does
    // not reopen it: the next call below is refused.
    rows.reset();
    EXPECT_EQ(rows.rowNumber(), -1);
    expectError([&] { rows.next(); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    expectError([&] { rows.setSynced(); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    expectError([&] { rows.getInt(1); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    // Closing twice is an error here and not a silent no-op, so code that may already have closed
    // an iterator has to ask isClosed first.
    expectError([&] { rows.close(); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    EXPECT_EQ(conn().getRowCount("t"), 5) << "the table stays open";
    expectError([&] { conn().getRowIterator("nope"); }, DRIVER, "Table name not found: nope.");
}

TEST_F(RowIteratorTest, DroppingTheTableOrClosingTheConnectionClosesOpenIterators) {
    conn().execute("CREATE TABLE u (a INT)");
    update("INSERT INTO u VALUES (1)");
    RowIterator onT = conn().getRowIterator("t");
    RowIterator onU = conn().getRowIterator("u");
    // Two iterators on the same table, one of them closed before the drop: the drop has to close
    // the one still open and cope with the one already gone.
    RowIterator second = conn().getRowIterator("u");
    ASSERT_TRUE(onU.next() && second.next() && onT.next());
    second.close();
    update("DROP TABLE u");
    EXPECT_TRUE(onU.isClosed());
    expectError([&] { onU.next(); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    // The row had been read before the drop, yet its values are no longer handed out either.
    expectError([&] { onU.getInt(1); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    EXPECT_TRUE(onT.next()) << "other tables' iterators stay open";
    // Closing the connection reaches the iterator on t, which the drop of u left open.
    conn().closeAll();
    EXPECT_TRUE(onT.isClosed());
    expectError([&] { onT.next(); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    expectError([&] { onT.isNull(1); }, ILLEGAL_STATE, ITERATOR_CLOSED);
    // Puts an open connection back into the fixture in place of the one closed above.
    connection.emplace(open());
}

TEST_F(RowIteratorTest, AMovedIteratorClosesOnceAndLeavesTheOtherEmpty) {
    RowIterator first = conn().getRowIterator("t");
    // The open iterator now belongs to `moved`. Because a second close raises an error, the
    // emptied objects must not close anything when they are destroyed at the end of the test.
    RowIterator moved = std::move(first);
    ASSERT_TRUE(moved.next());
    RowIterator other = conn().getRowIterator("t");
    other = std::move(moved);  // closes the iterator `other` held
    // The position travels with the move: `moved` had read row 0, so the next call goes on to row
    // 1 and does not start again.
    EXPECT_EQ(other.rowNumber(), 0);
    EXPECT_TRUE(other.next());
}

// setSynced writes the iterator's own row, not whatever row the table's shared row buffer holds.
TEST_F(RowIteratorTest, SetSyncedWritesItsOwnRowAfterAQueryMovedTheSharedRowBuffer) {
    RowIterator it = conn().getRowIterator("t");
    ASSERT_TRUE(it.next() && it.next());  // row 1
    vendrake::ResultSet result = conn().executeQuery("SELECT a FROM t WHERE b = 'b4'");
    ASSERT_TRUE(result.next());  // the walk read up to row 4 into the shared row buffer
    // Taken before the mark. If setSynced wrote from the shared buffer, the values of row 4 would
    // end up in row 1; the checks below compare both rows for that.
    std::vector<uint8_t> row4 = rawRow("t", 4);
    ASSERT_TRUE(it.setSynced());
    EXPECT_EQ(rowState("t", 1), ROW_SYNCED);
    EXPECT_EQ(rawRow("t", 4), row4);
    EXPECT_EQ(rows("t")[1], row({"1", "b1", "C1"}));
    expectIndexesConsistent("t");
}

// isNull answers from the iterator's own row, whatever another walk read since.
TEST_F(RowIteratorTest, IsNullUsesTheIteratorsOwnNullFlags) {
    // Puts the NULL in stored row 1, which the two next calls below reach. The query then reads
    // row 3, whose b is not NULL, so flags shared with the table would give the wrong answer.
    update("UPDATE t SET b = NULL WHERE a = 1");
    RowIterator rows = conn().getRowIterator("t");
    ASSERT_TRUE(rows.next() && rows.next());
    vendrake::ResultSet result = conn().executeQuery("SELECT a, b FROM t WHERE a = 3");
    ASSERT_TRUE(result.next());
    EXPECT_TRUE(rows.isNull(2));
    EXPECT_EQ(rows.getString(2), std::nullopt);
    // A second iterator on row 0, where b is 'b0'. The two must give different answers for the
    // same column, and reading through one must not disturb the other.
    RowIterator other = conn().getRowIterator("t");
    ASSERT_TRUE(other.next());
    EXPECT_FALSE(other.isNull(2));
    EXPECT_TRUE(rows.isNull(2));
}

// A row changed between its read and setSynced keeps its state, so its new values are sent next time.
TEST_F(RowIteratorTest, ARowChangedAfterItWasReadIsNotMarkedSynced) {
    conn().execute("CREATE TABLE w (a INT, b BLOB(8))");
    update("INSERT INTO w (a) VALUES (1)");
    update("INSERT INTO w (a) VALUES (2)");
    // The lengths matter for the cases below: row 0 gets four bytes, later replaced by four
    // others, and row 1 two bytes, later replaced by three.
    writeBlob("w", 0, 2, {1, 2, 3, 4});
    writeBlob("w", 1, 2, {5, 6});
    struct Case {
        const char* what;
        std::function<void()> change;
        int32_t row;
        const char* tableName;
        bool marked;
    };
    // The cases run in order on the same tables and build on each other: the first turns a = 2
    // into 20, so the second has to look for 20. The fourth changes row 0 while the iterator
    // stands on row 4, so there the mark must succeed.
    const Case cases[] = {
        {"number updated", [&] { update("UPDATE t SET a = 20 WHERE a = 2"); }, 2, "t", false},
        {"same text written again", [&] { update("UPDATE t SET b = 'b2' WHERE a = 20"); }, 2, "t", false},
        {"deleted", [&] { update("DELETE FROM t WHERE a = 3"); }, 3, "t", false},
        {"another row updated", [&] { update("UPDATE t SET b = 'x' WHERE a = 0"); }, 4, "t", true},
        {"blob of the same length written again",
         [&] {
             // Same length but different bytes, so comparing lengths alone would miss the change.
             writeBlob("w", 0, 2, {9, 9, 9, 9});
         },
         0, "w", false},
        {"blob made longer",
         [&] {
             writeBlob("w", 1, 2, {7, 7, 7});
         },
         1, "w", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t stateBefore = rowState(c.tableName, c.row);
        // Each case takes a new iterator and walks from -1 to the wanted row, so the change falls
        // after the read and before setSynced.
        RowIterator rows = conn().getRowIterator(c.tableName);
        while (rows.rowNumber() < c.row) ASSERT_TRUE(rows.next());
        c.change();
        EXPECT_EQ(rows.setSynced(), c.marked);
        if (c.marked)
            EXPECT_EQ(rowState(c.tableName, c.row), ROW_SYNCED);
        else
            EXPECT_NE(rowState(c.tableName, c.row), ROW_SYNCED) << "was " << stateBefore;
    }
    // Row 0 of w was refused above because its blob had changed. A new read picks up the new
    // bytes, and with those the mark goes through.
    RowIterator fresh = conn().getRowIterator("w");
    ASSERT_TRUE(fresh.next());
    EXPECT_EQ(fresh.getBlob(2), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_TRUE(fresh.setSynced()) << "read again, it is marked";
    expectIndexesConsistent("t");
}

TEST_F(RowIteratorTest, StatesSurviveClosingAndReopening) {
    syncAll("t");
    // Leaves two rows to send: slot 0 as updated and slot 5 as new. Just the first is marked
    // before the reopen, so id 6 alone must remain.
    update("UPDATE t SET b = 'u' WHERE a = 0");
    update("INSERT INTO t VALUES (8, 'n', 'n')");
    {
        RowIterator rows = conn().getRowIterator("t");
        ASSERT_TRUE(rows.nextNotSynced());
        EXPECT_TRUE(rows.setSynced());
    }
    reopen();
    RowIterator rows = conn().getRowIterator("t");
    EXPECT_EQ(walk(rows, true), (std::vector<std::string>{"6/1"}));
    EXPECT_EQ(conn().getRowCount("t"), 6);
    // Reads the lowest bit of byte 6 from the file itself, while the table is still open. It is 1
    // until the table is changed, goes to 0 with the change, and is 1 again after the reopen at
    // the end.
    auto closedMark = [&] { return formataudit::readFile(folder.file("TEST-t.db")).at(6) & 1; };
    EXPECT_EQ(closedMark(), 1) << "walking changes nothing";
    // The walk above ran to the end, so without this nextNotSynced would find nothing.
    rows.reset();
    ASSERT_TRUE(rows.nextNotSynced() && rows.setSynced());
    EXPECT_EQ(closedMark(), 0) << "marking a row is a change of the table";
    rows.close();
    reopen();
    EXPECT_EQ(closedMark(), 1);
}

// The natives that hand values out as host objects (the API uses the buffer forms).
TEST_F(RowIteratorTest, HostObjectGettersGiveStringsDatesAndBlobs) {
    conn().execute("CREATE TABLE h (s VARCHAR(10) NOCASE, d DATE, t DATETIME, b BLOB(8))");
    update("INSERT INTO h VALUES ('Mixed', '2020/05/06', '2021/07/08 09:10:11:012', NULL)");
    update("INSERT INTO h (d) VALUES (NULL)");
    writeBlob("h", 0, 4, {7, 8});
    Context context = host::currentContext();
    TCObject iterator = nullptr;
    {
        vendrake::detail::NativeCall call;
        vendrake::detail::HostString name(call.context(), "h");
        call.objs[0] = engineConnection();
        call.objs[1] = name.get();
        vVC_getRowIterator_s(&call.params());
        iterator = call.params().retObject;
        ASSERT_TRUE(iterator);
        // The call object guards its objects just for its own lifetime, so the iterator needs a
        // reference of its own to survive this block. It is given back at the end of the test.
        host::retain(iterator);
    }
    // Runs one native on the iterator and returns its object with a reference added, which the
    // caller has to release. vRI_next goes through here too, so its result is released in the same
    // way.
    auto get = [&](void (*native)(NativeParams*), int32_t column) {
        vendrake::detail::NativeCall call;
        call.objs[0] = iterator;
        call.ints[0] = column;
        native(&call.params());
        EXPECT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
        // Without this, an exception reported as a failure above would still be pending when the
        // next native runs.
        host::clearPendingException(context);
        TCObject value = call.params().retObject;
        host::retain(value);
        return value;
    };
    auto release = [](TCObject value) { host::release(value); };
    release(get(vRI_next, 0));
    TCObject text = get(vRI_getString_i, 1);
    EXPECT_EQ(vendrake::detail::stringToUtf8(text), "Mixed");
    TCObject date = get(vRI_getDate_i, 2);
    ASSERT_TRUE(date);
    // Packs the date into one number: 2020 * 10000 + 5 * 100 + 6 = 20200506. It also shows that
    // months count from 1.
    EXPECT_EQ(objInt(date, managed::date::YEAR) * 10000 + objInt(date, managed::date::MONTH) * 100 +
                  objInt(date, managed::date::DAY),
              20200506);
    TCObject time = get(vRI_getDateTime_i, 3);
    ASSERT_TRUE(time);
    EXPECT_EQ(objInt(time, managed::time::HOUR), 9);
    EXPECT_EQ(objInt(time, managed::time::MILLIS), 12);
    TCObject blob = get(vRI_getBlob_i, 4);
    ASSERT_TRUE(blob);
    EXPECT_EQ(std::vector<uint8_t>(arrayStart<uint8_t>(blob), arrayStart<uint8_t>(blob) + arrayLength(blob)),
              (std::vector<uint8_t>{7, 8}));
    for (TCObject value : {text, date, time, blob}) release(value);
    release(get(vRI_next, 0));
    for (int32_t column = 1; column <= 4; column++)
        EXPECT_EQ(get(column == 1   ? vRI_getString_i
                      : column == 2 ? vRI_getDate_i
                      : column == 3 ? vRI_getDateTime_i
                                    : vRI_getBlob_i,
                      column),
                  nullptr)
            << "NULL in column " << column;
    // The native needs the object, so the iterator is closed before the last reference to it is
    // given up.
    release(get(vRI_close, 0));
    host::release(iterator);
}

TEST_F(RowIteratorTest, WalkingAllocatesNothingPerRow) {
    RowIterator it = conn().getRowIterator("t");
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.getStringView(2) && it.getStringView(3));  // the first row makes the text buffers
    // Taken once the buffers exist, so from here on the counter must stand still: through the rest
    // of this walk, through the reset, and through a second walk that marks all five rows.
    int64_t before = host::allocationsMade();
    while (it.next()) {
        ASSERT_TRUE(it.getInt(1) && it.getStringView(2) && it.getStringView(3));
        ASSERT_FALSE(it.isNull(1));
    }
    it.reset();
    while (it.nextNotSynced()) ASSERT_TRUE(it.setSynced());
    EXPECT_EQ(host::allocationsMade(), before);
}

// Out of memory anywhere in making or using an iterator raises OutOfMemoryError and leaves nothing behind.
TEST_F(RowIteratorTest, OutOfMemoryIsReportedAtEveryAllocation) {
    int failures = 0;
    for (auto arm : {host::failPlainAllocationAfter, host::failHeapAllocationAfter}) {
        // Each pass lets the failure strike one allocation later, until a pass gets through with
        // none failing; then every allocation on the way has failed once. The limit of 200 just
        // stops the loop if that never happens.
        for (int64_t n = 1; n < 200; n++) {
            arm(n);
            bool done = false;
            try {
                RowIterator it = conn().getRowIterator("t");
                ASSERT_TRUE(it.next());
                EXPECT_EQ(it.getString(2), "b0");
                done = true;
            } catch (const vendrake::OutOfMemoryError&) {
                failures++;
            }
            // Disarms the failure before the next pass, and before the checks after the loops,
            // which need working allocations.
            arm(0);
            if (done) break;
        }
    }
    EXPECT_GE(failures, 2) << "the table's list of iterators and the text buffer";
    // After all the failed attempts a new iterator must still open and walk the five rows.
    RowIterator it = conn().getRowIterator("t");
    EXPECT_EQ(walk(it, false).size(), 5u);
}

// One thread syncs the table through an iterator while another updates it on the same connection: a row
// left synced always holds the values last sent for it, so no update is lost to the synchronisation. Also
// runs under ThreadSanitizer (make tsan-test).
TEST_F(RowIteratorTest, ThreadsSyncWhileAnotherThreadUpdates) {
    for (int round = 0; round < 20; round++) {
        // Keeps, by row id, the value that was read when a mark succeeded, as if it had been sent
        // to the other side.
        std::map<int, std::optional<std::string>> sent;
        std::thread updater([&] {
            // The text carries the round number, so a value left from an earlier round cannot pass
            // for the current one.
            for (int k = 0; k < 5; k++)
                conn().executeUpdate("UPDATE t SET b = 'r" + std::to_string(round) +
                                     "' WHERE a = " + std::to_string(k));
        });
        RowIterator it = conn().getRowIterator("t");
        while (it.nextNotSynced()) {
            // Read before the mark. If the updater changes the row in between, setSynced refuses,
            // nothing is recorded and the row stays due.
            std::optional<std::string> value = it.getString(2);
            if (it.setSynced()) sent[it.rowId()] = value;
        }
        // From here on all five rows have this round's value and no thread changes them, so the
        // states can be checked.
        updater.join();
        it.reset();
        while (it.next()) {
            // A row updated after its mark, or whose mark was refused, is still waiting to be
            // sent, and there is nothing to compare yet.
            if (it.rowAttribute() != RowAttribute::Synced) continue;
            // A synced row without an entry fails as well: the map then yields an empty optional,
            // which does not equal the stored text.
            EXPECT_EQ(it.getString(2), sent[it.rowId()]) << "row id " << it.rowId();
        }
        // Marks what is left, now without a competing thread, so the next round starts with every
        // row synced and just its own updates make rows due.
        it.reset();
        while (it.nextNotSynced()) EXPECT_TRUE(it.setSynced());
    }
}

}  // namespace
}  // namespace updel
