// Model test of the B-tree: random insertions and removals (with many repeated keys) checked after every
// batch against an in-memory ordered map, for one-column and composed keys of every key type, through
// every search and walk, before and after closing and reopening the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "tests/index/IndexTestSupport.h"

using namespace vendrake::engine;

using namespace indextest;

namespace {

// One key layout to test. Types and sizes run in parallel, one entry per column, with size 0 for
// columns that are not text. The number of operations is consumed in whole batches.
struct KeyShape {
    const char* name;
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
    bool appendOnly;
    int32_t operations;
};

void PrintTo(const KeyShape& shape, std::ostream* out) {
    *out << shape.name;
}

// A key as the model keeps it: each column's payload and, for strings, its text.
struct ModelKey {
    // Both vectors have one entry per column, whatever its type: a text column leaves its payload
    // 0, and the others leave their text empty.
    std::vector<int64_t> payload;
    std::vector<std::u16string> texts;
};

// The result points into the key's own text, so it may be used only while that key lives and stays
// unchanged.
FieldValue columnValue(const ModelKey& key, size_t c) {
    FieldValue value{};
    value.asLong = key.payload[c];
    value.chars = const_cast<JChar*>(key.texts[c].data());
    value.setLength(static_cast<uint32_t>(key.texts[c].size()));
    return value;
}

// Orders the model with compareValues, column by column, the first difference deciding. Keys that
// compare equal share one map entry even when their characters differ. The types are held by
// pointer and must outlive the map.
struct KeyOrder {
    const std::vector<int8_t>* types;
    bool operator()(const ModelKey& a, const ModelKey& b) const { return compare(a, b) < 0; }
    int32_t compare(const ModelKey& a, const ModelKey& b) const {
        for (size_t c = 0; c < types->size(); c++) {
            FieldValue x = columnValue(a, c), y = columnValue(b, c);
            int32_t order = compareValues(&x, &y, (*types)[c], false, false);
            if (order != 0) return order;
        }
        return 0;
    }
};

// Splits a date packed as decimal digits: 20040210 gives 2004, 2 and 10, hence "2004/02/10", which
// is always ten characters for the years used here.
std::u16string dateText(int32_t d) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", d / 10000, d / 100 % 100, d % 100);
    return std::u16string(buffer, buffer + 10);
}

// The time is packed as hours, minutes, seconds and three digits of milliseconds: 130509007
// becomes "13:05:09:007". With the date and a space that makes 23 characters.
std::u16string dateTimeText(int32_t d, int32_t t) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d:%03d", d / 10000, d / 100 % 100, d % 100,
             t / 10000000, t / 100000 % 100, t / 1000 % 100, t % 1000);
    return std::u16string(buffer, buffer + 23);
}

