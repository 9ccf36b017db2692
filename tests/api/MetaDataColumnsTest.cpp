// Result-set metadata: labels, types, type names, display sizes, source tables and the default and NOT NULL
// properties of every column type, of function items and of COUNT(*); lookups by name; column-number errors.
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

using vendrake::ResultSetMetaData;

class MetaDataColumns : public ResultSetFixture {
  protected:
    void SetUp() override {
        ResultSetFixture::SetUp();
        run(
            {"create table t (s short, i int default 5, l long not null, f float, d double default 1.5 not "
             "null, c char(20), n varchar(7) nocase not null, dt date, tm datetime default '2024/01/02', b "
             "blob(100))",
             "insert into t values (1, 2, 3, 4.0, 5.0, 'c', 'n', '2024/03/15', '2024/03/15 01:02:03:004', "
             "null)"});
    }
};

struct ColumnCase {
    const char* label;
    int type;
    const char* typeName;
    int displaySize;
    bool hasDefault;
    bool notNull;
};

const std::vector<ColumnCase>& tableColumns() {
    static const std::vector<ColumnCase> columns = {
        {"s", 1, "short", 6, false, false},     {"i", 2, "int", 11, true, false},
        {"l", 3, "long", 20, false, true},      {"f", 4, "float", 13, false, false},
        {"d", 5, "double", 21, true, true},     {"c", 0, "chars", 20, false, false},
        {"n", 6, "chars", 7, false, true},      {"dt", 8, "date", 11, false, false},
        {"tm", 9, "datetime", 31, true, false}, {"b", 10, "blob", -1, false, false},
    };
    return columns;
}

void expectColumn(const ResultSetMetaData& m, int k, const ColumnCase& c, const std::string& what) {
    EXPECT_EQ(m.getColumnLabel(k), c.label) << what;
    EXPECT_EQ(m.getColumnType(k), c.type) << what;
    EXPECT_EQ(m.getColumnTypeName(k), c.typeName) << what;
    EXPECT_EQ(m.getColumnDisplaySize(k), c.displaySize) << what;
    EXPECT_EQ(m.getColumnTableName(k), "t") << what;
    EXPECT_EQ(m.hasDefaultValue(k), c.hasDefault) << what;
    EXPECT_EQ(m.isNotNull(k), c.notNull) << what;
    EXPECT_EQ(m.getColumnTableName(c.label), "t") << what;
    EXPECT_EQ(m.hasDefaultValue(c.label), c.hasDefault) << what;
    EXPECT_EQ(m.isNotNull(c.label), c.notNull) << what;
}

// Every column type, on a direct and a marked result, before the first row and on it.
TEST_F(MetaDataColumns, EveryColumnTypeOnDirectAndMarkedResults) {
    for (const char* sql : {"select * from t", "select * from t where s = 1"}) {
        ResultSet rs = db().executeQuery(sql);
        ResultSetMetaData m = rs.getMetaData();
        ASSERT_EQ(m.getColumnCount(), 10) << sql;
        for (size_t i = 0; i < tableColumns().size(); i++)
            expectColumn(m, static_cast<int>(i) + 1, tableColumns()[i], sql);
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(m.getColumnLabel(3), "l");
    }
}

