// Table descriptor and files: the header area byte for byte, the closed-properly mark, the checks of an
// open in their order, damaged files, injected failures, renames and the connection's registry.
#include <errno.h>

#include <filesystem>
#include <functional>
#include <random>

#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

using storagetest::Column;
using storagetest::intValue;
using storagetest::le16;
using storagetest::le32;
using storagetest::readFile;
using storagetest::textValue;
using storagetest::writeFile;

namespace {

// Tests of table files that work on real .db and .dbo files in the test's folder. The usual path
// is to create and close a table, read or patch its bytes, open it again through getTable and
// compare the descriptor, the pending exception and the file. Closing between the steps matters,
// because the connection's registry answers for a table that is still open without reading its
// file again. An expected exception must be consumed before the next call, so that a later
// expectNoPending sees only new failures.
class TableTest : public storagetest::StorageTest {
  protected:
    // A closed table "t" with three columns and two rows.
    void makeClosedTable() {
        Table* table = create("t", {{"name", CHARS, 20}, {"n", INT}});
        ASSERT_NE(table, nullptr);
        // A FieldValue refers to its characters by pointer, so the strings stay in named variables
        // until both rows are appended.
        std::u16string a = u"alpha", b = u"beta";
        // Slot 0 belongs to the row id column and stays empty here; the id itself goes to
        // appendValues as a separate argument.
        std::vector<FieldValue> first = {{}, textValue(a), intValue(1)};
        std::vector<FieldValue> second = {{}, textValue(b), intValue(2)};
        // The change mark goes to disk before the first row, so an end between the two would leave
        // a file that the next open refuses.
        ASSERT_TRUE(markChanged(context, table));
        ASSERT_TRUE(appendValues(table, 1, first));
        ASSERT_TRUE(appendValues(table, 2, second));
        // Closing sets the closed-properly mark again and takes the table out of the registry, so
        // the tests can edit the bytes and have getTable really read them.
        closeTables(connection);
        expectNoPending();
    }

