// SELECT on one table through the public API: direct, marked and counted results, the same answers with
// and without indexes, refusals with their exact messages, and result sets that outlive their statement.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Vendrake.h"
#include "src/api/ApiInternal.h"
#include "table/Table.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

using namespace vendrake::engine;

namespace {

using vendrake::Connection;

// Counts the row reads of one table's row store by wrapping its read operation.
// Rows read from countedFile (a read of several rows at once counts each of them).
int rowReads = 0;
// Reads are matched by pointer, so the wrapper counts nothing while this is null and ignores every
// other file that goes through the same operation table.
StorageFile* countedFile = nullptr;
// Length in bytes of one row record, the divisor that turns a byte count into rows. It must be
// nonzero, hence the start value of 1.
int32_t countedRowLength = 1;
// The read operation that the wrapper forwards to. It has to be set before the wrapper is
// installed, because the wrapper calls it without a null check.
bool (*realReadNext)(Context, StorageFile*, void*, int32_t) = nullptr;
// Here count is in bytes: a read of three records' length adds 3, and a read shorter than one
// record adds 0. The call is forwarded unchanged, so the engine behaves as it would without the
// wrapper.
bool countingReadNext(Context context, StorageFile* file, void* destination, int32_t count) {
    if (file == countedFile) rowReads += count / countedRowLength;
    return realReadNext(context, file, destination, count);
}

// Looks the table up by the hash of its name in the connection's map of tables, reaching past the
// public API. The pointer still belongs to the engine, so the caller must not free it, and should
// check it for null before use.
Table* openTableOf(const Connection& connection, const char* name) {
    TCObject engine = vendrake::detail::ConnectionAccess::object(connection);
    return static_cast<Table*>(vm.htGetPtr(connTables(engine), vm.hashCode(name)));
}
using vendrake::ResultSet;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and connection and can reuse table names such as t.
class QuerySelect : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        // The engine is started first, then the connection is opened on this test's own folder.
        connection.emplace(Connection::open("QrSl", folder.path()));
    }
    void TearDown() override {
        // A test may have emptied the optional after closing the connection itself, so it is
        // tested before it is used.
        if (connection) connection->closeAll();
    }
    // Dereferences the optional without a check, so it must not be called after a test has reset
    // the connection.
    Connection& db() { return *connection; }

    // Every row of a result as the texts of column 1, in order.
    std::vector<std::string> column1(ResultSet& rs) {
        // The walk goes on from the current position to the end, so pass a result set that has not
        // been moved yet. An SQL null becomes the text NULL, which keeps its place in the list.
        std::vector<std::string> out;
        while (rs.next()) out.push_back(rs.getString(1).value_or("NULL"));
        return out;
    }

    // Both the Java-style class name and the whole text must match. An exception of another type
    // is not caught here and fails the test through GoogleTest.
    void expectMessage(const std::function<void()>& action, const std::string& className,
                       const std::string& text) {
        try {
            action();
            // ADD_FAILURE is not fatal, so a loop over several cases still runs the remaining
            // ones.
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const vendrake::Exception& e) {
            EXPECT_EQ(e.className(), className);
            EXPECT_EQ(std::string(e.what()), text);
        }
    }

    // Declared before the connection, so it is destroyed after it: members are destroyed in
    // reverse order.
    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

TEST_F(QuerySelect, DirectResultSkipsDeletedRows) {
    db().execute("create table t (a int, b char(10))");
    for (int i = 0; i < 5; i++)
        db().executeUpdate("insert into t values (" + std::to_string(i) + ", 'x" + std::to_string(i) + "')");
    db().executeUpdate("delete from t where a = 0");
    db().executeUpdate("delete from t where a = 2");
    // Slots 0 and 2 are deleted, which leaves the rows in slots 1, 3 and 4. Without a WHERE clause
    // the result still has to step over the deleted slots.
    ResultSet rs = db().executeQuery("select a, b from t");
    EXPECT_EQ(rs.getRowCount(), 3);
    ASSERT_TRUE(rs.first());
    EXPECT_EQ(rs.getRow(), 1);
    EXPECT_EQ(rs.getInt(1), 1);
    EXPECT_EQ(rs.getString("b"), "x1");
    // absolute() counts live rows from 0, while getRow() gives the row's slot in the table.
    // Position 0 is therefore slot 1 and position 1 is slot 3. Position 5 lies past the three live
    // rows, so the move fails and the cursor stays on slot 3.
    EXPECT_TRUE(rs.absolute(0));
    EXPECT_EQ(rs.getRow(), 1);
    EXPECT_TRUE(rs.absolute(1));
    EXPECT_EQ(rs.getRow(), 3);
    EXPECT_FALSE(rs.absolute(5));
    EXPECT_EQ(rs.getRow(), 3);
}

