// Byte-level audit of the files across a table's life: fields an outside tool may set (row state Synced, the
// saved next row id), the closed-properly mark of a table left open, bulk loading with a larger growth step,
// and the header and file names after index, key and rename statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/api/FileBytesDecoder.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace formataudit {
namespace {

class LifecycleFileBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
    }
    vendrake::Connection open(const testsupport::TempFolder& in) {
        return vendrake::Connection::open("TEST", "path=" + in.path());
    }
    vendrake::Connection open() { return open(folder); }
    Bytes file(const std::string& name) const { return readFile(folder.file(name)); }
    void patch(const std::string& name, size_t at, const Bytes& bytes) const {
        std::fstream out(folder.file(name), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    testsupport::TempFolder folder;
};

TEST_F(LifecycleFileBytes, SyncedRowsBecomeUpdatedAndSavedNextRowIdIsUsedOnce) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE t (a INT, b CHAR(3))");
    conn.executeUpdate("INSERT INTO t VALUES (1, 'one')");
    conn.executeUpdate("INSERT INTO t VALUES (2, 'two')");
    conn.closeAll();
    const Header before = decodeHeader(file("TEST-t.db"));
    const size_t row0 = before.metaAreaSize, row1 = row0 + before.recordLength();
    // Mark row 0 as synchronised (top byte of its row id word) and keep a next row id in the header.
    patch("TEST-t.db", row0 + 3, {0x00});
    patch("TEST-t.db", 13, le(100, 4));

    conn = open();
    conn.executeUpdate("UPDATE t SET a = 5");
    conn.executeUpdate("UPDATE t SET b = 'uno' WHERE a = 5");
    conn.executeUpdate("INSERT INTO t VALUES (3, 'new')");
    conn.closeAll();
    const Bytes db = file("TEST-t.db"), dbo = file("TEST-t.dbo");
    const Header h = decodeHeader(db);
    EXPECT_EQ(h.savedNextRowId, -1) << "cleared by the first insert";
    EXPECT_EQ(u32(db, row0), kStateUpdated | 1u);
    EXPECT_EQ(u32(db, row1), kStateNew | 2u);
    for (int r = 0; r < 3; r++) {
        const Row row = decodeRow(h, db, dbo, r);
        EXPECT_EQ(row.storedCrc, row.computedCrc) << "row " << r;
    }
    EXPECT_EQ(decodeRow(h, db, dbo, 2).idWord, kStateNew | 100u);
    EXPECT_EQ(u32(decodeRow(h, db, dbo, 0).raw[1], 0), 5u);
}

TEST_F(LifecycleFileBytes, TableLeftOpenIsMarkedNotClosed) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE t (a INT)");
    conn.executeUpdate("INSERT INTO t VALUES (1)");
    // What a program that ended now would leave behind: the files as written back so far.
    testsupport::TempFolder copy;
    for (const char* name : {"TEST-t.db", "TEST-t.dbo"})
        std::filesystem::copy_file(folder.file(name), copy.file(name));
    conn.closeAll();
    EXPECT_EQ(file("TEST-t.db").at(6), 1);

    const Bytes left = readFile(copy.file("TEST-t.db"));
    EXPECT_EQ(left.at(6), 0);
    EXPECT_EQ(u32(left, 512), kStateNew | 1u) << "the row was written back at once";
    vendrake::Connection other = open(copy);
    try {
        other.executeQuery("SELECT * FROM t");
        ADD_FAILURE() << "opened a table that was not closed";
    } catch (const vendrake::TableNotClosedException& error) {
        EXPECT_STREQ(error.what(), "Table not closed properly: t.");
    }
    other.closeAll();
    EXPECT_EQ(readFile(copy.file("TEST-t.db")).at(6), 0) << "a refused table keeps its mark";
}

