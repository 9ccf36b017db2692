// Sorting by numeric keys (the radix path) and by keys with text (the comparison path): random rows with
// many equal keys, extremes, negative numbers, -0.0 and nulls, in both directions and over several
// columns, must come out exactly as a stable reference sort puts them (equal keys in table order).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "host/Host.h"
#include "query/SQLSelectOrderingRadix.h"
#include "tests/api/OrderingTestSupport.h"

using namespace vendrake::engine;

namespace {

using orderingtest::OrderingFixture;
using orderingtest::Rows;

// One cell of the reference: a number (integers, dates and times as exact integers) or null.
struct Cell {
    // Set for SQL NULL; the other fields are then ignored by compareCells.
    bool isNull = false;
    bool isDouble = false;
    int64_t n = 0;
    double d = 0;
};

int compareCells(const Cell& a, const Cell& b) {
    // Null ranks above every value, so nulls come last in ascending order and first in descending
    // order, where expectedIds reverses the sign. Two nulls are equal and keep their table order.
    if (a.isNull || b.isNull) return a.isNull && b.isNull ? 0 : a.isNull ? 1 : -1;
    // Only a's kind is looked at, so both cells must come from the same column.
    if (a.isDouble) return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;  // -0.0 equals 0.0
    return a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
}

// Table columns after id, in this order, then id itself (a reference cell only).
const std::vector<std::string> COLUMNS = {"s", "i", "l", "f", "d", "dt", "ts", "name", "id"};

// A generated row in two forms: cells feed the reference sort and sql feeds the INSERT. cells is
// one entry longer, because id has a cell but no text here; SetUp writes the id itself.
struct RefRow {
    int id;
    std::vector<Cell> cells;       // one per COLUMNS entry
    std::vector<std::string> sql;  // the values after id
};

template <typename T>
T pick(std::mt19937& random, const std::vector<T>& choices) {
    // Takes one number from the generator per call. choices must not be empty, since its size is
    // the divisor.
    return choices[random() % choices.size()];
}

Cell integer(int64_t n) {
    return Cell{false, false, n, 0};
}
Cell floating(double d) {
    return Cell{false, true, 0, d};
}

// Six decimals suffice because the finest value chosen in randomRow is 0.000001. A choice with
// more decimals would be stored rounded and no longer match its reference cell.
std::string doubleText(double d) {
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.6f", d);
    return buffer;
}

struct DateChoice {
    const char* text;
    int64_t number;  // yyyymmdd
};
struct DateTimeChoice {
    const char* text;
    int64_t number;  // yyyymmdd * 10^9 + hhmmssmmm
};

const std::vector<DateChoice> DATES = {
    {"1990/05/05", 19900505}, {"1999/12/31", 19991231}, {"2000/01/01", 20000101}, {"2024/02/29", 20240229}};
// Each number must agree with its text, since the text goes to the table and the number to the
// reference. 23:59:59:999 gives 235959999, which stays below 10^9, so the time never spills into
// the date and comparing the numbers compares date first, then time.
const std::vector<DateTimeChoice> DATETIMES = {
    {"1999/12/31 12:00:00:000", 19991231LL * 1000000000 + 120000000},
    {"2000/01/01 00:00:00:000", 20000101LL * 1000000000},
    {"2000/01/01 00:00:00:001", 20000101LL * 1000000000 + 1},
    {"2000/01/01 23:59:59:999", 20000101LL * 1000000000 + 235959999}};

// The columns must be added in the order of COLUMNS, because parseOrder turns a name into an index
// into cells. The generator is also drawn from in this order, so a column added or moved changes
// the data of all later ones.
RefRow randomRow(std::mt19937& random, int id) {
    RefRow row{id, {}, {}};
    auto add = [&](Cell cell, std::string text) {
        // About one value in eight becomes null, in the cell and in the SQL text together so that
        // table and reference stay alike.
        if (random() % 8 == 0) {
            cell = Cell{true};
            text = "NULL";
        }
        row.cells.push_back(cell);
        row.sql.push_back(text);
    };
    int64_t s = pick<int64_t>(random, {-32768, -3, -1, 0, 1, 2, 32767});
    add(integer(s), std::to_string(s));
    int64_t i = pick<int64_t>(random, {std::numeric_limits<int32_t>::min(), -70000, -5, -1, 0, 1, 5, 70000,
                                       std::numeric_limits<int32_t>::max()});
    add(integer(i), std::to_string(i));
    int64_t l = pick<int64_t>(random, {std::numeric_limits<int64_t>::min(), -(1LL << 40), -256, -1, 0, 255,
                                       256, 1LL << 40, std::numeric_limits<int64_t>::max()});
    add(integer(l), std::to_string(l));
    // All of these are exact in single precision, so the double kept in the reference cell equals
    // what a FLOAT column can hold. A choice such as 0.1 would not.
    double f = pick<double>(random, {-1.5, -0.0, 0.0, 0.25, 1.5, 3.25, -1000000.0});
    add(floating(f), doubleText(f));
    double d = pick<double>(
        random, {-123456789012.5, -2.5, -0.000001, -0.0, 0.0, 0.000001, 0.1, 2.5, 900.01, 98765432109876.0});
    add(floating(d), doubleText(d));
    DateChoice date = pick(random, DATES);
    add(integer(date.number), std::string("'") + date.text + "'");
    DateTimeChoice stamp = pick(random, DATETIMES);
    add(integer(stamp.number), std::string("'") + stamp.text + "'");
    // A unique text, so that a sort list holding it fully determines the order.
    char name[16];
    // 10007 is prime and does not divide 7919, so ids below 10007 all get different numbers; id 2
    // gives 15838 % 10007 = 5831, hence n05831. Padding to five digits makes text order equal
    // numeric order, which lets the reference cell hold just the number.
    snprintf(name, sizeof name, "n%05d", (id * 7919) % 10007);
    // Pushed directly instead of through add, so the name is never null and stays unique.
    row.cells.push_back(integer((id * 7919) % 10007));
    row.sql.push_back(std::string("'") + name + "'");
    row.cells.push_back(integer(id));
    return row;
}

struct SortKey {
    int column;  // index into COLUMNS
    bool ascending;
};

// "i DESC, l" → keys.
std::vector<SortKey> parseOrder(const std::string& order) {
    std::vector<SortKey> keys;
    size_t at = 0;
    while (at < order.size()) {
        size_t end = order.find(',', at);
        if (end == std::string::npos) end = order.size();
        std::string entry = order.substr(at, end - at);
        entry.erase(0, entry.find_first_not_of(' '));
        // Only an upper-case DESC after a single space counts as descending; everything else is
        // ascending.
        bool descending = entry.size() > 5 && entry.substr(entry.size() - 5) == " DESC";
        std::string name = entry.substr(0, entry.find(' '));
        // A name not found gives COLUMNS.size(), which the next check reports.
        int column = static_cast<int>(std::find(COLUMNS.begin(), COLUMNS.end(), name) - COLUMNS.begin());
        EXPECT_LT(column, static_cast<int>(COLUMNS.size())) << name;
        keys.push_back({column, !descending});
        // Steps over the comma. For "i DESC, l" the first entry ends at 6 and gives column 1
        // descending; the second starts at 7, loses its leading space and gives column 2
        // ascending. Then at is 10, past the end, and the loop stops.
        at = end + 1;
    }
    return keys;
}

// Sorts a copy, so rows keeps its table order for the next call. rows must come in table order,
// because the stable sort leaves equal keys as it finds them.
Rows expectedIds(const std::vector<RefRow>& rows, const std::string& order) {
    std::vector<SortKey> keys = parseOrder(order);
    std::vector<RefRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const RefRow& a, const RefRow& b) {
        for (const SortKey& key : keys) {
            int c = compareCells(a.cells[key.column], b.cells[key.column]);
            // Descending reverses the comparison, not the finished list, so rows with equal keys
            // still come out in table order.
            if (c != 0) return key.ascending ? c < 0 : c > 0;
        }
        return false;
    });
    Rows ids;
    for (const RefRow& row : sorted) ids.push_back({std::to_string(row.id)});
    return ids;
}

