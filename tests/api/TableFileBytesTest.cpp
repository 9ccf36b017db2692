// Byte-level audit of the .db and .dbo files: the header area, every column type and its default, rows with
// their row id words, null bitmaps and checksums, one- and two-byte strings, growth and the cut at close.
// The files are written through the public API and decoded with FileBytesDecoder.h.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/api/FileBytesDecoder.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace formataudit {
namespace {

struct ExpectedColumn {
    std::string name;
    int8_t type;
    int32_t size;
    uint8_t flags;
    Bytes defaultBytes;
};

// A stored cell as expected: null, raw row bytes, or the text of a string column.
struct Cell {
    bool null = false;
    Bytes raw;
    std::optional<std::u16string> text;
};
Cell null() {
    return {true, {}, std::nullopt};
}
Cell raw(Bytes bytes) {
    return {false, std::move(bytes), std::nullopt};
}
Cell text(std::u16string chars) {
    return {false, {}, std::move(chars)};
}

class TableFileBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
    }
    vendrake::Connection open(bool ascii = false) {
        return vendrake::Connection::open("TEST",
                                          "path=" + folder.path() + (ascii ? ";chars_type=ascii" : ""));
    }
    Bytes file(const std::string& name) const { return readFile(folder.file(name)); }

    // Checks the header's column part against the expected columns.
    static void expectColumns(const Header& h, const std::vector<ExpectedColumn>& columns) {
        ASSERT_EQ(h.n, static_cast<int>(columns.size()));
        for (size_t i = 0; i < columns.size(); i++) {
            SCOPED_TRACE("column " + columns[i].name);
            EXPECT_EQ(h.names[i], columns[i].name);
            EXPECT_EQ(h.types[i], columns[i].type);
            EXPECT_EQ(h.sizes[i], columns[i].size);
            EXPECT_EQ(h.colFlags[i], columns[i].flags);
            EXPECT_EQ(h.defaults[i], columns[i].defaultBytes);
        }
    }

    // Checks every cell of a row, its checksum and its row id word; appends its texts' offsets to
    // `textOrder`.
    static void expectRow(const Header& h, const Row& row, uint32_t idWord, const std::vector<Cell>& cells,
                          std::vector<std::pair<uint32_t, size_t>>& textOrder, bool oneByte) {
        EXPECT_EQ(row.idWord, idWord);
        EXPECT_EQ(row.storedCrc, row.computedCrc) << "checksum";
        EXPECT_FALSE(row.nulls[0]);
        for (size_t i = 1; i < cells.size(); i++) {
            SCOPED_TRACE("column " + h.names[i]);
            EXPECT_EQ(row.nulls[i], cells[i].null);
            if (cells[i].null) continue;
            if (cells[i].text) {
                EXPECT_TRUE(*cells[i].text == row.texts[i]);
                textOrder.push_back({row.textAt[i], 2 + row.texts[i].size() * (oneByte ? 1 : 2)});
            } else {
                EXPECT_EQ(row.raw[i], cells[i].raw);
            }
        }
        EXPECT_TRUE(row.bitmapPaddingClear);
    }

    // The texts were appended one after another from offset 0, and the .dbo file ends after the last one.
    static void expectTextsAppended(const std::vector<std::pair<uint32_t, size_t>>& textOrder,
                                    size_t dboSize) {
        size_t end = 0;
        for (const auto& [at, length] : textOrder) {
            EXPECT_EQ(at, end);
            end = at + length;
        }
        EXPECT_EQ(dboSize, end);
    }

    testsupport::TempFolder folder;
};

const std::vector<ExpectedColumn> kEveryColumns = {
    {"rowid", T_INT, 0, 0, {}},
    {"s", T_SHORT, 0, 2, le(7, 2)},
    {"i", T_INT, 0, 1, {}},
    {"l", T_LONG, 0, 2, le(1234567890123LL, 8)},
    {"f", T_FLOAT, 0, 2, floatBytes(1.5f)},
    {"d", T_DOUBLE, 0, 2, doubleBytes(2.25)},
    {"c", T_CHARS, 5, 2, utf16Text(u"ab")},
    {"v", T_NOCASE, 20, 2 | 4, utf16Text(u"Xy")},
    {"dt", T_DATE, 0, 2, le(20200131, 4)},
    {"dtm", T_DATETIME, 0, 2, concat({le(20210203, 4), le(40506007, 4)})},
    {"b", T_BLOB, 100, 0, {}},
};

