// Writing and reading whole rows: defaults, nulls, cuts, row ids and states, the checksum against an
// independent CRC-32, primary-key refusals that write nothing, blobs in place or appended, index upkeep,
// and injected failures that leave every index as it was.
#include <errno.h>

#include <functional>

#include "tests/table/TableRowsTestSupport.h"

using namespace vendrake::engine;

using storagetest::Column;
using storagetest::le16;
using storagetest::le32;
using storagetest::readFile;
using storagetest::referenceCrc;

namespace {

// Fixture that reads rows and texts straight from the files, past the engine's own reading code,
// and works out the checksum a row should carry.
class TableRowsTest : public rowstest::RowsTest {
  protected:
    struct Snapshot {
        std::vector<uint8_t> db, dbo;
    };
    // Both files are taken together, since a write that was refused must leave neither rows nor
    // texts behind.
    Snapshot files(const std::string& name) { return {readFile(dbPath(name)), readFile(dboPath(name))}; }

    // Bytes of row `row` in the .db file.
    std::vector<uint8_t> rowBytes(Table* table, const std::string& name, int32_t row) {
        auto db = readFile(dbPath(name));
        // Rows of fixed length follow the header, whose size is the 16-bit number at byte 4. With
        // a header of 100 bytes and records of 20, row 3 would start at 160.
        size_t at = le16(db, 4) + static_cast<size_t>(row) * table->store.recordLength;
        EXPECT_LE(at + table->store.recordLength, db.size());
        return std::vector<uint8_t>(db.begin() + at, db.begin() + at + table->store.recordLength);
    }

    std::u16string dboText(const std::string& name, uint32_t at, bool ascii = false) {
        auto dbo = readFile(dboPath(name));
        // A text starts with its length in characters, not bytes. The characters follow with two
        // bytes each, or one in a one-byte table, so "abcd" takes 2 + 8 or 2 + 4 bytes.
        uint32_t length = le16(dbo, at);
        std::u16string text;
        for (uint32_t i = 0; i < length; i++)
            text += ascii ? static_cast<char16_t>(dbo[at + 2 + i])
                          : static_cast<char16_t>(le16(dbo, at + 2 + 2 * i));
        return text;
    }