class SortFastRadix : public OrderingFixture {
  protected:
    void SetUp() override {
        OrderingFixture::SetUp();
        run(
            {"CREATE TABLE t (id INT, s SHORT, i INT, l LONG, f FLOAT, d DOUBLE, dt DATE, ts DATETIME, "
             "name CHAR(8))"});
        // The fixed seed gives every test the same table and makes a failure repeatable.
        std::mt19937 random(20261222);
        for (int id = 0; id < 2500; id++) {
            RefRow row = randomRow(random, id);
            std::string values = std::to_string(id);
            for (const std::string& text : row.sql) values += ", " + text;
            db().executeUpdate("INSERT INTO t VALUES (" + values + ")");
            // Rows are appended in the order they are inserted, so the vector is the table order
            // that expectedIds relies on.
            rows.push_back(row);
        }
    }

    // Ids are unique, so comparing them also reveals a wrong order among rows with equal keys. A
    // test that changes the table must change rows in the same way first.
    void expectOrder(const std::string& order) {
        EXPECT_EQ(query("SELECT id FROM t ORDER BY " + order), expectedIds(rows, order)) << order;
    }

    std::vector<RefRow> rows;
};

TEST_F(SortFastRadix, EveryNumericColumnInBothDirectionsKeepsEqualKeysInTableOrder) {
    // Each of these columns has few distinct values: s has seven plus null, so 2500 rows give
    // roughly 312 per key and stability is really put to the test.
    for (const char* column : {"s", "i", "l", "f", "d", "dt", "ts"}) {
        expectOrder(column);
        expectOrder(std::string(column) + " DESC");
    }
}

