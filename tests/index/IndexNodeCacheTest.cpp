// The node cache of delayed writes: dirty nodes replaced by others are written and read back with their
// changes, switching delays off writes every node and frees the cache, the files after close are the bytes
// of a run without delays, and a failed write is reported and leaves a readable index. Also the ring of
// nodes kept without delays: a repeated search reloads nothing. Past a few decoded nodes the cache may keep
// compact copies of the others (texts of one-byte and two-byte characters, long ones partly left out); the
// same holds with them, and they keep the texts of the nodes they hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "index/IndexInternal.h"
#include "storage/NormalFile.h"
#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

constexpr int32_t UNLIMITED = 0;

// The keys of one case: a key shape and the values of insertion i (rows are i); texts of `shortest` to
// `shortest + spread - 1` characters, every third one with a character above 255 when `wide`.
struct KeyShape {
    const char* name;
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
    int32_t shortest = 3;
    int32_t spread = 6;
    bool wide = false;
};

const KeyShape SHAPES[] = {
    {"int", {INT}, {0}},
    {"text", {CHARS_NOCASE}, {12}},
    {"int-text", {INT, CHARS}, {0, 8}},
    {"mixed-width-text", {CHARS_NOCASE}, {12}, 3, 6, true},
    {"long-text", {CHARS}, {330}, 200, 130, true},
};

// Decoded nodes the delayed cache may hold, and compact copies past them (NO_COPIES: none).
struct CacheLimits {
    const char* name;
    int32_t nodes;
    int32_t copies;
};
constexpr int32_t NO_COPIES = 0;
const CacheLimits LIMITS[] = {
    {"2 nodes", 2, NO_COPIES},
    {"8 nodes", 8, NO_COPIES},
    {"unlimited", UNLIMITED, NO_COPIES},
    {"2 nodes, 3 copies", 2, 3},            // copies replaced (written) all the time
    {"4 nodes, 40 copies", 4, 40},          // most nodes copied, some written and read again
    {"8 nodes, copies of all", 8, 100000},  // every node copied, none written before the end
};

class IndexNodeCacheTest : public IndexFixture {
  protected:
    // Texts of the table, one per distinct key, at fixed positions so that every run sees the same ones.
    void makeTexts(int32_t distinct, const KeyShape& shape = SHAPES[1]) {
        texts.clear();
        positions.clear();
        uint32_t seed = 12345;
        for (int32_t k = 0; k < distinct; k++) {
            std::u16string text;
            int32_t length =
                shape.shortest + static_cast<int32_t>(seed % static_cast<uint32_t>(shape.spread));
            for (int32_t c = 0; c < length; c++) {
                seed = seed * 1103515245u + 12345u;
                text += static_cast<char16_t>(u'a' + (seed >> 16) % 26);
            }
            // A two-byte character (upper or lower case, for NOCASE) somewhere in every third text.
            if (shape.wide && k % 3 == 0)
                text[(seed >> 8) % text.size()] = (seed & 1) ? u'\u0100' : u'\u0101';
            texts.push_back(text);
            positions.push_back(fake.addText(text));
        }
    }