    static void appendText(std::vector<uint8_t>& bytes, const std::u16string& text) {
        // The low byte goes first whatever the machine's own order: U+20AC becomes AC 20.
        for (char16_t c : text) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    static void appendLE32(std::vector<uint8_t>& bytes, uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The checksum rule computed from the row's own bytes plus the given extra bytes.
    static uint32_t expectedCrc(const Table* table, std::vector<uint8_t> row,
                                const std::vector<uint8_t>& extra) {
        // The sum covers the columns and the null bits, one bit a column rounded up to whole
        // bytes, so 7 columns take 1 byte and 9 take 2. The stored checksum comes right after and
        // has to be cut off.
        size_t end = table->colOffsets[table->colCount] + (table->colCount + 7) / 8;
        row.resize(end);
        // Byte 3 is the high byte of the word that holds row id and state. It counts as zero, so
        // what is stored there does not affect the checksum. The row is a copy, so the caller's
        // bytes stay as they are.
        row[3] = 0;
        row.insert(row.end(), extra.begin(), extra.end());
        return referenceCrc(row.data(), row.size());
    }
    static bool isNullIn(const Table* table, const std::vector<uint8_t>& row, int32_t column) {
        // Column 10 is bit 2 of the second byte. The row id has a bit as well, so column numbers
        // are used unshifted.
        return (row[table->colOffsets[table->colCount] + column / 8] >> (column % 8) & 1) != 0;
    }
    static uint32_t crcOf(const Table* table, const std::vector<uint8_t>& row) {
        return le32(row, table->colOffsets[table->colCount] + (table->colCount + 7) / 8);
    }
};

TEST_F(TableRowsTest, InsertAppliesDefaultsNullsCutsRowIdsAndChecksum) {
    FieldValue* sevenDefault = intOf(7);
    FieldValue* xyDefault = textOf(u"xy");
    Table* table = createKeyed("r",
                               {{"a", INT, 0, COLUMN_HAS_DEFAULT, sevenDefault},
                                {"b", CHARS, 5, COLUMN_HAS_DEFAULT, xyDefault},
                                {"c", CHARS, 4},
                                {"d", INT, 0, COLUMN_NOT_NULL},
                                {"e", BLOB, 6},
                                {"f", SHORT}},
                               -1);
    ASSERT_NE(table, nullptr);
    // a missing (default), b explicitly NULL (stays NULL despite its default), c and e cut, f missing.
    ASSERT_TRUE(write(table, {nullptr, nullptr, nullOf(), textOf(u"abcdefg"), intOf(3), blobOf("0123456789")},
                      -1, {2}))
        << pendingMessage();
    ASSERT_TRUE(write(table, {nullptr, intOf(-1), nullptr, textOf(u"\u20acz"), intOf(4), nullptr}))
        << pendingMessage();
    // The counter holds the next id to give out: the two rows took 1 and 2.
    EXPECT_EQ(table->currentRowId, 3);

    auto row = rowBytes(table, "r", 0);
    EXPECT_EQ(le32(row, 0), 1u | ROW_NEW);
    EXPECT_EQ(le32(row, table->colOffsets[1]), 7u);
    EXPECT_TRUE(isNullIn(table, row, 2));
    EXPECT_FALSE(isNullIn(table, row, 3));
    EXPECT_EQ(dboText("r", le32(row, table->colOffsets[3])), u"abcd");
    EXPECT_EQ(le32(row, table->colOffsets[4]), 3u);
    auto dbo = readFile(dboPath("r"));
    // A blob has a 32-bit length in front, unlike the 16-bit one of a text, so its bytes start 4
    // further on. The ten given bytes were cut to the declared 6.
    uint32_t blobAt = le32(row, table->colOffsets[5]);
    EXPECT_EQ(le32(dbo, blobAt), 6u);
    EXPECT_EQ(std::string(dbo.begin() + blobAt + 4, dbo.begin() + blobAt + 10), "012345");
    EXPECT_TRUE(isNullIn(table, row, 6));
    // The blob adds only its length to the sum, not its bytes, while a text adds its characters
    // without a length. The null columns b and f add nothing.
    std::vector<uint8_t> extra;
    appendLE32(extra, 6);  // the blob (column 5), then the text of column 3: last column first
    appendText(extra, u"abcd");
    EXPECT_EQ(crcOf(table, row), expectedCrc(table, row, extra));

    auto second = rowBytes(table, "r", 1);
    EXPECT_EQ(le32(second, 0), 2u | ROW_NEW);
    EXPECT_EQ(le32(second, table->colOffsets[1]), static_cast<uint32_t>(-1));
    EXPECT_EQ(dboText("r", le32(second, table->colOffsets[2])), u"xy");  // missing: its default
    EXPECT_TRUE(isNullIn(table, second, 5));
    std::vector<uint8_t> secondExtra;
    // Column 3 comes before column 2 here, again last column first. The default text counts like a
    // given one, and the null blob adds nothing.
    appendText(secondExtra, u"\u20acz");
    appendText(secondExtra, u"xy");
    EXPECT_EQ(crcOf(table, second), expectedCrc(table, second, secondExtra));
}

TEST_F(TableRowsTest, OneByteTablesChecksumTheCharactersAsTheyReadBack) {
    TCObject ascii = otherConnection(true);
    Table* table = create("a", {{"s", CHARS, 10}}, ascii);
    ASSERT_NE(table, nullptr);
    // U+0141 loses its high byte in a table of one-byte characters and is stored as 0x41. The sum
    // must be taken over that character, because the original can't be recovered when the row is
    // read.
    ASSERT_TRUE(write(table, {nullptr, textOf(u"\u0141b")})) << pendingMessage();
    auto db = readFile(folder.file("TEST-a.db"));
    auto row =
        std::vector<uint8_t>(db.begin() + le16(db, 4), db.begin() + le16(db, 4) + table->store.recordLength);
    std::vector<uint8_t> extra = {0x41, 0, 'b', 0};  // one byte stored, read back with a zero high byte
    EXPECT_EQ(crcOf(table, row), expectedCrc(table, row, extra));
}

TEST_F(TableRowsTest, ExplicitNullForNotNullColumnWithDefaultIsRefused) {
    FieldValue* five = intOf(5);
    Table* table =
        createKeyed("n", {{"a", INT, 0, COLUMN_NOT_NULL | COLUMN_HAS_DEFAULT, five}, {"b", INT}}, -1);
    ASSERT_NE(table, nullptr);
    std::vector<FieldValue*> values = {nullptr, nullOf(), intOf(1)};
    // There is one flag a column, telling an explicit null from a value that is merely missing.
    // Only the explicit one is refused here, since a missing value can take the default 5.
    memset(table->explicitNulls, 0, table->colCount);
    table->explicitNulls[1] = 1;
    EXPECT_FALSE(checkNullValues(context, table, values.data(), true, table->colCount));
    expectPending(DRIVER_EXCEPTION, "Field can't be null: a.");
    auto before = files("n");
    EXPECT_FALSE(write(table, values, -1, {1}));
    expectPending(DRIVER_EXCEPTION, "Field can't be null: a.");
    EXPECT_EQ(table->store.rowCount, 0);
    ASSERT_TRUE(write(table, {nullptr, nullptr, intOf(2)}));  // missing: the default
    EXPECT_EQ(le32(rowBytes(table, "n", 0), table->colOffsets[1]), 5u);

    // The same check for an update. The flag is set again rather than counted on to outlast the
    // writes in between.
    table->explicitNulls[1] = 1;
    EXPECT_FALSE(checkNullValues(context, table, values.data(), false, table->colCount));
    expectPending(DRIVER_EXCEPTION, "Field can't be null: a.");
    before = files("n");
    EXPECT_FALSE(write(table, {nullptr, nullOf()}, 0, {1}));
    expectPending(DRIVER_EXCEPTION, "Field can't be null: a.");
    EXPECT_EQ(files("n").db, before.db);
}

TEST_F(TableRowsTest, UpdatesKeepRowIdsStatesAndUntouchedColumns) {
    Table* table = createKeyed("u", {{"a", INT}, {"b", INT}, {"s", CHARS, 8}}, -1);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(write(table, {nullptr, intOf(10), nullptr, textOf(u"keep")}));
    // In an update a null pointer that is not listed as an explicit null means that the column
    // keeps its value, so a and s must come through both updates.
    ASSERT_TRUE(write(table, {nullptr, nullptr, intOf(20), nullptr}, 0));
    ASSERT_TRUE(write(table, {nullptr, nullptr, intOf(21), nullptr}, 0));
    auto row = rowBytes(table, "u", 0);
    EXPECT_EQ(le32(row, 0), 1u | ROW_NEW);
    EXPECT_EQ(le32(row, table->colOffsets[1]), 10u);
    EXPECT_EQ(le32(row, table->colOffsets[2]), 21u);
    EXPECT_EQ(dboText("u", le32(row, table->colOffsets[3])), u"keep");
    // The text was not given in either update, but it still belongs to the row and so to the new
    // checksum.
    std::vector<uint8_t> extra;
    appendText(extra, u"keep");
    EXPECT_EQ(crcOf(table, row), expectedCrc(table, row, extra));

    // A synced row becomes Updated and keeps its id; a null column not mentioned stays null.
    ASSERT_TRUE(write(table, {nullptr, nullptr, nullptr, nullptr}, -1, {1}));
    // The state is patched into the loaded row buffer and stored again, which puts the row in the
    // Synced state without a sync. Row 1 has id 2.
    ASSERT_TRUE(loadRow(context, &table->store, 1));
    putLE32(table->store.rowBuffer, 2u | ROW_SYNCED);
    ASSERT_TRUE(storeRow(context, &table->store, 1));
    ASSERT_TRUE(write(table, {nullptr, nullptr, intOf(5), nullptr}, 1));
    // The second update finds the row already Updated and must leave that state alone.
    ASSERT_TRUE(write(table, {nullptr, nullptr, intOf(6), nullptr}, 1));
    auto updated = rowBytes(table, "u", 1);
    EXPECT_EQ(le32(updated, 0), 2u | ROW_UPDATED);
    EXPECT_TRUE(isNullIn(table, updated, 1));
    EXPECT_TRUE(isNullIn(table, updated, 3));
    EXPECT_EQ(le32(updated, table->colOffsets[2]), 6u);
    // Both null columns add nothing and b lies within the row itself, so there are no extra bytes.
    EXPECT_EQ(crcOf(table, updated), expectedCrc(table, updated, {}));
}

TEST_F(TableRowsTest, DuplicatePrimaryKeysAreRefusedBeforeAnythingIsWritten) {
    Table* table = createKeyed("k", {{"a", INT}, {"s", CHARS, 8}}, 1);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->colIndexes[1], nullptr);
    ASSERT_TRUE(write(table, {nullptr, intOf(1), textOf(u"one")}));
    ASSERT_TRUE(write(table, {nullptr, intOf(2), textOf(u"two")}));
    // Taken after two good rows, so that the three refusals below can be shown to leave rows,
    // texts and the key index byte for byte as they were.
    auto before = files("k");
    auto indexBefore = readFile(folder.file("TEST-k$1.idk"));
    EXPECT_FALSE(write(table, {nullptr, intOf(1), textOf(u"again")}));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-k.");
    // Row 0 would take the key 2 of row 1, so an update has to be checked against the other rows
    // just as an insert is.
    EXPECT_FALSE(write(table, {nullptr, intOf(2), nullptr}, 0));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-k.");
    EXPECT_FALSE(write(table, {nullptr, nullptr, textOf(u"nokey")}));
    expectPending(DRIVER_EXCEPTION, "Primary key can't have null.");
    auto after = files("k");
    EXPECT_EQ(after.db, before.db);
    EXPECT_EQ(after.dbo, before.dbo);
    EXPECT_EQ(readFile(folder.file("TEST-k$1.idk")), indexBefore);
    // The refused inserts used up no row id.
    EXPECT_EQ(table->currentRowId, 3);
    ASSERT_TRUE(write(table, {nullptr, intOf(1), textOf(u"same")}, 0)) << pendingMessage();  // its own key
    ASSERT_TRUE(write(table, {nullptr, intOf(3), nullptr}, 0));
    // The update moved the index entry: key 3 now leads to row 0, and the old key 1 leads nowhere.
    EXPECT_EQ(find(table, table->colIndexes[1], {intOf(3)}), std::vector<int32_t>{0});
    EXPECT_TRUE(find(table, table->colIndexes[1], {intOf(1)}).empty());
}

TEST_F(TableRowsTest, ComposedPrimaryKeyChecksUseOldValuesForColumnsNotGiven) {
    Table* table = createKeyed("ck", {{"a", INT}, {"b", INT}}, -1, {1, 2});
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->pkComposedSlot, 0);
    ASSERT_TRUE(write(table, {nullptr, intOf(1), intOf(1)}));
    ASSERT_TRUE(write(table, {nullptr, intOf(1), intOf(2)}));
    auto before = files("ck");
    EXPECT_FALSE(write(table, {nullptr, intOf(1), intOf(1)}));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-ck.");
    // Only b is given. With the old a of row 1 the new key would be (1, 1), which row 0 holds, so
    // checking the given columns alone would miss the duplicate.
    EXPECT_FALSE(write(table, {nullptr, nullptr, intOf(1)}, 1));
    expectPending(PRIMARY_KEY_VIOLATION_EXCEPTION, "Statement creates a duplicated primary key in TEST-ck.");
    EXPECT_EQ(files("ck").db, before.db);
    // Here the old b completes the key to (2, 2), which is free, and the entry for (1, 2) must go.
    ASSERT_TRUE(write(table, {nullptr, intOf(2), nullptr}, 1)) << pendingMessage();
    Index* key = table->composed[0]->index;
    EXPECT_EQ(find(table, key, {intOf(2), intOf(2)}), std::vector<int32_t>{1});
    EXPECT_TRUE(find(table, key, {intOf(1), intOf(2)}).empty());
}

// An update never writes over a row's old blob: until the row itself is stored, the old row must still read
// (and checksum) as it was, also after a crash in between.
TEST_F(TableRowsTest, BlobUpdatesAreAppendedAndLeaveTheOldBytes) {
    Table* table = createKeyed("b", {{"n", INT}, {"e", BLOB, 16}}, -1);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(write(table, {nullptr, intOf(1), blobOf("abcdef")}));
    ASSERT_TRUE(write(table, {nullptr, intOf(2), nullptr}));  // null blob
    // Everything before this offset was written by the two inserts. The later updates may only add
    // text behind it.
    int32_t end = table->store.textFile.logicalEnd;
    auto readBlob = [&](int32_t row) {
        FieldValue n{}, e{};
        uint8_t bytes[16];
        // The caller supplies the memory for a blob, so the buffer must hold the declared maximum
        // of 16 bytes.
        e.blob = bytes;
        FieldValue* values[3] = {nullptr, &n, &e};
        uint8_t nulls[1];
        EXPECT_TRUE(readRowValues(context, table, values, row, nulls, nullptr, 0, false, heap, nullptr));
        return e.isNull() ? std::string("<null>") : std::string(reinterpret_cast<char*>(bytes), e.length());
    };
    auto storedText = [&]() {
        std::vector<uint8_t> text = files("b").dbo;
        // Cut to the part written before the updates. Taking the smaller size keeps resize from
        // padding a short file with zeros, which would hide missing bytes.
        text.resize(std::min<size_t>(text.size(), static_cast<size_t>(end)));
        return text;
    };
    std::vector<uint8_t> before = storedText();
    ASSERT_TRUE(write(table, {nullptr, nullptr, blobOf("xyz")}, 0));
    EXPECT_EQ(table->store.textFile.logicalEnd, end + 4 + 3);  // shorter: appended too
    EXPECT_EQ(readBlob(0), "xyz");
    EXPECT_EQ(storedText(), before);  // the old blob's bytes are as they were
    ASSERT_TRUE(write(table, {nullptr, nullptr, blobOf("0123456789abcdefXYZ")}, 0));
    EXPECT_EQ(table->store.textFile.logicalEnd, end + 7 + 4 + 16);  // longer: appended, cut to 16
    EXPECT_EQ(readBlob(0), "0123456789abcdef");
    ASSERT_TRUE(write(table, {nullptr, nullptr, blobOf("hi")}, 1));  // old value null: appended
    // The three updates add 4 + 3, 4 + 16 and 4 + 2 bytes, so the text ends at 7, then 27, then 33
    // past the starting point.
    EXPECT_EQ(table->store.textFile.logicalEnd, end + 27 + 6);
    EXPECT_EQ(readBlob(1), "hi");
    EXPECT_EQ(readBlob(0), "0123456789abcdef");
    EXPECT_EQ(storedText(), before);
}

// With writes held in the windows (bulk mode), writing the row file back writes the text file first: a row
// never reaches the system before the text it points at, whatever moves the row file's window.
TEST_F(TableRowsTest, HeldRowsReachTheFileOnlyAfterTheirTexts) {
    Table* table = createKeyed("h", {{"n", INT}, {"s", CHARS, 20}}, -1);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(write(table, {nullptr, intOf(1), textOf(u"first")}));
    // From here on writes stay in the windows. The first row was written before and is already in
    // its file.
    table->store.rowInc = 50;
    ASSERT_TRUE(write(table, {nullptr, nullptr, textOf(u"second")}, 0));
    ASSERT_TRUE(write(table, {nullptr, intOf(2), textOf(u"third")}));
    // Without held text the order of writing back would not be put to the test.
    ASSERT_TRUE(table->store.textFile.hasDirty);
    // Only the row file is asked to write back. The held texts must reach their file as part of
    // that call, which the direct reads from disk below confirm.
    ASSERT_TRUE(writeBackWindow(context, &table->store.rowsFile)) << pendingMessage();
    EXPECT_FALSE(table->store.textFile.hasDirty);
    size_t textAt = table->colOffsets[2];
    EXPECT_EQ(dboText("h", le32(rowBytes(table, "h", 0), textAt)), u"second");
    EXPECT_EQ(dboText("h", le32(rowBytes(table, "h", 1), textAt)), u"third");
}

TEST_F(TableRowsTest, IndexesFollowInsertsUpdatesAndDeletes) {
    Table* table = createKeyed("i", {{"a", INT}, {"s", CHARS_NOCASE, 6}}, -1);
    ASSERT_NE(table, nullptr);
    // The text index names its column by hash, the composed one by number. The flag after the
    // column count tells which.
    int32_t s = vm.hashCode("s");
    int32_t pair[2] = {1, 2};
    ASSERT_TRUE(createIndexOn(context, table, &s, 1, true, false));
    ASSERT_TRUE(createIndexOn(context, table, pair, 2, false, false));
    Index* byText = table->colIndexes[2];
    Index* composed = table->composed[0]->index;
    ASSERT_TRUE(write(table, {nullptr, intOf(1), textOf(u"Alpha-long")}));  // stored and keyed as "Alpha-"
    ASSERT_TRUE(write(table, {nullptr, intOf(2), nullptr}));
    ASSERT_TRUE(write(table, {nullptr, intOf(3), textOf(u"ALPHA-")}));
    EXPECT_EQ(find(table, byText, {textOf(u"alpha-")}), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(find(table, composed, {intOf(1), textOf(u"alpha-")}), std::vector<int32_t>{0});
    EXPECT_TRUE(find(table, composed, {intOf(2), textOf(u"")}).empty());  // null key: no entry

    // After these three updates the rows are (1, null), (2, beta) and (9, ALPHA-), so row 0 has
    // left both indexes, row 1 has entered both, and row 2 has changed its composed key only.
    ASSERT_TRUE(write(table, {nullptr, nullptr, textOf(u"beta")}, 1));  // null -> value
    ASSERT_TRUE(write(table, {nullptr, nullptr, nullptr}, 0, {2}));     // value -> null
    ASSERT_TRUE(write(table, {nullptr, intOf(9), nullptr}, 2));         // composed only
    EXPECT_EQ(find(table, byText, {textOf(u"alpha-")}), std::vector<int32_t>{2});
    EXPECT_EQ(find(table, byText, {textOf(u"BETA")}), std::vector<int32_t>{1});
    EXPECT_TRUE(find(table, composed, {intOf(1), textOf(u"alpha-")}).empty());
    EXPECT_TRUE(find(table, composed, {intOf(3), textOf(u"alpha-")}).empty());
    EXPECT_EQ(find(table, composed, {intOf(9), textOf(u"alpha-")}), std::vector<int32_t>{2});
    EXPECT_EQ(find(table, composed, {intOf(2), textOf(u"beta")}), std::vector<int32_t>{1});

    RowKeys keys = prepareRowKeys(table, heap);
    // The delete works on the row in the buffer, so the row has to be loaded first. Its old values
    // are what the index entries are found by.
    ASSERT_TRUE(loadRow(context, &table->store, 2));
    ASSERT_TRUE(deleteLoadedRow(context, table, 2, &keys, heap)) << pendingMessage();
    EXPECT_FALSE(rowIsLive(table->store.rowBuffer));
    EXPECT_TRUE(find(table, byText, {textOf(u"alpha-")}).empty());
    EXPECT_TRUE(find(table, composed, {intOf(9), textOf(u"alpha-")}).empty());
}

TEST_F(TableRowsTest, RowIdLedComposedKeysMovedByUpdatesAreFoundByNormalSearch) {
    Table* table = createKeyed("ro", {{"a", INT}}, -1);
    ASSERT_NE(table, nullptr);
    int32_t columns[2] = {0, 1};
    ASSERT_TRUE(createIndexOn(context, table, columns, 2, false, false));
    Index* index = table->composed[0]->index;
    // This is the condition the test depends on: an index led by the row id normally gets its keys
    // in rising order and is built for appending.
    ASSERT_TRUE(index->appendOnly);
    constexpr int32_t ROWS = 400;
    for (int32_t i = 0; i < ROWS; i++) ASSERT_TRUE(write(table, {nullptr, intOf(i)}));
    // Every third key changes behind its row id, so the new one belongs in the middle of the
    // index, not at its end. Row 3 goes from (4, 3) to (4, 99997).
    for (int32_t i = 0; i < ROWS; i += 3) ASSERT_TRUE(write(table, {nullptr, intOf(100000 - i)}, i));
    for (int32_t i = 0; i < ROWS; i++) {
        int32_t a = i % 3 == 0 ? 100000 - i : i;
        EXPECT_EQ(find(table, index, {intOf(i + 1), intOf(a)}), std::vector<int32_t>{i}) << i;
        if (i % 3 == 0) {
            EXPECT_TRUE(find(table, index, {intOf(i + 1), intOf(i)}).empty()) << i;
        }
    }
}

// A row model of table "f" and the index answers it implies.
struct ModelRow {
    // No field can be null in this model, so each row has an entry in all four indexes.
    int32_t a, b;
    std::u16string c;
};

// Keeps a model of the rows beside the table and repeats one write under failures that strike
// later and later, checking the indexes against the model after each attempt.
class TableRowsFailureTest : public TableRowsTest {
  protected:
    static constexpr int32_t ROWS = 40;

    Table* open() {
        // The result may be null. A fatal assertion can't be used in a function that returns a
        // value, so the caller has to check.
        Table* table = getTable(context, tableSpaceOf(connection), "f");
        EXPECT_NE(table, nullptr) << pendingMessage();
        return table;
    }

    void makeTable() {
        Table* table = createKeyed("f", {{"a", INT}, {"b", INT}, {"c", CHARS, 10}}, -1);
        ASSERT_NE(table, nullptr);
        int32_t a = 1, c = 3, ab[2] = {1, 2}, cb[2] = {3, 2};
        ASSERT_TRUE(createIndexOn(context, table, &a, 1, false, false));
        ASSERT_TRUE(createIndexOn(context, table, &c, 1, false, false));
        // The composed indexes must be made in this order, since the comparison takes slot 0 as
        // (a, b) and slot 1 as (c, b).
        ASSERT_TRUE(createIndexOn(context, table, ab, 2, false, false));
        ASSERT_TRUE(createIndexOn(context, table, cb, 2, false, false));
        for (int32_t i = 0; i < ROWS; i++) {
            // The pair (a, b) repeats after 35 rows and (c, b) after 28, so with 40 rows the
            // composed indexes hold duplicates too: rows 0 and 35 share (0, 0).
            ModelRow row{i % 5, i % 7, std::u16string(1, static_cast<char16_t>(u'a' + i % 4))};
            ASSERT_TRUE(write(table, {nullptr, intOf(row.a), intOf(row.b), textOf(row.c)}));
            model.push_back(row);
        }
        closeTables(connection);
    }

    ModelRow readBack(Table* table, int32_t row) {
        FieldValue a{}, b{}, c{};
        FieldValue* values[4] = {nullptr, &a, &b, &c};
        EXPECT_TRUE(readRowValues(context, table, values, row, nullptr, nullptr, 0, false, heap, nullptr));
        return {a.asInt, b.asInt, std::u16string(c.chars, c.chars + c.length())};
    }

    // Every index answers exactly what the model says for every key of the model and of `probe`.
    void expectIndexesMatchModel(Table* table, const ModelRow& probe) {
        // The probe is the row of the latest attempt. If that write was not applied, searching its
        // key shows an entry left behind without a row.
        std::vector<ModelRow> keys = model;
        keys.push_back(probe);
        for (const ModelRow& key : keys) {
            std::vector<int32_t> byA, byC, byAB, byCB;
            // The expected rows come from a plain scan of the model in rising order, and find has
            // to give them in the same order.
            for (int32_t r = 0; r < static_cast<int32_t>(model.size()); r++) {
                const ModelRow& m = model[r];
                if (m.a == key.a) byA.push_back(r);
                if (m.c == key.c) byC.push_back(r);
                if (m.a == key.a && m.b == key.b) byAB.push_back(r);
                if (m.c == key.c && m.b == key.b) byCB.push_back(r);
            }
            EXPECT_EQ(find(table, table->colIndexes[1], {intOf(key.a)}), byA);
            EXPECT_EQ(find(table, table->colIndexes[3], {textOf(key.c)}), byC);
            EXPECT_EQ(find(table, table->composed[0]->index, {intOf(key.a), intOf(key.b)}), byAB);
            EXPECT_EQ(find(table, table->composed[1]->index, {textOf(key.c), intOf(key.b)}), byCB);
        }
    }

    // Runs one insert (row -1) or update under a failure armed by `arm`, for n = 1, 2, ... until the write
    // succeeds; after every failure the indexes must answer as the rows on disk say.
    void runUntilSuccess(const std::function<void(int32_t)>& arm, int32_t row) {
        for (int32_t n = 1; n < 400; n++) {
            Table* table = open();
            ASSERT_NE(table, nullptr);
            // The value 100 + n differs at each attempt of a run and lies outside the 0 to 6 of
            // the first rows, so b tells whether an update arrived. For n = 7 the row is (2, 107,
            // zb).
            ModelRow wanted{n % 5, 100 + n,
                            std::u16string(u"z").append(1, static_cast<char16_t>(u'a' + n % 3))};
            int32_t rowsBefore = table->store.rowCount;
            // Armed after the open, right before the write, so that opening the table does not use
            // up the failure.
            arm(n);
            bool ok = write(table, {nullptr, intOf(wanted.a), intOf(wanted.b), textOf(wanted.c)}, row);
            // Both kinds of failure are disarmed before the checks, which read files and allocate
            // memory themselves.
            osClearInjectedFailures();
            host::failHeapAllocationAfter(0);
            host::clearPendingException(context);
            // The table decides, not the returned result: a write may report a failure after its
            // row was stored, and then the model has to take the row over. An insert shows in the
            // row count, an update in b.
            bool applied = row < 0 ? table->store.rowCount > rowsBefore : readBack(table, row).b == wanted.b;
            if (applied) {
                if (row < 0)
                    model.push_back(wanted);
                else
                    model[row] = wanted;
            }
            expectIndexesMatchModel(table, wanted);
            // Closing after each attempt makes the next one start from the files, so damage that
            // only shows after opening again is found as well.
            closeTables(connection);
            host::clearPendingException(context);
            if (ok) return;
            failures++;
            // Stops at the first wrong answer, as later attempts would only repeat it.
            if (HasFailure()) return;
        }
        FAIL() << "the write never succeeded";
    }

    std::vector<ModelRow> model;
    // Counts the attempts that failed, so that a test can tell whether its injected failures
    // struck at all.
    int32_t failures = 0;
};

TEST_F(TableRowsFailureTest, FailedWritesLeaveIndexesAsTheRowsSay) {
    makeTable();
    for (OsFault fault : {OsFault::WRITE, OsFault::RESIZE}) {
        runUntilSuccess([&](int32_t n) { osInjectFailure(fault, n, EIO); }, -1);
        runUntilSuccess([&](int32_t n) { osInjectFailure(fault, n, EIO); }, 3);
    }
    int32_t fileFailures = failures;
    // A failure that never strikes lets the write succeed at n = 1 and adds nothing here, so
    // without this minimum the test could pass untested.
    EXPECT_GT(fileFailures, 8);
    runUntilSuccess([&](int32_t n) { host::failHeapAllocationAfter(n); }, -1);
    runUntilSuccess([&](int32_t n) { host::failHeapAllocationAfter(n); }, 7);
    EXPECT_GT(failures, fileFailures + 2);
}

TEST_F(TableRowsTest, RepeatedReadsAllocateNothingAndSkipDeletedRows) {
    Table* table = createKeyed("rd", {{"a", INT}, {"s", CHARS, 12}}, -1);
    ASSERT_NE(table, nullptr);
    for (int32_t i = 0; i < 100; i++)
        ASSERT_TRUE(write(table, {nullptr, intOf(i), textOf(u"text" + std::u16string(i % 8, u'x'))}));
    FieldValue a{}, s{};
    FieldValue* values[3] = {nullptr, &a, &s};
    uint8_t nulls[1];
    // The first read is left out of the count and may set up what the later ones reuse, even
    // though they bring longer texts: row 0 has 4 characters, row 15 has 11.
    ASSERT_TRUE(readRowValues(context, table, values, 0, nulls, nullptr, 0, false, heap, nullptr));
    int64_t before = host::allocationsMade();
    for (int32_t r = 1; r < 100; r++) {
        ASSERT_TRUE(readRowValues(context, table, values, r, nulls, nullptr, 0, false, heap, nullptr));
        ASSERT_EQ(a.asInt, r);
        ASSERT_EQ(s.length(), 4u + r % 8);
    }
    EXPECT_EQ(host::allocationsMade(), before);

    ASSERT_TRUE(loadRow(context, &table->store, 5));
    // Row 5 has id 6. The deleted state is written straight into the row, leaving its values in
    // place, so only the state can keep them from being read.
    putLE32(table->store.rowBuffer, 6u | ROW_DELETED);
    ASSERT_TRUE(storeRow(context, &table->store, 5));
    // Reading a deleted row succeeds but leaves the caller's values alone, so this mark must still
    // be there afterwards.
    a.asInt = -1;
    ASSERT_TRUE(readRowValues(context, table, values, 5, nulls, nullptr, 0, false, heap, nullptr));
    EXPECT_EQ(a.asInt, -1);

    RowStringCache cache;
    ASSERT_TRUE(initRowStringCache(context, &cache, table->store.rowCount, table->colCount, heap));
    FieldValue listed{};
    // Only column 2 is listed for reading, and only it has a place to be read into.
    FieldValue* only[3] = {nullptr, nullptr, &listed};
    int32_t columns[1] = {2};
    ASSERT_TRUE(readRowValues(context, table, only, 9, nulls, columns, 1, false, heap, &cache));
    JChar* first = listed.chars;
    ASSERT_TRUE(readRowValues(context, table, only, 9, nulls, columns, 1, false, heap, &cache));
    // The same address twice shows that the second read took the text from the cache and made no
    // new copy. Row 9 has one x, as 9 % 8 is 1.
    EXPECT_EQ(listed.chars, first);
    EXPECT_EQ(std::u16string(listed.chars, listed.chars + listed.length()), u"textx");
}

}  // namespace

namespace {

TEST_F(TableRowsTest, WritesAllocateNothingOnceTheNodeCachesAreFull) {
    Table* table = createKeyed("al", {{"a", INT}, {"s", CHARS, 12}}, 1);
    ASSERT_NE(table, nullptr);
    int32_t pair[2] = {2, 1};
    ASSERT_TRUE(createIndexOn(context, table, pair, 2, false, false));
    for (int32_t i = 0; i < 3000; i++) ASSERT_TRUE(write(table, {nullptr, intOf(i), textOf(u"warm")}));
    // The value objects are made once and changed in place, which keeps the test's own allocations
    // out of the count.
    std::vector<FieldValue*> values = {nullptr, intOf(0), textOf(u"row text")};
    // 500 inserts and 500 updates of the indexed columns.
    auto round = [&](int32_t base) {
        // The difference covers 500 inserts with keys from base and 500 updates to keys from base
        // + 500. Rounds lie 10000 apart and start above the 3000 warm-up keys, so no primary key
        // repeats.
        int64_t before = host::allocationsMade();
        for (int32_t i = 0; i < 500; i++) {
            values[1]->asInt = base + i;
            EXPECT_TRUE(write(table, values)) << pendingMessage();
            values[1]->asInt = base + 500 + i;
            // The row must exist already. At step i there are at least 3001 + i rows, and the last
            // update, of row 499 * 7 = 3493, still falls within 3500.
            EXPECT_TRUE(write(table, values, i * 7)) << pendingMessage();
        }
        return host::allocationsMade() - before;
    };
    // The node caches are bounded (root, second level, a ring of 20): once they are full, rounds of writes
    // allocate nothing at all.
    int64_t made = -1;
    // Starts from -1 so that the first round runs, and ends at the first round that allocates
    // nothing. If none of the 12 gets there, the count of the last one fails the check.
    for (int32_t r = 1; r <= 12 && made != 0; r++) made = round(10000 * r);
    EXPECT_EQ(made, 0);
}

}  // namespace
