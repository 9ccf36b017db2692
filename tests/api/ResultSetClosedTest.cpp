// Every call on a closed result set, on a result set whose connection was closed, and on the metadata of
// either, raises the closed error; a result set of a closed connection can still be closed once. A result
// set of any kind whose table was dropped, renamed or dropped and created again raises "Can't read from
// table %s." on every call but close, and reads nothing of the table that went away.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/ResultSetTestSupport.h"

namespace resultsets {
namespace {

using vendrake::ResultSetMetaData;

// Pairs one ResultSet call with the name that goes into a failure label. The lambda drops the
// call's return value, because these tests check only the error it raises.
struct Call {
    const char* name;
    std::function<void(ResultSet&)> run;
};

// The arguments are deliberately not valid for every result set the list runs on. A count(*)
// result has one column, so getChars(2), getDouble(3) and the names s and d match nothing there,
// and getDate(1) does not fit an int column. Expecting one and the same message from all calls
// therefore also proves that the state is checked before column and type. close and isClosed are
// left out, since close must still succeed in some of these states; the tests call them
// separately.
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

// Column 1 and the name a exist in every query used here, so only the state of the result set can
// make these calls fail.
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
        // The single row satisfies the conditions of all three queries in results(), so each of
        // them has a first row to stand on.
        run({"create table t (a int, s varchar(4), d double)", "insert into t values (1, 'x', 2.5)"});
    }
    // A direct, a marked and a temporary result, each moved to its first row.
    std::vector<ResultSet> results() {
        std::vector<ResultSet> all;
        // The order matters to callers: EveryCallAfterCloseRaises expects 3, 3 and 1 columns at
        // these positions.
        for (const char* sql : {"select a, s, d from t", "select a, s, d from t where a = 1",
                                "select count(*) as a from t where a > 0"}) {
            all.push_back(db().executeQuery(sql));
            all.back().next();
        }
        return all;
    }
    // The two vectors run in parallel: metas[i] must come from all[i], and metas must be at least
    // as long as all. The state text only labels failures, as in "closed result 2: getInt".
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
    // Column counts in the order of results(): the direct and the marked query select a, s and d,
    // the count query only its alias a.
    const std::vector<int> columns = {3, 3, 1};
    for (size_t i = 0; i < all.size(); i++) {
        ResultSet& rs = all[i];
        // The metadata has to be taken before close(), because getMetaData is itself one of the
        // calls that raise afterwards.
        metas.push_back(rs.getMetaData());
        EXPECT_EQ(metas.back().getColumnCount(), columns[i]);
        rs.close();
        EXPECT_TRUE(rs.isClosed());
        // A second close is an error and not a silent no-op.
        expectError([&] { rs.close(); }, ILLEGAL_STATE, CLOSED, "second close");
    }
    expectEveryCallRaises(all, metas, CLOSED, "closed");
}

TEST_F(ResultSetClosed, ClosedConnectionFailsTheOpenCheckButAllowsClose) {
    std::vector<ResultSet> all = results();
    std::vector<ResultSetMetaData> metas;
    // Collected while the connection is still open; after closeConnection() getMetaData would
    // raise as well.
    for (ResultSet& rs : all) metas.push_back(rs.getMetaData());
    closeConnection();
    expectEveryCallRaises(all, metas, CONNECTION_CLOSED, "connection closed");
    for (ResultSet& rs : all) {
        rs.close();
        expectError([&] { rs.close(); }, ILLEGAL_STATE, CLOSED, "close after close");
    }
    // The same calls now report CLOSED where they reported CONNECTION_CLOSED before close(), so a
    // result set's own closed state takes precedence over that of its connection.
    expectEveryCallRaises(all, metas, CLOSED, "closed after the connection");
}

// The FROM table stays open when its result set closes, and a later query still reads it.
TEST_F(ResultSetClosed, ClosingLeavesTheTableOpen) {
    {
        // The inner block ends the lifetime of rs, so the checks below follow both its close() and
        // its destructor.
        ResultSet rs = db().executeQuery("select a from t");
        ASSERT_TRUE(rs.next());
        rs.close();
    }
    EXPECT_TRUE(db().isOpen("t"));
    ResultSet again = db().executeQuery("select a from t where a = 1");
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.getInt(1), 1);
}

// One query of each kind a result set can be: the table itself, marked rows, and the temporary result
// tables of ordering, grouping, aggregates, a count and joins (whose texts are read from the FROM tables).
struct QueryKind {
    // Used in failure labels and, with spaces turned into underscores, as the test's name suffix.
    const char* name;
    const char* sql;
    std::vector<std::string> tables;  // the FROM tables, each of which the result set depends on
};

// Each query must return at least one row whose first column, and second if there is one, is not
// null, because open() reads them. Column 1 has to answer to the name a for the calls by name. The
// joins list both tables, so the loss test runs once with t taken away and once with u.
const std::vector<QueryKind> QUERY_KINDS = {
    {"plain", "select a, s, d from t", {"t"}},
    {"marked", "select a, s, d from t where a >= 1", {"t"}},
    {"order by", "select a, s, d from t order by s desc", {"t"}},
    {"group by", "select a, s, max(d) as d from t group by a, s", {"t"}},
    {"aggregates", "select count(*) as a, max(s) as s, sum(d) as d from t where a > 0", {"t"}},
    {"count", "select count(*) as a from t", {"t"}},
    {"join", "select t.a, u.s, t.d from t, u where t.a = u.a", {"t", "u"}},
    {"join ordered", "select t.a, u.s, t.d from t, u where t.a = u.a order by u.s", {"t", "u"}},
};

