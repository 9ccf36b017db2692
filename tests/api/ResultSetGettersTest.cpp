// Result-set getters over a row of every column type and a row of nulls: which getter each column type
// allows, the values and texts read, data functions through getString and the typed getters, decimal
// places, the row id, and the errors for positions and column numbers.
#include <cctype>
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

using vendrake::Date;
using vendrake::DateTime;

// One getter, by its type code, reduced to optional text so that a table of cases can compare it.
struct Getter {
    int code;
    const char* name;
    std::optional<std::string> (*read)(ResultSet&, int);
};

template <typename T>
std::optional<std::string> numberText(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

const std::vector<Getter>& getters() {
    static const std::vector<Getter> all = {
        {0, "getChars", [](ResultSet& rs, int k) { return rs.getChars(k); }},
        {1, "getShort", [](ResultSet& rs, int k) { return numberText(rs.getShort(k)); }},
        {2, "getInt", [](ResultSet& rs, int k) { return numberText(rs.getInt(k)); }},
        {3, "getLong", [](ResultSet& rs, int k) { return numberText(rs.getLong(k)); }},
        {4, "getFloat", [](ResultSet& rs, int k) { return numberText(rs.getFloat(k)); }},
        {5, "getDouble", [](ResultSet& rs, int k) { return numberText(rs.getDouble(k)); }},
        {8, "getDate",
         [](ResultSet& rs, int k) -> std::optional<std::string> {
             auto d = rs.getDate(k);
             if (!d) return std::nullopt;
             return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day);
         }},
        {9, "getDateTime",
         [](ResultSet& rs, int k) -> std::optional<std::string> {
             auto t = rs.getDateTime(k);
             if (!t) return std::nullopt;
             return std::to_string(t->year) + "-" + std::to_string(t->month) + "-" + std::to_string(t->day) +
                    " " + std::to_string(t->hour) + ":" + std::to_string(t->minute) + ":" +
                    std::to_string(t->second) + "." + std::to_string(t->millis);
         }},
        {10, "getBlob",
         [](ResultSet& rs, int k) -> std::optional<std::string> {
             auto b = rs.getBlob(k);
             if (!b) return std::nullopt;
             return std::string(b->begin(), b->end());
         }},
        {-1, "getString", [](ResultSet& rs, int k) { return rs.getString(k); }},
    };
    return all;
}

const Getter& getterFor(int code) {
    for (const Getter& g : getters())
        if (g.code == code) return g;
    throw std::logic_error("no getter");
}

class ResultSetGetters : public ResultSetFixture {
  protected:
    void SetUp() override {
        ResultSetFixture::SetUp();
        run(
            {"create table v (s short, i int, l long, f float, d double, c char(10), n varchar(10) nocase, "
             "dt date, tm datetime, b blob(16))",
             "insert into v values (-7, -123456, 9876543210, 1.5, -2.5, 'Hello', 'MiXed', '2024/03/15', "
             "'2024/03/15 13:07:08:009', null)",
             "insert into v values (null, null, null, null, null, null, null, null, null, null)"});
    }
};

// Column k of SELECT * FROM v, its type, and what every allowed getter reads on the first row.
struct ColumnCase {
    const char* name;
    int type;
    std::optional<std::string> typed;  // the getter of the column's own type
    std::optional<std::string> text;   // getString
};

const std::vector<ColumnCase>& columnCases() {
    static const std::vector<ColumnCase> cases = {
        {"s", 1, "-7", "-7"},
        {"i", 2, "-123456", "-123456"},
        {"l", 3, "9876543210", "9876543210"},
        {"f", 4, std::to_string(1.5f), "1.5"},
        {"d", 5, std::to_string(-2.5), "-2.5"},
        {"c", 0, "Hello", "Hello"},
        {"n", 6, "MiXed", "MiXed"},
        {"dt", 8, "2024-3-15", "2024/03/15"},
        {"tm", 9, "2024-3-15 13:7:8.9", "2024/03/15 13:07:08:009"},
        {"b", 10, std::nullopt, std::nullopt},  // only a null blob can be written without parameters
    };
    return cases;
}