    // Takes a snapshot of the .db file, tries the open and compares the bytes afterwards: a
    // refused open must neither repair the file nor change its mark. The caller has to damage the
    // file before calling, since the snapshot is the reference.
    void expectOpenRefused(const std::string& cls, const std::string& message) {
        auto before = readFile(dbPath("t"));
        EXPECT_EQ(getTable(context, tableSpaceOf(connection), "t"), nullptr);
        expectPending(cls, message);
        EXPECT_EQ(readFile(dbPath("t")), before) << message;
    }
};

TEST_F(TableTest, HeaderFieldsLieAtTheirOffsets) {
    float f = 1.25f;
    FieldValue floatDefault{};
    floatDefault.asFloat = f;
    FieldValue doubleDefault{};
    doubleDefault.asDouble = -2.5e-300;
    std::u16string greeting = u"hi\u20ac";
    FieldValue textDefault = textValue(greeting);
    FieldValue shortDefault{};
    shortDefault.asShort = -7;
    Table* table = create("Header", {{"F", FLOAT, 0, COLUMN_HAS_DEFAULT, &floatDefault},
                                     {"d", DOUBLE, 0, COLUMN_HAS_DEFAULT | COLUMN_NOT_NULL, &doubleDefault},
                                     {"s", CHARS_NOCASE, 9, COLUMN_HAS_DEFAULT, &textDefault},
                                     {"h", SHORT, 0, COLUMN_HAS_DEFAULT, &shortDefault},
                                     {"b", BLOB, 1000}});
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->diskName, "TEST-header");
    // Creation alone puts the header on disk, so it can be read while the table is still open. The
    // 107 bytes used here fit into an area of 512.
    auto h = readFile(dbPath("header"));
    ASSERT_EQ(h.size(), 512u);
    // The five declared columns plus the row id column, which create puts in front as column 0.
    const int n = 6;
    EXPECT_EQ(le32(h, 0), 0u);
    EXPECT_EQ(le16(h, 4), 512u);
    EXPECT_EQ(h[6], 1);
    EXPECT_EQ(le16(h, 7), 203u);
    EXPECT_EQ(le32(h, 9), 0u);
    // All bits set means that no next row id has been saved; an open then derives it from the
    // rows. The 0xFF bytes at 17 and 19 say in the same way that there is no primary key column
    // and no composed key.
    EXPECT_EQ(le32(h, 13), 0xFFFFFFFFu);
    EXPECT_EQ(h[17], 0xFF);
    EXPECT_EQ(h[19], 0xFF);
    EXPECT_EQ(le16(h, 21), static_cast<uint32_t>(n));
    // A default alone is stored as 2, as for F; d adds NOT NULL and becomes 6. The row id and b
    // have neither.
    const uint8_t flags[n] = {0, 2, 6, 2, 2, 0};
    const uint8_t types[n] = {INT, FLOAT, DOUBLE, CHARS_NOCASE, SHORT, BLOB};
    const uint32_t sizes[n] = {0, 0, 0, 9, 0, 1000};
    // The column data lies in parallel arrays, not in one record per column. With n = 6 the flags
    // take bytes 23 to 28, the types 29 to 34 and the four-byte sizes 35 to 58.
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(h[23 + i], flags[i]) << i;
        EXPECT_EQ(h[23 + n + i], types[i]) << i;
        EXPECT_EQ(le32(h, 23 + 2 * n + 4 * i), sizes[i]) << i;
    }
    EXPECT_EQ(le16(h, 23 + 6 * n), 0u);
    // The names start at 61 here. Each has a two-byte length in front and no terminator, so a
    // field behind them can only be found by walking over all the names.
    size_t p = 25 + 6 * n;
    for (const char* name : {"rowid", "F", "d", "s", "h", "b"}) {
        EXPECT_EQ(le16(h, p), strlen(name));
        EXPECT_EQ(std::string(h.begin() + p + 2, h.begin() + p + 2 + strlen(name)), name);
        p += 2 + strlen(name);
    }
    // Defaults follow the names in column order, without padding and only for columns that have
    // one. They are compared as bits, so a rounding or a swap of the double's two halves would
    // show.
    uint32_t floatBits;
    memcpy(&floatBits, &f, 4);
    EXPECT_EQ(le32(h, p), floatBits);
    uint64_t doubleBits = le32(h, p + 4) | static_cast<uint64_t>(le32(h, p + 8)) << 32;
    EXPECT_EQ(doubleBits, static_cast<uint64_t>(doubleDefault.asLong));
    p += 12;
    // The text default is a count of characters, not bytes, followed by two bytes for each: 2 + 3
    // * 2 = 8 bytes in all.
    EXPECT_EQ(le16(h, p), 3u);
    EXPECT_EQ(le16(h, p + 2), u'h');
    EXPECT_EQ(le16(h, p + 6), 0x20ACu);  // UTF-16 whatever the string format
    p += 8;
    // -7 as a 16-bit two's complement value, 65536 - 7 = 0xFFF9.
    EXPECT_EQ(le16(h, p), 0xFFF9u);
    p += 2;
    EXPECT_EQ(h[p], 0);      // composedCount
    EXPECT_EQ(h[p + 1], 0);  // pkColsCount
    // Ties the walk to the computed length: the names end at 83, the defaults at 105, and the two
    // counts bring the total to 107. A field added to the writer but not to headerLength would
    // fail here.
    EXPECT_EQ(static_cast<int32_t>(p + 2), headerLength(table));

    // The defaults read back exactly, the ones after the FLOAT and the DOUBLE included.
    closeTables(connection);
    Table* again = getTable(context, tableSpaceOf(connection), "HEADER");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->colDefaults[1]->asFloat, f);
    EXPECT_EQ(again->colDefaults[2]->asDouble, -2.5e-300);
    EXPECT_EQ(std::u16string(again->colDefaults[3]->chars, again->colDefaults[3]->length()), greeting);
    EXPECT_EQ(again->colDefaults[4]->asShort, -7);
    EXPECT_EQ(again->colDefaults[5], nullptr);
    EXPECT_EQ(again->colSizes[5], 1000);
    // Column F is found under the hash of its lower-case name, while the header keeps the case in
    // which it was declared.
    EXPECT_EQ(vm.htGet32Inv(&again->nameToColumn, vm.hashCode("f")), 1);
    EXPECT_EQ(again, getTable(context, tableSpaceOf(connection),
                              "header"));  // the registry answers by lower-cased name
    expectNoPending();
}

