// An insertion whose node split fails part-way (the n-th write or resize of the node file fails, for every
// n in turn): the insertion is reported as failed, the key is absent, and the tree is as it was: later
// insertions work (including into the node that was splitting), every other key is found, a walk gives the
// keys in order, and all of this again after close and reopen. Covers a leaf split, splits up to the root
// of trees of one, two and three levels, with writes made at once and delayed (small and tiny caches, where a
// split replaces dirty nodes, with and without compact copies of them).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/IndexInternal.h"
#include "storage/NormalFile.h"
#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

constexpr int32_t KEY_COUNT = 3001;  // distinct keys, inserted in a scattered order
constexpr int32_t UNLIMITED = 0;
constexpr int32_t SMALL_CACHE = 8;  // nodes: a split replaces dirty ones (a cache with room writes nothing)
constexpr int32_t MAX_FAILURE_POINTS = 200;
constexpr int32_t ERROR_CODE = 5;

enum class KeyShape { INT_KEY, TEXT_KEY, WIDE_KEY };

// What the failing insertion does: the number of nodes it adds and whether it splits the root.
enum class SplitKind { LEAF_ONLY, ROOT_OF_ONE_LEVEL, ROOT_OF_TWO_LEVELS, ROOT_OF_THREE_LEVELS };

struct SplitFailureCase {
    const char* name;
    KeyShape shape;
    SplitKind split;
    bool delayed;
    int32_t cacheLimit;
    OsFault fault;
    int32_t compactCopies = 0;  // past cacheLimit decoded nodes, at most this many compact copies
};

void PrintTo(const SplitFailureCase& c, std::ostream* out) {
    *out << c.name;
}

int32_t addedNodes(SplitKind split) {
    switch (split) {
        case SplitKind::LEAF_ONLY:
            return 1;
        case SplitKind::ROOT_OF_ONE_LEVEL:
            return 2;
        case SplitKind::ROOT_OF_TWO_LEVELS:
            return 3;
        case SplitKind::ROOT_OF_THREE_LEVELS:
            return 4;
    }
    return 0;
}

class IndexSplitFailureTest : public IndexFixture, public ::testing::WithParamInterface<SplitFailureCase> {
  protected:
    void SetUp() override {
        IndexFixture::SetUp();
        for (int32_t k = 0; k < KEY_COUNT; k++) {
            std::u16string text = u"k";
            for (int32_t n = k, digit = 0; digit < 4; digit++, n /= 26)
                text += static_cast<char16_t>(u'a' + n % 26);
            texts.push_back(text);
            positions.push_back(fake.addText(text));
        }
    }
    void TearDown() override {
        osClearInjectedFailures();
        IndexFixture::TearDown();
    }

    static std::vector<int8_t> types(KeyShape shape) {
        switch (shape) {
            case KeyShape::INT_KEY:
                return {INT};
            case KeyShape::TEXT_KEY:
                return {CHARS_NOCASE};
            case KeyShape::WIDE_KEY:
                return {LONG, LONG, LONG, LONG, LONG};  // 11 keys per node
        }
        return {};
    }
    static std::vector<int32_t> sizes(KeyShape shape) {
        return shape == KeyShape::TEXT_KEY ? std::vector<int32_t>{12}
                                           : std::vector<int32_t>(types(shape).size());
    }

    // Key of insertion i (rows are i).
    static int32_t keyOf(int32_t i) {
        return static_cast<int32_t>(static_cast<int64_t>(i) * 1009 % KEY_COUNT);
    }

    void fillValues(KeyShape shape, int32_t key, FieldValue* values) {
        int32_t columns = static_cast<int32_t>(types(shape).size());
        for (int32_t c = 0; c < columns; c++) values[c] = FieldValue{};
        if (shape == KeyShape::INT_KEY) {
            values[0].asInt = key;
        } else if (shape == KeyShape::TEXT_KEY) {
            const std::u16string& text = texts[static_cast<size_t>(key)];
            values[0].chars = const_cast<JChar*>(text.data());
            values[0].setLength(static_cast<uint32_t>(text.size()));
            values[0].position = positions[static_cast<size_t>(key)];
        } else {
            values[0].asLong = key / 4;
            values[1].asLong = key % 4;
            for (int32_t c = 2; c < columns; c++) values[c].asLong = -key;
        }
    }

    bool insertAt(Index* index, KeyShape shape, int32_t i) {
        FieldValue values[5];
        fillValues(shape, keyOf(i), values);
        return insertKey(context, index, values, i);
    }