bool allowed(int getter, int type) {
    return getter == -1 || getter == type || (getter == 0 && type == 6);
}

// Every getter on every column: the allowed ones read the value (or nothing on the null row), the others
// raise "Incompatible types." whether the value is null or not.
TEST_F(ResultSetGetters, TypeChecksAndValuesOfEveryColumn) {
    ResultSet rs = db().executeQuery("select * from v");
    for (int row = 0; row < 2; row++) {
        ASSERT_TRUE(rs.next());
        for (size_t i = 0; i < columnCases().size(); i++) {
            const ColumnCase& c = columnCases()[i];
            int k = static_cast<int>(i) + 1;
            EXPECT_EQ(rs.isNull(k), row == 1 || c.type == 10) << c.name;
            EXPECT_EQ(rs.isNull(c.name), row == 1 || c.type == 10) << c.name;
            for (const Getter& g : getters()) {
                std::string what = std::string(g.name) + " on " + c.name + " row " + std::to_string(row);
                if (!allowed(g.code, c.type)) {
                    expectError([&] { g.read(rs, k); }, DRIVER, INCOMPATIBLE, what);
                    continue;
                }
                std::optional<std::string> expected = g.code == -1 ? c.text : c.typed;
                if (row == 1) expected = std::nullopt;
                EXPECT_EQ(g.read(rs, k), expected) << what;
            }
        }
    }
}

TEST_F(ResultSetGetters, GettersByNameFoldCase) {
    ResultSet rs = db().executeQuery("select i, c as label, v.n from v");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getInt("I"), -123456);
    EXPECT_EQ(rs.getString("LABEL"), "Hello");
    EXPECT_EQ(rs.getChars("V.N"), "MiXed");
    EXPECT_EQ(rs.getChars("n"), "MiXed");
    EXPECT_FALSE(rs.isNull("Label"));
    EXPECT_EQ(rs.getString("c"), "Hello");  // an aliased column answers its column name too
    EXPECT_EQ(rs.getString("v.label"), "Hello");
    for (const char* missing : {"nothere", "v.c", "n.v", ""}) {
        expectError([&] { rs.getString(missing); }, ILLEGAL_ARGUMENT, invalidColumnName(missing), missing);
        expectError([&] { rs.isNull(missing); }, ILLEGAL_ARGUMENT, invalidColumnName(missing), missing);
    }
}

// The position is checked before the column: before the first row and after the last every getter
// raises the position, on a row a bad column number raises the column.
TEST_F(ResultSetGetters, PositionThenColumnChecks) {
    for (const char* sql : {"select s, i from v", "select s, i from v where i < 0 or i is null"}) {
        ResultSet rs = db().executeQuery(sql);
        for (int k : {1, 0, 99}) {
            expectError([&] { rs.getInt(k); }, DRIVER, invalidPosition(-1), sql);
            expectError([&] { rs.isNull(k); }, DRIVER, invalidPosition(-1), sql);
        }
        ASSERT_TRUE(rs.next());
        for (int k : {0, 3, -1, 255}) {
            for (const Getter& g : getters())
                expectError([&] { g.read(rs, k); }, ILLEGAL_ARGUMENT, invalidColumn(k),
                            std::string(sql) + " " + g.name);
            expectError([&] { rs.isNull(k); }, ILLEGAL_ARGUMENT, invalidColumn(k), sql);
        }
        rs.afterLast();
        expectError([&] { rs.getShort(1); }, DRIVER, invalidPosition(2), sql);
        expectError([&] { rs.getString("s"); }, DRIVER, invalidPosition(2), sql);
    }
}