TEST_F(TableFileBytes, EveryTypeHeaderDefaultsRowsTextsAndPrimaryKeyIndex) {
    vendrake::Connection conn = open();
    conn.execute(
        "CREATE TABLE Every (s SHORT DEFAULT 7, i INT PRIMARY KEY, l LONG DEFAULT 1234567890123, f FLOAT "
        "DEFAULT "
        "1.5, d DOUBLE DEFAULT 2.25, c CHAR(5) DEFAULT 'ab', v VARCHAR(20) NOCASE DEFAULT 'Xy' NOT NULL, dt "
        "DATE "
        "DEFAULT '2020/01/31', dtm DATETIME DEFAULT '2021/02/03 04:05:06:007', b BLOB(100))");
    conn.executeUpdate(
        "INSERT INTO every (s, i, l, f, d, c, v, dt, dtm) VALUES (-3, 10, -9000000000, 3.25, -0.5, 'hello "
        "world', "
        "'MiXed', '1999/12/31', '2000/01/02 23:59:58:999')");
    conn.executeUpdate("INSERT INTO every (i) VALUES (20)");
    conn.executeUpdate("INSERT INTO every (i, s, c, v) VALUES (5, NULL, NULL, '')");
    conn.closeAll();

    const Bytes db = file("TEST-every.db"), dbo = file("TEST-every.dbo");
    const Header h = decodeHeader(db);
    EXPECT_EQ(u32(db, 0), 0u);
    EXPECT_EQ(h.metaAreaSize, 512);
    EXPECT_EQ(h.flags, 1) << "closed properly, two-byte strings";
    EXPECT_EQ(h.version, 203);
    EXPECT_EQ(h.rowCountDeleted, 0);
    EXPECT_EQ(h.savedNextRowId, -1);
    EXPECT_EQ(h.pkColumn, 2);
    EXPECT_EQ(h.pkComposedSlot, -1);
    EXPECT_EQ(h.reserved18, 0);
    EXPECT_EQ(h.reserved20, 0);
    EXPECT_EQ(h.reservedAfterSizes, 0);
    expectColumns(h, kEveryColumns);
    EXPECT_TRUE(h.composed.empty());
    EXPECT_TRUE(h.pkCols.empty());
    EXPECT_TRUE(h.restIsZero);

    // 4+2+4+8+4+8+4+4+4+8+4 value bytes, 2 bitmap bytes, 4 checksum bytes; the file is cut after 3 rows.
    ASSERT_EQ(h.recordLength(), 60);
    ASSERT_EQ(db.size(), 512u + 3 * 60);
    const std::vector<std::vector<Cell>> rows = {
        {raw({}), raw(le(uint16_t(-3), 2)), raw(le(10, 4)), raw(le(uint64_t(-9000000000LL), 8)),
         raw(floatBytes(3.25f)), raw(doubleBytes(-0.5)), text(u"hello"), text(u"MiXed"), raw(le(19991231, 4)),
         raw(concat({le(20000102, 4), le(235958999, 4)})), null()},
        {raw({}), raw(le(7, 2)), raw(le(20, 4)), raw(le(1234567890123LL, 8)), raw(floatBytes(1.5f)),
         raw(doubleBytes(2.25)), text(u"ab"), text(u"Xy"), raw(le(20200131, 4)),
         raw(concat({le(20210203, 4), le(40506007, 4)})), null()},
        {raw({}), null(), raw(le(5, 4)), raw(le(1234567890123LL, 8)), raw(floatBytes(1.5f)),
         raw(doubleBytes(2.25)), null(), text(u""), raw(le(20200131, 4)),
         raw(concat({le(20210203, 4), le(40506007, 4)})), null()},
    };
    std::vector<std::pair<uint32_t, size_t>> textOrder;
    for (size_t r = 0; r < rows.size(); r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        expectRow(h, decodeRow(h, db, dbo, static_cast<int>(r)), kStateNew | uint32_t(r + 1), rows[r],
                  textOrder, false);
    }
    expectTextsAppended(textOrder, dbo.size());

    // The primary key index on column 2: one root node of INT keys (8 bytes each, 50 a node, 504 bytes).
    const IndexGeometry g = geometry({T_INT});
    ASSERT_EQ(g.nodeBytes, 504);
    const Bytes idk = file("TEST-every$2.idk");
    ASSERT_EQ(idk.size(), 504u);
    const Node root = decodeNode(idk, g, 0);
    ASSERT_EQ(root.keys.size(), 3u);
    const std::vector<std::pair<int32_t, int32_t>> keys = {{5, ~2}, {10, ~0}, {20, ~1}};
    for (size_t k = 0; k < keys.size(); k++) {
        EXPECT_EQ(root.keys[k].parts, le(uint32_t(keys[k].first), 4));
        EXPECT_EQ(root.keys[k].rowRef, keys[k].second);
    }
    EXPECT_EQ(root.children, std::vector<int16_t>(4, -1));
    EXPECT_TRUE(root.tailIsZero);
    EXPECT_FALSE(fileExists(folder.file("TEST-every$2.idr")));
}

