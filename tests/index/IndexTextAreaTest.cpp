// Loaded key texts live in one text area per node, sized by the texts loaded so far: short texts first
// make small areas, and long texts afterwards overflow them again and again (every key of the node forgets
// its text and loads it anew). Searches, ordered walks and LIKE prefixes stay right through that, with
// writes at once or delayed through a tiny cache, for one and two text columns, and after reopen; a text
// that cannot be loaded fails the search and leaves the area usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/IndexInternal.h"
#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

constexpr int32_t SHORT_KEYS = 400;
constexpr int32_t LONG_KEYS = 400;
constexpr int32_t TEXT_SIZE = 120;

struct TextAreaCase {
    const char* name;
    int32_t columns;  // 1: one NOCASE column; 2: two CHARS columns
    bool delayed;
};

void PrintTo(const TextAreaCase& c, std::ostream* out) {
    *out << c.name;
}

class IndexTextAreaTest : public IndexFixture, public ::testing::WithParamInterface<TextAreaCase> {
  protected:
    // Text k: lowercase letters (so both orders agree), short for the first keys, long afterwards.
    std::u16string makeText(int32_t k, int32_t part) {
        uint32_t seed = static_cast<uint32_t>(k * 2654435761u + static_cast<uint32_t>(part) * 40503u);
        int32_t length = k < SHORT_KEYS ? 3 + k % 4 : TEXT_SIZE - 21 + k % 21;
        std::u16string text;
        for (int32_t c = 0; c < length; c++) {
            seed = seed * 1103515245u + 12345u;
            text += static_cast<char16_t>(u'a' + (seed >> 16) % 26);
        }
        return text + static_cast<char16_t>(u'a' + k % 26);  // keys stay distinct
    }

    void SetUp() override {
        IndexFixture::SetUp();
        const TextAreaCase& c = GetParam();
        for (int32_t k = 0; k < SHORT_KEYS + LONG_KEYS; k++) {
            std::vector<std::u16string> parts;
            std::vector<int32_t> at;
            for (int32_t p = 0; p < c.columns; p++) {
                parts.push_back(makeText(k, p));
                at.push_back(fake.addText(parts.back()));
            }
            texts.push_back(parts);
            positions.push_back(at);
        }
        types.assign(static_cast<size_t>(c.columns), c.columns == 1 ? CHARS_NOCASE : CHARS);
        sizes.assign(static_cast<size_t>(c.columns), TEXT_SIZE);
    }

    void fillValues(int32_t k, FieldValue* values) {
        for (size_t p = 0; p < types.size(); p++) {
            values[p] = FieldValue{};
            const std::u16string& text = texts[static_cast<size_t>(k)][p];
            values[p].chars = const_cast<JChar*>(text.data());
            values[p].setLength(static_cast<uint32_t>(text.size()));
            values[p].position = positions[static_cast<size_t>(k)][p];
        }
    }

    Index* openCase(bool filesExist) {
        Index* index = open(types, sizes, filesExist, false, "TEST-texts$1");
        if (index && GetParam().delayed && !filesExist) {
            EXPECT_TRUE(setDelayWrites(context, index, true)) << takeError();
            indexinternal::limitDelayedCache(index, 4);
        }
        return index;
    }

    // Keys first .. end - 1 in a scattered order (rows are key numbers).
    void insertKeys(Index* index, int32_t first, int32_t end) {
        int32_t count = end - first;
        for (int32_t i = 0; i < count; i++) {
            int32_t k = first + static_cast<int32_t>(static_cast<int64_t>(i) * 7919 % count);
            FieldValue values[2];
            fillValues(k, values);
            ASSERT_TRUE(insertKey(context, index, values, k)) << takeError();
        }
    }

