// Byte layout of the index files, the node limit, the duplicates-file limits and the error messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// The key of nearly all tests here: one INT column, whose declared size is 0 because only texts
// need one.
const std::vector<int8_t> INT_KEY{INT};
const std::vector<int32_t> NO_SIZE{0};

class IndexFormatTest : public IndexFixture {
  protected:
    // Files of the index name that `open` uses by default: .idk holds the nodes, .idr the row
    // lists of keys with several rows.
    std::string nodeFile() { return folder.file("TEST-items$1.idk"); }
    std::string listFile() { return folder.file("TEST-items$1.idr"); }

    // Includes `to`, and uses the value as its row number, so the rows of a walk can be read as
    // keys. A failed ASSERT leaves only this helper; the calling test goes on.
    void insertInts(Index* index, int32_t from, int32_t to, int32_t step = 1) {
        for (int32_t v = from; v <= to; v += step) {
            FieldValue value = intValue(v);
            ASSERT_TRUE(insertKey(context, index, &value, v)) << takeError();
        }
    }

    std::vector<int32_t> walk(Index* index, bool ascending = true) {
        std::vector<int32_t> rows;
        bool ok = ascending ? walkAscending(context, index, nullptr, collectRow, &rows)
                            : walkDescending(context, index, nullptr, collectRow, &rows);
        // An EXPECT, because ASSERT macros can't be used in a function that returns a value. After
        // a failure the caller gets the rows collected so far.
        EXPECT_TRUE(ok) << takeError();
        return rows;
    }
};

TEST_F(IndexFormatTest, IntKeyLayoutAndFirstNode) {
    Index* index = open(INT_KEY, NO_SIZE);
    ASSERT_NE(index, nullptr) << takeError();
    // Four bytes of value and four of row reference. A node has a 2-byte key count, 50 keys and 51
    // child numbers of 2 bytes: 2 + 400 + 102 = 504.
    EXPECT_EQ(index->keyBytes, 8);
    EXPECT_EQ(index->keysPerNode, 50);
    EXPECT_EQ(index->nodeBytes, 504);
    // Opening writes nothing; the first node appears with the first key.
    EXPECT_EQ(readFile(nodeFile()).size(), 0u);

    FieldValue value = intValue(-7);
    ASSERT_TRUE(insertKey(context, index, &value, 3));
    ASSERT_TRUE(close(index));
    std::vector<uint8_t> bytes = readFile(nodeFile());
    ASSERT_EQ(bytes.size(), 504u);
    EXPECT_EQ(le16(bytes, 0), 1);
    EXPECT_EQ(le32(bytes, 2), -7);
    // A key with one row stores the complement of the row number, here ~3 = -4. The negative sign
    // tells it from the number of a list entry.
    EXPECT_EQ(le32(bytes, 6), ~3);
    // Child numbers start right after the keys in use, at 2 + 8 * count, and not at a fixed place.
    // One key has two of them, and -1 in both marks a leaf.
    EXPECT_EQ(le16(bytes, 10), -1);
    EXPECT_EQ(le16(bytes, 12), -1);
    for (size_t i = 14; i < bytes.size(); i++) ASSERT_EQ(bytes[i], 0) << i;
}

// Node sizes of other key shapes: strings take their 4-byte offset, composed keys add their widths.
TEST_F(IndexFormatTest, KeySizesOfOtherShapes) {
    struct Case {
        std::vector<int8_t> types;
        std::vector<int32_t> sizes;
        int keyBytes, keysPerNode, nodeBytes;
    };
    // Nodes follow 2 + keys * keyBytes + (keys + 1) * 2. For SHORT that is 2 + 63 * 6 + 64 * 2 =
    // 508, for the composed key 2 + 23 * 20 + 24 * 2 = 510. In these cases one more key would take
    // the node past 512 bytes.
    const Case cases[] = {
        {{SHORT}, {0}, 6, 63, 508},
        {{DOUBLE}, {0}, 12, 36, 508},
        {{CHARS}, {20}, 8, 50, 504},
        {{DATETIME, CHARS_NOCASE, INT}, {0, 10, 0}, 20, 23, 510},
    };
    for (const Case& c : cases) {
        Index* index = open(c.types, c.sizes, false, false, "TEST-items&1");
        ASSERT_NE(index, nullptr) << takeError();
        EXPECT_EQ(index->keyBytes, c.keyBytes);
        EXPECT_EQ(index->keysPerNode, c.keysPerNode);
        EXPECT_EQ(index->nodeBytes, c.nodeBytes);
        ASSERT_TRUE(close(index));
    }
}

