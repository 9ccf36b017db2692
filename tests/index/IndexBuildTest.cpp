// Key sorts and building an index from collected keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// Keys with one value each, and the pointer arrays the sorts work on.
struct KeySet {
    std::vector<FieldValue> values;
    std::vector<IndexBuildKey> keys;
    std::vector<IndexBuildKey*> pointers, scratch;
    explicit KeySet(size_t n) : values(n), keys(n), pointers(n), scratch(n) {
        for (size_t i = 0; i < n; i++) {
            keys[i] = IndexBuildKey{&values[i], static_cast<int32_t>(i)};
            pointers[i] = &keys[i];
        }
    }
};

TEST(IndexSortTest, QuicksortTerminatesOnManyEqualKeys) {
    KeySet set(100000);
    for (auto& v : set.values) v.asInt = 5;
    set.values[99999].asInt = 1;  // not already sorted
    const int8_t types[] = {INT};
    sortKeyArrays(set.pointers.data(), 1, types, 0, 99999);
    EXPECT_EQ(set.pointers[0]->values[0].asInt, 1);
    EXPECT_TRUE(std::is_sorted(set.pointers.begin(), set.pointers.end(),
                               [](auto* a, auto* b) { return a->values[0].asInt < b->values[0].asInt; }));
}

TEST(IndexSortTest, QuicksortOrdersComposedKeys) {
    std::mt19937 generator(3);
    const int32_t n = 20000;
    std::vector<FieldValue> values(2 * n);
    std::vector<IndexBuildKey> keys(n);
    std::vector<IndexBuildKey*> pointers(n);
    for (int32_t i = 0; i < n; i++) {
        values[2 * i].asDouble = generator() % 50 * 0.5;
        values[2 * i + 1].asLong = generator() % 1000;
        keys[i] = IndexBuildKey{&values[2 * i], i};
        pointers[i] = &keys[i];
    }
    const int8_t types[] = {DOUBLE, LONG};
    sortKeyArrays(pointers.data(), 2, types, 0, n - 1);
    for (int32_t i = 1; i < n; i++) {
        const FieldValue* a = pointers[i - 1]->values;
        const FieldValue* b = pointers[i]->values;
        ASSERT_TRUE(a[0].asDouble < b[0].asDouble ||
                    (a[0].asDouble == b[0].asDouble && a[1].asLong <= b[1].asLong));
    }
}

TEST(IndexSortTest, RadixSortTakesTheTopByteAsSigned) {
    KeySet set(6);
    const int16_t shorts[] = {0, -1, 32767, -32768, 5, -1};
    for (size_t i = 0; i < 6; i++) set.values[i].asShort = shorts[i];
    radixSortKeys(set.pointers.data(), 6, SHORT, set.scratch.data());
    std::vector<int32_t> order;
    for (auto* key : set.pointers) order.push_back(key->values[0].asShort);
    EXPECT_EQ(order, (std::vector<int32_t>{-32768, -1, -1, 0, 5, 32767}));
    EXPECT_EQ(set.pointers[1]->row, 1);  // stable
    EXPECT_EQ(set.pointers[2]->row, 5);
}

TEST(IndexSortTest, RadixSortOfDatesUsesTheirFourBytes) {
    KeySet set(5);
    const int32_t dates[] = {20050101, 19991231, 20050101, 20000229, 19000101};
    for (size_t i = 0; i < 5; i++) {
        set.values[i].asDate = dates[i];
        set.values[i].asTime = static_cast<int32_t>(100 - i);  // whatever the rest holds does not count
    }
    radixSortKeys(set.pointers.data(), 5, DATE, set.scratch.data());
    std::vector<int32_t> rows;
    for (auto* key : set.pointers) rows.push_back(key->row);
    EXPECT_EQ(rows, (std::vector<int32_t>{4, 1, 3, 0, 2}));
}

TEST(IndexSortTest, RadixSortOfLongsAndInts) {
    std::mt19937_64 generator(11);
    KeySet set(5000);
    for (auto& v : set.values) v.asLong = static_cast<int64_t>(generator()) >> (generator() % 60);
    radixSortKeys(set.pointers.data(), 5000, LONG, set.scratch.data());
    EXPECT_TRUE(std::is_sorted(set.pointers.begin(), set.pointers.end(),
                               [](auto* a, auto* b) { return a->values[0].asLong < b->values[0].asLong; }));
    KeySet small(1000);
    for (auto& v : small.values) v.asInt = static_cast<int32_t>(generator() % 200) - 100;  // skipped passes
    radixSortKeys(small.pointers.data(), 1000, INT, small.scratch.data());
    EXPECT_TRUE(std::is_sorted(small.pointers.begin(), small.pointers.end(),
                               [](auto* a, auto* b) { return a->values[0].asInt < b->values[0].asInt; }));
}

class IndexBuildTest : public IndexFixture {};

TEST_F(IndexBuildTest, BuildFillsNodesAndKeepsEveryRow) {
    Index* index = open({INT}, {0});
    FieldValue stale = intValue(-1);
    ASSERT_TRUE(insertKey(context, index, &stale, 99999));
    std::mt19937 generator(5);
    KeySet set(10000);
    for (auto& v : set.values) v.asInt = static_cast<int32_t>(generator() % 4000);
    ASSERT_TRUE(buildIndexFromKeys(context, index, set.pointers.data(), 10000, false, set.scratch.data()))
        << takeError();
    EXPECT_FALSE(index->appendOnly);
    EXPECT_FALSE(index->delayWrites);
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idk")).size(), index->nodesInFile * 504u);
    std::vector<int32_t> rows;
    ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows));
    ASSERT_EQ(rows.size(), 10000u);
    for (size_t i = 1; i < rows.size(); i++)
        ASSERT_LE(set.values[static_cast<size_t>(rows[i - 1])].asInt,
                  set.values[static_cast<size_t>(rows[i])].asInt);
    // Filled in key order, the nodes are full: about 10000 rows over ~4000 keys in at most 4000/49 + 3 nodes.
    EXPECT_LE(index->nodesInFile, 4000 / 49 + 3);
}

TEST_F(IndexBuildTest, PrimaryKeyBuildRefusesDuplicates) {
    Index* index = open({CHARS}, {8});
    std::vector<std::u16string> texts{u"b", u"a", u"c", u"a"};
    KeySet set(4);
    for (size_t i = 0; i < 4; i++) {
        set.values[i].chars = texts[i].data();
        set.values[i].setLength(static_cast<uint32_t>(texts[i].size()));
        set.values[i].position = fake.addText(texts[i]);
    }
    EXPECT_FALSE(buildIndexFromKeys(context, index, set.pointers.data(), 4, true, set.scratch.data()));
    EXPECT_EQ(takeError(), "Statement creates a duplicated primary key in TEST-items.");
    EXPECT_FALSE(index->delayWrites);
    for (size_t i = 0; i < 4; i++) set.pointers[i] = &set.keys[i];  // b, a, c without the second a
    EXPECT_TRUE(buildIndexFromKeys(context, index, set.pointers.data(), 3, true, set.scratch.data()));
}

}  // namespace