TEST_F(TableTest, HeaderOf448BytesKeeps512AndOf449Gets1024) {
    // 25 + 6 * 2 + (2 + 5) + (2 + L) + 2 = 48 + L
    for (int32_t length : {448, 449}) {
        std::string column(length - 48, 'c');
        std::string name = "size" + std::to_string(length);
        Table* table = create(name, {{column, INT}});
        ASSERT_NE(table, nullptr);
        // 448 bytes leave 64 free in an area of 512. One byte more leaves only 63, and the area
        // doubles to 1024.
        EXPECT_EQ(headerLength(table), length);
        auto bytes = readFile(dbPath(name));
        EXPECT_EQ(bytes.size(), length == 448 ? 512u : 1024u);
        EXPECT_EQ(le16(bytes, 4), length == 448 ? 512u : 1024u);
    }
    closeTables(connection);
    Table* reopened = getTable(context, tableSpaceOf(connection), "size449");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->store.metaAreaSize, 1024);
    expectNoPending();
}

TEST_F(TableTest, HeaderTooLargeIsRefusedAtCreateAndLeavesNoFiles) {
    std::vector<Column> columns;
    // The row id and 200 names of 161 to 163 characters need 34130 bytes. That is past 32768, and
    // the next power of two, 65536, would not fit into the two-byte size field.
    for (int i = 0; i < 200; i++) columns.push_back({std::string(160, 'a') + std::to_string(i), INT});
    EXPECT_EQ(create("wide", columns), nullptr);
    EXPECT_EQ(pendingClass(), "vendrake.DriverException");
    EXPECT_NE(pendingMessage().find("header needs"), std::string::npos) << pendingMessage();
    host::clearPendingException(context);
    // Neither file may stay behind, or a later create under this name would find it taken.
    EXPECT_FALSE(std::filesystem::exists(dbPath("wide")));
    EXPECT_FALSE(std::filesystem::exists(dboPath("wide")));
}

TEST_F(TableTest, ClosedProperlyBitFollowsChangesAndClose) {
    Table* table = create("mark", {{"n", INT}});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(readFile(dbPath("mark"))[6] & 1, 1);
    ASSERT_TRUE(markChanged(context, table));
    EXPECT_EQ(readFile(dbPath("mark"))[6] & 1, 0);  // on disk at once, before any row
    std::vector<FieldValue> row = {{}, intValue(5)};
    ASSERT_TRUE(appendValues(table, 1, row));
    ASSERT_TRUE(saveHeader(context, table, SAVE_DELETED_COUNT));
    EXPECT_EQ(readFile(dbPath("mark"))[6] & 1, 0);  // header rewrites keep the mark while changed
    closeTables(connection);
    auto bytes = readFile(dbPath("mark"));
    EXPECT_EQ(bytes[6], 1);
    // The header area of 512 bytes and one row of 13; the file has no spare space after the last
    // row.
    EXPECT_EQ(bytes.size(), 512u + 13u);
}