// Any name other than t yields the statement for u, so only these two names may be passed.
// varchar(40) leaves room for the longest text written here: the prefix of 34 characters plus "t1"
// makes 36.
const char* createStatement(const std::string& table) {
    return table == "t" ? "create table t (a int, s varchar(40), d double)"
                        : "create table u (a int, s varchar(40))";
}

// Creates the table and inserts rows 1 to 3. The table name and row number end each text, so with
// an empty prefix row 1 of t is (1, 't1', 2.5) and row 1 of u is (1, 'u1'). The prefix goes into a
// quoted SQL literal unchanged and must not contain a single quote.
void fill(Connection& db, const std::string& table, const std::string& text) {
    db.execute(createStatement(table));
    for (int i = 1; i <= 3; i++) {
        std::string row = std::to_string(i) + ", '" + text + table + std::to_string(i) + "'";
        db.executeUpdate("insert into " + table + " values (" + row + (table == "t" ? ", 2.5)" : ")"));
    }
}

// What takes a table away from the result sets of a connection that stays open.
struct TableLoss {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and get the
    // connection and table name as arguments.
    void (*apply)(Connection& db, const std::string& table);
};

// The last entry brings back a table of the same name and columns but with longer texts, so a
// result set that looked its table up again by name would find one and fail to raise.
const std::vector<TableLoss> TABLE_LOSSES = {
    {"drop", [](Connection& db, const std::string& table) { db.executeUpdate("drop table " + table); }},
    {"rename",
     [](Connection& db, const std::string& table) {
         db.executeUpdate("alter table " + table + " rename to " + table + "2");
     }},
    {"drop, create and insert",
     [](Connection& db, const std::string& table) {
         db.executeUpdate("drop table " + table);
         fill(db, table, "a much longer text than before in ");
     }},
};

class ResultSetOnLostTable : public ::testing::TestWithParam<QueryKind> {
  protected:
    // No connection is opened here, because one test may need several; each Scene brings its own.
    void SetUp() override { testsupport::startEngine(); }

    // A fresh folder with t and u filled, and the kind's result set moved to its first row and read.
    struct Scene {
        // Members are destroyed in reverse order, so the metadata, result set and connection go
        // before the folder that holds the database.
        testsupport::TempFolder folder;
        std::optional<Connection> db;
        std::optional<ResultSet> rs;
        std::optional<ResultSetMetaData> meta;
    };
    // Fills a scene passed in by the caller, since the ASSERT macros need a function returning
    // void. A failed ASSERT leaves only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void open(Scene& scene) {
        scene.db.emplace(Connection::open("RsLt", "path=" + scene.folder.path()));
        fill(*scene.db, "t", "");
        fill(*scene.db, "u", "");
        scene.rs.emplace(scene.db->executeQuery(GetParam().sql));
        scene.meta.emplace(scene.rs->getMetaData());
        ASSERT_TRUE(scene.rs->first());
        ASSERT_TRUE(scene.rs->getString(1).has_value());
        // The count query has a single column, so there is no second text to read.
        if (scene.meta->getColumnCount() > 1) {
            ASSERT_TRUE(scene.rs->getString(2).has_value());
        }
    }
    // Can run only once per scene: it ends by closing the result set, which must succeed even
    // though every other call raised.
    void expectEveryCallRaises(Scene& scene, const std::string& className, const std::string& message,
                               const std::string& what) {
        for (const Call& call : resultSetCalls())
            expectError([&] { call.run(*scene.rs); }, className, message, what + ": " + call.name);
        for (const MetaCall& call : metaDataCalls())
            expectError([&] { call.run(*scene.meta); }, className, message, what + ": metadata " + call.name);
        scene.rs->close();
        EXPECT_TRUE(scene.rs->isClosed()) << what;
    }
};

TEST_P(ResultSetOnLostTable, EveryCallRaisesOnceATableIsGone) {
    const QueryKind& kind = GetParam();
    for (const TableLoss& loss : TABLE_LOSSES)
        for (const std::string& table : kind.tables) {
            // Every pair of loss and table starts from a new folder and connection, as the
            // previous round changed the tables and closed its result set. A join goes through six
            // rounds, three losses times two tables.
            Scene scene;
            ASSERT_NO_FATAL_FAILURE(open(scene));
            loss.apply(*scene.db, table);
            std::string what = std::string(kind.name) + ", " + loss.name + " " + table;
            // The message names the table as the query knew it, so after a rename of t to t2 it
            // still says t.
            expectEveryCallRaises(scene, DRIVER, "Can't read from table " + table + ".", what);
            // The connection answers new queries from the tables as they are now.
            std::string now = loss.name == std::string("rename") ? table + "2" : table;
            // After a plain drop no table is left to query, so this part runs only for the rename
            // and the re-creation.
            if (scene.db->exists(now)) {
                ResultSet fresh = scene.db->executeQuery("select s from " + now + " where a = 1");
                ASSERT_TRUE(fresh.next()) << what;
                // The word "longer" must appear exactly when the table was created again: a
                // renamed table still gives "t1", the new one "a much longer text than before in
                // t1".
                EXPECT_EQ(fresh.getString(1).value().find("longer") != std::string::npos,
                          loss.name == std::string("drop, create and insert"))
                    << what;
            }
            scene.db->closeAll();
        }
}

TEST_P(ResultSetOnLostTable, EveryCallRaisesOnceTheConnectionClosed) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(open(scene));
    scene.db->closeAll();
    // Unlike a lost table, a closed connection raises ILLEGAL_STATE and not DRIVER, whatever the
    // kind of query.
    expectEveryCallRaises(scene, ILLEGAL_STATE, CONNECTION_CLOSED, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResultSetOnLostTable, ::testing::ValuesIn(QUERY_KINDS),
                         [](const ::testing::TestParamInfo<QueryKind>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "group by" becomes "group_by". The names must
                             // also stay distinct after this change.
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace resultsets