// The same WHERE clauses over random data with nulls, without indexes and then with one-column and composed
// indexes: every clause answers the same rows.
TEST_F(QuerySelect, IndexesAnswerTheSameRowsAsEvaluation) {
    db().execute("create table r (a int, b int, s varchar(8), d date)");
    // The fixed seed makes the generator give the same sequence on every run, so a failing clause
    // can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 300; i++) {
        // About one value in seven is null; the others run from 0 to range - 1. Nulls matter
        // because clauses such as a <> 3 must treat them alike with and without an index.
        auto value = [&](int range) {
            return random() % 7 == 0 ? std::string("null") : std::to_string(random() % range);
        };
        std::string s = "null";
        if (random() % 6 != 0) {
            s = "'";
            // Builds texts such as 'bAx': a lower-case letter from a to d, an upper-case one from
            // A to C, then x. The LIKE clauses on s can thus match by one letter or by two.
            s += static_cast<char>('a' + random() % 4);
            s += static_cast<char>('A' + random() % 3);
            s += "x'";
        }
        // Months run from 01 to 09 and days from 10 to 18, so every date is valid. Draws of 1, 4
        // and 3 give '2011/05/13', which matches the clause d like '2011/%'.
        std::string d = random() % 6 == 0 ? "null"
                                          : "'20" + std::to_string(10 + random() % 3) + "/0" +
                                                std::to_string(1 + random() % 9) + "/1" +
                                                std::to_string(random() % 9) + "'";
        db().executeUpdate("insert into r values (" + value(10) + ", " + value(5) + ", " + s + ", " + d +
                           ")");
    }
    // Leaves deleted rows in the table before any index exists, so both the scans and the indexes
    // built later have to leave them out.
    db().executeUpdate("delete from r where b = 4");
    const std::vector<std::string> clauses = {"a = 3",
                                              "a <> 3",
                                              "a < 4",
                                              "a <= 4",
                                              "a > 6",
                                              "a >= 6",
                                              "5 < a",
                                              "a > 1 and a < 5",
                                              "a >= 2 and a <= 2",
                                              "a = 1 or b = 2",
                                              "a <> 1 or b = 2",
                                              "a = 1 and b = 2",
                                              "a = 2 and b <> 1",
                                              "s like 'b%'",
                                              "s not like 'b%'",
                                              "s like 'cA%'",
                                              "d like '2011/%'",
                                              "d not like '2012/0%'",
                                              "a < 3 and s like 'a%'",
                                              "a is null",
                                              "a = 3 and s is null",
                                              "b = 0 or a <> 9"};
    // Selecting rowid first makes column1 return the identity of each row. Comparing a alone would
    // not notice one row swapped for another with the same value.
    auto answer = [&](const std::string& where) {
        ResultSet rs = db().executeQuery("select rowid, a from r where " + where);
        std::vector<std::string> rows = column1(rs);
        EXPECT_EQ(static_cast<int>(rows.size()), rs.getRowCount()) << where;
        return rows;
    };
    // The baseline has to be taken before the first index is created. The vectors are compared
    // element by element, so an indexed answer must also give the rows in the same order as the
    // scan.
    std::vector<std::vector<std::string>> expected;
    for (const auto& clause : clauses) expected.push_back(answer(clause));
    db().execute("create index ia on r(a)");
    db().execute("create index ib on r(b)");
    db().execute("create index ixs on r(s)");
    db().execute("create index id on r(d)");
    for (size_t i = 0; i < clauses.size(); i++) EXPECT_EQ(answer(clauses[i]), expected[i]) << clauses[i];
    // The one-column indexes are removed so that they cannot serve the clauses in the second
    // round, which leaves iab as the index on a and b.
    db().executeUpdate("drop index * on r");
    db().execute("create index iab on r(a, b)");
    for (size_t i = 0; i < clauses.size(); i++) EXPECT_EQ(answer(clauses[i]), expected[i]) << clauses[i];
}

