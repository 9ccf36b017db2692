// Index maintenance of a table: building over existing rows answers as inserting one by one, primary keys
// that the rows break leave no index and a consistent header, missing index files are rebuilt at open (and
// a failed rebuild is not trusted), dropping a composed index moves the last one with its files and key,
// and the refusals of CREATE INDEX.
#include <errno.h>

#include <filesystem>
#include <random>

#include "tests/table/TableRowsTestSupport.h"

using namespace vendrake::engine;

using storagetest::Column;
using storagetest::readFile;

namespace {

namespace fs = std::filesystem;

// Fixture that fills tables with awkward but repeatable rows and asks an index for the rows of
// each stored key, so that two tables holding the same rows can be compared answer by answer.
class TableIndexesTest : public rowstest::RowsTest {
  protected:
    // Column 0 is the row id, so these five are columns 1 to 5. fill and the column lists of the
    // cases count on this order.
    std::vector<Column> mixedColumns() {
        return {{"n", INT}, {"s", CHARS_NOCASE, 6}, {"l", LONG}, {"h", SHORT}, {"d", DATE}};
    }

    // Rows with repeats, negative numbers, nulls and long texts.
    void fill(Table* table, int32_t count, uint32_t seed) {
        // The sequence depends on the seed alone, so two tables filled with the same count and
        // seed get the same values in the same row order.
        std::mt19937 random(seed);
        for (int32_t i = 0; i < count; i++) {
            std::vector<FieldValue*> values(table->colCount, nullptr);
            std::vector<int32_t> nulls;
            values[1] = intOf(static_cast<int32_t>(random() % 50) - 25);
            // About one row in nine gets an explicit null, which needs the column number in nulls
            // besides the empty pointer. Other texts have 1 to 9 equal letters in a column of 6,
            // so lengths 7 to 9 are cut to 6 and at most 18 distinct texts are left.
            if (random() % 9 == 0)
                nulls.push_back(2);
            else
                values[2] =
                    textOf(std::u16string(1 + random() % 9, static_cast<char16_t>(u'a' + random() % 3)));
            values[3] = &held.emplace_back();
            // Odd rows are shifted by 2^40, so keys that agree in their low 32 bits still have to
            // be kept apart: a draw of 0 gives -3 in an even row and 1099511627773 in an odd one.
            values[3]->asLong = static_cast<int64_t>(random() % 7) - 3 + (i % 2 ? INT64_C(1) << 40 : 0);
            values[4] = &held.emplace_back();
            // The outer values do not fit 16 bits and wrap: -40000 becomes 25536 and 40000 becomes
            // -25536. Five distinct keys of both signs remain.
            values[4]->asShort = static_cast<int16_t>(static_cast<int32_t>(random() % 5) * 20000 - 40000);
            values[5] = intOf(20200101 + static_cast<int32_t>(random() % 20));
            ASSERT_TRUE(write(table, values, -1, nulls)) << pendingMessage();
        }
    }

    // Every stored key's rows, as the index of `columns` answers them.
    std::vector<std::vector<int32_t>> answers(Table* table, Index* index,
                                              const std::vector<int32_t>& columns) {
        // Entry r is the answer for the key that row r itself holds, so equal keys in several rows
        // give equal entries.
        std::vector<std::vector<int32_t>> all;
        for (int32_t r = 0; r < table->store.rowCount; r++) {
            std::vector<FieldValue*> key;
            FieldValue values[MAX_COLUMNS];
            FieldValue* pointers[MAX_COLUMNS] = {};
            // Every column gets a place to be read into, the row id included, because an index may
            // be keyed on column 0 as well.
            for (int32_t c = 0; c < table->colCount; c++) {
                values[c] = FieldValue{};
                pointers[c] = &values[c];
            }
            uint8_t nulls[4];
            EXPECT_TRUE(readRowValues(context, table, pointers, r, nulls, nullptr, 0, false, heap, nullptr));
            bool hasNull = false;
            for (int32_t c : columns) {
                hasNull = hasNull || values[c].isNull();
                // The key points at copies in held, since values is gone after this row. Parts
                // collected earlier are still pointed at while later ones are added, so held must
                // not move its elements.
                held.push_back(values[c]);
                key.push_back(&held.back());
            }
            // A row with a null in its key is not searched. It gets -1, which is no row number and
            // so can't be mistaken for a real answer.
            all.push_back(hasNull ? std::vector<int32_t>{-1} : find(table, index, key));
        }
        return all;
    }

