// Open tables are registered by the hash of their name: two names with one hash ("aan" and "ac0") must
// never be answered by each other's table.
#include <gtest/gtest.h>

#include "tests/query/StatementsTestSupport.h"

using namespace vendrake::engine;

namespace {

using statements::expectError;

constexpr const char* CONFLICT =
    "Table ac0 can't be used while table aan is open: their names have the same hash.";

TEST(TableNameHash, ASecondNameWithTheSameHashIsRefusedNotConfused) {
    testsupport::TempFolder folder;
    {
        auto db = vendrake::Connection::open("HASH", "path=" + folder.path());
        db.execute("create table aan (a int)");
        db.executeUpdate("insert into aan values (1)");
        expectError([&] { db.execute("create table ac0 (b char(4))"); }, "vendrake.DriverException",
                    CONFLICT);
        EXPECT_FALSE(db.exists("ac0"));  // the refused table left no file behind
        EXPECT_TRUE(db.isOpen("aan"));
        EXPECT_FALSE(db.isOpen("ac0"));
        vendrake::ResultSet rs = db.executeQuery("select a from aan");
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.getInt(1), 1);
        rs.close();
        db.closeAll();
    }
    {
        // In a new connection the other name works, and now "aan" is the one refused while "ac0" is open.
        auto db = vendrake::Connection::open("HASH", "path=" + folder.path());
        db.execute("create table ac0 (b char(4))");
        db.executeUpdate("insert into ac0 values ('x')");
        expectError([&] { db.executeQuery("select a from aan"); }, "vendrake.DriverException",
                    "Table aan can't be used while table ac0 is open: their names have the same hash.");
        EXPECT_EQ(db.getRowCount("ac0"), 1);
        db.closeAll();
    }
    auto db = vendrake::Connection::open("HASH", "path=" + folder.path());
    EXPECT_EQ(db.getRowCount("aan"), 1);  // both tables are intact and closed properly
    db.closeAll();
}

}  // namespace