// A column list in another order, with aliases and a table alias: labels are the names as written, the
// table name is the table's (not its alias), and the properties are those of the column read.
TEST_F(MetaDataColumns, AliasesAndQualifiers) {
    ResultSet rs = db().executeQuery("select x.n, d as dd, x.i as ii, tm from t x");
    ResultSetMetaData m = rs.getMetaData();
    ASSERT_EQ(m.getColumnCount(), 4);
    const std::vector<ColumnCase> expected = {
        {"x.n", 6, "chars", 7, false, true},
        {"dd", 5, "double", 21, true, true},
        {"ii", 2, "int", 11, true, false},
        {"tm", 9, "datetime", 31, true, false},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        int k = static_cast<int>(i) + 1;
        const ColumnCase& c = expected[i];
        EXPECT_EQ(m.getColumnLabel(k), c.label);
        EXPECT_EQ(m.getColumnType(k), c.type) << c.label;
        EXPECT_EQ(m.getColumnTypeName(k), c.typeName) << c.label;
        EXPECT_EQ(m.getColumnDisplaySize(k), c.displaySize) << c.label;
        EXPECT_EQ(m.getColumnTableName(k), "t") << c.label;
        EXPECT_EQ(m.hasDefaultValue(k), c.hasDefault) << c.label;
        EXPECT_EQ(m.isNotNull(k), c.notNull) << c.label;
    }
    // By name: the column part or the label, without regard to case.
    for (const char* name : {"n", "N", "x.n", "X.N", "dd", "DD", "d", "ii", "I", "tm", "TM"})
        EXPECT_EQ(m.getColumnTableName(name), "t") << name;
    EXPECT_TRUE(m.isNotNull("dd"));
    EXPECT_TRUE(m.hasDefaultValue("D"));
    EXPECT_FALSE(m.isNotNull("II"));
    EXPECT_TRUE(m.hasDefaultValue("i"));
    for (const char* missing : {"zz", "t.n", "x", "nn", ""}) {
        const std::string message = std::string("Column not found ") + missing + ".";
        expectError([&] { m.getColumnTableName(missing); }, DRIVER, message, missing);
        expectError([&] { m.hasDefaultValue(missing); }, DRIVER, message, missing);
        expectError([&] { m.isNotNull(missing); }, DRIVER, message, missing);
    }
}

// Data-function items: their result type, the display size of the column they read, no table name unless
// written with a qualifier, and no column properties without a table.
TEST_F(MetaDataColumns, DataFunctionItems) {
    ResultSet rs = db().executeQuery(
        "select year(dt) as y, hour(tm) as h, abs(i) as a, abs(f) as af, upper(c) as u, lower(n) as w from "
        "t");
    ResultSetMetaData m = rs.getMetaData();
    struct Case {
        const char* label;
        int type;
        const char* typeName;
        int displaySize;
    };
    const std::vector<Case> cases = {
        {"y", 1, "short", 11},  {"h", 1, "short", 31}, {"a", 2, "int", 11},
        {"af", 4, "float", 13}, {"u", 0, "chars", 20}, {"w", 0, "chars", 7},
    };
    ASSERT_EQ(m.getColumnCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); i++) {
        int k = static_cast<int>(i) + 1;
        const Case& c = cases[i];
        EXPECT_EQ(m.getColumnLabel(k), c.label);
        EXPECT_EQ(m.getColumnType(k), c.type) << c.label;
        EXPECT_EQ(m.getColumnTypeName(k), c.typeName) << c.label;
        EXPECT_EQ(m.getColumnDisplaySize(k), c.displaySize) << c.label;
        EXPECT_EQ(m.getColumnTableName(k), std::nullopt) << c.label;
        EXPECT_EQ(m.getColumnTableName(c.label), std::nullopt) << c.label;
        const std::string byNumber = "Column not found " + std::to_string(k) + ".";
        expectError([&] { m.hasDefaultValue(k); }, DRIVER, byNumber, c.label);
        expectError([&] { m.isNotNull(k); }, DRIVER, byNumber, c.label);
        const std::string byName = std::string("Column not found ") + c.label + ".";
        expectError([&] { m.hasDefaultValue(c.label); }, DRIVER, byName, c.label);
        expectError([&] { m.isNotNull(c.label); }, DRIVER, byName, c.label);
    }
}

// COUNT(*) answers from a temporary table: an INT column without a table.
TEST_F(MetaDataColumns, CountStar) {
    for (const char* sql : {"select count(*) as c from t", "select count(*) as c from t where s > 0"}) {
        ResultSet rs = db().executeQuery(sql);
        ResultSetMetaData m = rs.getMetaData();
        EXPECT_EQ(m.getColumnCount(), 1) << sql;
        EXPECT_EQ(m.getColumnLabel(1), "c") << sql;
        EXPECT_EQ(m.getColumnType(1), 2) << sql;
        EXPECT_EQ(m.getColumnTypeName(1), "int") << sql;
        EXPECT_EQ(m.getColumnDisplaySize(1), 11) << sql;
        EXPECT_EQ(m.getColumnTableName(1), std::nullopt) << sql;
        expectError([&] { m.hasDefaultValue(1); }, DRIVER, "Column not found 1.", sql);
        expectError([&] { m.isNotNull("C"); }, DRIVER, "Column not found C.", sql);
    }
}

