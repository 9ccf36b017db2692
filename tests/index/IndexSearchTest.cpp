// Searches on small hand-made indexes: LIKE prefixes without case and on dates, range ends, and the
// absence of allocations on the search and insert paths.
#include <gtest/gtest.h>

#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// Runs prefix, range and exact searches on indexes filled through insertKey and compares the row
// numbers set in a bitset with lists worked out by hand. Rows are numbered by insertion order, so
// an expected list such as {1, 2, 5} names positions in the inserted data.
class IndexSearchTest : public IndexFixture {
  protected:
    // Inserts one row per text, row numbers in order.
    void insertTexts(Index* index, const std::vector<std::u16string>& texts) {
        // Numbering restarts at 0 on each call, so a second call on the same index hands in row 0
        // again.
        for (size_t i = 0; i < texts.size(); i++) {
            FieldValue value{};
            // The value points into the caller's string, so `texts` must stay alive during the
            // insertion.
            value.chars = const_cast<JChar*>(texts[i].data());
            value.setLength(static_cast<uint32_t>(texts[i].size()));
            value.position = fake.addText(texts[i]);
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(insertKey(context, index, &value, static_cast<int32_t>(i))) << takeError();
        }
    }

    std::vector<int32_t> like(Index* index, const std::u16string& prefix) {
        FieldValue value{};
        value.chars = const_cast<JChar*>(prefix.data());
        value.setLength(static_cast<uint32_t>(prefix.size()));
        std::vector<uint32_t> words;
        // Room for rows 0 to 63, so indexes searched through this helper must keep to row numbers
        // below 64.
        RowBitset set = makeBitset(words, 64);
        IndexSearchWork work{OP_LIKE_PREFIX, &value, nullptr, 0, &set, true, false};
        // EXPECT, since ASSERT needs a function returning void.
        EXPECT_TRUE(findRange(context, index, &work)) << takeError();
        return bitsetRows(set);
    }
};

