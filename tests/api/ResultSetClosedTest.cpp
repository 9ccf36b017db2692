// Every call on a closed result set, on a result set whose connection was closed, and on the metadata of
// either, raises the closed error; a result set of a closed connection can still be closed once.
#include <functional>
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

using vendrake::ResultSetMetaData;

struct Call {
    const char* name;
    std::function<void(ResultSet&)> run;
};

const std::vector<Call>& resultSetCalls() {
    static const std::vector<Call> calls = {
        {"getMetaData", [](ResultSet& rs) { rs.getMetaData(); }},
        {"next", [](ResultSet& rs) { rs.next(); }},
        {"prev", [](ResultSet& rs) { rs.prev(); }},
        {"first", [](ResultSet& rs) { rs.first(); }},
        {"last", [](ResultSet& rs) { rs.last(); }},
        {"beforeFirst", [](ResultSet& rs) { rs.beforeFirst(); }},
        {"afterLast", [](ResultSet& rs) { rs.afterLast(); }},
        {"absolute", [](ResultSet& rs) { rs.absolute(0); }},
        {"relative", [](ResultSet& rs) { rs.relative(0); }},
        {"getRow", [](ResultSet& rs) { rs.getRow(); }},
        {"getRowCount", [](ResultSet& rs) { rs.getRowCount(); }},
        {"setDecimalPlaces", [](ResultSet& rs) { rs.setDecimalPlaces(3, 2); }},
        {"isNull", [](ResultSet& rs) { rs.isNull(1); }},
        {"isNull by name", [](ResultSet& rs) { rs.isNull("a"); }},
        {"getShort", [](ResultSet& rs) { rs.getShort(1); }},
        {"getShort by name", [](ResultSet& rs) { rs.getShort("a"); }},
        {"getInt", [](ResultSet& rs) { rs.getInt(1); }},
        {"getInt by name", [](ResultSet& rs) { rs.getInt("a"); }},
        {"getLong", [](ResultSet& rs) { rs.getLong(1); }},
        {"getLong by name", [](ResultSet& rs) { rs.getLong("a"); }},
        {"getFloat", [](ResultSet& rs) { rs.getFloat(1); }},
        {"getFloat by name", [](ResultSet& rs) { rs.getFloat("a"); }},
        {"getDouble", [](ResultSet& rs) { rs.getDouble(3); }},
        {"getDouble by name", [](ResultSet& rs) { rs.getDouble("d"); }},
        {"getChars", [](ResultSet& rs) { rs.getChars(2); }},
        {"getChars by name", [](ResultSet& rs) { rs.getChars("s"); }},
        {"getString", [](ResultSet& rs) { rs.getString(1); }},
        {"getString by name", [](ResultSet& rs) { rs.getString("a"); }},
        {"getBlob", [](ResultSet& rs) { rs.getBlob(1); }},
        {"getBlob by name", [](ResultSet& rs) { rs.getBlob("a"); }},
        {"getDate", [](ResultSet& rs) { rs.getDate(1); }},
        {"getDate by name", [](ResultSet& rs) { rs.getDate("a"); }},
        {"getDateTime", [](ResultSet& rs) { rs.getDateTime(1); }},
        {"getDateTime by name", [](ResultSet& rs) { rs.getDateTime("a"); }},
        {"getStrings", [](ResultSet& rs) { rs.getStrings(); }},
        {"getStrings(1)", [](ResultSet& rs) { rs.getStrings(1); }},
    };
    return calls;
}

struct MetaCall {
    const char* name;
    std::function<void(const ResultSetMetaData&)> run;
};