// A data function over its argument column, read by a typed getter and by getString.
struct FunctionCase {
    const char* item;
    int getter;  // the typed getter that reads it
    std::optional<std::string> typed;
    std::optional<std::string> text;
    std::vector<int> refused;  // typed getters that raise "Incompatible types."
};

TEST_F(ResultSetGetters, DataFunctionsThroughTypedGettersAndText) {
    const std::vector<FunctionCase> cases = {
        {"year(dt)", 1, "2024", "2024", {2, 8}},
        {"month(dt)", 1, "3", "3", {8, 9}},
        {"day(dt)", 1, "15", "15", {8, 3}},
        {"year(tm)", 1, "2024", "2024", {9, 8}},
        {"month(tm)", 1, "3", "3", {9}},
        {"day(tm)", 1, "15", "15", {9, 2}},
        {"hour(tm)", 1, "13", "13", {9}},
        {"minute(tm)", 1, "7", "7", {3, 9}},
        {"second(tm)", 1, "8", "8", {9}},
        {"millis(tm)", 1, "9", "9", {9, 2}},
        {"abs(s)", 1, "7", "7", {2}},
        {"abs(i)", 2, "123456", "123456", {1, 3}},
        {"abs(l)", 3, "9876543210", "9876543210", {2}},
        {"abs(f)", 4, std::to_string(1.5f), "1.5", {5}},
        {"abs(d)", 5, std::to_string(2.5), "2.5", {4}},
        {"upper(c)", 0, "HELLO", "HELLO", {2}},
        {"lower(c)", 0, "hello", "hello", {1}},
        {"upper(n)", 0, "MIXED", "MIXED", {2}},
        {"lower(n)", 0, "mixed", "mixed", {2}},
    };
    for (const FunctionCase& c : cases) {
        for (const char* where : {"", " where s < 0 or s is null"}) {
            std::string sql = std::string("select ") + c.item + " as x from v" + where;
            ResultSet rs = db().executeQuery(sql);
            ASSERT_TRUE(rs.next()) << sql;
            EXPECT_EQ(getterFor(c.getter).read(rs, 1), c.typed) << sql;
            EXPECT_EQ(rs.getString("x"), c.text) << sql;
            EXPECT_EQ(getterFor(c.getter).read(rs, 1), c.typed) << sql << " (read twice)";
            for (int refused : c.refused)
                expectError([&] { getterFor(refused).read(rs, 1); }, DRIVER, INCOMPATIBLE,
                            sql + " " + getterFor(refused).name);
            ASSERT_TRUE(rs.next()) << sql;
            EXPECT_EQ(getterFor(c.getter).read(rs, 1), std::nullopt) << sql << " (null)";
            EXPECT_EQ(rs.getString(1), std::nullopt) << sql << " (null)";
        }
    }
}

// abs of the smallest SHORT, INT and LONG has no positive counterpart: the value reads as it is.
TEST_F(ResultSetGetters, AbsOfTheSmallestValues) {
    run({"insert into v (s, i, l, f) values (-32768, -2147483648, -9223372036854775808, -0.0)"});
    ResultSet rs = db().executeQuery("select abs(s) as a, abs(i) as b, abs(l) as c from v where s = -32768");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getShort(1), -32768);
    EXPECT_EQ(rs.getInt(2), INT32_MIN);
    EXPECT_EQ(rs.getLong(3), INT64_MIN);
    EXPECT_EQ(rs.getString(2), "-2147483648");
    EXPECT_EQ(rs.getString(3), "-9223372036854775808");
}

// getShort on year(d) AS y; a function item never changes the text its argument column reads.
TEST_F(ResultSetGetters, FunctionItemsLeaveTheirColumnAsItIs) {
    ResultSet rs = db().executeQuery("select c, upper(c) as u, lower(c) as w, year(dt) as y, dt from v");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getShort("y"), 2024);
    EXPECT_EQ(rs.getString("u"), "HELLO");
    EXPECT_EQ(rs.getString(1), "Hello");
    EXPECT_EQ(rs.getChars("w"), "hello");
    EXPECT_EQ(rs.getChars(1), "Hello");
    EXPECT_EQ(rs.getDate("dt"), (Date{2024, 3, 15}));
    EXPECT_EQ(rs.getString("dt"), "2024/03/15");
}