// Folding ASCII is enough for the model, because its random texts use only the letters a and b in
// both cases.
char16_t lowerAscii(char16_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Runs the same changes on the index and on an ordered map, then compares the answers. Insertions
// and removals must go through insertRandom and removeRandom, which keep the index, model and live
// in step.
class IndexModelTest : public IndexFixture, public ::testing::WithParamInterface<KeyShape> {
  protected:
    using Model = std::map<ModelKey, std::vector<int32_t>, KeyOrder>;  // rows newest first

    // The shape is copied before the model is built, because the map's ordering keeps a pointer to
    // shape.types.
    void SetUp() override {
        IndexFixture::SetUp();
        shape = GetParam();
        model = std::make_unique<Model>(KeyOrder{&shape.types});
        reopen(false);
    }

    // The first call, with no index yet, creates the files. Later calls close the index and open
    // it again from what was written.
    void reopen(bool filesExist) {
        // Read before the close, since the index must not be touched after it; open has to be told
        // whether a file of repeated keys exists.
        bool hadDupFile = index && index->dupFile;
        if (index) {
            ASSERT_TRUE(close(index)) << takeError();
        }
        index = open(shape.types, shape.sizes, filesExist, hadDupFile, "TEST-items&1");
        ASSERT_NE(index, nullptr) << takeError();
        // The flag belongs to the open index object, so it is set again after every open.
        index->appendOnly = shape.appendOnly;
    }

    // Returns the column's bits as a 64-bit payload, or fills the text and returns 0. The number n
    // lies around zero: a spread of 400 gives -200 to 199. As the spread is drawn anew each time,
    // small numbers come up more often and keys repeat.
    int64_t randomPayload(int8_t type, std::u16string* text) {
        int32_t spread = 400 + static_cast<int32_t>(random() % 4000);
        int32_t n = static_cast<int32_t>(random() % spread) - spread / 2;
        switch (type) {
            case SHORT:
                // The largest spread is 4399, so n stays within 2199 either way and the product
                // within 15393, which fits 16 bits.
                return static_cast<int16_t>(n * 7);
            case INT:
                // The unsigned cast leaves the upper half of the payload zero: n = -1 is kept as
                // 4294959377 and turns back into -7919 when read as a 32-bit integer.
                return static_cast<uint32_t>(n * 7919);
            case LONG:
                // The factor takes most values past 32 bits, so both halves of the number matter
                // in comparisons.
                return static_cast<int64_t>(n) * 1000000007LL;
            case FLOAT: {
                // Starting from a zeroed value keeps the bytes that the float does not cover at
                // zero in the payload.
                FieldValue v{};
                v.asFloat = static_cast<float>(n) * 0.25f;
                return v.asLong;
            }
            case DOUBLE: {
                FieldValue v{};
                v.asDouble = n * 0.37;
                return v.asLong;
            }
            case DATE:
            case DATETIME: {
                FieldValue v{};
                // Years 1999 to 2010 and days up to 28, so the date exists in every month. Draws
                // of 5, 1 and 9 give 2004 * 10000 + 2 * 100 + 1 + 9 = 20040210.
                v.asDate = (1999 + static_cast<int32_t>(random() % 12)) * 10000 +
                           (1 + static_cast<int32_t>(random() % 12)) * 100 + 1 +
                           static_cast<int32_t>(random() % 28);
                // Hours, seconds and milliseconds have only two or three choices each, so many
                // times differ in a single part.
                if (type == DATETIME)
                    v.asTime = static_cast<int32_t>(random() % 3) * 10000000 +
                               static_cast<int32_t>(random() % 60) * 100000 +
                               static_cast<int32_t>(random() % 2) * 1000 + static_cast<int32_t>(random() % 3);
                // The 64-bit payload carries the date and the time together; columnValue gives
                // both back.
                return v.asLong;
            }
            default: {
                static const char16_t letters[] = u"abAB";
                // One to five characters out of four letters make few distinct texts, so repeats
                // and shared prefixes are common.
                size_t length = 1 + random() % 5;
                text->clear();
                for (size_t i = 0; i < length; i++) text->push_back(letters[random() % 4]);
                return 0;
            }
        }
    }

    // Also used for probes, so a key made here is not necessarily inserted. In an append-only
    // shape such a probe still advances lastRowId, which leaves gaps between the inserted ids and
    // searches past the largest key.
    ModelKey randomKey() {
        ModelKey key;
        key.payload.resize(shape.types.size());
        key.texts.resize(shape.types.size());
        // Seven keys in eight take the next id. Only the first column is set here, so an
        // append-only shape needs to have just one.
        if (shape.appendOnly && random() % 8 != 0) {
            key.payload[0] = ++lastRowId;  // row ids arrive in order, with a few smaller or repeated ones
        } else {
            for (size_t c = 0; c < shape.types.size(); c++)
                key.payload[c] = randomPayload(shape.types[c], &key.texts[c]);
            // Replaces the random payload with an id from 0 to lastRowId, which may be present,
            // removed or never inserted.
            if (shape.appendOnly) key.payload[0] = static_cast<int32_t>(random() % (lastRowId + 1));
        }
        return key;
    }

    // Values for the index calls; strings get a fresh .dbo offset when `store` is set, as a row write does.
    std::vector<FieldValue> valuesOf(const ModelKey& key, bool store) {
        std::vector<FieldValue> values;
        for (size_t c = 0; c < shape.types.size(); c++) {
            FieldValue value = columnValue(key, c);
            // Searches and removals pass -1 because their text was never stored; the index has to
            // recognise the key by its characters.
            if (isTextType(shape.types[c])) value.position = store ? fake.addText(key.texts[c]) : -1;
            values.push_back(value);
        }
        return values;
    }

    // The index goes first: if the insertion fails, the assertion returns before the model and
    // live record the row.
    void insertRandom() {
        ModelKey key = randomKey();
        std::vector<FieldValue> values = valuesOf(key, true);
        int32_t row = nextRow++;
        ASSERT_TRUE(insertKey(context, index, values.data(), row)) << takeError();
        // A key equal to one already there joins that entry, which keeps the first spelling; live
        // remembers the spelling this row came with.
        auto found = model->find(key);
        if (found == model->end())
            model->emplace(key, std::vector<int32_t>{row});
        else
            found->second.insert(found->second.begin(), row);
        // Repeated keys get one entry for each row, so a later random pick chooses among rows, not
        // among keys.
        live.emplace_back(key, row);
    }

    void removeRandom() {
        if (live.empty()) return;
        size_t pick = random() % live.size();
        // Moving the pick to the end makes the removal cheap; the order of live has no meaning.
        std::swap(live[pick], live.back());
        // The pair is copied, so key and row stay valid after pop_back.
        auto [key, row] = live.back();
        live.pop_back();
        std::vector<FieldValue> values = valuesOf(key, false);
        ASSERT_TRUE(removeRow(context, index, values.data(), row)) << takeError();
        std::vector<int32_t>& rows = model->find(key)->second;
        // Only the row goes. A key that loses its last row stays in the model with an empty list,
        // so the checks must ask for rows and not for the mere presence of a key.
        rows.erase(std::find(rows.begin(), rows.end(), row));
    }

    // Descending reverses the keys but not the rows within a key. With key 1 holding rows 5, 2 and
    // key 3 holding row 4, ascending gives 5, 2, 4 and descending gives 4, 5, 2.
    std::vector<int32_t> expectedWalk(bool ascending, const std::function<bool(const ModelKey&)>& keep) {
        std::vector<int32_t> rows;
        auto add = [&](const auto& entry) {
            if (keep(entry.first)) rows.insert(rows.end(), entry.second.begin(), entry.second.end());
        };
        if (ascending)
            for (const auto& entry : *model) add(entry);
        else
            for (auto it = model->rbegin(); it != model->rend(); ++it) add(*it);
        return rows;
    }

    // The rows of the keys from `from` on, in key order, while `keep` holds: what expectedWalk(true, keep)
    // gives when the keys `keep` selects lie side by side in key order and `from` is the first of them.
    std::vector<int32_t> rowsWhile(Model::const_iterator from,
                                   const std::function<bool(const ModelKey&)>& keep) {
        std::vector<int32_t> rows;
        // Stops at the first key that keep rejects, so a start that is itself rejected gives no
        // rows at all.
        for (auto it = from; it != model->cend() && keep(it->first); ++it)
            rows.insert(rows.end(), it->second.begin(), it->second.end());
        return rows;
    }

    // Bitsets list rows by number, while the model lists them by key, so expected rows are sorted
    // before the two are compared.
    std::vector<int32_t> sorted(std::vector<int32_t> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // A key to search: usually one of the model's, sometimes a random one.
    ModelKey probeKey() {
        if (live.empty() || random() % 4 == 0) return randomKey();
        // Picking from live guarantees a key that still has a row, and favours keys with many
        // rows.
        return live[random() % live.size()].first;
    }

    // Compares the exact sequence, not just the set of rows, so the newest-first order within a
    // key is checked too.
    void checkWalks() {
        std::vector<int32_t> rows;
        ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows)) << takeError();
        ASSERT_EQ(rows, expectedWalk(true, [](const ModelKey&) { return true; }));
        rows.clear();
        ASSERT_TRUE(walkDescending(context, index, nullptr, collectRow, &rows)) << takeError();
        ASSERT_EQ(rows, expectedWalk(false, [](const ModelKey&) { return true; }));

        std::vector<uint32_t> words;
        // Sized by nextRow to cover every row number ever given out, removed ones included.
        RowBitset filter = makeBitset(words, nextRow);
        for (int32_t r = 0; r < nextRow; r++)
            if (random() % 3 == 0) changeRowBit(&filter, r, true);
        rows.clear();
        ASSERT_TRUE(walkAscending(context, index, &filter, collectRow, &rows)) << takeError();
        std::vector<int32_t> expected = expectedWalk(true, [](const ModelKey&) { return true; });
        std::erase_if(expected, [&](int32_t r) { return !rowBitIsSet(&filter, r); });
        ASSERT_EQ(rows, expected);
    }

    // The search's marked range is the lowest to the highest row it set (markedEnd 0 when none).
    static void expectMarkedRange(const IndexSearchWork& work, const RowBitset& set) {
        std::vector<int32_t> rows = bitsetRows(set);
        if (rows.empty()) {
            EXPECT_EQ(work.markedEnd, 0);
            return;
        }
        // The end is exclusive: rows 3 and 7 give a range from 3 to 8.
        EXPECT_EQ(work.markedFrom, rows.front());
        EXPECT_EQ(work.markedEnd, rows.back() + 1);
    }

    void checkExact() {
        // An assertion that fails in checkExactKey returns only from that function, so the loop
        // has to look for the failure itself.
        for (int i = 0; i < 40 && !HasFatalFailure(); i++) checkExactKey(probeKey());
    }

    // Exact searches in key order (each may start in the leaf of the one before), with insertions and
    // removals between them that split leaves and move keys across them.
    void checkNeighbourProbes() {
        std::vector<ModelKey> keys;
        // The keys are copied because the loop below changes the model. Some may have no rows, or
        // lose them on the way, and then the search must find nothing.
        for (const auto& entry : *model) keys.push_back(entry.first);
        if (keys.empty()) return;
        for (size_t k = random() % keys.size(), n = 0; n < 200 && !HasFatalFailure(); n++) {
            checkExactKey(random() % 5 == 0 ? randomKey() : keys[k]);
            // Moves one to three keys ahead, so successive probes fall close together, and wraps
            // round to the first key after the last.
            k = (k + 1 + random() % 3) % keys.size();
            if (random() % 3 == 0) random() % 2 ? insertRandom() : removeRandom();
        }
    }

    // Tries both uses of findExact: with a work it marks the rows of the key, and without one it
    // answers whether the key is free.
    void checkExactKey(const ModelKey& key) {
        KeyOrder order{&shape.types};
        std::vector<FieldValue> values = valuesOf(key, false);
        std::vector<uint32_t> words;
        RowBitset set = makeBitset(words, nextRow);
        IndexSearchWork work{OP_EQUAL, values.data(), nullptr, 0, &set, true, false};
        ASSERT_TRUE(findExact(context, index, values.data(), &work)) << takeError();
        std::vector<int32_t> expected = sorted(rowsWhile(
            model->lower_bound(key), [&](const ModelKey& k) { return order.compare(k, key) == 0; }));
        ASSERT_EQ(bitsetRows(set), expected);
        expectMarkedRange(work, set);
        // Without a work, false means that the key is taken or that the search failed; the text of
        // the error tells the two apart.
        bool duplicate = !findExact(context, index, values.data(), nullptr);
        ASSERT_EQ(duplicate, !expected.empty());
        if (duplicate) {
            ASSERT_EQ(takeError(), "Statement creates a duplicated primary key in TEST-items.");
        }
    }

    // The bounds are drawn independently, so the upper one may lie below the lower one. Then keep
    // rejects the first key and the expected result is empty.
    void checkRanges() {
        KeyOrder order{&shape.types};
        for (int i = 0; i < 16; i++) {
            ModelKey low = probeKey(), high = probeKey();
            int32_t op = random() % 2 ? OP_GREATER : OP_GREATER_EQUAL;
            int32_t upperOp = random() % 2 ? OP_LESS : OP_LESS_EQUAL;
            bool bounded = random() % 2;
            std::vector<FieldValue> lowValues = valuesOf(low, false), highValues = valuesOf(high, false);
            std::vector<uint32_t> words;
            RowBitset set = makeBitset(words, nextRow);
            IndexSearchWork work{
                op, lowValues.data(), bounded ? highValues.data() : nullptr, upperOp, &set, true, false, 0,
                0};
            ASSERT_TRUE(findRange(context, index, &work)) << takeError();
            expectMarkedRange(work, set);
            auto keep = [&](const ModelKey& k) {
                int32_t fromLow = order.compare(k, low);
                if (op == OP_GREATER ? fromLow <= 0 : fromLow < 0) return false;
                if (!bounded) return true;
                int32_t fromHigh = order.compare(k, high);
                return upperOp == OP_LESS ? fromHigh < 0 : fromHigh <= 0;
            };
            // The start must already satisfy the lower bound, as rowsWhile stops at the first
            // rejected key. With keys 5, 7, 9 and "greater than 7", starting at 7 would give
            // nothing, although 9 belongs to the result.
            auto from = op == OP_GREATER ? model->upper_bound(low) : model->lower_bound(low);
            ASSERT_EQ(bitsetRows(set), sorted(rowsWhile(from, keep)))
                << "op " << op << " bounded " << bounded;
        }
    }

    // The text a prefix search is expected to see for the first column: dates and integers in
    // their written form, texts as they are.
    std::u16string likeText(const ModelKey& key) {
        switch (shape.types[0]) {
            case DATE:
                return dateText(static_cast<int32_t>(key.payload[0]));
            case DATETIME: {
                FieldValue v = columnValue(key, 0);
                return dateTimeText(v.asDate, v.asTime);
            }
            case INT: {
                // The cast restores the sign that the unsigned payload lost, so that -7919 is
                // written with its minus and not as 4294959377.
                std::string digits = std::to_string(static_cast<int32_t>(key.payload[0]));
                return std::u16string(digits.begin(), digits.end());
            }
            default:
                return key.texts[0];
        }
    }

    // Only the first column takes part, also in composed keys. Shapes whose first column has no
    // text form in likeText are skipped.
    void checkPrefixes() {
        int8_t type = shape.types[0];
        if (!isTextType(type) && type != DATE && type != DATETIME && type != INT) return;
        bool ignoreCase = type == CHARS_NOCASE;
        // Each key's text once, in key order (the keys of a prefix need not lie side by side: "12" and
        // "120").
        std::vector<std::pair<std::u16string, const std::vector<int32_t>*>> texts;
        // Holds pointers to the model's row lists, so the model must not change before the check
        // ends.
        for (const auto& entry : *model) texts.emplace_back(likeText(entry.first), &entry.second);
        for (int i = 0; i < 12; i++) {
            std::u16string whole = likeText(probeKey());
            // The length runs from 0 to the whole text. An empty prefix matches every row, and the
            // whole text may still match longer ones.
            std::u16string prefix = whole.substr(0, random() % (whole.size() + 1));
            // The searched value is a text even when the column holds integers or dates.
            FieldValue value{};
            value.chars = prefix.data();
            value.setLength(static_cast<uint32_t>(prefix.size()));
            std::vector<uint32_t> words;
            RowBitset set = makeBitset(words, nextRow);
            IndexSearchWork work{OP_LIKE_PREFIX, &value, nullptr, 0, &set, true, false};
            ASSERT_TRUE(findRange(context, index, &work)) << takeError();
            auto keep = [&](const std::u16string& text) {
                if (text.size() < prefix.size()) return false;
                for (size_t j = 0; j < prefix.size(); j++) {
                    char16_t a = text[j], b = prefix[j];
                    if (ignoreCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
                }
                return true;
            };
            std::vector<int32_t> expected;
            for (const auto& [text, rows] : texts)
                if (keep(text)) expected.insert(expected.end(), rows->begin(), rows->end());
            ASSERT_EQ(bitsetRows(set), sorted(expected));
        }
    }

    // Looks for the lowest and highest key that has a row, first among all rows and then among
    // about one row in fifty, so that the second pass usually has to go past keys without a marked
    // row.
    void checkEdges() {
        std::vector<uint32_t> words;
        RowBitset filter = makeBitset(words, nextRow);
        for (int32_t r = 0; r < nextRow; r++)
            if (random() % 50 == 0) changeRowBit(&filter, r, true);
        Heap heap = vm.privateHeapCreate();
        for (const RowBitset* set :
             {static_cast<const RowBitset*>(nullptr), static_cast<const RowBitset*>(&filter)}) {
            // A null set accepts any row. A key whose rows were all removed fails in both passes,
            // because its list is empty.
            auto has = [&](const std::vector<int32_t>& rows) {
                return std::any_of(rows.begin(), rows.end(),
                                   [&](int32_t r) { return !set || rowBitIsSet(set, r); });
            };
            const ModelKey* first = nullptr;
            const ModelKey* last = nullptr;
            for (const auto& entry : *model)
                if (has(entry.second)) {
                    if (!first) first = &entry.first;
                    last = &entry.first;
                }
            FieldValue out{};
            ASSERT_TRUE(findFirstWithRow(context, index, &out, set, heap)) << takeError();
            checkEdgeValue(out, first);
            ASSERT_TRUE(findLastWithRow(context, index, &out, set, heap)) << takeError();
            checkEdgeValue(out, last);
        }
        // Both searches receive this heap, so it is destroyed only after the last value they
        // returned has been compared.
        vm.heapDestroyPrivate(heap);
    }

    // A null value stands for no matching row. Otherwise only the first column is compared, as
    // that is all the search returns of a composed key.
    void checkEdgeValue(const FieldValue& out, const ModelKey* expected) {
        ASSERT_EQ(out.isNull(), expected == nullptr);
        if (!expected) return;
        FieldValue want = columnValue(*expected, 0);
        ASSERT_EQ(compareValues(&out, &want, shape.types[0], false, false), 0);
    }

    // Searches with cleared bits: a `<>` answered as "all rows but the equal ones".
    void checkClearing() {
        ModelKey key = probeKey();
        std::vector<FieldValue> values = valuesOf(key, false);
        std::vector<uint32_t> words;
        RowBitset set = makeBitset(words, nextRow);
        // Every bit starts set and the search clears those of the key; checking all rows also
        // catches a bit cleared by mistake.
        std::fill(words.begin(), words.end(), ~0u);
        IndexSearchWork work{OP_EQUAL, values.data(), nullptr, 0, &set, false, false};
        ASSERT_TRUE(findExact(context, index, values.data(), &work)) << takeError();
        auto found = model->find(key);
        for (int32_t r = 0; r < nextRow; r++) {
            bool removed = found != model->end() &&
                           std::find(found->second.begin(), found->second.end(), r) != found->second.end();
            ASSERT_EQ(rowBitIsSet(&set, r), !removed);
        }
    }

    // A failed assertion ends only the check it is in, and the next ones still run, so callers
    // test HasFatalFailure afterwards. The checks draw from the same generator as the changes, so
    // adding or moving one alters all later keys.
    void checkAll() {
        checkWalks();
        checkExact();
        checkRanges();
        checkPrefixes();
        checkEdges();
        checkClearing();
    }

    // Follows the first child from node 0, the root, until a leaf gives -1. One path is enough, as
    // all leaves of a B-tree lie at the same depth. Returns -1 if a node can't be read.
    int32_t depth() {
        int32_t levels = 0;
        for (int32_t nodeNo = 0; nodeNo != -1; levels++) {
            IndexNode* node = fetchNode(context, index, nodeNo);
            if (!node) return -1;
            nodeNo = node->children[0];
        }
        return levels;
    }

    KeyShape shape;
    std::unique_ptr<Model> model;
    std::vector<std::pair<ModelKey, int32_t>> live;  // every (key, row) the index holds
    Index* index = nullptr;
    // Row numbers are never reused, so this is also the size that every bitset needs.
    int32_t nextRow = 0;
    int64_t lastRowId = 0;
    // A fixed seed repeats the same sequence of operations in every run, so a failure can be
    // reproduced.
    std::mt19937 generator{12345};
    uint32_t random() { return generator(); }
};

// Rounds 1, 4, 7 and so on write with delays, and odd rounds end with a reopen. Round 1 therefore
// closes with delays on, while round 3 closes after immediate writes.
TEST_P(IndexModelTest, MatchesReferenceThroughInsertsRemovalsAndReopens) {
    const int32_t batch = 2500;
    for (int32_t done = 0, round = 0; done < shape.operations; done += batch, round++) {
        bool delayed = round % 3 == 1;
        ASSERT_TRUE(setDelayWrites(context, index, delayed));
        int32_t removalShare = round % 4 == 3 ? 2 : 4;  // now and then remove more than insert
        for (int32_t i = 0; i < batch; i++) {
            // The share is a divisor: 4 removes in about one step out of four, 2 in about one out
            // of two.
            if (random() % removalShare == 0)
                removeRandom();
            else
                insertRandom();
            if (HasFatalFailure()) return;
        }
        // The checks run before the reopen as well, so that an error in the open index can be told
        // from one in what was written or read back.
        checkAll();
        checkNeighbourProbes();
        if (HasFatalFailure()) return;
        if (round % 2 == 1) {
            reopen(true);
            checkAll();
            if (HasFatalFailure()) return;
        }
    }
    RecordProperty("depth", depth());
    RecordProperty("nodes", index->nodesInFile);
}

// Text sizes leave room for the longest random text, five characters. The counts are multiples of
// the batch, so 15000 operations make six rounds.
const KeyShape SHAPES[] = {
    {"Int", {INT}, {0}, false, 30000},
    {"Long", {LONG}, {0}, false, 20000},
    {"Double", {DOUBLE}, {0}, false, 20000},
    {"Date", {DATE}, {0}, false, 20000},
    {"DateTime", {DATETIME}, {0}, false, 20000},
    {"Chars", {CHARS}, {8}, false, 15000},
    {"CharsNoCase", {CHARS_NOCASE}, {8}, false, 15000},
    {"RowIdAppendOnly", {INT}, {0}, true, 20000},
    {"ComposedIntText", {INT, CHARS_NOCASE}, {0, 6}, false, 20000},
    {"ComposedDateShortDouble", {DATE, SHORT, DOUBLE, FLOAT}, {0, 0, 0, 0}, false, 30000},
};

// The shape's name becomes part of the test's name, so it must be unique and contain only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Shapes, IndexModelTest, ::testing::ValuesIn(SHAPES),
                         [](const ::testing::TestParamInfo<KeyShape>& info) { return info.param.name; });

