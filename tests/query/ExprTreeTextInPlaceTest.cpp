// Text comparisons of a column with a constant or a parameter, made on the stored characters: every
// operator, both cases, the column on either side and ranges of one column under AND, in both store
// formats, over texts placed across the text file's cache blocks, agree with compareChars on the texts as
// the store gives them back.
#include "tests/query/ExprTreeTestSupport.h"

using namespace vendrake::engine;

namespace exprtest {
namespace {

constexpr int32_t BLOCK = 4096;
constexpr int32_t COLUMN_SIZE = 12;

// Mixed case, Latin-1 and wider characters, prefixes of each other, trailing spaces, a character that a
// one-byte store keeps as another (Ł, U+0141, as A), the empty text and a text over the column's size.
const char* const TEXTS[] = {
    "",    "a",  "A", "ab", "abc", "ABC",   "abd",   "abc ", "Ka", "kA",
    "Kaz", "Kb", "K", "É",  "éa",  "Ωmega", "ωMEGA", "Łx",   "Ax", "zzzzzzzzzzzzzzzz"};
const char* const LITERALS[] = {"",   "a", "AB",    "abc", "abc ", "Ka",
                                "kb", "é", "ωmega", "Ł",   "Ax",   "zzzzzzzzzzzz"};
const char* const OPERATORS[] = {"=", "<>", "<", "<=", ">", ">="};

NodeKind kindOf(const std::string& op) {
    if (op == "=") return NodeKind::Equal;
    if (op == "<>") return NodeKind::NotEqual;
    if (op == "<") return NodeKind::Less;
    if (op == "<=") return NodeKind::LessEqual;
    if (op == ">") return NodeKind::Greater;
    return NodeKind::GreaterEqual;
}

bool holds(NodeKind kind, int32_t order) {
    switch (kind) {
        case NodeKind::Equal:
            return order == 0;
        case NodeKind::NotEqual:
            return order != 0;
        case NodeKind::Less:
            return order < 0;
        case NodeKind::LessEqual:
            return order <= 0;
        case NodeKind::Greater:
            return order > 0;
        default:
            return order >= 0;
    }
}

// One row image: the texts of s and n (or null), as the store gives them back.
struct StoredRow {
    std::vector<uint8_t> bytes;
    bool isNull = false;
    std::u16string text;
};

class TextInPlace : public ClauseFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        openConnection();
        connIsAscii(connection) = GetParam() ? 1 : 0;
        table = createRealTable(
            "t", {{"s", CHARS, COLUMN_SIZE}, {"n", CHARS_NOCASE, COLUMN_SIZE}, {"filler", CHARS, 2 * BLOCK}});
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->store.asciiStrings != 0, GetParam());
        storeRows();
    }

    int32_t perChar() const { return table->store.asciiStrings ? 1 : 2; }

    // Appends a filler text so that the next text starts `before` bytes ahead of a block boundary.
    void placeBeforeBoundary(int32_t before) {
        int32_t end = table->store.textFile.logicalEnd;
        int32_t target = (end + 64) / BLOCK * BLOCK + BLOCK - before;
        int32_t fillerChars = (target - end - 2) / perChar();
        std::vector<uint8_t> scratch(table->store.recordLength);
        putText(table, "filler", std::string(static_cast<size_t>(fillerChars), 'f'), scratch.data());
        ASSERT_EQ(table->store.textFile.logicalEnd, target);
    }

    // Each text at a free place, with its length alone before a block boundary, and across one.
    void storeRows() {
        const int32_t placements[] = {0, 2, 2 + 2 * perChar()};
        for (const char* text : TEXTS) {
            for (int32_t before : placements) {
                StoredRow row;
                row.bytes.assign(table->store.recordLength, 0);
                if (before > 0) placeBeforeBoundary(before);
                putText(table, "s", text, row.bytes.data());
                if (before > 0) placeBeforeBoundary(before);
                putText(table, "n", text, row.bytes.data());
                std::u16string wide = host::utf8ToUtf16(text).substr(0, COLUMN_SIZE);
                row.text.resize(wide.size());
                storedText(&table->store, wide.data(), static_cast<int32_t>(wide.size()), row.text.data());
                rows.push_back(std::move(row));
            }
        }
        StoredRow nulls;
        nulls.bytes.assign(table->store.recordLength, 0);
        nulls.isNull = true;
        markNull(table, col(table, "s"), true, nulls.bytes.data());
        markNull(table, col(table, "n"), true, nulls.bytes.data());
        rows.push_back(std::move(nulls));
    }

    // The expected outcome of `left op right` where one side is the row's text and the other `literal`.
    static int32_t expected(const StoredRow& row, const std::u16string& literal, const std::string& op,
                            bool columnLeft, bool ignoreCase) {
        if (row.isNull) return 0;
        const std::u16string& a = columnLeft ? row.text : literal;
        const std::u16string& b = columnLeft ? literal : row.text;
        int32_t order = compareChars(a.data(), b.data(), static_cast<int32_t>(a.size()),
                                     static_cast<int32_t>(b.size()), ignoreCase);
        return holds(kindOf(op), order) ? 1 : 0;
    }

    // Evaluates the bound clause on every stored row against `expect`.
    template <typename Expect>
    void checkRows(WhereClause* clause, const std::string& condition, Expect expect) {
        for (size_t r = 0; r < rows.size(); r++) {
            setClauseRow(clause, 0, rows[r].bytes.data());
            EXPECT_EQ(evaluate(clause), expect(rows[r])) << condition << " on row " << r;
            ASSERT_FALSE(pending()) << condition << ": " << pendingMessage();
        }
    }

    // Every comparison of each column with each literal, the column on either side.
    void checkComparisons() {
        for (const char* column : {"s", "n"}) {
            bool ignoreCase = std::string(column) == "n";
            for (const char* text : LITERALS) {
                std::u16string literal = host::utf8ToUtf16(text);
                for (const char* op : OPERATORS) {
                    for (bool columnLeft : {true, false}) {
                        std::string quoted = std::string("'") + text + "'";
                        std::string condition = columnLeft ? std::string(column) + " " + op + " " + quoted
                                                           : quoted + " " + op + " " + column;
                        WhereClause* clause = bound(condition, table);
                        ASSERT_NE(clause, nullptr) << condition << ": " << pendingMessage();
                        ASSERT_TRUE(clause->root->textInPlace) << condition;
                        checkRows(clause, condition, [&](const StoredRow& row) {
                            return expected(row, literal, op, columnLeft, ignoreCase);
                        });
                    }
                }
            }
        }
    }

    Table* table = nullptr;
    std::vector<StoredRow> rows;
};