TEST_F(TableFileBytes, AsciiConnectionStoresOneBytePerCharacter) {
    vendrake::Connection conn = open(true);
    conn.execute("CREATE TABLE one (c CHAR(10) DEFAULT 'd\xC3\xA9', n CHAR(3) NOCASE)");
    // U+0141 keeps only its low byte 0x41; the checksum covers the stored character with a zero high byte.
    conn.executeUpdate("INSERT INTO one (c, n) VALUES ('\xC5\x81x', 'abcdef')");
    EXPECT_EQ(file("TEST-one.db").at(6), 2) << "changed: not closed properly, one-byte strings";
    conn.executeUpdate("INSERT INTO one (n) VALUES ('z')");
    conn.closeAll();

    const Bytes db = file("TEST-one.db"), dbo = file("TEST-one.dbo");
    const Header h = decodeHeader(db);
    EXPECT_EQ(h.flags, 3) << "closed properly, one-byte strings";
    expectColumns(h, {{"rowid", T_INT, 0, 0, {}},
                      {"c", T_CHARS, 10, 2, utf16Text(u"d\u00E9")},
                      {"n", T_NOCASE, 3, 0, {}}});
    std::vector<std::pair<uint32_t, size_t>> textOrder;
    expectRow(h, decodeRow(h, db, dbo, 0), kStateNew | 1, {raw({}), text(u"Ax"), text(u"abc")}, textOrder,
              true);
    expectRow(h, decodeRow(h, db, dbo, 1), kStateNew | 2, {raw({}), text(u"d\u00E9"), text(u"z")}, textOrder,
              true);
    expectTextsAppended(textOrder, dbo.size());
    EXPECT_EQ(
        dbo,
        concat({le(2, 2), {'A', 'x'}, le(3, 2), {'a', 'b', 'c'}, le(2, 2), {'d', 0xE9}, le(1, 2), {'z'}}));

    // The table cannot be opened with two-byte strings, and its flags stay as they were.
    vendrake::Connection wide = open(false);
    EXPECT_THROW(wide.executeQuery("SELECT * FROM one"), vendrake::DriverException);
    wide.closeAll();
    EXPECT_EQ(file("TEST-one.db").at(6), 3);
}