TEST_F(QuerySelect, CountsWithoutAndWithWhere) {
    db().execute("create table t (a int)");
    db().execute("create table u (x int)");
    for (int i = 0; i < 10; i++) db().executeUpdate("insert into t values (" + std::to_string(i) + ")");
    for (int i = 0; i < 4; i++) db().executeUpdate("insert into u values (" + std::to_string(i) + ")");
    db().executeUpdate("delete from t where a < 3");
    // Ten rows less the three with a below 3 leave 7. The result itself has one row, so
    // getRowCount() is 1 and not 7.
    ResultSet rs = db().executeQuery("select count(*) as c from t");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getInt("c"), 7);
    EXPECT_EQ(rs.getRowCount(), 1);
    // Without a WHERE clause two tables form a cross product: 7 live rows of t times 4 rows of u
    // make 28, so the deleted rows must not enter the product.
    ResultSet both = db().executeQuery("select count(*) as c from t, u");
    ASSERT_TRUE(both.next());
    EXPECT_EQ(both.getInt(1), 28);
    ResultSet some = db().executeQuery("select count(*) as n from t where a > 5");
    ASSERT_TRUE(some.next());
    EXPECT_EQ(some.getInt(1), 4);
    // A count over no matching rows still gives one row, holding 0, rather than an empty result.
    ResultSet none = db().executeQuery("select count(*) as n from t where a > 50");
    ASSERT_TRUE(none.next());
    EXPECT_EQ(none.getInt(1), 0);
}

TEST_F(QuerySelect, BadQueriesRaiseExactMessages) {
    // The column types serve the cases below: name, n and x are refused by sum or avg, a is
    // refused by year, and x is refused in ORDER BY. Table t2 shares the column a to make that
    // name ambiguous.
    db().execute("create table t (a int, b int, name char(10), n varchar(10) nocase, d date, x blob(10))");
    db().execute("create table t2 (a int)");
    const std::string parse = "vendrake.SQLParseException", driver = "vendrake.DriverException";
    struct Case {
        const char* sql;
        std::string className;
        const char* message;
    };
    // Messages are compared letter for letter. Some name less than the query does: x as y is
    // reported by its alias y, and tt.a without its qualifier. The missing table is the one case
    // that raises a DriverException.
    const std::vector<Case> cases = {
        {"select a from t, t2", parse, "Column name in field list is ambiguous: a."},
        {"select x as y from t2", parse, "Unknown column y."},
        {"select q.a from t", parse, "Unknown column q.a."},
        {"select a, count(*) as c from t", parse,
         "Can't mix aggregation functions with real columns in the SELECT clause without a GROUP BY clause."},
        {"select count(*) as c from t order by a", parse,
         "Can't mix aggregation functions with real columns in the SELECT clause without a GROUP BY clause."},
        {"select a, b from t group by a", parse,
         "All non-aggregation function columns in the SELECT clause must also be in the GROUP BY clause."},
        {"select year(d) as y from t group by d", parse,
         "No support for virtual columns in SQL queries with GROUP BY clause."},
        {"select a from t group by a order by b", parse, "ORDER BY and GROUP BY clauses must match."},
        {"select sum(name) as s from t", parse, "Incompatible data type for the function call: sum"},
        {"select avg(n) as s from t", parse, "Incompatible data type for the function call: avg"},
        {"select sum(x) as s from t", parse, "Incompatible data type for the function call: sum"},
        {"select year(a) as y from t", parse, "Incompatible data type for the function call: year"},
        {"select a from t order by x", parse, "Blobs types can't be in ORDER BY or GROUP BY clauses."},
        {"select a from t order by tt.a", parse, "Unknown column a."},
        {"select a, max(b) as m from t group by a having a > 1", parse,
         "a is not an aggregation function. All fields present in a HAVING clause must be listed in the "
         "SELECT "
         "clause as aliased aggregation functions."},
        {"select a, max(b) as m from t group by a having m > 1 and z > 2", parse,
         "z was not listed in the SELECT clause. All fields present in a HAVING clause must be listed in the "
         "SELECT clause as aliased aggregation funtions."},
        {"select a from nothere", driver, "Table name not found: nothere."},
    };
    for (const Case& c : cases) expectMessage([&] { db().executeQuery(c.sql); }, c.className, c.message);
}