TEST_F(IndexFormatTest, KeysTooLargeOrOfBadTypesAreRefused) {
    // Two such keys would already need 2 + 2 * 260 + 3 * 2 = 528 bytes, more than any node size
    // seen above.
    std::vector<int8_t> wide(32, DOUBLE);  // 4 + 256 bytes
    EXPECT_EQ(open(wide, std::vector<int32_t>(32, 0)), nullptr);
    EXPECT_NE(takeError().find("too large"), std::string::npos);
    EXPECT_EQ(open({BLOB}, {10}), nullptr);
    EXPECT_EQ(takeError(), "A BLOB column can't be indexed.");
}

// The 50th key, not the largest, splits the root in the middle.
TEST_F(IndexFormatTest, FiftiethKeySplitsRootIntoThreeNodes) {
    Index* index = open(INT_KEY, NO_SIZE);
    // A leaf holds 49 keys at rest; the fiftieth forces a split.
    insertInts(index, 1, 49);
    EXPECT_EQ(index->nodesInFile, 1);
    // Key 0 goes to the front, which avoids the split for ascending keys. Of the 50 keys 0 to 49,
    // the one at position 25 moves up.
    insertInts(index, 0, 0);
    // The root stays node 0, so splitting it takes two new nodes, one for each half.
    EXPECT_EQ(index->nodesInFile, 3);
    ASSERT_TRUE(close(index));

    std::vector<uint8_t> bytes = readFile(nodeFile());
    ASSERT_EQ(bytes.size(), 3u * 504);
    // Root: the middle key 25, left child node 2 (keys 0..24), right child node 1 (keys 26..49).
    EXPECT_EQ(le16(bytes, 0), 1);
    EXPECT_EQ(le32(bytes, 2), 25);
    EXPECT_EQ(le16(bytes, 10), 2);
    EXPECT_EQ(le16(bytes, 12), 1);
    // Nodes lie in number order, 504 bytes apart: node 1 starts at 504 and node 2 at 1008.
    EXPECT_EQ(le16(bytes, 504), 24);
    EXPECT_EQ(le32(bytes, 504 + 2), 26);
    EXPECT_EQ(le16(bytes, 1008), 25);
    EXPECT_EQ(le32(bytes, 1008 + 2), 0);
    EXPECT_EQ(le32(bytes, 1008 + 2 + 24 * 8), 24);
}

// Here the last key itself goes up into the root and the right leaf waits for later keys. Without
// appendOnly, the same fifty keys send the 49th up and put the 50th in the right leaf.
TEST_F(IndexFormatTest, AppendOnlySplitKeepsLeftNodeFull) {
    Index* index = open(INT_KEY, NO_SIZE);
    index->appendOnly = true;
    insertInts(index, 1, 50);
    ASSERT_TRUE(close(index));
    std::vector<uint8_t> bytes = readFile(nodeFile());
    ASSERT_EQ(bytes.size(), 3u * 504);
    EXPECT_EQ(le16(bytes, 0), 1);
    EXPECT_EQ(le32(bytes, 2), 50);
    EXPECT_EQ(le16(bytes, 504), 0);    // right part starts empty
    EXPECT_EQ(le16(bytes, 1008), 49);  // left part keeps all keys but the last
}

