// Keys whose first column decides most comparisons by its lead (integers in unsigned order, a text's first
// four folded characters): extreme and negative numbers, texts that share their first four characters,
// prefixes of each other, empty texts, NUL characters, letters folded beyond ASCII and surrogate pairs.
// Every key is found with exactly the rows whose value compares equal, and a walk visits the rows in order,
// with writes made at once and delayed in a tiny cache (nodes read back from the file), and after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "index/IndexInternal.h"
#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// Row numbers run from 0 to KEYS - 1, and a row's number is also its place in texts and values, so
// each check can go from a row back to its key.
constexpr int32_t KEYS = 2500;

struct LeadCase {
    const char* name;
    int8_t type;
    bool delayed;
};

void PrintTo(const LeadCase& c, std::ostream* out) {
    *out << c.name;
}

class IndexKeyLeadTest : public IndexFixture, public ::testing::WithParamInterface<LeadCase> {
  protected:
    // The fixed seed gives each run of a case the same keys. Rows are filled in two passes: first
    // the payloads and texts, then the pointers into the texts.
    void SetUp() override {
        IndexFixture::SetUp();
        std::mt19937 random(20261225);
        static const char16_t letters[] = {u'a', u'A', u'b', 0x00C9, 0x00E9, 0, 0x4E2D, 0xD83D, 0xDE00};
        const int64_t extremes[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                    std::numeric_limits<int64_t>::max()};
        for (int32_t i = 0; i < KEYS; i++) {
            FieldValue v{};
            std::u16string text;
            switch (type()) {
                case INT:
                    // Every seventh row takes an extreme. The shift keeps the upper half of the
                    // 64-bit numbers, so INT gets its own minimum, -1, 0, 0 and its own maximum.
                    // Row 14 takes extremes[4], which becomes 2147483647.
                    v.asInt = i % 7 == 0 ? static_cast<int32_t>(extremes[i % 5] >> 32)
                                         : static_cast<int32_t>(random() % 4000) - 2000;
                    break;
                case LONG:
                    v.asLong = i % 7 == 0 ? extremes[i % 5] : static_cast<int64_t>(random() % 4000) - 2000;
                    break;
                case DATETIME:
                    // Three dates over 2500 rows leave the date equal in most comparisons, so the
                    // time has to decide them.
                    v.asDate = 20260101 + static_cast<int32_t>(random() % 3);
                    v.asTime = static_cast<int32_t>(random() % 5000);
                    break;
                default:
                    // The length, 0 to 6, is drawn once, when the loop starts. Letters are drawn
                    // one by one, so the two surrogates meet as a pair, stand alone or come in the
                    // wrong order.
                    for (size_t n = random() % 7; n > 0; n--) text.push_back(letters[random() % 9]);
                    break;
            }
            texts.push_back(text);
            values.push_back(v);
        }
        // This waits until texts is complete: push_back may move the strings, and a short string
        // keeps its characters inside itself, so a pointer taken earlier would dangle.
        for (int32_t i = 0; i < KEYS; i++) {
            values[i].chars = texts[i].data();
            values[i].setLength(static_cast<uint32_t>(texts[i].size()));
            if (isTextType(type())) values[i].position = fake.addText(texts[i]);
        }
    }

    int8_t type() const { return GetParam().type; }

    int32_t order(int32_t a, int32_t b) const {
        return compareValues(&values[a], &values[b], type(), false, false);
    }

    // The 6 is the longest text SetUp makes, so no key is cut. On a reopen the file of repeated
    // keys is expected too, since the rows hold many equal values.
    Index* openIndex(bool filesExist) {
        return open({type()}, {isTextType(type()) ? 6 : 0}, filesExist, filesExist);
    }

    // Steps of 7 land on the rows that SetUp gave extreme numbers, so for INT and LONG these
    // searches probe exactly the extremes. The expected rows come from comparing the key with
    // every row, without using the index.
    void expectSoundIndex(Index* index) {
        for (int32_t i = 0; i < KEYS; i += 7) {
            std::vector<uint32_t> words;
            RowBitset set = makeBitset(words, KEYS);
            IndexSearchWork work{OP_EQUAL, &values[i], nullptr, 0, &set, true, false};
            ASSERT_TRUE(findExact(context, index, &values[i], &work)) << takeError();
            std::vector<int32_t> expected;
            for (int32_t r = 0; r < KEYS; r++)
                if (order(i, r) == 0) expected.push_back(r);
            ASSERT_EQ(bitsetRows(set), expected) << "key of row " << i;
        }
        std::vector<int32_t> walked;
        ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &walked)) << takeError();
        ASSERT_EQ(walked.size(), static_cast<size_t>(KEYS));
        // Neighbours may be equal because keys repeat; only a step down is an error.
        for (size_t k = 1; k < walked.size(); k++)
            ASSERT_LE(order(walked[k - 1], walked[k]), 0) << "at " << k;
    }

    std::vector<std::u16string> texts;
    std::vector<FieldValue> values;
};

TEST_P(IndexKeyLeadTest, KeysAreFoundAndWalkedInTheOrderOfTheirValues) {
    Index* index = openIndex(false);
    ASSERT_NE(index, nullptr) << takeError();
    if (GetParam().delayed) {
        ASSERT_TRUE(setDelayWrites(context, index, true, KEYS)) << takeError();
        indexinternal::limitDelayedCache(index, 2);
    }
    for (int32_t i = 0; i < KEYS; i++) ASSERT_TRUE(insertKey(context, index, &values[i], i)) << takeError();
    expectSoundIndex(index);
    // A delayed case closes with delays still on, so the nodes held back must reach the files here
    // for the second check to pass.
    ASSERT_TRUE(close(index)) << takeError();
    index = openIndex(true);
    ASSERT_NE(index, nullptr) << takeError();
    expectSoundIndex(index);
}

const LeadCase CASES[] = {
    {"NoCaseText", CHARS_NOCASE, false},
    {"NoCaseTextDelayed", CHARS_NOCASE, true},
    {"Text", CHARS, false},
    {"TextDelayed", CHARS, true},
    {"Int", INT, false},
    {"LongDelayed", LONG, true},
    {"DateTime", DATETIME, false},
};

INSTANTIATE_TEST_SUITE_P(Leads, IndexKeyLeadTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<LeadCase>& info) { return info.param.name; });

}  // namespace
