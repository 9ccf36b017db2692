// Byte-level audit of the index files: file names of one-column and composed indexes, node and key layout
// per key type, the duplicates lists of the .idr file and their upkeep on delete, and the split of a full
// root (ordinary and append-only). Files are written through the public API and decoded with
// FileBytesDecoder.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/api/FileBytesDecoder.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace formataudit {
namespace {

class IndexFileBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
    }
    vendrake::Connection open() { return vendrake::Connection::open("TEST", "path=" + folder.path()); }
    Bytes file(const std::string& name) const { return readFile(folder.file(name)); }

    // The root of a one-node index, with its file size checked.
    Node singleRoot(const std::string& name, const IndexGeometry& g) const {
        const Bytes idk = file(name);
        EXPECT_EQ(idk.size(), size_t(g.nodeBytes)) << name;
        if (idk.size() < size_t(g.nodeBytes)) return {};
        Node root = decodeNode(idk, g, 0);
        EXPECT_EQ(root.children, std::vector<int16_t>(root.keys.size() + 1, -1)) << name;
        EXPECT_TRUE(root.tailIsZero) << name;
        return root;
    }

    testsupport::TempFolder folder;
};

// The expected parts of one key: bytes of the non-string columns, or the row whose text offset it holds.
struct KeyPart {
    Bytes bytes;
    int textOfRow = -1;
};
struct ExpectedKey {
    std::vector<KeyPart> parts;
    int32_t rowRef;
};