TEST_F(TableTest, TableNotClosedProperlyIsRefusedAndLeftAsItWas) {
    makeClosedTable();
    auto bytes = readFile(dbPath("t"));
    // Clears only bit 0, so the string format bit in the same byte stays valid and the missing
    // mark is the one reason for the refusal.
    bytes[6] &= ~1;  // as a program that ended without closing leaves it
    writeFile(dbPath("t"), bytes);
    expectOpenRefused("vendrake.TableNotClosedException", "Table not closed properly: t.");
    // Recovery opens it anyway; closing keeps the mark until recovery clears keepNotClosed.
    Heap heap = vm.privateHeapCreate();
    std::string source = folder.path() + "/";
    // openTable takes the disk name with its prefix and the folder, where getTable takes the plain
    // name and the connection's table space.
    Table* table = openTable(context, "TEST-t", source.c_str(), -1, false, false, false, heap);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->store.keepNotClosed);
    EXPECT_EQ(table->store.rowCount, 2);
    // Even a full header save, and the close below, must leave the bit at 0 while keepNotClosed is
    // set. Otherwise a recovery that stopped halfway would leave a file that looks properly
    // closed.
    ASSERT_TRUE(saveHeader(context, table, SAVE_ALL));
    EXPECT_EQ(readFile(dbPath("t"))[6] & 1, 0);
    ASSERT_TRUE(freeTable(context, table, false, true));
    EXPECT_EQ(readFile(dbPath("t"))[6] & 1, 0);
    expectNoPending();
}

TEST_F(TableTest, OtherStringFormatIsRefusedAndLeftAsItWas) {
    makeClosedTable();
    TCObject ascii = otherConnection(true);
    auto before = readFile(dbPath("t"));
    EXPECT_EQ(getTable(context, tableSpaceOf(ascii), "t"), nullptr);
    expectPending("vendrake.DriverException",
                  "It is not possible to open a table within a connection with a different string format.");
    EXPECT_EQ(readFile(dbPath("t")), before);
    // The same file still opens in the connection that made it, so the refusal came from the
    // format and not from damage.
    ASSERT_NE(getTable(context, tableSpaceOf(connection), "t"), nullptr);
    expectNoPending();
}

TEST_F(TableTest, HeaderSizeZeroIsReportedCorruptBeforeAnythingElse) {
    makeClosedTable();
    auto bytes = readFile(dbPath("t"));
    // A header area size of 0 comes first in the order of checks. The file also has a wrong
    // format, a missing mark and an unknown version, and each of these has its own message, so the
    // message shows which check ran first.
    bytes[4] = bytes[5] = 0;
    bytes[6] = 2;     // wrong string format and not closed
    bytes[7] = 0x10;  // and an unknown version
    writeFile(dbPath("t"), bytes);
    expectOpenRefused("vendrake.DriverException", "Table is corrupted: t.");
}

TEST_F(TableTest, OlderAndUnknownVersionsAreRefused) {
    makeClosedTable();
    for (int version : {201, 202, 204}) {
        auto bytes = readFile(dbPath("t"));
        // The versions all fit into the low byte of the field at 7, so the high byte stays 0. The
        // current 203 lies between the refused values, so the test is for equality and not for a
        // minimum.
        bytes[7] = static_cast<uint8_t>(version);
        writeFile(dbPath("t"), bytes);
        expectOpenRefused("vendrake.DriverException",
                          "The table format (" + std::to_string(version) +
                              ") is incompatible with Vendrake version. Please update your tables.");
    }
}