TEST_F(SortFastRadix, SeveralNumericColumnsMixingDirections) {
    // In the last list, id DESC reverses the table order within equal l, so a sort that dropped
    // the second key would be noticed.
    for (const char* order : {"s, i", "i DESC, l", "dt DESC, d", "ts, s DESC, f", "f DESC, d DESC, l DESC",
                              "s, i, l, f, d, dt, ts", "l, id DESC"})
        expectOrder(order);
}

TEST_F(SortFastRadix, ListsWithTextSortByComparisonAndAgreeWithTheNumericOrder) {
    for (const char* order : {"i, name", "name", "d DESC, name DESC", "s, name, l"}) expectOrder(order);
    // The numeric keys come out in the same sequence either way (-0.0 and 0.0 are one key).
    auto keys = [this](const std::string& sql) {
        Rows rows = query(sql);
        for (auto& row : rows)
            if (row[0] == "-0") row[0] = "0";
        return rows;
    };
    EXPECT_EQ(keys("SELECT d FROM t ORDER BY d DESC"), keys("SELECT d FROM t ORDER BY d DESC, name"));
}

TEST_F(SortFastRadix, SelectedAndSurvivingRowsOnly) {
    db().executeUpdate("DELETE FROM t WHERE s = 2 OR i = 5");
    // A comparison with NULL is not true in SQL, so the DELETE spares a row whose s is null unless
    // its i is 5. The null checks repeat that here.
    std::erase_if(rows, [](const RefRow& row) {
        return (!row.cells[0].isNull && row.cells[0].n == 2) || (!row.cells[1].isNull && row.cells[1].n == 5);
    });
    expectOrder("l DESC, dt");
    // Cell 4 is d. Neither null nor -0.0 is below zero, so the WHERE clause and this filter both
    // leave them out.
    std::vector<RefRow> negative;
    for (const RefRow& row : rows)
        if (!row.cells[4].isNull && row.cells[4].d < 0) negative.push_back(row);
    EXPECT_EQ(query("SELECT id FROM t WHERE d < 0 ORDER BY d, ts DESC"), expectedIds(negative, "d, ts DESC"));
}

TEST_F(SortFastRadix, GroupingByANumericColumnCountsEveryGroupOnce) {
    Rows expected;
    std::vector<RefRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RefRow& a, const RefRow& b) {
        return compareCells(a.cells[2], b.cells[2]) < 0;
    });
    // Each pass takes one run of equal keys, and end - at is its count. The row at the start
    // equals itself, so end always advances. Nulls compare equal and form a single group, expected
    // last.
    for (size_t at = 0; at < sorted.size();) {
        size_t end = at;
        while (end < sorted.size() && compareCells(sorted[at].cells[2], sorted[end].cells[2]) == 0) end++;
        const Cell& key = sorted[at].cells[2];
        expected.push_back({key.isNull ? "NULL" : std::to_string(key.n), std::to_string(end - at)});
        at = end;
    }
    EXPECT_EQ(query("SELECT l, COUNT(*) AS n FROM t GROUP BY l"), expected);
}