// A key after the last one of the rightmost leaf splits it so that the left node keeps all keys but one
// and the new key starts the right node; parents on the right edge split the same way.
TEST_F(IndexFormatTest, AscendingKeysFillTheirNodes) {
    Index* index = open(INT_KEY, NO_SIZE);
    insertInts(index, 1, 50);
    ASSERT_TRUE(close(index));
    std::vector<uint8_t> bytes = readFile(nodeFile());
    ASSERT_EQ(bytes.size(), 3u * 504);
    EXPECT_EQ(le16(bytes, 0), 1);
    EXPECT_EQ(le32(bytes, 2), 49);   // the root holds the 49th key
    EXPECT_EQ(le16(bytes, 504), 1);  // right node: the new key alone
    EXPECT_EQ(le32(bytes, 504 + 2), 50);
    EXPECT_EQ(le16(bytes, 1008), 48);  // left node: 1..48

    // A leaf's 48 keys and the separator above it: 100,000 ascending keys take 2,041 leaves, 42
    // second-level nodes and the root (half-full nodes would take about twice as many), in order.
    index = open(INT_KEY, NO_SIZE, true);
    ASSERT_NE(index, nullptr) << takeError();
    insertInts(index, 51, 100000);
    // 2040 groups of 49 keys leave 40 for the last leaf, hence 2041 leaves. Their 2040 separators
    // make 41 groups of 49 and a rest of 31, hence 42 nodes, whose 41 separators fit into the
    // root.
    EXPECT_EQ(index->nodesInFile, 2041 + 42 + 1);
    std::vector<int32_t> rows = walk(index);
    ASSERT_EQ(rows.size(), 100000u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    // A key in the middle still splits its leaf in the middle.
    FieldValue middle = intValue(-5);
    ASSERT_TRUE(insertKey(context, index, &middle, 0));
    EXPECT_EQ(walk(index).size(), 100001u);
}

// The last-key probe of an appendOnly index only settles keys after the last one: a repeated or smaller
// key still finds its place.
TEST_F(IndexFormatTest, AppendOnlyPlacesSmallerAndRepeatedKeysInOrder) {
    Index* index = open(INT_KEY, NO_SIZE);
    index->appendOnly = true;
    // Even keys only, which leaves a gap for 3 and gives 200 rows; the two insertions below make
    // 202.
    insertInts(index, 2, 400, 2);
    FieldValue three = intValue(3), hundred = intValue(100);
    ASSERT_TRUE(insertKey(context, index, &three, 1000));
    ASSERT_TRUE(insertKey(context, index, &hundred, 1001));
    std::vector<int32_t> rows = walk(index);
    ASSERT_EQ(rows.size(), 202u);
    EXPECT_EQ(rows[0], 2);
    EXPECT_EQ(rows[1], 1000);
    EXPECT_EQ(rows[2], 4);
    auto at = std::find(rows.begin(), rows.end(), 1001);
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(*(at + 1), 100);  // same key, newest row first
}

TEST_F(IndexFormatTest, SecondRowMovesFirstIntoListNewestFirst) {
    Index* index = open(INT_KEY, NO_SIZE);
    FieldValue value = intValue(42);
    ASSERT_TRUE(insertKey(context, index, &value, 7));
    // One row fits in the key itself, so no list file is created yet.
    EXPECT_EQ(index->dupFile, nullptr);
    ASSERT_TRUE(insertKey(context, index, &value, 9));
    ASSERT_NE(index->dupFile, nullptr);
    // Creating the list file saves the table header once; the third row finds the file in place
    // and saves nothing.
    EXPECT_EQ(fake.headerSaves, 1);
    // Three different bytes, so a wrong byte order in the file would show.
    ASSERT_TRUE(insertKey(context, index, &value, 0x123456));
    EXPECT_EQ(fake.headerSaves, 1);
    EXPECT_EQ(walk(index), (std::vector<int32_t>{0x123456, 9, 7}));
    ASSERT_TRUE(close(index));

    std::vector<uint8_t> list = readFile(listFile());
    // Three entries of 6 bytes: a row number, then the number of the next entry, both as 3 bytes
    // with the highest first.
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(be24(list, 0), 7);
    // 0xFFFFFF ends a list. The chain runs from entry 2 to 1 to 0, giving rows 0x123456, 9 and 7.
    EXPECT_EQ(be24(list, 3), 0xFFFFFF);
    EXPECT_EQ(be24(list, 6), 9);
    EXPECT_EQ(be24(list, 9), 0);
    EXPECT_EQ(be24(list, 12), 0x123456);
    EXPECT_EQ(be24(list, 15), 1);
    // The key refers to its newest entry, number 2. New rows go in front, so older entries need no
    // change.
    EXPECT_EQ(le32(readFile(nodeFile()), 6), 2);

    index = open(INT_KEY, NO_SIZE, true, true);
    ASSERT_NE(index, nullptr) << takeError();
    EXPECT_EQ(walk(index), (std::vector<int32_t>{0x123456, 9, 7}));
}

TEST_F(IndexFormatTest, RemovingLastRowsLeavesEmptyMarks) {
    Index* index = open(INT_KEY, NO_SIZE);
    FieldValue single = intValue(1), listed = intValue(2);
    ASSERT_TRUE(insertKey(context, index, &single, 10));
    ASSERT_TRUE(insertKey(context, index, &listed, 20));
    ASSERT_TRUE(insertKey(context, index, &listed, 21));
    // Removing a key's last row leaves the key in its node, so no node has to be merged or
    // rebalanced.
    ASSERT_TRUE(removeRow(context, index, &single, 10));
    ASSERT_TRUE(removeRow(context, index, &listed, 20));
    ASSERT_TRUE(removeRow(context, index, &listed, 21));
    ASSERT_TRUE(close(index));
    std::vector<uint8_t> bytes = readFile(nodeFile());
    EXPECT_EQ(le16(bytes, 0), 2);
    // Two marks for a key without rows: 0x0FFFFFFF if it held a single row, 0xFFFFFF, the end of a
    // list, if it had a list. The second key's reference lies at 2 + 8 + 4 = 14.
    EXPECT_EQ(le32(bytes, 6), 0x0FFFFFFF);
    EXPECT_EQ(le32(bytes, 14), 0xFFFFFF);
    index = open(INT_KEY, NO_SIZE, true, true);
    ASSERT_NE(index, nullptr) << takeError();
    EXPECT_TRUE(walk(index).empty());

    std::vector<uint32_t> words;
    RowBitset set = makeBitset(words, 64);
    // The range covers both remaining keys, so an empty result shows that the marks are not taken
    // for rows.
    IndexSearchWork work{OP_GREATER_EQUAL, &single, nullptr, 0, &set, true, false};
    ASSERT_TRUE(findRange(context, index, &work));
    EXPECT_TRUE(bitsetRows(set).empty());
    FieldValue out{};
    // Finding no row at all is a success with a null value, not an error.
    ASSERT_TRUE(findFirstWithRow(context, index, &out, nullptr, nullptr));
    EXPECT_TRUE(out.isNull());
    ASSERT_TRUE(findExact(context, index, &listed, nullptr));  // no row: not a duplicate

    // A later insertion attaches to the existing keys.
    ASSERT_TRUE(insertKey(context, index, &single, 30));
    ASSERT_TRUE(insertKey(context, index, &listed, 31));
    // Still two keys: the insertions reused the empty ones.
    EXPECT_EQ(index->rootNode->keyCount, 2);
    EXPECT_EQ(walk(index), (std::vector<int32_t>{30, 31}));
}

TEST_F(IndexFormatTest, NodeNumber32767IsRefusedBeforeWriting) {
    // A node file of 32,767 nodes whose root is a leaf one key short of full.
    std::vector<uint8_t> bytes(32767u * 504, 0);
    bytes[0] = 49;
    // Values below 49 fit in the lowest byte and the others are already zero. The complement of k
    // makes each key hold the single row k.
    for (int32_t k = 0; k < 49; k++) {
        size_t at = 2 + 8u * k;
        bytes[at] = static_cast<uint8_t>(k);
        int32_t ref = ~k;
        memcpy(&bytes[at + 4], &ref, 4);
    }
    // Fifty child numbers of -1 right after the 49 keys make the root a leaf, so the zeroed nodes
    // behind it are never reached.
    for (int32_t i = 0; i < 50; i++) bytes[2 + 49 * 8 + 2 * i] = bytes[2 + 49 * 8 + 2 * i + 1] = 0xFF;
    {
        std::ofstream out(nodeFile(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Index* index = open(INT_KEY, NO_SIZE, true);
    ASSERT_NE(index, nullptr) << takeError();
    EXPECT_EQ(index->nodesInFile, 32767);
    FieldValue value = intValue(100);
    // The fiftieth key would split the root, which needs two more nodes.
    EXPECT_FALSE(insertKey(context, index, &value, 100));
    EXPECT_EQ(takeError(), "Index too large. It can't have more than 32767 nodes.");
    // The refusal comes before the node is touched, so the root keeps its 49 keys.
    EXPECT_EQ(index->rootNode->keyCount, 49);
    // Keys that need no split still go in; the refused one is not there.
    FieldValue existing = intValue(5);
    // Key 5 exists already, so its second row goes to a list and takes no room in the node.
    ASSERT_TRUE(insertKey(context, index, &existing, 500));
    std::vector<int32_t> rows = walk(index);
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 100), 0);
    ASSERT_TRUE(close(index));
    std::vector<uint8_t> after = readFile(nodeFile());
    EXPECT_EQ(after.size(), bytes.size());
}

TEST_F(IndexFormatTest, ListNumbersAboveThreeBytesAreRefused) {
    Index* index = open(INT_KEY, NO_SIZE);
    FieldValue value = intValue(1);
    ASSERT_TRUE(insertKey(context, index, &value, 0xFFFFFF));  // one row: kept in the key itself
    // It is the stored row, not the new 5, that fails: both would have to move into a list, where
    // 0xFFFFFF means the end. The highest row a list can hold is 0xFFFFFE = 16777214.
    EXPECT_FALSE(insertKey(context, index, &value, 5));
    EXPECT_NE(takeError().find("16777214"), std::string::npos);
    // The check comes before the list file is created, and the key keeps its single row.
    EXPECT_EQ(index->dupFile, nullptr);
    EXPECT_EQ(walk(index), (std::vector<int32_t>{0xFFFFFF}));

    FieldValue other = intValue(2);
    ASSERT_TRUE(insertKey(context, index, &other, 5));
    EXPECT_FALSE(insertKey(context, index, &other, 0xFFFFFF));
    EXPECT_NE(takeError().find("16777214"), std::string::npos);
    ASSERT_TRUE(insertKey(context, index, &other, 0xFFFFFE));
    // The entry numbers are limited the same way.
    index->dupFile->logicalEnd = LIST_ENTRY_BYTES * 0xFFFFFF;
    EXPECT_FALSE(insertKey(context, index, &other, 6));
    EXPECT_NE(takeError().find("16777214"), std::string::npos);
    // Back to the real length, two entries for rows 5 and 0xFFFFFE, before the lists are read
    // again.
    index->dupFile->logicalEnd = LIST_ENTRY_BYTES * 2;
    EXPECT_EQ(walk(index), (std::vector<int32_t>{0xFFFFFF, 0xFFFFFE, 5}));
}

TEST_F(IndexFormatTest, ErrorMessages) {
    Index* index = open(INT_KEY, NO_SIZE);
    FieldValue value = intValue(1), missing = intValue(2);
    // Three ways to miss give the same message: an empty index, an unknown key, and a known key
    // without that row.
    EXPECT_FALSE(removeRow(context, index, &value, 1));
    EXPECT_EQ(takeError(), "Can't find index record position on delete.");
    ASSERT_TRUE(insertKey(context, index, &value, 1));
    EXPECT_FALSE(removeRow(context, index, &missing, 1));
    EXPECT_EQ(takeError(), "Can't find index record position on delete.");
    EXPECT_FALSE(removeRow(context, index, &value, 2));
    EXPECT_EQ(takeError(), "Can't find index record position on delete.");
    // With no search work, a key that still has a row counts as a duplicate, and a missing one
    // passes.
    EXPECT_FALSE(findExact(context, index, &value, nullptr));
    EXPECT_EQ(takeError(), "Statement creates a duplicated primary key in TEST-items.");
    EXPECT_TRUE(findExact(context, index, &missing, nullptr));
    EXPECT_EQ(fetchNode(context, index, -1), nullptr);
    EXPECT_EQ(takeError(), "Can't load leaf node!");
}

TEST_F(IndexFormatTest, DamagedNodeFileIsReported) {
    std::vector<uint8_t> bytes(2 * 504, 0);
    bytes[0] = 1;   // one key
    // The child numbers of a node with one key start at 2 + 8 = 10. The file holds nodes 0 and 1
    // only, so opening has to reject child 9.
    bytes[10] = 9;  // left child 9: not in a two-node file
    bytes[12] = 1;
    {
        std::ofstream out(nodeFile(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(open(INT_KEY, NO_SIZE, true), nullptr);
    EXPECT_EQ(takeError(), "Table is corrupted: TEST-items$1.");
}

TEST_F(IndexFormatTest, EmptyRenameAndDelete) {
    Index* index = open(INT_KEY, NO_SIZE);
    FieldValue value = intValue(1);
    insertInts(index, 0, 200);
    // A second row for key 1 creates the list file, so emptying has two files to clear.
    ASSERT_TRUE(insertKey(context, index, &value, 300));
    ASSERT_TRUE(emptyIndex(context, index));
    EXPECT_EQ(readFile(nodeFile()).size(), 0u);
    EXPECT_EQ(readFile(listFile()).size(), 0u);
    EXPECT_TRUE(walk(index).empty());
    // The emptied index stays open and takes keys again: 61 keys and one extra row make the 62
    // rows below.
    insertInts(index, 0, 60);
    ASSERT_TRUE(insertKey(context, index, &value, 300));
    // Renames the files of an open index, which has to go on reading under the new name.
    ASSERT_TRUE(renameIndex(context, index, "TEST-other$1"));
    EXPECT_FALSE(std::filesystem::exists(nodeFile()));
    EXPECT_EQ(walk(index).size(), 62u);
    ASSERT_TRUE(close(index));
    // 61 ascending keys fill a leaf of 48, put one key in the root and leave 12 in the right leaf.
    EXPECT_EQ(readFile(folder.file("TEST-other$1.idk")).size(), 3u * 504);
    index = open(INT_KEY, NO_SIZE, true, true, "TEST-other$1");
    ASSERT_NE(index, nullptr) << takeError();
    EXPECT_EQ(walk(index).size(), 62u);
    // Taken off the fixture's list first, so the list keeps no pointer to an index that is being
    // deleted.
    std::erase(opened, index);
    ASSERT_TRUE(deleteIndexFiles(context, index));
    EXPECT_FALSE(std::filesystem::exists(folder.file("TEST-other$1.idk")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("TEST-other$1.idr")));
}

TEST_F(IndexFormatTest, DelayedWritesGrowFilesBy64AndTrimThem) {
    Index* index = open(INT_KEY, NO_SIZE);
    ASSERT_TRUE(setDelayWrites(context, index, true));
    insertInts(index, 0, 10);
    FieldValue value = intValue(3);
    ASSERT_TRUE(insertKey(context, index, &value, 100));
    // With delayed writes a file grows by 64 nodes or entries at a time: 64 * 504 = 32,256 bytes
    // here, though one node is in use.
    EXPECT_EQ(index->nodeFile.byteSize, 64 * 504);
    EXPECT_EQ(index->dupFile->byteSize, 64 * 6);
    EXPECT_TRUE(index->rootNode->dirty);
    // Switching the mode off writes the changed root and cuts the node file back to its single
    // node.
    ASSERT_TRUE(setDelayWrites(context, index, false));
    EXPECT_FALSE(index->rootNode->dirty);
    EXPECT_EQ(readFile(nodeFile()).size(), 504u);
    ASSERT_TRUE(close(index));
    // Two entries of 6 bytes, the rows 3 and 100 of key 3; the spare 62 are gone once the index is
    // closed.
    EXPECT_EQ(readFile(listFile()).size(), 12u);
    index = open(INT_KEY, NO_SIZE, true, true);
    std::vector<int32_t> rows = walk(index);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