TEST_P(TextInPlace, ComparisonsAgreeWithTheDecodedTexts) {
    checkComparisons();
    // Again once the text file's changes are written back, so that texts are read from its read cache.
    ASSERT_TRUE(writeBackWindow(context, &table->store.textFile)) << pendingMessage();
    checkComparisons();
}

TEST_P(TextInPlace, RangesOfOneColumnReadItOnceAndAgree) {
    const char* const bounds[][2] = {{"Ka", "Kc"}, {"a", "b"}, {"", "abc"}, {"abc", "abc "}, {"A", "ω"}};
    for (const char* column : {"s", "n"}) {
        bool ignoreCase = std::string(column) == "n";
        for (const auto& range : bounds) {
            for (const char* lowerOp : {">=", ">"}) {
                std::string condition = std::string(column) + " " + lowerOp + " '" + range[0] + "' AND '" +
                                        range[1] + "' > " + column;
                WhereClause* clause = bound(condition, table);
                ASSERT_NE(clause, nullptr) << condition << ": " << pendingMessage();
                ASSERT_TRUE(clause->root->sharesText) << condition;
                std::u16string low = host::utf8ToUtf16(range[0]), high = host::utf8ToUtf16(range[1]);
                checkRows(clause, condition, [&](const StoredRow& row) {
                    return expected(row, low, lowerOp, true, ignoreCase) &&
                           expected(row, high, ">", false, ignoreCase);
                });
            }
        }
    }
    // Two columns, or a column with a data function, are not read as one.
    for (const char* condition : {"s >= 'a' AND n < 'b'", "s >= 'a' AND upper(s) < 'B'"}) {
        WhereClause* clause = bound(condition, table);
        ASSERT_NE(clause, nullptr) << condition << ": " << pendingMessage();
        EXPECT_FALSE(clause->root->sharesText) << condition;
    }
}

TEST_P(TextInPlace, ParametersAreComparedAsGiven) {
    WhereClause* clause = bound("n = ? OR s < ?", table);
    ASSERT_NE(clause, nullptr) << pendingMessage();
    ASSERT_TRUE(clause->root->left->textInPlace && clause->root->right->textInPlace);
    for (const char* text : LITERALS) {
        std::u16string value = host::utf8ToUtf16(text);
        for (int p = 0; p < 2; p++)
            ASSERT_TRUE(setParameterText(context, clause->params[p], value.data(),
                                         static_cast<int32_t>(value.size())))
                << pendingMessage();
        checkRows(clause, std::string("n = ? OR s < ? with ") + text, [&](const StoredRow& row) {
            return expected(row, value, "=", true, true) || expected(row, value, "<", true, false);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(StoreFormats, TextInPlace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneByte" : "TwoByte";
                         });

}  // namespace
}  // namespace exprtest
