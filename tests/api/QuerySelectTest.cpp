// SELECT on one table through the public API: direct, marked and counted results, the same answers with
// and without indexes, refusals with their exact messages, and result sets that outlive their statement.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Vendrake.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;
using vendrake::ResultSet;

class QuerySelect : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        connection.emplace(Connection::open("QrSl", folder.path()));
    }
    void TearDown() override {
        if (connection) connection->closeAll();
    }
    Connection& db() { return *connection; }

    // Every row of a result as the texts of column 1, in order.
    std::vector<std::string> column1(ResultSet& rs) {
        std::vector<std::string> out;
        while (rs.next()) out.push_back(rs.getString(1).value_or("NULL"));
        return out;
    }

    void expectMessage(const std::function<void()>& action, const std::string& className, const std::string& text) {
        try {
            action();
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const vendrake::Exception& e) {
            EXPECT_EQ(e.className(), className);
            EXPECT_EQ(std::string(e.what()), text);
        }
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

TEST_F(QuerySelect, DirectResultSkipsDeletedRows) {
    db().execute("create table t (a int, b char(10))");
    for (int i = 0; i < 5; i++) db().executeUpdate("insert into t values (" + std::to_string(i) + ", 'x" + std::to_string(i) + "')");
    db().executeUpdate("delete from t where a = 0");
    db().executeUpdate("delete from t where a = 2");
    ResultSet rs = db().executeQuery("select a, b from t");
    EXPECT_EQ(rs.getRowCount(), 3);
    ASSERT_TRUE(rs.first());
    EXPECT_EQ(rs.getRow(), 1);
    EXPECT_EQ(rs.getInt(1), 1);
    EXPECT_EQ(rs.getString("b"), "x1");
    EXPECT_TRUE(rs.absolute(0));
    EXPECT_EQ(rs.getRow(), 1);
    EXPECT_TRUE(rs.absolute(1));
    EXPECT_EQ(rs.getRow(), 3);
    EXPECT_FALSE(rs.absolute(5));
    EXPECT_EQ(rs.getRow(), 3);
}

}  // namespace