    bool exists(const std::string& name) { return fs::exists(folder.file(name)); }
};

TEST_F(TableIndexesTest, BuildingOverRowsAnswersAsInsertingOneByOne) {
    struct Case {
        std::vector<int32_t> columns;
    };
    // Each column alone, the row id among them, then three composed keys, with column orders that
    // differ from the table's and one led by the row id.
    const Case cases[] = {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}, {{0}}, {{2, 1}}, {{0, 4}}, {{5, 3, 2}}};
    Table* built = createKeyed("built", mixedColumns(), -1);
    Table* kept = createKeyed("kept", mixedColumns(), -1);
    ASSERT_TRUE(built && kept);
    // The indexes of kept must exist before its rows are written, those of built only after. That
    // order is the whole difference between the two tables.
    for (const Case& c : cases)
        ASSERT_TRUE(createIndexOn(context, kept, c.columns.data(), static_cast<int32_t>(c.columns.size()),
                                  false, false))
            << pendingMessage();
    fill(built, 700, 7);
    fill(kept, 700, 7);
    for (const Case& c : cases)
        ASSERT_TRUE(createIndexOn(context, built, c.columns.data(), static_cast<int32_t>(c.columns.size()),
                                  false, false))
            << pendingMessage();
    // Composed indexes are looked up by order of creation, so slot moves on at multi-column cases
    // only: {2, 1} is slot 0, {0, 4} slot 1 and {5, 3, 2} slot 2.
    int32_t slot = 0;
    for (const Case& c : cases) {
        bool single = c.columns.size() == 1;
        Index* a = single ? built->colIndexes[c.columns[0]] : built->composed[slot]->index;
        Index* b = single ? kept->colIndexes[c.columns[0]] : kept->composed[slot]->index;
        if (!single) slot++;
        auto expected = answers(kept, b, c.columns);
        EXPECT_EQ(answers(built, a, c.columns), expected) << c.columns[0];
        // Sanity: the one-by-one index finds each row under its own key.
        for (int32_t r = 0; r < kept->store.rowCount; r++) {
            // Rows marked -1 have a null in the key and can't be expected to find themselves.
            if (expected[r] != std::vector<int32_t>{-1}) {
                EXPECT_TRUE(std::count(expected[r].begin(), expected[r].end(), r)) << r;
            }
        }
    }
    EXPECT_TRUE(exists("TEST-built$2.idr"));  // repeated texts made a duplicates file
}