    // Key number of insertion i: a scattered order with every key inserted about three times.
    int32_t keyOf(int32_t i) const {
        return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % distinct);
    }

    void fillValues(const KeyShape& shape, int32_t key, FieldValue* values) {
        for (size_t c = 0; c < shape.types.size(); c++) {
            FieldValue& v = values[c];
            v = FieldValue{};
            if (shape.types[c] == INT) {
                v.asInt = shape.types.size() > 1 ? key % 50 : key;
                continue;
            }
            const std::u16string& text = texts[static_cast<size_t>(key)];
            v.chars = const_cast<JChar*>(text.data());
            v.setLength(static_cast<uint32_t>(std::min<size_t>(text.size(), shape.sizes[c])));
            v.position = positions[static_cast<size_t>(key)];
        }
    }

    bool insertAt(Index* index, const KeyShape& shape, int32_t i) {
        FieldValue values[2];
        fillValues(shape, keyOf(i), values);
        return insertKey(context, index, values, i);
    }

    // Inserts insertions from .. to - 1; stops at the first failure and returns its number, or `to`.
    int32_t insertRange(Index* index, const KeyShape& shape, int32_t from, int32_t to) {
        for (int32_t i = from; i < to; i++)
            if (!insertAt(index, shape, i)) return i;
        return to;
    }

    Index* openDelayed(const KeyShape& shape, const char* name, int32_t limit, int32_t copies = NO_COPIES) {
        Index* index = open(shape.types, shape.sizes, false, false, name);
        if (!index) return nullptr;
        EXPECT_TRUE(setDelayWrites(context, index, true)) << takeError();
        EXPECT_GT(indexinternal::delayedCacheCapacity(index), 0);
        if (copies != NO_COPIES) indexinternal::useCompactCopies(index, limit, copies);
        if (limit != UNLIMITED) indexinternal::limitDelayedCache(index, limit);
        return index;
    }

    // The files of a run that writes every change at once: insertions 0 .. count - 1.
    void buildReference(const KeyShape& shape, int32_t count) {
        Index* index = open(shape.types, shape.sizes, false, false, "TEST-ref$1");
        ASSERT_NE(index, nullptr) << takeError();
        ASSERT_EQ(insertRange(index, shape, 0, count), count) << takeError();
        ASSERT_TRUE(close(index)) << takeError();
    }

    void expectSameFiles(const char* name) {
        std::string base = folder.file(name);
        EXPECT_EQ(readFile(base + ".idk"), readFile(folder.file("TEST-ref$1.idk")));
        EXPECT_EQ(readFile(base + ".idr"), readFile(folder.file("TEST-ref$1.idr")));
    }

    // Every key of insertions 0 .. count - 1 is found with its rows (all of them when `complete`).
    void expectKeysFound(Index* index, const KeyShape& shape, int32_t from, int32_t count, bool complete) {
        std::vector<uint32_t> words;
        RowBitset set = makeBitset(words, count);
        for (int32_t i = from; i < count; i++) {
            FieldValue values[2];
            fillValues(shape, keyOf(i), values);
            IndexSearchWork work{OP_EQUAL, values, nullptr, 0, &set, true, false};
            ASSERT_TRUE(findExact(context, index, values, &work)) << takeError();
            ASSERT_TRUE(rowBitIsSet(&set, i)) << "insertion " << i;
        }
        if (complete) {
            EXPECT_EQ(bitsetRows(set).size(), static_cast<size_t>(count - from));
        }
    }

    static bool allNodesClean(const Index* index) {
        auto clean = [](const IndexNode* node) { return !node || !node->dirty; };
        if (!clean(index->rootNode)) return false;
        for (int32_t i = 0; i < index->keysPerNode; i++)
            if (!clean(index->levelOne[i])) return false;
        return std::all_of(std::begin(index->ring), std::end(index->ring), clean);
    }

    static constexpr int32_t INSERTS = 7000;
    int32_t distinct = 2400;  // keeps well over keysPerNode nodes, so that the cache is used
    std::vector<std::u16string> texts;
    std::vector<int32_t> positions;
};

// Limits of 2 and 8 nodes replace dirty nodes all the time; no limit keeps them all until the end.
TEST_F(IndexNodeCacheTest, DelayedWritesLeaveTheBytesOfImmediateWrites) {
    for (const KeyShape& shape : SHAPES) {
        makeTexts(distinct, shape);
        for (const CacheLimits& limit : LIMITS) {
            SCOPED_TRACE(std::string(shape.name) + ", " + limit.name);
            buildReference(shape, INSERTS);
            Index* index = openDelayed(shape, "TEST-items$1", limit.nodes, limit.copies);
            ASSERT_NE(index, nullptr) << takeError();
            ASSERT_EQ(insertRange(index, shape, 0, INSERTS), INSERTS) << takeError();
            expectKeysFound(index, shape, 0, INSERTS, true);  // read back through the cache
            ASSERT_TRUE(close(index)) << takeError();
            expectSameFiles("TEST-items$1");
            index = open(shape.types, shape.sizes, true, true, "TEST-items$1");
            ASSERT_NE(index, nullptr) << takeError();
            expectKeysFound(index, shape, 0, INSERTS, true);
            ASSERT_TRUE(close(index));
            if (HasFailure()) return;
        }
    }
}