TEST_F(TableTest, DamagedFilesAreRefusedAsCorrupt) {
    makeClosedTable();
    const auto good = readFile(dbPath("t"));
    // With three columns the names start at 25 + 18 = 43. They take 7, 6 and 3 bytes, so the
    // composed count lies at 59 when no column has a default.
    const size_t n = 3, names = 25 + 6 * n;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"three bytes", [](std::vector<uint8_t>& b) { b.resize(3); }},
        {"garbage", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0xFF); }},
        {"area larger than the file", [](std::vector<uint8_t>& b) { b[5] = 0x04; }},
        {"area not a power of two", [](std::vector<uint8_t>& b) { b[4] = 0x01; }},
        {"column count 0", [](std::vector<uint8_t>& b) { b[21] = b[22] = 0; }},
        {"column count 300", [](std::vector<uint8_t>& b) { putLE16(b.data() + 21, 300); }},
        {"column count past the area", [](std::vector<uint8_t>& b) { putLE16(b.data() + 21, 90); }},
        {"type BOOLEAN", [](std::vector<uint8_t>& b) { b[23 + n + 2] = BOOLEAN; }},
        {"type 99", [](std::vector<uint8_t>& b) { b[23 + n + 2] = 99; }},
        {"row id not INT", [](std::vector<uint8_t>& b) { b[23 + n] = LONG; }},
        {"string size 0", [](std::vector<uint8_t>& b) { putLE32(b.data() + 23 + 2 * n + 4, 0); }},
        {"name past the area", [](std::vector<uint8_t>& b) { putLE16(b.data() + names, 0xFFFF); }},
        {"primary key column 9", [](std::vector<uint8_t>& b) { b[17] = 9; }},
        {"composed key slot 3", [](std::vector<uint8_t>& b) { b[19] = 3; }},
        {"string default longer than the column",
         [](std::vector<uint8_t>& b) {
             b[23 + 1] |= COLUMN_HAS_DEFAULT;
             // Setting the default flag makes the reader expect the default of "name" right behind
             // the names, at byte 59, where the two counts lay before.
             size_t p = names + 7 + 6 + 3;
             // One character more than the 20 the column allows.
             putLE16(b.data() + p, 21);
         }},
        {"composed count 40", [](std::vector<uint8_t>& b) { b[names + 7 + 6 + 3] = 40; }},
        {"composed index on column 9",
         [](std::vector<uint8_t>& b) {
             // One composed index written over the end of the header, naming column 9 in a table
             // whose columns are 0 to 2.
             uint8_t* p = b.data() + names + 16;
             p[0] = 1, p[1] = 1, p[2] = 1, p[3] = 1, p[4] = 9;
         }},
        {"deleted count negative", [](std::vector<uint8_t>& b) { putLE32(b.data() + 9, 0x80000000u); }},
    };
    for (const Case& c : cases) {
        // Each case starts again from the good bytes, so the damages do not add up and a failure
        // points to one check.
        auto bytes = good;
        c.damage(bytes);
        writeFile(dbPath("t"), bytes);
        EXPECT_EQ(getTable(context, tableSpaceOf(connection), "t"), nullptr) << c.what;
        EXPECT_EQ(pendingClass(), "vendrake.DriverException") << c.what;
        EXPECT_EQ(pendingMessage(), "Table is corrupted: t.") << c.what;
        host::clearPendingException(context);
        EXPECT_EQ(readFile(dbPath("t")), bytes) << c.what;
    }
    // With the good bytes back the table opens, so none of the refused opens left anything in the
    // registry or a file in use.
    writeFile(dbPath("t"), good);
    EXPECT_NE(getTable(context, tableSpaceOf(connection), "t"), nullptr);
    expectNoPending();
}

TEST_F(TableTest, DamagedTextOffsetsAreRefusedWhenRead) {
    makeClosedTable();
    auto bytes = readFile(dbPath("t"));
    const size_t rowAt = 512, stringAt = rowAt + 4;
    // The first row starts right after the header area, and its text offset follows the four bytes
    // of the row id. The value is still positive but so near the 32-bit limit that adding 16 would
    // overflow.
    putLE32(bytes.data() + stringAt, 0x7FFFFFF0u);  // row 0's text offset far past the .dbo
    writeFile(dbPath("t"), bytes);
    auto dbo = readFile(dboPath("t"));
    // "alpha" takes 2 + 10 bytes in the .dbo, so the length of "beta" lies at 12.
    putLE16(dbo.data() + 12, 0xFFFF);  // row 1's text length past the end of the file
    storagetest::writeFile(dboPath("t"), dbo);
    // The open succeeds, because it does not follow the text offsets of the rows; the damage is
    // found when a value is decoded.
    Table* table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    for (int32_t row : {0, 1}) {
        ASSERT_TRUE(loadRow(context, &table->store, row));
        FieldValue value{};
        EXPECT_FALSE(decodeColumn(context, &table->store, &value, table->colOffsets[1], CHARS,
                                  table->store.rowBuffer, DecodeFlags{}, -1, table->heap));
        expectPending("vendrake.DriverException", "Table is corrupted: t.");
    }
}