TEST_F(QuerySelect, OrderByQualifierMatchesTheAliasExactly) {
    db().execute("create table t (a int)");
    // "tt" begins with "t" but is not the alias.
    expectMessage([&] { db().executeQuery("select a from t order by tt.a"); }, "vendrake.SQLParseException",
                  "Unknown column a.");
    // The exact qualifier binds. The table is empty, so next() returning false only shows that the
    // query ran.
    ResultSet exact = db().executeQuery("select a from t order by t.a");
    EXPECT_FALSE(exact.next());
}

TEST_F(QuerySelect, NameMapAnswersEveryNameOfAnItem) {
    db().execute("create table t (a int, b int)");
    db().executeUpdate("insert into t values (1, 2)");
    ResultSet rs = db().executeQuery("select t.a, b as x from t");
    ASSERT_TRUE(rs.next());
    for (const char* name : {"t.a", "a", "T.A"}) EXPECT_EQ(rs.getInt(name), 1) << name;
    // A renamed item answers to its alias, its qualified alias and its bare column name, but the
    // qualified original t.b is refused.
    for (const char* name : {"x", "t.x", "b"}) EXPECT_EQ(rs.getInt(name), 2) << name;
    expectMessage([&] { rs.getInt("t.b"); }, "java.lang.IllegalArgumentException",
                  "Invalid column name: t.b.");
}

TEST_F(QuerySelect, ResultSetOnDroppedTableRaisesInsteadOfReading) {
    db().execute("create table t (a int)");
    db().executeUpdate("insert into t values (1)");
    ResultSet direct = db().executeQuery("select a from t");
    ResultSet marked = db().executeQuery("select a from t where a = 1");
    // One result set stands on a row and the other has not moved when the table goes, so the
    // refusal is tested from both states.
    ASSERT_TRUE(direct.next());
    db().executeUpdate("drop table t");
    for (ResultSet* rs : {&direct, &marked}) {
        expectMessage([&] { rs->next(); }, "vendrake.DriverException", "Can't read from table t.");
        expectMessage([&] { rs->getInt(1); }, "vendrake.DriverException", "Can't read from table t.");
        // Closing must still work after the table was dropped, even though moving and reading
        // raise.
        rs->close();
    }
}

TEST_F(QuerySelect, ClosedConnectionAndClosedResultSet) {
    db().execute("create table t (a int)");
    ResultSet rs = db().executeQuery("select a from t");
    rs.close();
    expectMessage([&] { rs.next(); }, "java.lang.IllegalStateException", "ResultSet already closed!");
    expectMessage([&] { rs.close(); }, "java.lang.IllegalStateException", "ResultSet already closed!");
    ResultSet open = db().executeQuery("select a from t");
    db().closeAll();
    // Emptying the optional keeps TearDown from calling closeAll on a connection that is already
    // closed.
    connection.reset();
    expectMessage(
        [&] { open.next(); }, "java.lang.IllegalStateException",
        "This driver instance was closed and cannot be used anymore. Please get a new instance of it.");
    // A result set whose connection is gone refuses to move, but can still be closed without an
    // exception.
    open.close();
}

// The next statement parsed on the thread, and another connection's closeAll, leave an open result set as
// it was: its select list and name map are its own.
TEST_F(QuerySelect, ResultSetOutlivesLaterStatements) {
    db().execute("create table t (a int, b char(5))");
    db().executeUpdate("insert into t values (1, 'one')");
    db().executeUpdate("insert into t values (2, 'two')");
    ResultSet rs = db().executeQuery("select b as label, a from t where a > 0");
    testsupport::TempFolder other;
    Connection second = Connection::open("QrS2", other.path());
    second.execute("create table zz (q int, r int, s int)");
    // This list has a and b in the opposite order and no alias. If rs used it, column 1 would be
    // labelled a instead of label.
    ResultSet later = db().executeQuery("select a, b from t");
    second.closeAll();
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.getString("label"), "one");
    EXPECT_EQ(rs.getInt("a"), 1);
    EXPECT_EQ(rs.getMetaData().getColumnLabel(1), "label");
}

