// Key sorts and building an index from collected keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// Keys with one value each, and the pointer arrays the sorts work on.
struct KeySet {
    // Row i of a set is the position of its value here, so a sorted pointer's row leads back to
    // the value it started with.
    std::vector<FieldValue> values;
    // Holds addresses into `values`, as `pointers` holds addresses into `keys`. Resizing either
    // vector, or copying the set, would leave pointers to the old storage.
    std::vector<IndexBuildKey> keys;
    std::vector<IndexBuildKey*> pointers, scratch;
    explicit KeySet(size_t n) : values(n), keys(n), pointers(n), scratch(n) {
        for (size_t i = 0; i < n; i++) {
            keys[i] = IndexBuildKey{&values[i], static_cast<int32_t>(i)};
            pointers[i] = &keys[i];
        }
    }
};

// One key value repeated 99,999 times is hard for a quicksort whose partitions put equal keys on
// one side: it would recurse or loop about once per key.
TEST(IndexSortTest, QuicksortTerminatesOnManyEqualKeys) {
    KeySet set(100000);
    for (auto& v : set.values) v.asInt = 5;
    set.values[99999].asInt = 1;  // not already sorted
    const int8_t types[] = {INT};
    // The last two arguments are the first and last positions, both inclusive, so 100,000 keys end
    // at 99999.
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
        // Fifty leading values (0.0 to 24.5) over 20,000 keys give about 400 keys per lead, so the
        // second column decides most of the order. Multiples of 0.5 are exact in a double, which
        // lets the check below compare leads with ==.
        values[2 * i].asDouble = generator() % 50 * 0.5;
        values[2 * i + 1].asLong = generator() % 1000;
        keys[i] = IndexBuildKey{&values[2 * i], i};
        pointers[i] = &keys[i];
    }
    const int8_t types[] = {DOUBLE, LONG};
    sortKeyArrays(pointers.data(), 2, types, 0, n - 1);
    // Comparing neighbours is enough for the whole order. Equal pairs are allowed, because nothing
    // keeps the generator from repeating a pair.
    for (int32_t i = 1; i < n; i++) {
        const FieldValue* a = pointers[i - 1]->values;
        const FieldValue* b = pointers[i]->values;
        ASSERT_TRUE(a[0].asDouble < b[0].asDouble ||
                    (a[0].asDouble == b[0].asDouble && a[1].asLong <= b[1].asLong));
    }
}

// As raw bits -1 is 0xFFFF and -32768 is 0x8000, both above 32767 (0x7FFF). Sorting the top byte
// as unsigned would put the negative values last.
TEST(IndexSortTest, RadixSortTakesTheTopByteAsSigned) {
    KeySet set(6);
    const int16_t shorts[] = {0, -1, 32767, -32768, 5, -1};
    for (size_t i = 0; i < 6; i++) set.values[i].asShort = shorts[i];
    // The sorted order is read from `pointers`; `scratch` is working space of the same length.
    radixSortKeys(set.pointers.data(), 6, SHORT, set.scratch.data());
    std::vector<int32_t> order;
    for (auto* key : set.pointers) order.push_back(key->values[0].asShort);
    EXPECT_EQ(order, (std::vector<int32_t>{-32768, -1, -1, 0, 5, 32767}));
    // The two -1 keys entered as rows 1 and 5 and must leave in that order.
    EXPECT_EQ(set.pointers[1]->row, 1);  // stable
    EXPECT_EQ(set.pointers[2]->row, 5);
}