    Index* openCase(const SplitFailureCase& c, const std::string& name, bool filesExist) {
        Index* index = open(types(c.shape), sizes(c.shape), filesExist, false, name.c_str());
        if (!index || filesExist || !c.delayed) return index;
        EXPECT_TRUE(setDelayWrites(context, index, true)) << takeError();
        if (c.compactCopies > 0) indexinternal::useCompactCopies(index, c.cacheLimit, c.compactCopies);
        if (c.cacheLimit != UNLIMITED) indexinternal::limitDelayedCache(index, c.cacheLimit);
        return index;
    }

    // The first `wanted` insertions that make the case's split: each adds the case's number of nodes and
    // leaves the root with one key exactly when the case splits the root (delayed: past levelOne).
    std::vector<int32_t> findSplittingInsertions(const SplitFailureCase& c, size_t wanted) {
        std::vector<int32_t> found;
        Index* index = open(types(c.shape), sizes(c.shape), false, false, "TEST-probe$1");
        EXPECT_NE(index, nullptr) << takeError();
        if (!index) return found;
        bool rootSplits = c.split != SplitKind::LEAF_ONLY;
        for (int32_t i = 0; i < KEY_COUNT && found.size() < wanted; i++) {
            int32_t before = index->nodesInFile;
            EXPECT_TRUE(insertAt(index, c.shape, i)) << takeError();
            // Delayed, a new node goes into levelOne or the cache unwritten: only one past levelOne, in a
            // small cache, replaces (writes) a dirty node.
            bool cached = !c.delayed || before > index->keysPerNode;
            if (before > 0 && cached && index->nodesInFile - before == addedNodes(c.split) &&
                (index->rootNode->keyCount == 1) == rootSplits)
                found.push_back(i);
        }
        EXPECT_TRUE(close(index)) << takeError();
        return found;
    }

    // Fails the n-th call of the insertion `target` for n = 1, 2, ... until it runs through; returns the
    // number of insertions that failed.
    int32_t failEachCallOf(const SplitFailureCase& c, int32_t target);

    // Every insertion of `rows` is found by its key, the failed one is not, and a walk visits exactly
    // `rows` in key order (texts: their characters' order).
    void expectTree(Index* index, KeyShape shape, const std::vector<int32_t>& rows, int32_t failed) {
        std::vector<uint32_t> words;
        RowBitset set = makeBitset(words, KEY_COUNT);
        for (int32_t i : rows) {
            FieldValue values[5];
            fillValues(shape, keyOf(i), values);
            IndexSearchWork work{OP_EQUAL, values, nullptr, 0, &set, true, false};
            ASSERT_TRUE(findExact(context, index, values, &work)) << takeError();
            ASSERT_TRUE(rowBitIsSet(&set, i)) << "insertion " << i;
        }
        FieldValue values[5];
        fillValues(shape, keyOf(failed), values);
        IndexSearchWork work{OP_EQUAL, values, nullptr, 0, &set, true, false};
        ASSERT_TRUE(findExact(context, index, values, &work)) << takeError();
        EXPECT_FALSE(rowBitIsSet(&set, failed)) << "the failed insertion is listed";

        std::vector<int32_t> walked;
        ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &walked)) << takeError();
        if (shape == KeyShape::TEXT_KEY) {
            for (size_t k = 1; k < walked.size(); k++)
                ASSERT_LT(texts[keyOf(walked[k - 1])], texts[keyOf(walked[k])]) << "at " << k;
        } else {
            for (size_t k = 1; k < walked.size(); k++)
                ASSERT_LT(keyOf(walked[k - 1]), keyOf(walked[k])) << "at " << k;
        }
        std::vector<int32_t> expected = rows;
        std::sort(expected.begin(), expected.end());
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, expected);
    }

    std::vector<std::u16string> texts;
    std::vector<int32_t> positions;
};