TEST_F(TableIndexesTest, PrimaryKeyOverBrokenRowsLeavesNoIndexAndAConsistentHeader) {
    struct Case {
        std::vector<int32_t> columns;
        const char* exception;
        const char* message;
    };
    // The rows written below are (1, 1, x), (1, null, x) and (2, 3, y). Column 1 repeats the 1,
    // columns 1 and 3 repeat (1, x), and any key with column 2 meets the null of the second row.
    const Case cases[] = {
        {{1}, PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-p."},
        {{2}, DRIVER_EXCEPTION, "Primary key can't have null."},
        {{1, 3}, PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-p."},
        {{3, 2}, DRIVER_EXCEPTION, "Primary key can't have null."},
    };
    for (const Case& c : cases) {
        Table* table = createKeyed("p", {{"a", INT}, {"b", INT}, {"c", CHARS, 4}}, -1);
        ASSERT_NE(table, nullptr);
        // An ordinary index on c exists beforehand, to show that the failed primary key does not
        // take other indexes with it.
        int32_t other = 3;
        ASSERT_TRUE(createIndexOn(context, table, &other, 1, false, false));
        ASSERT_TRUE(write(table, {nullptr, intOf(1), intOf(1), textOf(u"x")}));
        ASSERT_TRUE(write(table, {nullptr, intOf(1), nullptr, textOf(u"x")}));
        ASSERT_TRUE(write(table, {nullptr, intOf(2), intOf(3), textOf(u"y")}));
        // Only the header part is kept for comparison. It is read while the table is open and
        // compared after a close, which is why the mark in byte 6 is left out of the comparison
        // below.
        auto headerBefore = readFile(dbPath("p"));
        headerBefore.resize(table->store.metaAreaSize);
        EXPECT_FALSE(createIndexOn(context, table, c.columns.data(), static_cast<int32_t>(c.columns.size()),
                                   false, true));
        expectPending(c.exception, c.message);
        EXPECT_EQ(table->pkColumn, -1);
        EXPECT_EQ(table->pkComposedSlot, -1);
        EXPECT_EQ(table->pkColsCount, 0);
        EXPECT_EQ(table->composedCount, 0);
        // Column 3 has its ordinary index from before. The case {3, 2} starts with that column, so
        // there the index must still be present, while the other cases must show none.
        EXPECT_EQ(table->colIndexes[c.columns[0]] != nullptr, c.columns[0] == 3);
        EXPECT_FALSE(exists("TEST-p$1.idk") || exists("TEST-p$2.idk") || exists("TEST-p&1.idk"));
        closeTables(connection);
        auto header = readFile(dbPath("p"));
        header.resize(headerBefore.size());
        header[6] = headerBefore[6];  // only the closed-properly mark may differ
        EXPECT_EQ(header, headerBefore);
        // Opening again shows that the stored header describes a table without a primary key, and
        // that the index on c still answers with both rows of x.
        table = getTable(context, tableSpaceOf(connection), "p");
        ASSERT_NE(table, nullptr) << pendingMessage();
        EXPECT_EQ(table->pkColumn, -1);
        EXPECT_EQ(table->composedCount, 0);
        EXPECT_EQ(find(table, table->colIndexes[3], {textOf(u"x")}), (std::vector<int32_t>{0, 1}));
        // The next case creates a table p again, so this one is freed, the connection gets an
        // empty table map and the files of the index on c are removed.
        ASSERT_TRUE(freeTable(context, table, true, false));
        vm.htFree(connTables(connection), nullptr);
        *connTables(connection) = vm.htNew(10);
        fs::remove(folder.file("TEST-p$3.idk"));
        fs::remove(folder.file("TEST-p$3.idr"));
    }
}

TEST_F(TableIndexesTest, MissingIndexFilesAreRebuiltAtOpen) {
    Table* table = createKeyed("m", {{"a", INT}, {"s", CHARS, 5}}, 1);
    ASSERT_NE(table, nullptr);
    int32_t s = 2, pair[2] = {2, 1};
    ASSERT_TRUE(createIndexOn(context, table, &s, 1, false, false));
    ASSERT_TRUE(createIndexOn(context, table, pair, 2, false, false));
    // Column a is unique, while the six texts take turns, so each text has 300 / 6 = 50 rows and
    // the text index needs its duplicates file.
    for (int32_t i = 0; i < 300; i++)
        ASSERT_TRUE(write(
            table, {nullptr, intOf(i), textOf(std::u16string(1, static_cast<char16_t>(u'a' + i % 6)))}));
    closeTables(connection);
    ASSERT_TRUE(exists("TEST-m$2.idr"));
    fs::remove(folder.file("TEST-m$1.idk"));
    fs::remove(folder.file("TEST-m$2.idr"));  // the .idk alone is not enough: rebuilt too
    fs::remove(folder.file("TEST-m&1.idk"));
    table = getTable(context, tableSpaceOf(connection), "m");
    ASSERT_NE(table, nullptr) << pendingMessage();
    // Checked before any search, so the files must come from the open itself.
    EXPECT_TRUE(exists("TEST-m$1.idk") && exists("TEST-m&1.idk") && exists("TEST-m$2.idr"));
    for (int32_t i = 0; i < 300; i++) {
        std::u16string text(1, static_cast<char16_t>(u'a' + i % 6));
        EXPECT_EQ(find(table, table->colIndexes[1], {intOf(i)}), std::vector<int32_t>{i});
        EXPECT_EQ(find(table, table->composed[0]->index, {textOf(text), intOf(i)}), std::vector<int32_t>{i});
    }
    EXPECT_EQ(find(table, table->colIndexes[2], {textOf(u"c")}).size(), 50u);
    // Row 7 already holds key 7. The refusal shows that the rebuilt index also serves as the
    // primary key, not just for searches.
    EXPECT_FALSE(write(table, {nullptr, intOf(7), nullptr}));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-m.");
    closeTables(connection);
    EXPECT_NE(getTable(context, tableSpaceOf(connection), "m"), nullptr)
        << pendingMessage();  // closed properly again
}

TEST_F(TableIndexesTest, AFailedRebuildAtOpenIsNotTrustedLater) {
    Table* table = createKeyed("fr", {{"a", INT}}, -1);
    ASSERT_NE(table, nullptr);
    int32_t a = 1;
    ASSERT_TRUE(createIndexOn(context, table, &a, 1, false, false));
    for (int32_t i = 0; i < 500; i++) ASSERT_TRUE(write(table, {nullptr, intOf(i)}));
    closeTables(connection);
    fs::remove(folder.file("TEST-fr$1.idk"));
    // Armed only after the table is closed and its index file is gone, so that the failure falls
    // into the open that rebuilds the index.
    osInjectFailure(OsFault::WRITE, 3, EIO);
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "fr"), nullptr);
    // Disarmed before the second open, so that its refusal can come only from the state the first
    // one left behind.
    osClearInjectedFailures();
    host::clearPendingException(context);
    // The half-built index must not be taken as good: the table is marked not closed properly.
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "fr"), nullptr);
    expectPending(TABLE_NOT_CLOSED_EXCEPTION, "Table not closed properly: fr.");
    EXPECT_FALSE(exists("TEST-fr$1.idk"));
}