TEST_F(TableTest, MissingAndEmptyTables) {
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "Nowhere"), nullptr);
    expectPending("vendrake.DriverException", "Table name not found: Nowhere.");
    // 24 characters, one more than allowed, so the length is refused before any file is looked
    // for.
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "a_name_that_is_too_long_"), nullptr);
    expectPending("vendrake.DriverException", "Table name too big: must be <= 23.");
    writeFile(dbPath("empty"), {});
    writeFile(dboPath("empty"), {});
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "Empty"), nullptr);
    expectPending("vendrake.DriverException", "Table is corrupted: Empty.");
    EXPECT_EQ(readFile(dbPath("empty")).size(), 0u);
    // A true answer also raises an exception, which must be taken before the next call; a false
    // answer raises none. An empty file counts as existing although it cannot be opened.
    EXPECT_TRUE(tableFileExists(context, tableSpaceOf(connection), "EMPTY"));
    expectPending("vendrake.AlreadyCreatedException", "Table already created: EMPTY.");
    EXPECT_FALSE(tableFileExists(context, tableSpaceOf(connection), "other"));
    expectNoPending();
}

TEST_F(TableTest, CreateRefusesRegisteredTablesAndDuplicatedColumns) {
    ASSERT_NE(create("dup", {{"n", INT}}), nullptr);
    // Names are compared without case, and the message shows the disk name of the table that is
    // already there.
    EXPECT_EQ(create("DUP", {{"n", INT}}), nullptr);
    expectPending("vendrake.AlreadyCreatedException", "Table already created: TEST-dup.");
    // The differing types do not matter: two names that differ only in case are duplicates, and
    // this is found before files are left on disk.
    EXPECT_EQ(create("cols", {{"Same", INT}, {"same", SHORT}}), nullptr);
    expectPending("vendrake.SQLParseException", "Duplicated column name: same.");
    EXPECT_FALSE(std::filesystem::exists(dbPath("cols")));
    EXPECT_FALSE(std::filesystem::exists(dboPath("cols")));
    // A temporary table does not check.
    Table* temp = create("", {{"x", INT}, {"x", INT}});
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(freeTable(context, temp, false, false));
    expectNoPending();
}

TEST_F(TableTest, ReopenDerivesCountsAndNextRowId) {
    makeClosedTable();
    Table* table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->store.rowCount, 2);
    // No next id was saved, so it is the highest row id, 2, plus 1.
    EXPECT_EQ(table->currentRowId, 3);
    // Each text is a two-byte length and two bytes per character: 12 for "alpha" and 10 for
    // "beta", 22 in all.
    EXPECT_EQ(table->store.textFile.logicalEnd, 2 + 10 + 2 + 8);
    table->savedNextRowId = 40;
    table->rowCountDeleted = 1;
    ASSERT_TRUE(markChanged(context, table));
    ASSERT_TRUE(saveHeader(context, table, SAVE_NEXT_ROW_ID));
    auto bytes = readFile(dbPath("t"));
    EXPECT_EQ(le32(bytes, 9), 1u);
    EXPECT_EQ(le32(bytes, 13), 40u);
    closeTables(connection);
    table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    // The saved 40 wins over the 3 that the rows alone would give, so ids handed out earlier are
    // not used again.
    EXPECT_EQ(table->currentRowId, 40);
    EXPECT_EQ(table->rowCountDeleted, 1);
    expectNoPending();
}