// Nodes left dirty when delays end are written then: immediate inserts afterwards, on top of them, give
// the files of a run that never delayed.
TEST_F(IndexNodeCacheTest, SwitchingDelaysOffWritesEveryNodeAndFreesTheCache) {
    makeTexts(distinct);
    const KeyShape& shape = SHAPES[1];
    buildReference(shape, INSERTS);
    Index* index = openDelayed(shape, "TEST-items$1", 16);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(insertRange(index, shape, 0, INSERTS / 2), INSERTS / 2) << takeError();
    ASSERT_TRUE(setDelayWrites(context, index, false)) << takeError();
    EXPECT_EQ(indexinternal::delayedCacheCapacity(index), 0);
    EXPECT_TRUE(allNodesClean(index));
    ASSERT_EQ(insertRange(index, shape, INSERTS / 2, INSERTS), INSERTS) << takeError();
    ASSERT_TRUE(close(index)) << takeError();
    expectSameFiles("TEST-items$1");
}

// Emptying forgets the cached nodes, dirty ones too: only the keys inserted afterwards remain.
TEST_F(IndexNodeCacheTest, EmptyingWhileDelayedForgetsCachedNodes) {
    makeTexts(distinct);
    const KeyShape& shape = SHAPES[0];
    buildReference(shape, INSERTS);
    Index* index = openDelayed(shape, "TEST-items$1", 8);
    ASSERT_NE(index, nullptr);
    distinct = 1999;  // other keys first, then the reference's
    ASSERT_EQ(insertRange(index, shape, 0, 3000), 3000) << takeError();
    distinct = 2400;
    ASSERT_TRUE(emptyIndex(context, index)) << takeError();
    ASSERT_EQ(insertRange(index, shape, 0, INSERTS), INSERTS) << takeError();
    ASSERT_TRUE(setDelayWrites(context, index, false)) << takeError();
    ASSERT_TRUE(close(index)) << takeError();
    expectSameFiles("TEST-items$1");
}

// A write that fails while a dirty node is replaced fails that insertion with the system's error; once
// writes work again the index takes the other keys, writes its nodes and reads back as a sound tree.
TEST_F(IndexNodeCacheTest, AFailedWriteIsReportedAndTheIndexStaysReadable) {
    makeTexts(distinct);
    const KeyShape& shape = SHAPES[0];
    for (int32_t failAt : {1, 3, 10}) {
        SCOPED_TRACE(failAt);
        std::string name = "TEST-fail" + std::to_string(failAt) + "$1";
        Index* index = openDelayed(shape, name.c_str(), 4);
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(insertRange(index, shape, 0, 3000), 3000) << takeError();
        osInjectFailure(OsFault::WRITE, failAt, 5);
        int32_t failed = insertRange(index, shape, 3000, INSERTS);
        osClearInjectedFailures();
        ASSERT_LT(failed, INSERTS);
        EXPECT_FALSE(takeError().empty());
        ASSERT_EQ(insertRange(index, shape, failed + 1, INSERTS), INSERTS) << takeError();
        ASSERT_TRUE(setDelayWrites(context, index, false)) << takeError();
        ASSERT_TRUE(close(index)) << takeError();

        index = open(shape.types, shape.sizes, true, true, name.c_str());
        ASSERT_NE(index, nullptr) << takeError();
        expectKeysFound(index, shape, failed + 1, INSERTS, false);
        std::vector<int32_t> rows;
        ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows)) << takeError();
        std::vector<int32_t> keys;
        for (int32_t row : rows) keys.push_back(keyOf(row));
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
        ASSERT_TRUE(close(index));
    }
}

// Without delays the ring keeps the nodes a search walks through: the same search again loads no text.
TEST_F(IndexNodeCacheTest, ARepeatedRangeSearchLoadsNoText) {
    distinct = 12000;  // most leaves past levelOne, so the walk goes through the ring
    makeTexts(distinct);
    const KeyShape& shape = SHAPES[1];
    Index* index = open(shape.types, shape.sizes);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(insertRange(index, shape, 0, distinct), distinct) << takeError();
    std::u16string prefix = u"k";
    FieldValue value{};
    value.chars = const_cast<JChar*>(prefix.data());
    value.setLength(1);
    std::vector<uint32_t> words;
    std::vector<int32_t> found[2];
    for (int32_t pass = 0; pass < 2; pass++) {
        RowBitset set = makeBitset(words, distinct);
        IndexSearchWork work{OP_LIKE_PREFIX, &value, nullptr, 0, &set, true, false};
        fake.textLoads = 0;
        ASSERT_TRUE(findRange(context, index, &work)) << takeError();
        found[pass] = bitsetRows(set);
    }
    EXPECT_GT(found[0].size(), 300u);  // several leaves
    EXPECT_EQ(found[1], found[0]);
    EXPECT_EQ(fake.textLoads, 0);
}