TEST_F(TableIndexesTest, DroppingAComposedIndexMovesTheLastOneWithItsFilesAndKey) {
    Table* table = createKeyed("dc", {{"a", INT}, {"b", INT}, {"c", INT}}, -1);
    ASSERT_NE(table, nullptr);
    int32_t ab[2] = {1, 2}, bc[2] = {2, 3}, ca[2] = {3, 1};
    ASSERT_TRUE(createIndexOn(context, table, ab, 2, false, false));
    ASSERT_TRUE(createIndexOn(context, table, bc, 2, false, false));
    // Slots 0, 1 and 2 are now (a, b), (b, c) and the primary key (c, a). Dropping the first moves
    // the last into slot 0, where it takes number 1 and the file of that number, while (b, c)
    // stays in slot 1.
    ASSERT_TRUE(createIndexOn(context, table, ca, 2, false, true));
    EXPECT_EQ(table->pkComposedSlot, 2);
    for (int32_t i = 0; i < 100; i++)
        ASSERT_TRUE(write(table, {nullptr, intOf(i), intOf(i % 10), intOf(i / 10)}));
    uint8_t first[2] = {1, 2};
    ASSERT_TRUE(dropComposedIndex(context, table, first, 2, -1, true)) << pendingMessage();
    EXPECT_EQ(table->composedCount, 2);
    EXPECT_EQ(table->pkComposedSlot, 0);
    EXPECT_EQ(table->composed[0]->number, 1);
    EXPECT_EQ(table->composed[0]->columns[0], 3);
    EXPECT_TRUE(exists("TEST-dc&1.idk"));
    EXPECT_FALSE(exists("TEST-dc&3.idk"));
    closeTables(connection);
    // Read after the close, when the file is complete, and compared at the end to show that
    // neither the refused insert nor the dropping of the other index changes the key's file.
    auto idk = readFile(folder.file("TEST-dc&1.idk"));
    table = getTable(context, tableSpaceOf(connection), "dc");
    ASSERT_NE(table, nullptr) << pendingMessage();
    EXPECT_EQ(table->pkComposedSlot, 0);
    EXPECT_EQ(table->pkColsCount, 2);
    EXPECT_FALSE(table->changedSinceOpen);  // found under its new number: not rebuilt
    for (int32_t i = 0; i < 100; i++)
        EXPECT_EQ(find(table, table->composed[0]->index, {intOf(i / 10), intOf(i)}), std::vector<int32_t>{i});
    // The key is (c, a), so this row has (0, 5), the key of row 5, although its b differs.
    EXPECT_FALSE(write(table, {nullptr, intOf(5), intOf(0), intOf(0)}));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-dc.");
    // Only (b, c) is dropped and counted. The primary key stays in slot 0.
    EXPECT_EQ(dropAllIndexes(context, table), 1);
    EXPECT_EQ(table->composedCount, 1);
    EXPECT_EQ(table->pkComposedSlot, 0);
    EXPECT_EQ(readFile(folder.file("TEST-dc&1.idk")), idk);
}