TEST_F(IndexSearchTest, LikePrefixWithoutCaseStopsAfterTheMatches) {
    Index* index = open({CHARS_NOCASE}, {10});
    insertTexts(index, {u"aa", u"ABc", u"abd", u"ac", u"b", u"Ab"});
    // Set to zero after the insertions, so that only loads made by the four searches count against
    // the limit of six, one per key.
    fake.textLoads = 0;
    EXPECT_EQ(like(index, u"ab"), (std::vector<int32_t>{1, 2, 5}));
    EXPECT_EQ(like(index, u"AB"), (std::vector<int32_t>{1, 2, 5}));
    // Sorts after every key, so the search finds nothing; the empty prefix below matches all six.
    EXPECT_EQ(like(index, u"z"), (std::vector<int32_t>{}));
    EXPECT_EQ(like(index, u""), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // Loaded texts stay loaded: a search reads each key's text from the table at most once.
    EXPECT_LE(fake.textLoads, 6);
}

TEST_F(IndexSearchTest, LikePrefixWithCase) {
    Index* index = open({CHARS}, {10});
    insertTexts(index, {u"aa", u"ABc", u"abd", u"ac", u"abb"});
    EXPECT_EQ(like(index, u"ab"), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(like(index, u"AB"), (std::vector<int32_t>{1}));
}

TEST_F(IndexSearchTest, LikePrefixOnDatesAndDateTimes) {
    Index* dates = open({DATE}, {0});
    // Dates are held as year * 10000 + month * 100 + day. Rows 0 and 3 are the days just before
    // and just after 2005, so a range one day too wide at either end would show.
    const int32_t days[] = {20041231, 20050101, 20051231, 20060101, 20050615};
    for (int32_t i = 0; i < 5; i++) {
        FieldValue value{};
        value.asDate = days[i];
        ASSERT_TRUE(insertKey(context, dates, &value, i));
    }
    EXPECT_EQ(like(dates, u"2005/"), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(like(dates, u"2005/06"), (std::vector<int32_t>{4}));
    EXPECT_EQ(like(dates, u"2006/01/01"), (std::vector<int32_t>{3}));

    Index* times = open({DATETIME}, {0}, false, false, "TEST-items$2");
    FieldValue a{}, b{};
    a.asDate = b.asDate = 20050102;
    // Hours, minutes, seconds and milliseconds in one number: 30405006 is 03:04:05:006 and
    // 130405006 is 13:04:05:006. The prefix ending in "1" must match only the second, as the first
    // has hour 03.
    a.asTime = 30405006;
    b.asTime = 130405006;
    ASSERT_TRUE(insertKey(context, times, &a, 0));
    ASSERT_TRUE(insertKey(context, times, &b, 1));
    EXPECT_EQ(like(times, u"2005/01/02 03:04:05:006"), (std::vector<int32_t>{0}));
    EXPECT_EQ(like(times, u"2005/01/02 1"), (std::vector<int32_t>{1}));
}

TEST_F(IndexSearchTest, GreaterSkipsEqualKeysAndUpperBoundStops) {
    Index* index = open({INT}, {0});
    for (int32_t v = 0; v < 300; v++) {
        // Key k has rows 3k to 3k + 2: key 10 has 30 to 32, key 11 has 33 to 35, key 12 has 36 to
        // 38.
        FieldValue value = intValue(v / 3);  // three rows per key
        ASSERT_TRUE(insertKey(context, index, &value, v));
    }
    FieldValue low = intValue(10), high = intValue(12);
    std::vector<uint32_t> words;
    RowBitset set = makeBitset(words, 300);
    IndexSearchWork work{OP_GREATER, &low, &high, OP_LESS, &set, true, false};
    ASSERT_TRUE(findRange(context, index, &work));
    // Both ends are excluded, which leaves key 11 alone.
    EXPECT_EQ(bitsetRows(set), (std::vector<int32_t>{33, 34, 35}));
    set = makeBitset(words, 300);
    work = IndexSearchWork{OP_GREATER_EQUAL, &low, &high, OP_LESS_EQUAL, &set, true, false};
    ASSERT_TRUE(findRange(context, index, &work));
    // With both ends included, keys 10, 11 and 12 give three rows each.
    EXPECT_EQ(bitsetRows(set).size(), 9u);
}

// Once the caches have their nodes, searching and inserting allocate nothing.
TEST_F(IndexSearchTest, SearchesAndInsertionsAllocateNothing) {
    Index* index = open({CHARS}, {12});
    std::vector<std::u16string> texts;
    // The three letters are the base-26 digits of i, lowest first, so all 6000 texts differ: i =
    // 700 gives 24, 0, 1 and "keyyab".
    for (int32_t i = 0; i < 6000; i++)
        texts.push_back(u"key" + std::u16string(1, static_cast<char16_t>('a' + i % 26)) +
                        std::u16string(1, static_cast<char16_t>('a' + i / 26 % 26)) +
                        std::u16string(1, static_cast<char16_t>('a' + i / 676)));
    insertTexts(index, texts);
    insertTexts(index, {u"keyaaa"});  // the duplicates file exists
    auto keyOf = [&](int32_t n) {
        const std::u16string& text = texts[static_cast<size_t>(n % 6000)];
        FieldValue value{};
        value.chars = const_cast<JChar*>(text.data());
        value.setLength(static_cast<uint32_t>(text.size()));
        value.position = fake.addText(text);
        return value;
    };
    // Enough repeated keys that appends have moved the duplicates file's window (its read cache exists).
    for (int32_t i = 0; i < 400; i++) {
        // i * 7 reaches at most 2793, so each of these keys is already in the index.
        FieldValue value = keyOf(i * 7);
        ASSERT_TRUE(insertKey(context, index, &value, 6000 + i));
    }
    std::vector<int32_t> rows;
    // Both walks come before the count is taken, so what they load or allocate isn't charged to
    // the measured loop.
    ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows));
    ASSERT_TRUE(walkDescending(context, index, nullptr, collectRow, &rows));

    std::vector<uint32_t> words;
    // Larger than the highest row used, 7499, and built before the count starts.
    RowBitset set = makeBitset(words, 20000);
    int64_t before = host::allocationsMade();
    for (int32_t i = 0; i < 500; i++) {
        // i * 11 stays below 6000, so each key exists and the insertion below adds a further row
        // to it.
        FieldValue value = keyOf(i * 11);
        IndexSearchWork work{OP_EQUAL, &value, nullptr, 0, &set, true, false};
        ASSERT_TRUE(findExact(context, index, &value, &work));
        // The same work is reused: with no upper value, the search runs from past this key to the
        // end of the index.
        work.op = OP_GREATER;
        ASSERT_TRUE(findRange(context, index, &work));
        ASSERT_TRUE(insertKey(context, index, &value, 7000 + i));
    }
    EXPECT_EQ(host::allocationsMade(), before);
}

}  // namespace
