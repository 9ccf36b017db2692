// Text conditions answered by scanning (the stored characters compared in place, rows read in batches)
// and by indexes give the rows a model of the comparison selects: random texts of mixed case, Latin-1 and
// wider characters, nulls and deleted rows, in tables large enough that their texts span many cache
// blocks, in both string formats (one byte per stored character keeps only the low byte), before and after
// a reopen (texts then come from the read cache), with constants and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

// Characters of the texts: letters of both cases, a space, Latin-1 and Greek letters of both cases.
const char16_t ALPHABET[] = {u'a', u'A', u'b', u'B', u'k', u'K', u'z', u' ', u'é', u'É', u'ω', u'Ω'};
const char* const OPERATORS[] = {"=", "<>", "<", "<=", ">", ">="};
constexpr int ROWS = 1500;
constexpr size_t COLUMN_SIZE = 8;

std::string utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Lower case of the characters that occur (those of the alphabet, and their low bytes).
char16_t lowered(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

// The order of two texts: the first differing characters (lower-cased with ignoreCase), else the
// shorter first.
int order(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        char16_t x = ignoreCase ? lowered(a[i]) : a[i], y = ignoreCase ? lowered(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool holds(const std::string& op, int order) {
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == "<=") return order <= 0;
    if (op == ">") return order > 0;
    return order >= 0;
}

struct ModelRow {
    int k;
    std::optional<std::u16string> s, n;  // as stored
    bool live = true;
};

// One comparison of a column with a text: `text op column` when the text is on the left.
struct Comparison {
    bool onNocase;
    std::string op;
    std::u16string text;
    bool textLeft = false;

    std::string sql() const {
        std::string column = onNocase ? "n" : "s", quoted = "'" + utf8(text) + "'";
        return textLeft ? quoted + " " + op + " " + column : column + " " + op + " " + quoted;
    }
    bool holdsFor(const ModelRow& row) const {
        const std::optional<std::u16string>& value = onNocase ? row.n : row.s;
        if (!value) return false;
        return holds(op, textLeft ? order(text, *value, onNocase) : order(*value, text, onNocase));
    }
};

class TextScanAgainstModel : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        open();
        apitest::runStatements(db(), {"CREATE TABLE p (k INT, s VARCHAR(8), n VARCHAR(8) NOCASE)",
                                      "CREATE TABLE x (k INT, s VARCHAR(8), n VARCHAR(8) NOCASE)",
                                      "CREATE INDEX xs ON x (s)", "CREATE INDEX xn ON x (n)"});
        for (const char* table : {"p", "x"}) db().setRowInc(table, ROWS);
        for (int k = 0; k < ROWS; k++) {
            ModelRow row{k, textOrNull(), textOrNull()};
            std::string values = std::to_string(k) + ", " + literal(row.s) + ", " + literal(row.n);
            for (const char* table : {"p", "x"})
                db().executeUpdate(std::string("INSERT INTO ") + table + " VALUES (" + values + ")");
            row.s = stored(row.s);
            row.n = stored(row.n);
            row.live = k <= 1000 || k >= 1100;
            rows.push_back(row);
        }
        for (const char* table : {"p", "x"}) {
            db().setRowInc(table, -1);
            db().executeUpdate(std::string("DELETE FROM ") + table + " WHERE k > 1000 AND k < 1100");
        }
    }
    void TearDown() override {
        if (connection) connection->closeAll();
    }

    void open() {
        connection.emplace(
            Connection::open("TxSc", "path=" + folder.path() + (GetParam() ? ";chars_type=ascii" : "")));
    }
    Connection& db() { return *connection; }

    // Up to 10 characters: some texts are cut to the columns' 8.
    std::u16string text() {
        std::u16string t;
        for (int i = static_cast<int>(random() % 11); i > 0; i--)
            t += ALPHABET[random() % std::size(ALPHABET)];
        return t;
    }
    std::optional<std::u16string> textOrNull() {
        if (random() % 50 == 0) return std::nullopt;
        return text();
    }
    static std::string literal(const std::optional<std::u16string>& value) {
        return value ? "'" + utf8(*value) + "'" : "NULL";
    }
    // The text as the table keeps it: cut to the column's size, only low bytes in a one-byte store.
    std::optional<std::u16string> stored(std::optional<std::u16string> value) const {
        if (!value) return value;
        value->resize(std::min(value->size(), COLUMN_SIZE));
        if (GetParam())
            for (char16_t& c : *value) c = static_cast<char16_t>(c & 0xFF);
        return value;
    }

    Comparison comparison() {
        Comparison c{random() % 2 == 0, OPERATORS[random() % std::size(OPERATORS)], text()};
        c.textLeft = random() % 2 == 0;
        return c;
    }

    template <typename Holds>
    std::vector<int> expected(Holds test) const {
        std::vector<int> found;
        for (const ModelRow& row : rows)
            if (row.live && test(row)) found.push_back(row.k);
        return found;
    }

    static std::vector<int> keys(vendrake::ResultSet rs) {
        std::vector<int> found;
        while (rs.next()) found.push_back(*rs.getInt(1));
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<int> keysOf(const char* table, const std::string& where) {
        return keys(db().executeQuery(std::string("SELECT k FROM ") + table + " WHERE " + where));
    }

    // Random conditions (one comparison, or two of one column under AND) on both tables against the
    // model; returns how many selected rows.
    int compareConditions(int count) {
        int withRows = 0;
        for (int q = 0; q < count; q++) {
            Comparison first = comparison(), second = comparison();
            second.onNocase = first.onNocase;
            bool pair = random() % 3 == 0;
            std::string where = pair ? first.sql() + " AND " + second.sql() : first.sql();
            std::vector<int> want = expected(
                [&](const ModelRow& row) { return first.holdsFor(row) && (!pair || second.holdsFor(row)); });
            EXPECT_EQ(keysOf("p", where), want) << where;
            EXPECT_EQ(keysOf("x", where), want) << where;
            withRows += !want.empty();
        }
        return withRows;
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
    std::vector<ModelRow> rows;
    std::mt19937 random{20261225};
};

TEST_P(TextScanAgainstModel, ScannedAndIndexedAnswersMatchTheModel) {
    EXPECT_GT(compareConditions(100), 30);
    db().closeAll();
    open();
    EXPECT_GT(compareConditions(100), 30);
}

TEST_P(TextScanAgainstModel, ParametersAreComparedAsGiven) {
    vendrake::PreparedStatement scanned = db().prepareStatement("SELECT k FROM p WHERE n = ? OR s >= ?");
    vendrake::PreparedStatement indexed = db().prepareStatement("SELECT k FROM x WHERE n = ? OR s >= ?");
    for (int q = 0; q < 60; q++) {
        Comparison equal{true, "=", text()}, low{false, ">=", text()};
        for (vendrake::PreparedStatement* statement : {&scanned, &indexed}) {
            statement->setString(1, utf8(equal.text));
            statement->setString(2, utf8(low.text));
        }
        std::vector<int> want =
            expected([&](const ModelRow& row) { return equal.holdsFor(row) || low.holdsFor(row); });
        EXPECT_EQ(keys(scanned.executeQuery()), want) << utf8(equal.text) << ", " << utf8(low.text);
        EXPECT_EQ(keys(indexed.executeQuery()), want) << utf8(equal.text) << ", " << utf8(low.text);
    }
}

INSTANTIATE_TEST_SUITE_P(StringFormats, TextScanAgainstModel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneByte" : "TwoByte";
                         });

}  // namespace