// Compact copies keep the texts of the nodes the few decoded ones make room for: a delayed load through
// them loads each text about once, where the same few nodes alone load texts again at every re-read.
TEST_F(IndexNodeCacheTest, CompactCopiesKeepTheTextsOfReplacedNodes) {
    distinct = 12000;  // most nodes past levelOne, so that they go through the cache
    for (const KeyShape& shape : {SHAPES[1], SHAPES[3]}) {
        SCOPED_TRACE(shape.name);
        makeTexts(distinct, shape);
        int32_t loads[2];
        for (int32_t copies : {NO_COPIES, 100000}) {
            std::string name = std::string("TEST-loads") + (copies ? "c" : "n") + shape.name + "$1";
            Index* index = openDelayed(shape, name.c_str(), 8, copies);
            ASSERT_NE(index, nullptr);
            fake.textLoads = 0;
            ASSERT_EQ(insertRange(index, shape, 0, distinct), distinct) << takeError();
            loads[copies ? 1 : 0] = fake.textLoads;
            if (copies) {
                EXPECT_GT(indexinternal::compactCopyCount(index), index->nodesInFile / 2);
            }
            expectKeysFound(index, shape, 0, distinct, true);
            ASSERT_TRUE(close(index)) << takeError();
        }
        // Texts arrive with the inserted keys: most one-byte texts are never loaded; two-byte ones take
        // twice the room, and some are left out.
        if (!shape.wide) {
            EXPECT_LT(loads[1], distinct);
        }
        EXPECT_LT(loads[1] * 4, loads[0]);
    }
}

// A load expected to grow the tree past what decoded nodes may take in memory gets compact copies without
// being told: the files are still those of immediate writes, read back after delays end.
TEST_F(IndexNodeCacheTest, ALargeExpectedLoadKeepsCompactCopiesOnItsOwn) {
    // Texts of 150 to 199 characters: the decoded tier holds a few hundred nodes, fewer than the keys make.
    const KeyShape shape = {"long-column", {CHARS_NOCASE}, {200}, 150, 50};
    distinct = 40000;
    makeTexts(distinct, shape);
    int32_t inserts = distinct;
    buildReference(shape, inserts);
    Index* index = open(shape.types, shape.sizes, false, false, "TEST-items$1");
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(setDelayWrites(context, index, true, 2000000)) << takeError();
    EXPECT_LT(indexinternal::delayedCacheCapacity(index), 1000);
    ASSERT_EQ(insertRange(index, shape, 0, inserts), inserts) << takeError();
    EXPECT_GT(indexinternal::compactCopyCount(index), 0);
    expectKeysFound(index, shape, 0, inserts, true);
    ASSERT_TRUE(setDelayWrites(context, index, false)) << takeError();
    ASSERT_TRUE(close(index)) << takeError();
    expectSameFiles("TEST-items$1");
}

// Sized for texts of the column's full 200 characters, the tree of 100,000 expected keys would outgrow the
// bound decoded; once the decoded nodes fill with short texts, it turns out to fit, and the cache keeps it
// decoded, with no copies.
TEST_F(IndexNodeCacheTest, ShortTextsInALongColumnSettleOnDecodedNodes) {
    const KeyShape shape = {"long-column", {CHARS_NOCASE}, {200}};
    distinct = 40000;
    makeTexts(distinct, shape);
    buildReference(shape, distinct);
    Index* index = open(shape.types, shape.sizes, false, false, "TEST-items$1");
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(setDelayWrites(context, index, true, 100000)) << takeError();
    int32_t provisional = indexinternal::delayedCacheCapacity(index);
    ASSERT_EQ(insertRange(index, shape, 0, distinct), distinct) << takeError();
    EXPECT_LT(provisional, index->nodesInFile - index->keysPerNode);  // the decoded tier filled
    EXPECT_GT(indexinternal::delayedCacheCapacity(index), 4000);
    EXPECT_EQ(indexinternal::compactCopyCount(index), 0);
    expectKeysFound(index, shape, 0, distinct, true);
    ASSERT_TRUE(close(index)) << takeError();
    expectSameFiles("TEST-items$1");
}

}  // namespace