TEST_F(TableTest, InjectedFailuresNameTheFileAndTheTableStillCloses) {
    struct Case {
        OsFault kind;
        int32_t code;
        const char* file;
    } cases[] = {{OsFault::WRITE, ENOSPC, "TEST-t.db"},
                 {OsFault::FLUSH, EIO, "TEST-t.db"},
                 {OsFault::RESIZE, EFBIG, "TEST-t.db"}};
    for (const Case& c : cases) {
        makeClosedTable();
        Table* table = getTable(context, tableSpaceOf(connection), "t");
        ASSERT_NE(table, nullptr);
        // Armed only after the table is open, so that the first matching operation falls into the
        // change and not into the open.
        osInjectFailure(c.kind, 1, c.code);
        std::u16string text = u"gamma";
        std::vector<FieldValue> row = {{}, textValue(text), intValue(3)};
        // The chain stops at the first step that fails, so no further call runs with the exception
        // pending. Writing back the window forces out what appendValues may only have buffered.
        bool ok = markChanged(context, table) && appendValues(table, 3, row) &&
                  writeBackWindow(context, &table->store.rowsFile);
        EXPECT_FALSE(ok);
        expectPending("vendrake.DriverException", std::string(strerror(c.code)) + " " + c.file);
        // Must come before closing, which writes and flushes too and would otherwise meet a
        // failure still armed.
        osClearInjectedFailures();
        closeTables(connection);
        expectNoPending();
        // The table opens without the not-closed refusal, so the close after the failure still
        // wrote the mark.
        ASSERT_NE(getTable(context, tableSpaceOf(connection), "t"), nullptr) << static_cast<int>(c.kind);
        closeTables(connection);
        // The next case creates "t" again, which would be refused while its files exist.
        std::filesystem::remove(dbPath("t"));
        std::filesystem::remove(dboPath("t"));
    }
}

TEST_F(TableTest, RenameTableMovesFilesAndRegistry) {
    makeClosedTable();
    Table* table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(renameTable(context, tableSpaceOf(connection), table, "Renamed"));
    EXPECT_STREQ(table->diskName, "TEST-renamed");
    EXPECT_FALSE(std::filesystem::exists(dbPath("t")));
    EXPECT_FALSE(std::filesystem::exists(dboPath("t")));
    // The same descriptor answers under the new name, so pointers held by callers stay valid
    // through a rename.
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "renamed"), table);
    std::u16string text = u"delta";
    std::vector<FieldValue> row = {{}, textValue(text), intValue(4)};
    ASSERT_TRUE(markChanged(context, table));
    // A write after the rename must reach the moved files; the count of 3 after reopening proves
    // it.
    ASSERT_TRUE(appendValues(table, 3, row));
    closeTables(connection);
    EXPECT_EQ(getTable(context, tableSpaceOf(connection), "t"), nullptr);
    expectPending("vendrake.DriverException", "Table name not found: t.");
    table = getTable(context, tableSpaceOf(connection), "renamed");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->store.rowCount, 3);
    // Rows are counted from 0, so this is the row with id 3.
    ASSERT_TRUE(loadRow(context, &table->store, 2));
    FieldValue value{};
    ASSERT_TRUE(decodeColumn(context, &table->store, &value, table->colOffsets[1], CHARS,
                             table->store.rowBuffer, DecodeFlags{}, -1, table->heap));
    EXPECT_EQ(std::u16string(value.chars, value.length()), text);
    expectNoPending();
}