TEST(IndexSortTest, RadixSortOfDatesUsesTheirFourBytes) {
    KeySet set(5);
    const int32_t dates[] = {20050101, 19991231, 20050101, 20000229, 19000101};
    for (size_t i = 0; i < 5; i++) {
        set.values[i].asDate = dates[i];
        // The times fall from 100 to 96, against the row order. Rows 0 and 2 share the date
        // 20050101 with times 100 and 98, so a sort that looked at the time would put row 2 first;
        // the expected order keeps 0 before 2.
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
    // The right shift keeps the sign and cuts the magnitude by 0 to 59 bits, so the keys range
    // from full 64-bit numbers down to values between -16 and 15, and both high and low bytes
    // matter to the order.
    for (auto& v : set.values) v.asLong = static_cast<int64_t>(generator()) >> (generator() % 60);
    radixSortKeys(set.pointers.data(), 5000, LONG, set.scratch.data());
    EXPECT_TRUE(std::is_sorted(set.pointers.begin(), set.pointers.end(),
                               [](auto* a, auto* b) { return a->values[0].asLong < b->values[0].asLong; }));
    // Keys from -100 to 99 have upper bytes of 00 or FF only, so within one sign the lowest byte
    // alone decides.
    KeySet small(1000);
    for (auto& v : small.values) v.asInt = static_cast<int32_t>(generator() % 200) - 100;  // skipped passes
    radixSortKeys(small.pointers.data(), 1000, INT, small.scratch.data());
    EXPECT_TRUE(std::is_sorted(small.pointers.begin(), small.pointers.end(),
                               [](auto* a, auto* b) { return a->values[0].asInt < b->values[0].asInt; }));
}

class IndexBuildTest : public IndexFixture {};

// A build replaces what the index held, sorts the keys itself, leaves no write mode switched on
// and packs the nodes.
TEST_F(IndexBuildTest, BuildFillsNodesAndKeepsEveryRow) {
    Index* index = open({INT}, {0});
    FieldValue stale = intValue(-1);
    // Row 99999 must be gone after the build: the row count below would be 10001 with it, and the
    // row would lie outside `set.values`.
    ASSERT_TRUE(insertKey(context, index, &stale, 99999));
    std::mt19937 generator(5);
    KeySet set(10000);
    for (auto& v : set.values) v.asInt = static_cast<int32_t>(generator() % 4000);
    ASSERT_TRUE(buildIndexFromKeys(context, index, set.pointers.data(), 10000, false, set.scratch.data()))
        << takeError();
    // The build succeeded, so neither write mode may stay on for later insertions.
    EXPECT_FALSE(index->appendOnly);
    EXPECT_FALSE(index->delayWrites);
    // 504 is the node size of a one-column INT key. An exact match means that the file has no
    // spare room left at its end.
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idk")).size(), index->nodesInFile * 504u);
    std::vector<int32_t> rows;
    ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows));
    // Fatal on purpose: the loop below uses the row numbers as positions in `set.values`.
    ASSERT_EQ(rows.size(), 10000u);
    for (size_t i = 1; i < rows.size(); i++)
        ASSERT_LE(set.values[static_cast<size_t>(rows[i - 1])].asInt,
                  set.values[static_cast<size_t>(rows[i])].asInt);
    // Filled in key order, the nodes are full: about 10000 rows over ~4000 keys in at most 4000/49 + 3 nodes.
    EXPECT_LE(index->nodesInFile, 4000 / 49 + 3);
}

// The fifth argument makes the build refuse equal keys. After the sort the two "a" keys are
// neighbours.
TEST_F(IndexBuildTest, PrimaryKeyBuildRefusesDuplicates) {
    Index* index = open({CHARS}, {8});
    std::vector<std::u16string> texts{u"b", u"a", u"c", u"a"};
    KeySet set(4);
    for (size_t i = 0; i < 4; i++) {
        // Points into `texts`, which therefore has to stay unchanged while the keys are in use.
        // `position` is the place the fake table gave the same text.
        set.values[i].chars = texts[i].data();
        set.values[i].setLength(static_cast<uint32_t>(texts[i].size()));
        set.values[i].position = fake.addText(texts[i]);
    }
    EXPECT_FALSE(buildIndexFromKeys(context, index, set.pointers.data(), 4, true, set.scratch.data()));
    EXPECT_EQ(takeError(), "Statement creates a duplicated primary key in TEST-items.");
    // A refused build must also switch delayed writing off again.
    EXPECT_FALSE(index->delayWrites);
    // The build sorts the pointer array in place, so the original order is restored before the
    // first three are taken.
    for (size_t i = 0; i < 4; i++) set.pointers[i] = &set.keys[i];  // b, a, c without the second a
    EXPECT_TRUE(buildIndexFromKeys(context, index, set.pointers.data(), 3, true, set.scratch.data()));
}