// An allocation failing anywhere in a sort raises OutOfMemoryError, except the copy the rows are moved
// through: without it the rows are moved in place, and the answer is the same. So under plain allocation
// failures some query succeeds although a later allocation of it still fails.
TEST_F(SortFastRadix, AllocationFailuresReportOrStillSortCorrectly) {
    for (const char* order : {"i DESC, l", "name DESC"}) {
        std::string sql = std::string("SELECT id, s FROM t WHERE id < 300 ORDER BY ") + order;
        // The reference answer is taken before any failure is armed.
        Rows expected = query(sql);
        for (auto fail : {host::failPlainAllocationAfter, host::failHeapAllocationAfter}) {
            std::vector<bool> answered;
            int answersInARow = 0;
            // One success does not prove that n lies past the last allocation, as a sort without
            // its copy also succeeds. Thirty in a row are taken as that proof; reaching the limit
            // of 3000 first fails the assertion after the loop.
            for (int n = 1; n < 3000 && answersInARow < 30; n++) {
                fail(n);
                try {
                    Rows rows = query(sql);
                    // Disarmed on both paths before anything is checked, so a pending failure
                    // cannot strike outside the query under test.
                    fail(0);
                    EXPECT_EQ(rows, expected) << order << ", allocation " << n;
                    answered.push_back(true);
                    answersInARow++;
                } catch (const vendrake::Exception& error) {
                    fail(0);
                    EXPECT_EQ(error.className(), "java.lang.OutOfMemoryError")
                        << order << ", allocation " << n;
                    answered.push_back(false);
                    answersInARow = 0;
                }
            }
            ASSERT_EQ(answersInARow, 30) << order;
            auto firstAnswer = std::find(answered.begin(), answered.end(), true);
            // Looks for a failure after the first success. Outcomes of fail, answer, fail, answer
            // give true, as expected for plain allocations; fail, fail, answer, answer give false,
            // as expected for heap allocations.
            bool failsAfterAnAnswer = std::find(firstAnswer, answered.end(), false) != answered.end();
            EXPECT_EQ(failsAfterAnAnswer, fail == host::failPlainAllocationAfter) << order;
        }
        // With failures off, the same query must still answer correctly, so the failed attempts
        // left no lasting damage.
        EXPECT_EQ(query(sql), expected);
    }
}

// The keys order every pair of values exactly as compareValues does, NaN and infinities included.
TEST(SortFastRadixKeys, KeysOrderValuesAsCompareValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> doubles = {-inf,   -1e300, -1.5,  -5e-324, -0.0, 0.0,
                                         5e-324, 1.5,    1e300, inf,     nan,  -nan};
    const std::vector<int64_t> longs = {
        std::numeric_limits<int64_t>::min(), -(1LL << 33), -1, 0, 1, 1LL << 33,
        std::numeric_limits<int64_t>::max()};
    const std::vector<int32_t> ints = {std::numeric_limits<int32_t>::min(), -65536, -1, 0, 1, 65536,
                                       std::numeric_limits<int32_t>::max()};
    // Checks every pair in both orders, and each value with itself, so keys must be equal exactly
    // where compareValues finds equality.
    auto expectPairs = [](int32_t type, const std::vector<FieldValue>& values) {
        for (const FieldValue& a : values)
            for (const FieldValue& b : values) {
                int expected = compareValues(&a, &b, type, false, false);
                uint64_t ka = radixKeyOf(&a, type), kb = radixKeyOf(&b, type);
                // Keys are compared as unsigned numbers. The key of -1 must therefore be below
                // that of 0, although the plain bits of -1 would be the largest unsigned value.
                int actual = ka < kb ? -1 : ka > kb ? 1 : 0;
                // Only the sign of compareValues counts, so its result is reduced to -1, 0 or 1
                // first.
                EXPECT_EQ(actual, expected > 0 ? 1 : expected < 0 ? -1 : 0) << "type " << type;
            }
    };
    std::vector<FieldValue> values;
    for (double d : doubles) {
        FieldValue value{};
        value.asDouble = d;
        values.push_back(value);
    }
    expectPairs(DOUBLE, values);
    values.clear();
    for (double d : doubles) {
        FieldValue value{};
        // Narrowing turns 1e300 into infinity and 5e-324 into zero, signs kept, so the FLOAT list
        // has more equal pairs than the DOUBLE one.
        value.asFloat = static_cast<float>(d);
        values.push_back(value);
    }
    expectPairs(FLOAT, values);
    values.clear();
    for (int64_t n : longs) {
        FieldValue value{};
        value.asLong = n;
        values.push_back(value);
    }
    expectPairs(LONG, values);
    for (int32_t type : {INT, DATE}) {
        values.clear();
        for (int32_t n : ints) {
            FieldValue value{};
            (type == INT ? value.asInt : value.asDate) = n;
            values.push_back(value);
        }
        expectPairs(type, values);
    }
    values.clear();
    for (int32_t n : {-32768, -1, 0, 1, 32767}) {
        FieldValue value{};
        value.asShort = static_cast<int16_t>(n);
        values.push_back(value);
    }
    expectPairs(SHORT, values);
    values.clear();
    // Every date is paired with every time, so pairs that differ only in time are covered as well
    // as pairs where date and time pull in opposite directions. Negative values in both parts
    // check that the time never outweighs the date.
    for (int32_t date : {-1, 0, 20000101})
        for (int32_t time : {std::numeric_limits<int32_t>::min(), 0, 1, 235959999}) {
            FieldValue value{};
            value.asDate = date;
            value.asTime = time;
            values.push_back(value);
        }
    expectPairs(DATETIME, values);
}

}  // namespace