// Two walks over the same table share its row buffer; each getter reads its own result set's row.
TEST_F(QuerySelect, GettersReadTheirOwnRowAfterAnotherWalk) {
    db().execute("create table t (a int, b varchar(5))");
    for (int i = 0; i < 4; i++)
        db().executeUpdate("insert into t values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
    ResultSet first = db().executeQuery("select a, b from t");
    ResultSet second = db().executeQuery("select a, b from t where a >= 0");
    ASSERT_TRUE(first.next());
    // Moving second to slot 3 loads that row last, while first still stands on slot 0. Its getters
    // must give 0 and v0, not the values 3 and v3.
    ASSERT_TRUE(second.last());
    EXPECT_EQ(first.getInt(1), 0);
    EXPECT_EQ(first.getString(2), "v0");
    EXPECT_EQ(second.getInt(1), 3);
    // A write to another row of the same table must not show through either: first still stands on
    // slot 0 and reads v0.
    db().executeUpdate("update t set b = 'w' where a = 2");
    EXPECT_EQ(first.getString(2), "v0");
}

// With an index on b, WHERE b = 5 reads the matching rows only, once each.
TEST_F(QuerySelect, IndexedEqualityReadsOnlyTheMatches) {
    db().execute("create table t (a int, b int)");
    for (int i = 0; i < 200; i++)
        db().executeUpdate("insert into t values (" + std::to_string(i) + ", " + std::to_string(i % 20) +
                           ")");
    db().execute("create index ib on t(b)");
    Table* table = openTableOf(db(), "t");
    ASSERT_NE(table, nullptr);
    // The whole operation table is copied so that it can be put back. The wrapper's three
    // variables are set before it is installed, since the next read goes through it.
    StorageOps saved = table->store.fileOps;
    realReadNext = saved.readNext;
    countedFile = &table->store.rowsFile;
    countedRowLength = table->store.recordLength;
    table->store.fileOps.readNext = countingReadNext;
    rowReads = 0;
    ResultSet rs = db().executeQuery("select a from t where b = 5");
    EXPECT_EQ(rowReads, 10);  // the index finds the rows; only they are read, to drop deleted ones
    EXPECT_EQ(rs.getRowCount(), 10);
    // Since b is i % 20, each matching a is 5, 25 and so on up to 185, and a % 20 gives 5 for all
    // ten. The set would hold a second value if a wrong row came back.
    std::set<int> seen;
    while (rs.next()) seen.insert(*rs.getInt(1) % 20);
    EXPECT_EQ(seen, std::set<int>{5});
    EXPECT_EQ(rowReads, 20);  // each move reads its row; nothing else is read
    ResultSet scan = db().executeQuery("select a from t where a = 5");
    EXPECT_EQ(rowReads, 220);  // without an index every row is read and evaluated
    // Puts the real read operation back before TearDown closes the connection.
    table->store.fileOps = saved;
}

// A marked result answers the rows it was made for, even after the table grew.
TEST_F(QuerySelect, MarkedResultIgnoresRowsAddedLater) {
    db().execute("create table t (a int)");
    for (int i = 0; i < 3; i++) db().executeUpdate("insert into t values (1)");
    ResultSet rs = db().executeQuery("select a from t where a = 1");
    // The new rows also satisfy a = 1, so a result that looked at the table again would answer 43
    // rows instead of 3.
    for (int i = 0; i < 40; i++) db().executeUpdate("insert into t values (1)");
    int rows = 0;
    while (rs.next()) rows++;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(rs.getRowCount(), 3);
    EXPECT_TRUE(rs.last());
    // getRow() counts slots from 0, so the third row is 2. last() must stop there and not at slot
    // 42, the end of the grown table.
    EXPECT_EQ(rs.getRow(), 2);
}

}  // namespace