int32_t IndexSplitFailureTest::failEachCallOf(const SplitFailureCase& c, int32_t target) {
    constexpr int32_t AFTER = 120;  // more than a node's worth, many of them into the splitting node
    EXPECT_LT(target + AFTER, KEY_COUNT);
    int32_t failures = 0;
    for (int32_t n = 1; n <= MAX_FAILURE_POINTS; n++) {
        SCOPED_TRACE("insertion " + std::to_string(target) + ", failure at call " + std::to_string(n));
        std::string name = "TEST-split" + std::to_string(target) + "-" + std::to_string(n) + "$1";
        Index* index = openCase(c, name, false);
        EXPECT_NE(index, nullptr) << takeError();
        if (!index) return failures;
        for (int32_t i = 0; i < target; i++) EXPECT_TRUE(insertAt(index, c.shape, i)) << takeError();
        osInjectFailure(c.fault, n, ERROR_CODE);
        bool inserted = insertAt(index, c.shape, target);
        osClearInjectedFailures();
        if (inserted) {
            EXPECT_TRUE(close(index)) << takeError();
            break;  // the insertion made fewer than n calls
        }
        failures++;
        EXPECT_FALSE(takeError().empty());
        std::vector<int32_t> rows;
        for (int32_t i = 0; i < target; i++) rows.push_back(i);
        for (int32_t i = target + 1; i <= target + AFTER; i++) {
            EXPECT_TRUE(insertAt(index, c.shape, i)) << "insertion " << i << ": " << takeError();
            rows.push_back(i);
        }
        expectTree(index, c.shape, rows, target);
        EXPECT_TRUE(close(index)) << takeError();

        index = openCase(c, name, true);
        EXPECT_NE(index, nullptr) << takeError();
        if (!index) return failures;
        expectTree(index, c.shape, rows, target);
        EXPECT_TRUE(close(index)) << takeError();
        if (HasFailure()) return failures;
    }
    return failures;
}

// Several splitting insertions: with delayed writes some of them write nothing.
TEST_P(IndexSplitFailureTest, AFailedSplitLeavesTheTreeAsItWas) {
    const SplitFailureCase& c = GetParam();
    // Delayed, a node written goes to the file's window: fewer splits reach the system, so take more.
    std::vector<int32_t> targets = findSplittingInsertions(c, c.delayed ? 12 : 3);
    ASSERT_FALSE(targets.empty()) << "no insertion makes this split";
    int32_t failures = 0;
    for (int32_t target : targets) {
        failures += failEachCallOf(c, target);
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0) << "no call of the splitting insertions failed";
}

const SplitFailureCase CASES[] = {
    {"IntLeafSplit", KeyShape::INT_KEY, SplitKind::LEAF_ONLY, false, UNLIMITED, OsFault::WRITE},
    {"IntFirstRootSplit", KeyShape::INT_KEY, SplitKind::ROOT_OF_ONE_LEVEL, false, UNLIMITED, OsFault::WRITE},
    {"IntRootSplitOfTwoLevels", KeyShape::INT_KEY, SplitKind::ROOT_OF_TWO_LEVELS, false, UNLIMITED,
     OsFault::WRITE},
    {"IntLeafSplitResize", KeyShape::INT_KEY, SplitKind::LEAF_ONLY, false, UNLIMITED, OsFault::RESIZE},
    {"TextLeafSplit", KeyShape::TEXT_KEY, SplitKind::LEAF_ONLY, false, UNLIMITED, OsFault::WRITE},
    {"TextRootSplitOfTwoLevels", KeyShape::TEXT_KEY, SplitKind::ROOT_OF_TWO_LEVELS, false, UNLIMITED,
     OsFault::WRITE},
    {"WideRootSplitOfThreeLevels", KeyShape::WIDE_KEY, SplitKind::ROOT_OF_THREE_LEVELS, false, UNLIMITED,
     OsFault::WRITE},
    {"WideRootSplitOfThreeLevelsResize", KeyShape::WIDE_KEY, SplitKind::ROOT_OF_THREE_LEVELS, false,
     UNLIMITED, OsFault::RESIZE},
    {"DelayedSmallCacheWideLeafSplit", KeyShape::WIDE_KEY, SplitKind::LEAF_ONLY, true, SMALL_CACHE,
     OsFault::WRITE},
    {"DelayedTinyCacheWideLeafSplit", KeyShape::WIDE_KEY, SplitKind::LEAF_ONLY, true, 2, OsFault::WRITE},
    {"DelayedTinyCacheWideRootSplit", KeyShape::WIDE_KEY, SplitKind::ROOT_OF_THREE_LEVELS, true, 2,
     OsFault::WRITE},
    // A split moves nodes between the decoded ones and their compact copies; the write that fails is that
    // of a dirty copy replaced in turn.
    {"DelayedCompactCopiesWideLeafSplit", KeyShape::WIDE_KEY, SplitKind::LEAF_ONLY, true, 2, OsFault::WRITE,
     3},
    {"DelayedCompactCopiesWideRootSplit", KeyShape::WIDE_KEY, SplitKind::ROOT_OF_THREE_LEVELS, true, 2,
     OsFault::WRITE, 4},
};

INSTANTIATE_TEST_SUITE_P(Splits, IndexSplitFailureTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SplitFailureCase>& info) {
                             return info.param.name;
                         });

}  // namespace