class IndexDepthTest : public IndexFixture {};

// Enough distinct keys to need four levels.
TEST_F(IndexDepthTest, TreeGrowsPastThreeLevels) {
    std::vector<int8_t> types{DATE, SHORT, DOUBLE, FLOAT};
    std::vector<int32_t> sizes{0, 0, 0, 0};
    Index* index = open(types, sizes, false, false, "TEST-items&1");
    ASSERT_NE(index, nullptr) << takeError();
    ASSERT_TRUE(setDelayWrites(context, index, true));
    std::mt19937 generator(7);
    // The first three columns allow 28 * 30000 * 1000 combinations, about 840 million, so hardly
    // any of the 40000 keys repeat.
    for (int32_t row = 0; row < 40000; row++) {
        FieldValue values[4]{};
        values[0].asDate = 20000101 + static_cast<int32_t>(generator() % 28);
        values[1].asShort = static_cast<int16_t>(generator() % 30000);
        values[2].asDouble = generator() % 1000 * 0.5;
        values[3].asFloat = 1.0f;
        ASSERT_TRUE(insertKey(context, index, values, row)) << takeError();
    }
    // Delays end before the tree is measured, so the descent and the walk below run on an index
    // that writes at once.
    ASSERT_TRUE(setDelayWrites(context, index, false));
    int32_t levels = 0;
    // Counts the nodes on the way from the root to the first leaf, whose first child is -1.
    for (int32_t nodeNo = 0; nodeNo != -1; levels++) nodeNo = fetchNode(context, index, nodeNo)->children[0];
    EXPECT_GE(levels, 4);
    std::vector<int32_t> rows;
    ASSERT_TRUE(walkAscending(context, index, nullptr, collectRow, &rows));
    EXPECT_EQ(rows.size(), 40000u);
}

}  // namespace