TEST_F(TableIndexesTest, CreateIndexRefusals) {
    // The BLOB is declared last and becomes column 8, which leaves columns 0 to 7 indexable for
    // the loops that fill up the composed indexes.
    Table* table = createKeyed(
        "x",
        {{"a", INT}, {"b", INT}, {"c", INT}, {"d", INT}, {"f", INT}, {"g", INT}, {"h", INT}, {"e", BLOB, 10}},
        -1);
    ASSERT_NE(table, nullptr);
    struct Case {
        std::vector<int32_t> columns;
        const char* exception;
        const char* message;
    };
    int32_t ab[2] = {1, 2}, a = 1;
    ASSERT_TRUE(createIndexOn(context, table, ab, 2, false, false));
    ASSERT_TRUE(createIndexOn(context, table, &a, 1, false, false));
    // The existing indexes are (a, b) and a. The list (a, b, c), which begins with an indexed
    // pair, is refused too, while (b, a) is accepted further down, so the order of the columns
    // counts.
    const Case cases[] = {
        {{8}, SQL_PARSE_EXCEPTION, "A BLOB column can't be indexed."},
        {{1}, ALREADY_CREATED_EXCEPTION, "Index already created for column a."},
        {{1, 2}, ALREADY_CREATED_EXCEPTION, "Index already created for column a, b."},
        {{1, 2, 3}, ALREADY_CREATED_EXCEPTION, "Index already created for column a, b, c."},
        {{12}, DRIVER_EXCEPTION, "Column not found 12."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(createIndexOn(context, table, c.columns.data(), static_cast<int32_t>(c.columns.size()),
                                   false, false));
        expectPending(c.exception, c.message);
    }
    int32_t ba[2] = {2, 1}, byHash = vm.hashCode("nope");
    EXPECT_TRUE(createIndexOn(context, table, ba, 2, false, false)) << pendingMessage();
    EXPECT_FALSE(createIndexOn(context, table, &byHash, 1, true, false));
    host::clearPendingException(context);
    EXPECT_FALSE(dropColumnIndex(context, table, 3));
    expectPending(DRIVER_EXCEPTION, "The following column(s) does (do) not have an associated index c.");
    uint8_t missing[2] = {3, 1};
    EXPECT_FALSE(dropComposedIndex(context, table, missing, 2, -1, true));
    expectPending(DRIVER_EXCEPTION, "The following column(s) does (do) not have an associated index c, a.");
    // Up to 32 composed indexes, the 33rd refused before anything changes.
    for (int32_t x = 0; x < 8 && table->composedCount < MAX_COMPOSED_INDEXES; x++)
        for (int32_t y = 0; y < 8 && table->composedCount < MAX_COMPOSED_INDEXES; y++) {
            // Skips the pairs already indexed. Of the 56 ordered pairs of different columns 54
            // remain, more than the 30 still needed, and the last one made is (4, 3).
            if (x == y || (x == 1 && y == 2) || (x == 2 && y == 1)) continue;
            int32_t pair[2] = {x, y};
            ASSERT_TRUE(createIndexOn(context, table, pair, 2, false, false)) << pendingMessage();
        }
    ASSERT_EQ(table->composedCount, MAX_COMPOSED_INDEXES);
    // The loops leave out equal columns, so no index on this pair exists and the refusal has to
    // come from the limit.
    int32_t extra[2] = {7, 7};
    EXPECT_FALSE(createIndexOn(context, table, extra, 2, false, false));
    expectPending(DRIVER_EXCEPTION, "Maximum number of composed indices 32 was reached.");
    EXPECT_EQ(table->composedCount, MAX_COMPOSED_INDEXES);
    closeTables(connection);
    table = getTable(context, tableSpaceOf(connection), "x");
    ASSERT_NE(table, nullptr) << pendingMessage();
    EXPECT_EQ(table->composedCount, MAX_COMPOSED_INDEXES);
    // All 32 were found in their files, as a rebuild would have marked the table as changed.
    EXPECT_FALSE(table->changedSinceOpen);
}

}  // namespace