// With a growth step of 100 the .db grows 100 rows at a time, index nodes 64 at a time and duplicate entries
// 64 at a time; closing cuts every file to its content.
TEST_F(LifecycleFileBytes, BulkGrowthIsCutAtClose) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE g (a INT, b CHAR(4))");
    conn.execute("CREATE INDEX ia ON g (a)");
    conn.setRowInc("g", 100);
    for (int r = 0; r < 12; r++)
        conn.executeUpdate("INSERT INTO g VALUES (" + std::to_string(r % 3) + ", 'abcd')");
    const int rl = 4 + 4 + 4 + 1 + 4;
    const IndexGeometry g = geometry({T_INT});
    EXPECT_EQ(file("TEST-g.db").size(), 512u + 100 * rl);
    EXPECT_EQ(file("TEST-g.dbo").size(), 10u * 100);
    EXPECT_EQ(file("TEST-g$1.idk").size(), 64u * g.nodeBytes);
    EXPECT_EQ(file("TEST-g$1.idr").size(), 64u * 6);
    conn.closeAll();

    EXPECT_EQ(file("TEST-g.db").size(), 512u + 12 * rl);
    EXPECT_EQ(file("TEST-g.dbo").size(), 12u * 10);
    const Bytes idk = file("TEST-g$1.idk"), idr = file("TEST-g$1.idr");
    ASSERT_EQ(idk.size(), size_t(g.nodeBytes));
    EXPECT_EQ(idr.size(), 12u * 6);
    const Node root = decodeNode(idk, g, 0);
    ASSERT_EQ(root.keys.size(), 3u);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(root.keys[k].parts, le(uint32_t(k), 4));
        EXPECT_EQ(dupList(idr, root.keys[k].rowRef),
                  (std::vector<uint32_t>{uint32_t(9 + k), uint32_t(6 + k), uint32_t(3 + k), uint32_t(k)}));
    }
    EXPECT_EQ(decodeHeader(file("TEST-g.db")).colFlags[1], 1 | 8);
}

TEST_F(LifecycleFileBytes, HeaderAndFileNamesAfterIndexKeyAndRenameStatements) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE d (a INT, b SHORT, c CHAR(5))");
    conn.execute("CREATE INDEX i1 ON d (a, b)");
    conn.execute("CREATE INDEX i2 ON d (b, c)");
    conn.execute("CREATE INDEX i3 ON d (c, a)");
    conn.executeUpdate("INSERT INTO d VALUES (2, 1, 'zz')");
    conn.executeUpdate("INSERT INTO d VALUES (1, 2, 'aa')");
    // Dropping composed index 1 moves index 3 into slot 1, under number 1.
    conn.executeUpdate("DROP INDEX a, b ON d");
    conn.closeAll();
    Header h = decodeHeader(file("TEST-d.db"));
    ASSERT_EQ(h.composed.size(), 2u);
    EXPECT_EQ(h.composed[0].number, 1);
    EXPECT_EQ(h.composed[0].columns, (std::vector<uint8_t>{3, 1}));
    EXPECT_EQ(h.composed[1].number, 2);
    EXPECT_EQ(h.composed[1].columns, (std::vector<uint8_t>{2, 3}));

    // After the next open the file of number 1 holds the keys (c, a) of the rows (the moved index's files
    // took the new number; had they not, the open would rebuild them from the rows).
    conn = open();
    EXPECT_EQ(conn.getRowCount("d"), 2);
    conn.closeAll();
    const Bytes db = file("TEST-d.db"), dbo = file("TEST-d.dbo");
    const IndexGeometry gca = geometry({T_CHARS, T_INT});
    const Bytes rebuilt = file("TEST-d&1.idk");
    ASSERT_EQ(rebuilt.size(), size_t(gca.nodeBytes));
    const Node root = decodeNode(rebuilt, gca, 0);
    ASSERT_EQ(root.keys.size(), 2u);
    for (int k = 0; k < 2; k++) {
        const int row = 1 - k;  // 'aa' (row 1) sorts first
        const Row decoded = decodeRow(h, db, dbo, row);
        EXPECT_EQ(root.keys[k].parts, concat({le(decoded.textAt[3], 4), decoded.raw[1]}));
        EXPECT_EQ(root.keys[k].rowRef, ~row);
    }

    conn = open();
    conn.executeUpdate("ALTER TABLE d ADD PRIMARY KEY (a)");
    conn.executeUpdate("ALTER TABLE d RENAME c TO cee");
    conn.executeUpdate("ALTER TABLE d RENAME TO e");
    conn.closeAll();
    for (const char* name : {"TEST-e.db", "TEST-e.dbo", "TEST-e$1.idk", "TEST-e&1.idk", "TEST-e&2.idk"})
        EXPECT_TRUE(fileExists(folder.file(name))) << name;
    for (const char* name : {"TEST-d.db", "TEST-d.dbo", "TEST-d$1.idk", "TEST-d&1.idk", "TEST-d&2.idk"})
        EXPECT_FALSE(fileExists(folder.file(name))) << name;
    h = decodeHeader(file("TEST-e.db"));
    EXPECT_EQ(h.pkColumn, 1);
    EXPECT_EQ(h.colFlags, (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(h.names, (std::vector<std::string>{"rowid", "a", "b", "cee"}));
    EXPECT_EQ(h.composed.size(), 2u);
    EXPECT_EQ(h.flags, 1);
}

}  // namespace
}  // namespace formataudit