void expectKeys(const Node& node, const std::vector<ExpectedKey>& keys, const Header& h, const Bytes& db,
                const Bytes& dbo, int textColumn, const std::string& name) {
    ASSERT_EQ(node.keys.size(), keys.size()) << name;
    for (size_t k = 0; k < keys.size(); k++) {
        Bytes expected;
        for (const KeyPart& part : keys[k].parts) {
            const Bytes bytes = part.textOfRow < 0
                                    ? part.bytes
                                    : le(decodeRow(h, db, dbo, part.textOfRow).textAt[textColumn], 4);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(node.keys[k].parts, expected) << name << " key " << k;
        EXPECT_EQ(node.keys[k].rowRef, keys[k].rowRef) << name << " key " << k;
    }
}

TEST_F(IndexFileBytes, ComposedPrimaryKeyIndexesAndDuplicateLists) {
    vendrake::Connection conn = open();
    conn.execute("CREATE TABLE K (a INT, b CHAR(8), c SHORT, PRIMARY KEY (a, b))");
    conn.execute("CREATE INDEX ic ON k (c)");
    conn.execute("CREATE INDEX icb ON k (c, b)");
    for (const char* values : {"1, 'x', 7", "2, 'x', 7", "3, 'y', 7", "1, 'z', 9", "4, 'w', 8"})
        conn.executeUpdate(std::string("INSERT INTO k VALUES (") + values + ")");
    conn.closeAll();

    Bytes db = file("TEST-k.db");
    const Bytes dbo = file("TEST-k.dbo");
    Header h = decodeHeader(db);
    EXPECT_EQ(h.pkColumn, -1);
    EXPECT_EQ(h.pkComposedSlot, 0);
    EXPECT_EQ(h.colFlags, (std::vector<uint8_t>{0, 0, 0, 1 | 8}));
    ASSERT_EQ(h.composed.size(), 2u);
    EXPECT_EQ(h.composed[0].number, 1);
    EXPECT_FALSE(h.composed[0].hasDupFile);
    EXPECT_EQ(h.composed[0].columns, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(h.composed[1].number, 2);
    EXPECT_TRUE(h.composed[1].hasDupFile);
    EXPECT_EQ(h.composed[1].columns, (std::vector<uint8_t>{3, 2}));
    EXPECT_EQ(h.pkCols, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(h.restIsZero);
    EXPECT_FALSE(fileExists(folder.file("TEST-k&1.idr")));

    const IndexGeometry gc = geometry({T_SHORT}), gab = geometry({T_INT, T_CHARS}),
                        gcb = geometry({T_SHORT, T_CHARS});
    EXPECT_EQ(gc.nodeBytes, 63 * 8 + 4);
    EXPECT_EQ(gab.nodeBytes, 36 * 14 + 4);
    EXPECT_EQ(gcb.nodeBytes, 42 * 12 + 4);
    auto s = [](int v) { return KeyPart{le(uint16_t(v), 2)}; };
    auto i = [](int v) { return KeyPart{le(uint32_t(v), 4)}; };
    auto textOf = [](int row) { return KeyPart{{}, row}; };
    // c = 7 is in rows 0, 1, 2: row 0 moved to entry 0 when row 1 came, then entries 1 and 2 pushed on it.
    expectKeys(singleRoot("TEST-k$3.idk", gc), {{{s(7)}, 2}, {{s(8)}, ~4}, {{s(9)}, ~3}}, h, db, dbo, 2,
               "$3");
    EXPECT_EQ(file("TEST-k$3.idr"),
              concat({{0, 0, 0, 0xFF, 0xFF, 0xFF}, {0, 0, 1, 0, 0, 0}, {0, 0, 2, 0, 0, 1}}));
    expectKeys(singleRoot("TEST-k&1.idk", gab),
               {{{i(1), textOf(0)}, ~0},
                {{i(1), textOf(3)}, ~3},
                {{i(2), textOf(1)}, ~1},
                {{i(3), textOf(2)}, ~2},
                {{i(4), textOf(4)}, ~4}},
               h, db, dbo, 2, "&1");
    expectKeys(
        singleRoot("TEST-k&2.idk", gcb),
        {{{s(7), textOf(0)}, 1}, {{s(7), textOf(2)}, ~2}, {{s(8), textOf(4)}, ~4}, {{s(9), textOf(3)}, ~3}},
        h, db, dbo, 2, "&2");
    EXPECT_EQ(file("TEST-k&2.idr"), concat({{0, 0, 0, 0xFF, 0xFF, 0xFF}, {0, 0, 1, 0, 0, 0}}));

    // Deleting: the only row of a key leaves 0x0FFFFFFF; the first entry of a list moves the key to the next
    // entry; a later entry is unlinked by rewriting the one before it; the last one leaves an empty list.
    conn = open();
    conn.executeUpdate("DELETE FROM k WHERE a = 3");
    conn.executeUpdate("DELETE FROM k WHERE a = 1 AND b = 'x'");
    conn.closeAll();
    db = file("TEST-k.db");
    h = decodeHeader(db);
    EXPECT_EQ(h.rowCountDeleted, 2);
    expectKeys(singleRoot("TEST-k$3.idk", gc), {{{s(7)}, 1}, {{s(8)}, ~4}, {{s(9)}, ~3}}, h, db, dbo, 2,
               "$3");
    EXPECT_EQ(dupList(file("TEST-k$3.idr"), 1), (std::vector<uint32_t>{1}));
    expectKeys(singleRoot("TEST-k&1.idk", gab),
               {{{i(1), textOf(0)}, kNoRow},
                {{i(1), textOf(3)}, ~3},
                {{i(2), textOf(1)}, ~1},
                {{i(3), textOf(2)}, kNoRow},
                {{i(4), textOf(4)}, ~4}},
               h, db, dbo, 2, "&1");
    expectKeys(singleRoot("TEST-k&2.idk", gcb),
               {{{s(7), textOf(0)}, 1},
                {{s(7), textOf(2)}, kNoRow},
                {{s(8), textOf(4)}, ~4},
                {{s(9), textOf(3)}, ~3}},
               h, db, dbo, 2, "&2");
    EXPECT_EQ(dupList(file("TEST-k&2.idr"), 1), (std::vector<uint32_t>{1}));

    conn = open();
    conn.executeUpdate("DELETE FROM k WHERE a = 2");
    conn.closeAll();
    EXPECT_EQ(singleRoot("TEST-k$3.idk", gc).keys.at(0).rowRef, int32_t(kListEnd));
    EXPECT_EQ(singleRoot("TEST-k&2.idk", gcb).keys.at(0).rowRef, int32_t(kListEnd));

    // Deleting every row empties every index file; the next insert starts a new root.
    conn = open();
    conn.executeUpdate("DELETE FROM k");
    conn.closeAll();
    EXPECT_EQ(decodeHeader(file("TEST-k.db")).rowCountDeleted, 5);
    for (const char* name : {"TEST-k$3.idk", "TEST-k$3.idr", "TEST-k&1.idk", "TEST-k&2.idk", "TEST-k&2.idr"})
        EXPECT_EQ(file(name).size(), 0u) << name;
    conn = open();
    conn.executeUpdate("INSERT INTO k VALUES (6, 'v', 3)");
    conn.closeAll();
    EXPECT_EQ(singleRoot("TEST-k$3.idk", gc).keys.size(), 1u);
    EXPECT_EQ(singleRoot("TEST-k$3.idk", gc).keys.at(0).rowRef, ~5);
}

// The 50th distinct INT key splits the root: the keys after the split position go to node 1, the keys
// before it to node 2, and the root keeps the key at the split position. Ascending values at the end of an
// ordinary index leave the left node one key short of full and the new key alone on the right; the row-id
// index (append-only) keeps all but the last key on the left.
TEST_F(IndexFileBytes, FiftiethKeySplitsTheRootIntoThreeNodes) {
    struct Case {
        std::string table, create, indexFile;
        int split;
    };
    const std::vector<Case> cases = {
        {"sp", "CREATE TABLE sp (a INT)", "TEST-sp$1.idk", 48},
        {"sr", "CREATE TABLE sr (a INT, PRIMARY KEY (rowid))", "TEST-sr$0.idk", 49},
    };
    const IndexGeometry g = geometry({T_INT});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        vendrake::Connection conn = open();
        conn.execute(c.create);
        if (c.table == "sp") conn.execute("CREATE INDEX i ON sp (a)");
        EXPECT_EQ(file(c.indexFile).size(), 0u) << "an index of an empty table has no nodes";
        for (int a = 1; a <= 50; a++)
            conn.executeUpdate("INSERT INTO " + c.table + " VALUES (" + std::to_string(a) + ")");
        conn.closeAll();

        const Bytes idk = file(c.indexFile);
        ASSERT_EQ(idk.size(), 3u * g.nodeBytes);
        const Node root = decodeNode(idk, g, 0), right = decodeNode(idk, g, 1), left = decodeNode(idk, g, 2);
        ASSERT_EQ(root.keys.size(), 1u);
        EXPECT_EQ(root.keys[0].parts, le(uint32_t(c.split + 1), 4));
        EXPECT_EQ(root.keys[0].rowRef, ~c.split);
        EXPECT_EQ(root.children, (std::vector<int16_t>{2, 1}));
        ASSERT_EQ(left.keys.size(), size_t(c.split));
        ASSERT_EQ(right.keys.size(), size_t(49 - c.split));
        for (int k = 0; k < c.split; k++) EXPECT_EQ(left.keys[k].rowRef, ~k);
        for (int k = 0; k < 49 - c.split; k++) {
            EXPECT_EQ(right.keys[k].parts, le(uint32_t(c.split + 2 + k), 4));
            EXPECT_EQ(right.keys[k].rowRef, ~(c.split + 1 + k));
        }
        for (const Node* node : {&root, &left, &right}) EXPECT_TRUE(node->tailIsZero);
        EXPECT_EQ(left.children, std::vector<int16_t>(left.keys.size() + 1, -1));
        EXPECT_EQ(right.children, std::vector<int16_t>(right.keys.size() + 1, -1));
        const Header h = decodeHeader(file("TEST-" + c.table + ".db"));
        EXPECT_EQ(h.colFlags[c.table == "sp" ? 1 : 0], 1);
        EXPECT_EQ(h.pkColumn, c.table == "sp" ? -1 : 0);
    }
}

// A one-column index of every indexable type: each key holds the column's row bytes (a string column the
// .dbo offset of the row's text) and ~row; keys are in value order and rows with a null have no key.
TEST_F(IndexFileBytes, KeyLayoutOfEveryType) {
    vendrake::Connection conn = open();
    conn.execute(
        "CREATE TABLE ty (s SHORT, i INT, l LONG, f FLOAT, d DOUBLE, c CHAR(6), v VARCHAR(6) NOCASE, dt "
        "DATE, "
        "dtm DATETIME)");
    for (const char* column : {"s", "i", "l", "f", "d", "c", "v", "dt", "dtm"})
        conn.execute(std::string("CREATE INDEX x ON ty (") + column + ")");
    conn.executeUpdate(
        "INSERT INTO ty VALUES (5, -1, 3000000000, -2.5, 123456.75, 'pear', 'Bob', '2001/02/03', '2001/02/03 "
        "01:02:03:004')");
    conn.executeUpdate(
        "INSERT INTO ty VALUES (-5, 7, -1, 0.25, -3.5, 'apple', 'alice', '1999/01/01', '2001/02/03 "
        "01:02:03:003')");
    conn.executeUpdate("INSERT INTO ty (s) VALUES (1)");
    conn.closeAll();

    const Bytes db = file("TEST-ty.db"), dbo = file("TEST-ty.dbo");
    const Header h = decodeHeader(db);
    const std::vector<std::vector<int>> rowOrder = {{},     {1, 2, 0}, {0, 1}, {1, 0}, {0, 1},
                                                    {1, 0}, {1, 0},    {1, 0}, {1, 0}, {1, 0}};
    const std::vector<int> nodeBytes = {0,           63 * 8 + 4,  50 * 10 + 4, 36 * 14 + 4, 50 * 10 + 4,
                                        36 * 14 + 4, 50 * 10 + 4, 50 * 10 + 4, 50 * 10 + 4, 36 * 14 + 4};
    for (int column = 1; column < h.n; column++) {
        SCOPED_TRACE(h.names[column]);
        EXPECT_EQ(h.colFlags[column], 1);
        const IndexGeometry g = geometry({h.types[column]});
        EXPECT_EQ(g.nodeBytes, nodeBytes[column]);
        std::vector<ExpectedKey> keys;
        for (int row : rowOrder[column]) {
            const Row decoded = decodeRow(h, db, dbo, row);
            const Bytes part =
                isString(h.types[column]) ? le(decoded.textAt[column], 4) : decoded.raw[column];
            keys.push_back({{KeyPart{part}}, ~row});
        }
        expectKeys(singleRoot("TEST-ty$" + std::to_string(column) + ".idk", g), keys, h, db, dbo, column,
                   h.names[column]);
    }

    // An update keeps the old key without its row and adds the new text's key; 'apple' was the third text.
    conn = open();
    conn.executeUpdate("UPDATE ty SET c = 'fig' WHERE i = 7");
    conn.closeAll();
    const Bytes db2 = file("TEST-ty.db"), dbo2 = file("TEST-ty.dbo");
    const uint32_t apple = 2 + 2 * 4 + 2 + 2 * 3;
    expectKeys(singleRoot("TEST-ty$6.idk", geometry({T_CHARS})),
               {{{KeyPart{le(apple, 4)}}, kNoRow}, {{KeyPart{{}, 1}}, ~1}, {{KeyPart{{}, 0}}, ~0}}, h, db2,
               dbo2, 6, "c after update");
    EXPECT_EQ(decodeRow(h, db2, dbo2, 1).textAt[6], uint32_t(dbo.size()));
}

// Walks a tree from the root: every node is reached once, leaves lie at one depth, keys (INT) come out in
// ascending order, and every node holds at most keysPerNode keys (the root at least one).
void walkTree(const Bytes& idk, const IndexGeometry& g, int number, int depth, std::vector<int>& seenDepths,
              std::vector<int32_t>& values, std::vector<int32_t>& rowRefs, std::vector<int>& visits) {
    ASSERT_GE(number, 0);
    ASSERT_LT(size_t(number), visits.size());
    ASSERT_EQ(visits[number]++, 0) << "node " << number << " reached twice";
    const Node node = decodeNode(idk, g, number);
    ASSERT_LE(node.keys.size(), size_t(g.keysPerNode - 1)) << "node " << number << " was left full";
    EXPECT_TRUE(node.tailIsZero) << "node " << number;
    const bool leaf = node.children[0] == -1;
    if (leaf) seenDepths.push_back(depth);
    for (size_t k = 0; k <= node.keys.size(); k++) {
        if (leaf) {
            EXPECT_EQ(node.children[k], -1);
        } else {
            walkTree(idk, g, node.children[k], depth + 1, seenDepths, values, rowRefs, visits);
        }
        if (k == node.keys.size()) break;
        values.push_back(static_cast<int32_t>(u32(node.keys[k].parts, 0)));
        rowRefs.push_back(node.keys[k].rowRef);
    }
}

// Two thousand keys in scrambled order build a three-level tree whose nodes pass through the ring of cached
// nodes; with delayed writes the nodes reach the file when they leave the ring or at close.
TEST_F(IndexFileBytes, DeepTreeIsWellFormed) {
    const IndexGeometry g = geometry({T_INT});
    for (int rowInc : {-1, 100}) {
        SCOPED_TRACE("rowInc " + std::to_string(rowInc));
        const std::string table = rowInc < 0 ? "deep" : "bulk";
        vendrake::Connection conn = open();
        conn.execute("CREATE TABLE " + table + " (a INT)");
        conn.execute("CREATE INDEX ia ON " + table + " (a)");
        if (rowInc > 0) conn.setRowInc(table, rowInc);
        const int count = 2000;
        for (int r = 0; r < count; r++)
            conn.executeUpdate("INSERT INTO " + table + " VALUES (" + std::to_string(r * 7919 % count) + ")");
        conn.closeAll();

        const Bytes idk = file("TEST-" + table + "$1.idk");
        ASSERT_EQ(idk.size() % g.nodeBytes, 0u);
        std::vector<int> visits(idk.size() / g.nodeBytes, 0), depths;
        std::vector<int32_t> values, rowRefs;
        walkTree(idk, g, 0, 0, depths, values, rowRefs, visits);
        ASSERT_EQ(values.size(), size_t(count));
        for (int v = 0; v < count; v++) {
            EXPECT_EQ(values[v], v);
            // Row r holds r * 7919 mod 2000; 7919 * 1679 = 1 (mod 2000).
            EXPECT_EQ(rowRefs[v], ~int32_t(int64_t(v) * 1679 % count)) << "key " << v;
        }
        EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), static_cast<long>(visits.size()))
            << "every node of the file is in the tree";
        EXPECT_EQ(*std::min_element(depths.begin(), depths.end()),
                  *std::max_element(depths.begin(), depths.end()));
        EXPECT_EQ(depths.front(), 2) << "three levels";
    }
}

}  // namespace
}  // namespace formataudit