// Grouped and aggregated results (temporary tables built by grouping and aggregation): the labels and
// types of the items, no table for an aggregate, and the display size of the result column.
TEST_F(MetaDataColumns, GroupedAndAggregatedColumns) {
    run(
        {"insert into t values (2, 3, 4, 5.0, 6.0, 'c', 'n', '2024/03/16', '2024/03/16 01:02:03:004', "
         "null)"});
    ResultSet grouped = db().executeQuery("select c, count(*) as k from t group by c");
    ResultSetMetaData m = grouped.getMetaData();
    EXPECT_EQ(m.getColumnCount(), 2);
    EXPECT_EQ(m.getColumnLabel(2), "k");
    EXPECT_EQ(m.getColumnType(2), 2);
    EXPECT_EQ(m.getColumnTypeName(2), "int");
    EXPECT_EQ(m.getColumnTableName(2), std::nullopt);
    EXPECT_EQ(m.getColumnTableName(1), "t");
    EXPECT_EQ(m.getColumnDisplaySize(1), 20);
    EXPECT_FALSE(m.isNotNull(1));
    expectError([&] { m.hasDefaultValue(2); }, DRIVER, "Column not found 2.");
    ASSERT_TRUE(grouped.next());
    EXPECT_EQ(grouped.getInt("k"), 2);

    ResultSet averaged = db().executeQuery("select avg(i) as a, max(dt) as m from t");
    ResultSetMetaData n = averaged.getMetaData();
    EXPECT_EQ(n.getColumnType(1), 5);
    EXPECT_EQ(n.getColumnDisplaySize(1), 21);
    EXPECT_EQ(n.getColumnType(2), 8);
    EXPECT_EQ(n.getColumnTypeName(2), "date");
    EXPECT_EQ(n.getColumnDisplaySize(2), 11);
    ASSERT_TRUE(averaged.next());
    EXPECT_EQ(averaged.getDouble(1), 2.5);
    EXPECT_EQ(averaged.getString(2), "2024/03/16");
}

// The name in "Column not found %s." is the whole name given, however long.
TEST_F(MetaDataColumns, LongNamesInColumnNotFound) {
    ResultSet rs = db().executeQuery("select year(dt) as year_of_the_date, s from t");
    ResultSetMetaData m = rs.getMetaData();
    expectError([&] { m.hasDefaultValue("Year_Of_The_Date"); }, DRIVER, "Column not found Year_Of_The_Date.");
    expectError([&] { m.isNotNull("year_of_the_date"); }, DRIVER, "Column not found year_of_the_date.");
    const std::string longName(300, 'q');
    expectError([&] { m.getColumnTableName(longName); }, DRIVER, "Column not found " + longName + ".");
}

TEST_F(MetaDataColumns, ColumnNumbersOutsideTheList) {
    ResultSet rs = db().executeQuery("select s, i from t");
    ResultSetMetaData m = rs.getMetaData();
    for (int k : {0, -1, 3, 100}) {
        const std::string message = invalidColumn(k);
        const std::string what = std::to_string(k);
        expectError([&] { m.getColumnLabel(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.getColumnType(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.getColumnTypeName(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.getColumnDisplaySize(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.getColumnTableName(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.hasDefaultValue(k); }, ILLEGAL_ARGUMENT, message, what);
        expectError([&] { m.isNotNull(k); }, ILLEGAL_ARGUMENT, message, what);
    }
}

// The properties come from the table as it is declared, also when it was closed and opened again.
TEST_F(MetaDataColumns, PropertiesAfterReopening) {
    connection->closeAll();
    connection.emplace(Connection::open("RsTs", "path=" + folder.path()));
    ResultSet rs = db().executeQuery("select l, i, c from t where s = 1");
    ResultSetMetaData m = rs.getMetaData();
    EXPECT_TRUE(m.isNotNull(1));
    EXPECT_FALSE(m.hasDefaultValue(1));
    EXPECT_TRUE(m.hasDefaultValue(2));
    EXPECT_FALSE(m.isNotNull(3));
    EXPECT_EQ(m.getColumnDisplaySize(3), 20);
}

}  // namespace
}  // namespace resultsets