    void expectIndexHolds(Index* index, int32_t keys) {
        std::vector<uint32_t> words;
        RowBitset set = makeBitset(words, keys);
        for (int32_t k = 0; k < keys; k++) {
            FieldValue values[2];
            fillValues(k, values);
            IndexSearchWork work{OP_EQUAL, values, nullptr, 0, &set, true, false};
            ASSERT_TRUE(findExact(context, index, values, &work)) << takeError();
            ASSERT_TRUE(rowBitIsSet(&set, k)) << "key " << k;
        }
        std::vector<int32_t> walked;
        ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &walked)) << takeError();
        std::vector<int32_t> expected(static_cast<size_t>(keys));
        for (int32_t k = 0; k < keys; k++) expected[static_cast<size_t>(k)] = k;
        std::sort(expected.begin(), expected.end(),
                  [&](int32_t a, int32_t b) { return texts[a] < texts[b]; });
        ASSERT_EQ(walked, expected);
        if (types.size() == 1) expectPrefixSearches(index, keys);
    }

    // Every one-letter prefix finds the keys whose text starts with it.
    void expectPrefixSearches(Index* index, int32_t keys) {
        for (char16_t letter = u'a'; letter <= u'z'; letter += 5) {
            std::u16string prefix(1, letter);
            FieldValue value{};
            value.chars = prefix.data();
            value.setLength(1);
            std::vector<uint32_t> words;
            RowBitset set = makeBitset(words, keys);
            IndexSearchWork work{OP_LIKE_PREFIX, &value, nullptr, 0, &set, true, false};
            ASSERT_TRUE(findRange(context, index, &work)) << takeError();
            std::vector<int32_t> expected;
            for (int32_t k = 0; k < keys; k++)
                if (texts[static_cast<size_t>(k)][0][0] == letter) expected.push_back(k);
            ASSERT_EQ(bitsetRows(set), expected) << "prefix " << static_cast<char>(letter);
        }
    }

    std::vector<std::vector<std::u16string>> texts;
    std::vector<std::vector<int32_t>> positions;
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
};

TEST_P(IndexTextAreaTest, ShortTextsThenLongOnesStayFoundAndOrdered) {
    Index* index = openCase(false);
    ASSERT_NE(index, nullptr) << takeError();
    insertKeys(index, 0, SHORT_KEYS);
    ASSERT_NO_FATAL_FAILURE(expectIndexHolds(index, SHORT_KEYS));
    // The areas of nodes made now fit the short texts, far below the columns' full sizes.
    uint32_t full = static_cast<uint32_t>(index->keysPerNode * TEXT_SIZE * GetParam().columns);
    EXPECT_LT(indexinternal::textAreaChars(index), full / 4);
    insertKeys(index, SHORT_KEYS, SHORT_KEYS + LONG_KEYS);
    ASSERT_NO_FATAL_FAILURE(expectIndexHolds(index, SHORT_KEYS + LONG_KEYS));
    ASSERT_TRUE(close(index)) << takeError();

    index = openCase(true);
    ASSERT_NE(index, nullptr) << takeError();
    ASSERT_NO_FATAL_FAILURE(expectIndexHolds(index, SHORT_KEYS + LONG_KEYS));
}

// A text the table cannot give fails the search with its error; the node's area stays usable.
TEST_P(IndexTextAreaTest, AFailedTextLoadLeavesTheAreaUsable) {
    Index* index = openCase(false);
    ASSERT_NE(index, nullptr) << takeError();
    insertKeys(index, 0, SHORT_KEYS + LONG_KEYS);
    ASSERT_TRUE(close(index)) << takeError();
    index = openCase(true);
    ASSERT_NE(index, nullptr) << takeError();
    int32_t missing = positions[SHORT_KEYS + 7][0];
    std::u16string kept = fake.texts[missing];
    fake.texts.erase(missing);
    FieldValue values[2];
    fillValues(SHORT_KEYS + 7, values);
    EXPECT_FALSE(findExact(context, index, values, nullptr));  // meets the stored key on the way down
    EXPECT_NE(takeError().find("corrupted"), std::string::npos);
    fake.texts[missing] = kept;
    ASSERT_NO_FATAL_FAILURE(expectIndexHolds(index, SHORT_KEYS + LONG_KEYS));
}

const TextAreaCase CASES[] = {
    {"OneColumn", 1, false},
    {"OneColumnDelayed", 1, true},
    {"TwoColumns", 2, false},
    {"TwoColumnsDelayed", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Texts, IndexTextAreaTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<TextAreaCase>& info) { return info.param.name; });

}  // namespace