// Keys of several kinds for the comparison of a build with ordered insertions: leads that tie (texts
// alike in their first four characters, case variants of one text without case), duplicated keys, enough
// keys for three levels of integers.
struct BuildCase {
    const char* name;
    // One entry per column, in step with `sizes`, where columns without text have 0.
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
    // Also the number of rows, and the source of the value ranges in fillKey, which divides by
    // keys / 4 and keys * 2 / 3; a case therefore needs at least 4 keys.
    int32_t keys;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// bytes of the struct.
void PrintTo(const BuildCase& c, std::ostream* out) {
    *out << c.name;
}

class IndexBuildMatchTest : public IndexFixture, public ::testing::WithParamInterface<BuildCase> {
  protected:
    // Key i of the case: values per column (texts kept in `texts` and in the fake table).
    void fillKey(int32_t i, FieldValue* values) {
        const BuildCase& c = GetParam();
        // Unsigned arithmetic wraps, so the result is the same on each run and a given i always
        // yields the same key.
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        for (size_t col = 0; col < c.types.size(); col++) {
            FieldValue& v = values[col];
            v = FieldValue{};
            if (isTextType(c.types[col])) {
                // With 6000 keys, i = 0 gives h = 0 and the text "abcdX0"; i = 1 gives h =
                // 2654435761 and "abcdxb1261". The longest text has 4 + 1 + 4 + 4 = 13 characters,
                // within the declared 16. As h % 1500 and the repeated letter fix the whole text,
                // 6000 keys share at most 3900 texts, so duplicates are certain.
                std::u16string text = u"abcd";
                text += static_cast<char16_t>(h % 3 == 0 ? u'X' : u'x');
                text += std::u16string(h % 5, static_cast<char16_t>(u'a' + (h >> 8) % 3));
                for (char digit : std::to_string(h % static_cast<uint32_t>(c.keys / 4)))
                    text += static_cast<char16_t>(digit);
                texts.push_back(text);
                // Taken from the stored copy, as the local `text` ends with this block.
                v.chars = texts.back().data();
                v.setLength(static_cast<uint32_t>(text.size()));
                v.position = fake.addText(text);
            } else {
                // For 30,000 keys the result lies between -10000 and 9999: 20,000 possible values,
                // so some keys must repeat and about half are negative.
                v.asLong = static_cast<int64_t>(h % static_cast<uint32_t>(c.keys * 2 / 3)) - c.keys / 3;
            }
            // Gives the next column of a composed key its own number, so its value is not derived
            // from the same h.
            h = h * 31 + 7;
        }
    }
    // A deque, because push_back leaves existing elements where they are. A growing vector would
    // move the strings, and short ones keep their characters inside the object, so earlier `chars`
    // pointers would dangle.
    std::deque<std::u16string> texts;
};

TEST_P(IndexBuildMatchTest, BuildGivesTheTreeOfOrderedInsertions) {
    const BuildCase& c = GetParam();
    size_t columns = c.types.size();
    // Key i has its columns at i * columns and onwards. The vector gets its full size here because
    // the keys point into it.
    std::vector<FieldValue> values(static_cast<size_t>(c.keys) * columns);
    std::vector<IndexBuildKey> keys(static_cast<size_t>(c.keys));
    std::vector<IndexBuildKey*> order(keys.size()), scratch(keys.size());
    for (int32_t i = 0; i < c.keys; i++) {
        fillKey(i, &values[static_cast<size_t>(i) * columns]);
        keys[static_cast<size_t>(i)] = IndexBuildKey{&values[static_cast<size_t>(i) * columns], i};
        order[static_cast<size_t>(i)] = &keys[static_cast<size_t>(i)];
    }
    Index* built = open(c.types, c.sizes, false, false, "TEST-items$1");
    ASSERT_TRUE(buildIndexFromKeys(context, built, order.data(), c.keys, false, scratch.data()))
        << takeError();
    // The same keys in the order the build sorted them, inserted one by one as an ascending load.
    Index* inserted = open(c.types, c.sizes, false, false, "TEST-items$2");
    inserted->appendOnly = true;
    // The exact array order matters among equal keys too: a key's list grows in insertion order,
    // so another order would change the bytes of the .idr file.
    for (IndexBuildKey* key : order)
        ASSERT_TRUE(insertKey(context, inserted, key->values, key->row)) << takeError();
    inserted->appendOnly = false;
    EXPECT_EQ(built->nodesInFile, inserted->nodesInFile);
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idk")).size(),
              built->nodesInFile * size_t{built->nodeBytes});
    // Appended list entries reach the file at their write-back; compare the files with both written back.
    for (Index* index : {built, inserted}) {
        // There is no list file until some key has a second row.
        if (index->dupFile) {
            ASSERT_TRUE(writeBackWindow(context, index->dupFile)) << takeError();
        }
    }
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idr")), readFile(folder.file("TEST-items$2.idr")));
    std::vector<int32_t> builtRows, insertedRows;
    ASSERT_TRUE(walkAscending(context, built, nullptr, collectRow, &builtRows)) << takeError();
    ASSERT_TRUE(walkAscending(context, inserted, nullptr, collectRow, &insertedRows)) << takeError();
    EXPECT_EQ(builtRows, insertedRows);
    // Two trees that lost the same rows would still agree with each other, so the count is checked
    // against the input.
    ASSERT_EQ(builtRows.size(), static_cast<size_t>(c.keys));
    // Every key is found with all its rows.
    for (int32_t i = 0; i < c.keys; i += 97) {
        std::vector<uint32_t> words[2];
        RowBitset sets[2] = {makeBitset(words[0], c.keys), makeBitset(words[1], c.keys)};
        Index* both[2] = {built, inserted};
        for (int b = 0; b < 2; b++) {
            // Given a search work, findExact collects the key's rows in the bitset; with a null
            // one it acts as the check for duplicates.
            IndexSearchWork work{OP_EQUAL, keys[static_cast<size_t>(i)].values, nullptr, 0, &sets[b], true,
                                 false};
            ASSERT_TRUE(findExact(context, both[b], keys[static_cast<size_t>(i)].values, &work))
                << takeError();
        }
        EXPECT_EQ(bitsetRows(sets[0]), bitsetRows(sets[1])) << "key " << i;
        // Equal sets could both be empty; this shows that the row is really there.
        EXPECT_TRUE(rowBitIsSet(&sets[0], i));
    }
}