const std::vector<MetaCall>& metaDataCalls() {
    static const std::vector<MetaCall> calls = {
        {"getColumnCount", [](const ResultSetMetaData& m) { m.getColumnCount(); }},
        {"getColumnDisplaySize", [](const ResultSetMetaData& m) { m.getColumnDisplaySize(1); }},
        {"getColumnLabel", [](const ResultSetMetaData& m) { m.getColumnLabel(1); }},
        {"getColumnType", [](const ResultSetMetaData& m) { m.getColumnType(1); }},
        {"getColumnTypeName", [](const ResultSetMetaData& m) { m.getColumnTypeName(1); }},
        {"getColumnTableName", [](const ResultSetMetaData& m) { m.getColumnTableName(1); }},
        {"getColumnTableName by name", [](const ResultSetMetaData& m) { m.getColumnTableName("a"); }},
        {"hasDefaultValue", [](const ResultSetMetaData& m) { m.hasDefaultValue(1); }},
        {"hasDefaultValue by name", [](const ResultSetMetaData& m) { m.hasDefaultValue("a"); }},
        {"isNotNull", [](const ResultSetMetaData& m) { m.isNotNull(1); }},
        {"isNotNull by name", [](const ResultSetMetaData& m) { m.isNotNull("a"); }},
    };
    return calls;
}

class ResultSetClosed : public ResultSetFixture {
  protected:
    void SetUp() override {
        ResultSetFixture::SetUp();
        run({"create table t (a int, s varchar(4), d double)", "insert into t values (1, 'x', 2.5)"});
    }
    // A direct, a marked and a temporary result, each moved to its first row.
    std::vector<ResultSet> results() {
        std::vector<ResultSet> all;
        for (const char* sql : {"select a, s, d from t", "select a, s, d from t where a = 1",
                                "select count(*) as a from t where a > 0"}) {
            all.push_back(db().executeQuery(sql));
            all.back().next();
        }
        return all;
    }
    void expectEveryCallRaises(std::vector<ResultSet>& all, std::vector<ResultSetMetaData>& metas,
                               const std::string& message, const std::string& state) {
        for (size_t i = 0; i < all.size(); i++) {
            for (const Call& call : resultSetCalls())
                expectError([&] { call.run(all[i]); }, ILLEGAL_STATE, message,
                            state + " result " + std::to_string(i) + ": " + call.name);
            for (const MetaCall& call : metaDataCalls())
                expectError([&] { call.run(metas[i]); }, ILLEGAL_STATE, message,
                            state + " metadata " + std::to_string(i) + ": " + call.name);
        }
    }
};

TEST_F(ResultSetClosed, EveryCallAfterCloseRaises) {
    std::vector<ResultSet> all = results();
    std::vector<ResultSetMetaData> metas;
    const std::vector<int> columns = {3, 3, 1};
    for (size_t i = 0; i < all.size(); i++) {
        ResultSet& rs = all[i];
        metas.push_back(rs.getMetaData());
        EXPECT_EQ(metas.back().getColumnCount(), columns[i]);
        rs.close();
        EXPECT_TRUE(rs.isClosed());
        expectError([&] { rs.close(); }, ILLEGAL_STATE, CLOSED, "second close");
    }
    expectEveryCallRaises(all, metas, CLOSED, "closed");
}

TEST_F(ResultSetClosed, ClosedConnectionFailsTheOpenCheckButAllowsClose) {
    std::vector<ResultSet> all = results();
    std::vector<ResultSetMetaData> metas;
    for (ResultSet& rs : all) metas.push_back(rs.getMetaData());
    closeConnection();
    expectEveryCallRaises(all, metas, CONNECTION_CLOSED, "connection closed");
    for (ResultSet& rs : all) {
        rs.close();
        expectError([&] { rs.close(); }, ILLEGAL_STATE, CLOSED, "close after close");
    }
    expectEveryCallRaises(all, metas, CLOSED, "closed after the connection");
}

// The FROM table stays open when its result set closes, and a later query still reads it.
TEST_F(ResultSetClosed, ClosingLeavesTheTableOpen) {
    {
        ResultSet rs = db().executeQuery("select a from t");
        ASSERT_TRUE(rs.next());
        rs.close();
    }
    EXPECT_TRUE(db().isOpen("t"));
    ResultSet again = db().executeQuery("select a from t where a = 1");
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.getInt(1), 1);
}

}  // namespace
}  // namespace resultsets
