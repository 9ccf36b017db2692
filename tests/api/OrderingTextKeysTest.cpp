// Sorting and grouping by text keys over texts built to defeat a key prefix: ties past the first 4 and 8
// characters, case variants, characters above 255 (which make the prefixes wide), empty texts, nulls and
// texts longer than a temporary table keeps in itself. Every order must be a stable reference sort of the
// rows (equal keys in table order), every group a reference group.
#include <algorithm>
#include <map>
#include <random>

#include "tests/api/OrderingTestSupport.h"

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;
using Text = std::optional<std::string>;

// Byte order of UTF-8 is code point order, which is compareChars' order for characters of the BMP.
std::string folded(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Ascending, nulls last.
int compareTexts(const Text& a, const Text& b, bool ignoreCase) {
    if (!a || !b) return !a && !b ? 0 : !a ? 1 : -1;
    int c = ignoreCase ? folded(*a).compare(folded(*b)) : a->compare(*b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct TRow {
    int id;
    Text s;  // VARCHAR
    Text n;  // VARCHAR NOCASE
    int k;
};

std::string sql(const Text& text) {
    return text ? "'" + *text + "'" : "NULL";
}

Text randomText(std::mt19937& random) {
    static const std::vector<std::string> heads = {"",
                                                   "a",
                                                   "A",
                                                   "ab",
                                                   "abc",
                                                   "abcd",
                                                   "ABCD",
                                                   "abcde",
                                                   "abcdefgh",
                                                   "ABCDEFGH",
                                                   "abcdefghi",
                                                   "Customer_",
                                                   "customer_",
                                                   "\xE2\x82\xAC",
                                                   "a\xE2\x82\xAC",
                                                   "abcdefg\xE4\xB8\xAD",
                                                   "\xC3\xA9t\xC3\xA9",
                                                   "z",
                                                   "Z",
                                                   "zz"};
    static const std::vector<std::string> tails = {"", "", "a", "B", "b", "z", "\xE2\x82\xAC", "0", "~"};
    if (random() % 10 == 0) return std::nullopt;
    std::string text = heads[random() % heads.size()];
    for (int n = static_cast<int>(random() % 3); n > 0; n--) text += tails[random() % tails.size()];
    if (random() % 15 == 0) text = std::string(70, 'q') + text;  // longer than a result table keeps inline
    return text;
}

class OrderingTextKeys : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        run({"CREATE TABLE t (id INT, s VARCHAR(100), n VARCHAR(100) NOCASE, k INT)",
             "CREATE TABLE u (id INT, w INT)"});
        std::mt19937 random(20261225);
        for (int id = 0; id < 700; id++) {
            TRow row{id, randomText(random), randomText(random), static_cast<int>(random() % 3)};
            if (random() % 4 == 0) row.n = row.s;  // the same text under both collations
            db().executeUpdate("INSERT INTO t VALUES (" + std::to_string(id) + ", " + sql(row.s) + ", " +
                               sql(row.n) + ", " + std::to_string(row.k) + ")");
            rows.push_back(row);
        }
        for (int id = 0; id < 3; id++)
            db().executeUpdate("INSERT INTO u VALUES (" + std::to_string(id) + ", 1)");
    }

    struct Key {
        char column;  // 's', 'n' or 'k'
        bool ascending;
    };

    static int compareBy(const TRow& a, const TRow& b, const Key& key) {
        if (key.column == 'k') return a.k < b.k ? -1 : a.k > b.k ? 1 : 0;
        return key.column == 's' ? compareTexts(a.s, b.s, false) : compareTexts(a.n, b.n, true);
    }

    // The ids in a stable sort by the keys.
    Rows expectedIds(const std::vector<Key>& keys) const {
        std::vector<TRow> sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const TRow& a, const TRow& b) {
            for (const Key& key : keys) {
                int c = compareBy(a, b, key);
                if (c != 0) return key.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        Rows ids;
        for (const TRow& row : sorted) ids.push_back({std::to_string(row.id)});
        return ids;
    }

    std::vector<TRow> rows;
};

TEST_F(OrderingTextKeys, OrdersAreStableReferenceSorts) {
    struct Case {
        const char* order;
        std::vector<Key> keys;
    };
    const std::vector<Case> cases = {
        {"s", {{'s', true}}},
        {"s DESC", {{'s', false}}},
        {"n", {{'n', true}}},
        {"n DESC", {{'n', false}}},
        {"n, s DESC", {{'n', true}, {'s', false}}},
        {"s DESC, n", {{'s', false}, {'n', true}}},
        {"n DESC, k", {{'n', false}, {'k', true}}},
        {"k DESC, s", {{'k', false}, {'s', true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query(std::string("SELECT id FROM t ORDER BY ") + c.order), expectedIds(c.keys)) << c.order;
}

TEST_F(OrderingTextKeys, SortedRowsKeepTheirTextsShortAndLong) {
    Rows expected;
    for (const Rows::value_type& id : expectedIds({{'s', true}})) {
        const TRow& row = rows[static_cast<size_t>(std::stoi(id[0]))];
        expected.push_back({id[0], row.s.value_or("NULL"), row.n.value_or("NULL")});
    }
    EXPECT_EQ(query("SELECT id, s, n FROM t ORDER BY s"), expected);
    // Each row of t is met once per row of u: the texts of one outer row are copied three times.
    Rows joined = query("SELECT t.id, t.s, t.n FROM t, u WHERE u.w = 1 ORDER BY s");
    Rows tripled;
    for (const auto& row : expected)
        for (int i = 0; i < 3; i++) tripled.push_back(row);
    std::stable_sort(joined.begin(), joined.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    std::stable_sort(tripled.begin(), tripled.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });
    EXPECT_EQ(joined, tripled);
}

TEST_F(OrderingTextKeys, GroupsAreReferenceGroups) {
    for (bool ignoreCase : {false, true}) {
        struct Group {
            int count = 0;
            Text max;
            int minId = 1 << 30;
        };
        auto less = [ignoreCase](const Text& a, const Text& b) { return compareTexts(a, b, ignoreCase) < 0; };
        std::map<Text, Group, decltype(less)> groups(less);
        for (const TRow& row : rows) {
            Group& group = groups[ignoreCase ? row.n : row.s];
            group.count++;
            group.minId = std::min(group.minId, row.id);
            if (row.s && (!group.max || *row.s > *group.max)) group.max = row.s;
        }
        const char* column = ignoreCase ? "n" : "s";
        Rows answer = query(std::string("SELECT ") + column +
                            ", COUNT(*) AS c, MAX(s) AS m, MIN(id) AS i FROM t GROUP BY " + column);
        ASSERT_EQ(answer.size(), groups.size()) << column;
        size_t at = 0;
        for (const auto& [key, group] : groups) {
            const auto& row = answer[at++];
            // A NOCASE group shows one of its spellings.
            EXPECT_EQ(ignoreCase ? folded(row[0]) : row[0],
                      ignoreCase ? folded(key.value_or("NULL")) : key.value_or("NULL"));
            EXPECT_EQ(row[1], std::to_string(group.count)) << row[0];
            EXPECT_EQ(row[2], group.max.value_or("NULL")) << row[0];
            EXPECT_EQ(row[3], std::to_string(group.minId)) << row[0];
        }
        // HAVING over groups whose texts the grouped table keeps.
        Rows having = query(std::string("SELECT ") + column + ", COUNT(*) AS c FROM t GROUP BY " + column +
                            " HAVING c > 20");
        size_t big = 0;
        for (const auto& [key, group] : groups) big += group.count > 20;
        EXPECT_EQ(having.size(), big) << column;
    }
}

}  // namespace