// With 49 keys a node, two levels hold at most 49 + 50 * 49 = 2499 keys, so the integer case goes
// well beyond them.
const BuildCase BUILD_CASES[] = {
    {"Ints", {INT}, {0}, 30000},
    {"Longs", {LONG}, {0}, 5000},
    {"TextsWithoutCase", {CHARS_NOCASE}, {16}, 6000},
    {"Texts", {CHARS}, {16}, 6000},
    {"Doubles", {DOUBLE}, {0}, 3000},
    {"ComposedTextAndInt", {CHARS, INT}, {16, 0}, 6000},
};

// The case name becomes part of the test name, so names have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Build, IndexBuildMatchTest, ::testing::ValuesIn(BUILD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexBuildTest, BuildWhileWritesAreDelayedLeavesTheTreeOpenToInsertions) {
    Index* index = open({INT}, {0});
    ASSERT_TRUE(setDelayWrites(context, index, true));
    KeySet set(3000);
    for (size_t i = 0; i < 3000; i++) set.values[i].asInt = static_cast<int32_t>(i * 2);
    ASSERT_TRUE(buildIndexFromKeys(context, index, set.pointers.data(), 3000, false, set.scratch.data()))
        << takeError();
    // The mode was on before the build and has to be on after it; the build restores what it
    // found.
    EXPECT_TRUE(index->delayWrites);
    // The built keys are 0, 2, ... 5998. Each round puts one key inside the packed tree and one
    // past its end, so insertions alternate between splitting full inner leaves and extending the
    // right edge.
    for (int32_t i = 0; i < 3000; i++) {  // odd keys between the built ones, new keys after them
        FieldValue odd = intValue(i * 2 + 1);
        ASSERT_TRUE(insertKey(context, index, &odd, 3000 + i)) << takeError();
        FieldValue after = intValue(10000 + i);
        ASSERT_TRUE(insertKey(context, index, &after, 6000 + i)) << takeError();
    }
    // Must come before the file is measured, since delayed writing lets the file grow ahead of the
    // nodes in use.
    ASSERT_TRUE(setDelayWrites(context, index, false)) << takeError();
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idk")).size(), index->nodesInFile * 504u);
    std::vector<int32_t> rows;
    ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows));
    std::vector<int32_t> expected;
    // Built key 2i has row i and is followed by the odd key 2i + 1 with row 3000 + i. The keys
    // from 10000 on come last.
    for (int32_t i = 0; i < 3000; i++) expected.insert(expected.end(), {i, 3000 + i});
    for (int32_t i = 0; i < 3000; i++) expected.push_back(6000 + i);
    EXPECT_EQ(rows, expected);
}

TEST_F(IndexBuildTest, BuildPastTheNodeLimitIsRefusedBeforeWriting) {
    // 30 LONG columns: two keys a node, one key in each full node, so every key takes about a node.
    std::vector<int8_t> types(30, LONG);
    std::vector<int32_t> sizes(30, 0);
    Index* index = open(types, sizes);
    ASSERT_EQ(index->keysPerNode, 2);
    const int32_t n = MAX_INDEX_NODES + 10;
    std::vector<FieldValue> values(static_cast<size_t>(n) * 30);
    std::vector<IndexBuildKey> keys(static_cast<size_t>(n));
    std::vector<IndexBuildKey*> order(keys.size()), scratch(keys.size());
    for (int32_t i = 0; i < n; i++) {
        // The first column alone tells the keys apart, and they are already in ascending order.
        values[static_cast<size_t>(i) * 30].asLong = i;
        keys[static_cast<size_t>(i)] = IndexBuildKey{&values[static_cast<size_t>(i) * 30], i};
        order[static_cast<size_t>(i)] = &keys[static_cast<size_t>(i)];
    }
    EXPECT_FALSE(buildIndexFromKeys(context, index, order.data(), n, false, scratch.data()));
    EXPECT_EQ(takeError(), "Index too large. It can't have more than 32767 nodes.");
    // The limit is checked before the first node goes out, so the refusal leaves an empty index
    // instead of a partial one.
    EXPECT_EQ(index->nodesInFile, 0);
    EXPECT_EQ(readFile(folder.file("TEST-items$1.idk")).size(), 0u);
    // The same index accepts a build after the refusal; at about one node per key, half the limit
    // fits.
    EXPECT_TRUE(buildIndexFromKeys(context, index, order.data(), MAX_INDEX_NODES / 2, false, scratch.data()))
        << takeError();
}

}  // namespace