// The row id reads without the row-state bits, also after an update changed the row's state.
TEST_F(ResultSetGetters, RowIdHasNoStateBits) {
    auto rowIds = [&] {
        std::vector<int> ids;
        ResultSet rs = db().executeQuery("select rowid, i from v");
        while (rs.next()) {
            int id = *rs.getInt(1);
            EXPECT_EQ(rs.getString("rowid"), std::to_string(id));
            ids.push_back(id);
        }
        return ids;
    };
    std::vector<int> before = rowIds();
    ASSERT_EQ(before.size(), 2u);
    for (int id : before) {
        EXPECT_GT(id, 0);
        EXPECT_LT(id, 1 << 30);
    }
    EXPECT_NE(before[0], before[1]);
    run({"update v set i = 5"});
    EXPECT_EQ(rowIds(), before);
}

TEST_F(ResultSetGetters, DecimalPlacesOfFloatAndDoubleColumns) {
    ResultSet rs = db().executeQuery("select f, d, i, abs(d) as ad, d as d2 from v");
    rs.setDecimalPlaces(2, 2);  // allowed before the first row
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getString(2), "-2.50");
    EXPECT_EQ(rs.getString("ad"), "2.50");  // abs(d) reads column d's places
    EXPECT_EQ(rs.getString("d2"), "-2.50");
    EXPECT_EQ(rs.getDouble(2), -2.5);
    EXPECT_EQ(rs.getString(1), "1.5");
    rs.setDecimalPlaces(1, 3);
    EXPECT_EQ(rs.getString(1), "1.500");
    rs.setDecimalPlaces(5, -1);  // d2 is column d as well
    EXPECT_EQ(rs.getString(2), "-2.5");
    rs.setDecimalPlaces(1, 40);
    const std::string forty = "1.5" + std::string(39, '0');
    EXPECT_EQ(rs.getString(1), forty);
    rs.setDecimalPlaces(4, 1);
    EXPECT_EQ(
        rs.getStrings(1),
        (std::vector<std::vector<std::optional<std::string>>>{{forty, "-2.5", "-123456", "2.5", "-2.5"}}));

    const std::string places = " It must range from -1 to 40.";
    struct Refusal {
        int column, places;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {1, 41, "Invalid value for decimal places: 41." + places},
        {1, -2, "Invalid value for decimal places: -2." + places},
        {3, 41, "Invalid value for decimal places: 41." + places},  // places before the type
        {3, 2, INCOMPATIBLE},
        {0, 2, invalidColumn(-1)},
        {6, 2, invalidColumn(5)},
        {6, 99, invalidColumn(5)},  // the column before the places
    };
    for (const Refusal& r : refusals)
        expectError([&] { rs.setDecimalPlaces(r.column, r.places); }, DRIVER, r.message,
                    std::to_string(r.column) + ", " + std::to_string(r.places));
}

TEST_F(ResultSetGetters, NullBlobReadsAsNull) {
    for (const char* sql : {"select b, i from v", "select b, i from v where b is null"}) {
        ResultSet rs = db().executeQuery(sql);
        ASSERT_TRUE(rs.next()) << sql;
        EXPECT_TRUE(rs.isNull(1));
        EXPECT_EQ(rs.getBlob(1), std::nullopt);
        EXPECT_EQ(rs.getBlob("b"), std::nullopt);
        EXPECT_EQ(rs.getString(1), std::nullopt);
        EXPECT_EQ(rs.getInt(2), -123456);
    }
}

}  // namespace
}  // namespace resultsets