TEST_F(TableTest, RenameColumnChecksNamesAndRewritesTheHeader) {
    makeClosedTable();
    Table* table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(renameColumn(context, table, "missing", "x", false));
    expectPending("vendrake.DriverException", "Column not found missing.");
    // "N" collides with the existing column "n", as column names are compared without case.
    EXPECT_FALSE(renameColumn(context, table, "name", "N", false));
    expectPending("vendrake.DriverException", "Column already exists: N.");
    char longer[] = "a_much_longer_name";
    // The new name is 14 bytes longer than the old one, so everything behind it in the header
    // moves. The reopen below shows that the whole header was rewritten consistently.
    ASSERT_TRUE(renameColumn(context, table, "NAME", longer, true));
    longer[0] = 'X';  // the table keeps its own copy
    EXPECT_STREQ(table->colNames[1], "a_much_longer_name");
    // The old name must leave the map as well, or queries would still find the column under it.
    EXPECT_EQ(vm.htGet32Inv(&table->nameToColumn, vm.hashCode("name")), -1);
    closeTables(connection);
    table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->colNames[1], "a_much_longer_name");
    EXPECT_EQ(vm.htGet32Inv(&table->nameToColumn, vm.hashCode("a_much_longer_name")), 1);
    expectNoPending();
}

// Mutated table files never crash the open or the reading of rows (run under the sanitizers).
TEST_F(TableTest, MutatedFilesNeverCrash) {
    makeClosedTable();
    const auto good = readFile(dbPath("t"));
    const auto goodText = readFile(dboPath("t"));
    // A fixed seed makes every run produce the same files, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 400; round++) {
        auto bytes = good;
        int changes = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < changes; k++) {
            // Every fourth round changes only the first 80 bytes, which cover the 61 bytes of
            // header in use. Spread over the whole file, most changes would fall into unused
            // header space or rows.
            size_t at = random() % (round % 4 == 0 ? 80 : bytes.size());
            bytes[at] = static_cast<uint8_t>(random());
        }
        if (round % 7 == 0) bytes.resize(random() % bytes.size());
        writeFile(dbPath("t"), bytes);
        auto text = goodText;
        if (round % 5 == 0) text.resize(random() % (text.size() + 1));
        writeFile(dboPath("t"), text);
        Table* table = getTable(context, tableSpaceOf(connection), "t");
        // Both outcomes are accepted: a mutation may be refused or may leave a table that can be
        // opened, and then every value is read.
        if (table) {
            for (int32_t r = 0; r < table->store.rowCount; r++) {
                if (!loadRow(context, &table->store, r)) break;
                for (int32_t c = 0; c < table->colCount; c++) {
                    FieldValue value{};
                    // The result is ignored on purpose, since damaged values may fail to decode.
                    // Clearing the exception after each column lets the next one start clean.
                    decodeColumn(context, &table->store, &value, table->colOffsets[c], table->colTypes[c],
                                 table->store.rowBuffer, DecodeFlags{},
                                 table->colSizes[c] ? table->colSizes[c] : -1, table->heap);
                    host::clearPendingException(context);
                }
            }
            // Without this the registry would hand out the open table in the next round and the
            // new bytes would never be read.
            closeTables(connection);
        }
        host::clearPendingException(context);
    }
}

// Every allocation of creating, opening and closing a table may fail: the failure is reported, nothing
// leaks and the files stay usable.
TEST_F(TableTest, AllocationFailuresAreReportedAndLeakNothing) {
    makeClosedTable();
    // Each round lets a later allocation fail, until one k lies beyond what opening and creating
    // need and both succeed, which ends the loop.
    for (int64_t k = 1; k < 200; k++) {
        host::failHeapAllocationAfter(k);
        host::failPlainAllocationAfter(k);
        Table* table = getTable(context, tableSpaceOf(connection), "t");
        Table* created =
            table ? create(std::string("c").append(std::to_string(k)), {{"s", CHARS, 5}}) : nullptr;
        // Both counters are switched off before the checks, whose own allocations could otherwise
        // fail.
        host::failHeapAllocationAfter(0);
        host::failPlainAllocationAfter(0);
        if (!table || !created) {
            EXPECT_EQ(pendingClass(), "java.lang.OutOfMemoryError") << k;
        }
        host::clearPendingException(context);
        closeTables(connection);
        if (table && created) break;
    }
    Table* table = getTable(context, tableSpaceOf(connection), "t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->store.rowCount, 2);
    expectNoPending();
}

}  // namespace