TEST_F(TableFileBytes, RowStatesCountersClosedMarkAndGrowth) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE st (a INT, b CHAR(4))");
    const int rl = 4 + 4 + 4 + 1 + 4;
    conn.executeUpdate("INSERT INTO st VALUES (1, 'abcd')");
    // While open: one row grows the .db by ten rows, the first text grows the .dbo by 16 times its 10 bytes,
    // and the change has cleared the closed-properly mark on disk.
    EXPECT_EQ(file("TEST-st.db").size(), 512u + 10 * rl);
    EXPECT_EQ(file("TEST-st.dbo").size(), 160u);
    EXPECT_EQ(file("TEST-st.db").at(6), 0);
    for (int a = 2; a <= 11; a++)
        conn.executeUpdate("INSERT INTO st VALUES (" + std::to_string(a) + ", 'x')");
    EXPECT_EQ(file("TEST-st.db").size(), 512u + 20 * rl);
    conn.executeUpdate("UPDATE st SET b = 'new' WHERE a = 2");
    conn.executeUpdate("DELETE FROM st WHERE a = 3 OR a = 11");
    EXPECT_EQ(decodeHeader(file("TEST-st.db")).rowCountDeleted, 2);
    conn.closeAll();

    Bytes db = file("TEST-st.db");
    Header h = decodeHeader(db);
    EXPECT_EQ(h.flags, 1);
    EXPECT_EQ(h.rowCountDeleted, 2);
    EXPECT_EQ(h.savedNextRowId, -1);
    ASSERT_EQ(h.recordLength(), rl);
    EXPECT_EQ(db.size(), 512u + 11 * rl);
    // 10 + 11 * 4 bytes of inserted texts, then 8 for the updated one.
    EXPECT_EQ(file("TEST-st.dbo").size(), 10u + 10 * 4 + 8);
    const std::vector<uint32_t> states = {kStateNew, kStateNew, kStateDeleted, kStateNew,
                                          kStateNew, kStateNew, kStateNew,     kStateNew,
                                          kStateNew, kStateNew, kStateDeleted};
    const Bytes dbo = file("TEST-st.dbo");
    for (int r = 0; r < 11; r++) {
        const Row row = decodeRow(h, db, dbo, r);
        EXPECT_EQ(row.idWord, states[r] | uint32_t(r + 1)) << "row " << r;
        EXPECT_EQ(row.storedCrc, row.computedCrc) << "row " << r;
    }
    const Row updated = decodeRow(h, db, dbo, 1);
    EXPECT_TRUE(updated.texts[2] == u"new");
    EXPECT_EQ(updated.textAt[2], 10u + 10 * 4) << "an updated string is appended";

    // The next row id follows the last slot, even when that row is deleted.
    conn = open();
    conn.executeUpdate("INSERT INTO st VALUES (12, 'y')");
    conn.closeAll();
    db = file("TEST-st.db");
    h = decodeHeader(db);
    EXPECT_EQ(decodeRow(h, db, file("TEST-st.dbo"), 11).idWord, kStateNew | 12u);
    EXPECT_EQ(db.size(), 512u + 12 * rl);
}

// A header of 448 bytes keeps the 512-byte area; 449 bytes need 1,024 (at least 64 spare bytes).
TEST_F(TableFileBytes, HeaderAreaKeepsSixtyFourSpareBytes) {
    struct Case {
        size_t nameLength;
        uint16_t area;
    };
    vendrake::Connection conn = open();
    for (const Case& c : {Case{400, 512}, Case{401, 1024}}) {
        const std::string table = "h" + std::to_string(c.nameLength);
        conn.execute("CREATE TABLE " + table + " (" + std::string(c.nameLength, 'q') + " INT)");
        conn.executeUpdate("INSERT INTO " + table + " VALUES (9)");
        conn.closeAll();
        const Bytes db = file("TEST-" + table + ".db");
        const Header h = decodeHeader(db);
        EXPECT_EQ(h.length, 48 + c.nameLength);
        EXPECT_EQ(h.metaAreaSize, c.area);
        EXPECT_TRUE(h.restIsZero);
        EXPECT_EQ(db.size(), size_t{c.area} + h.recordLength());
        EXPECT_EQ(u32(db, c.area + 4), 9u) << "row 0 starts right after the area";
        conn = open();
    }
    conn.closeAll();
}

}  // namespace
}  // namespace formataudit
