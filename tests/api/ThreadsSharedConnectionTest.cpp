// Threads sharing one connection: every call on the connection, its result sets and their metadata takes
// the connection's lock, so statements, moves, getters, closing and destruction on different threads never
// interleave, and each result set keeps answering its own rows. The thread tests (every test whose name
// holds "Thread") also run under ThreadSanitizer: make tsan-test.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;
using vendrake::ResultSet;

constexpr int ROWS = 200;
constexpr int RANGE = 50;  // each reader reads its own range of a

class SharedConnectionThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        connection.emplace(Connection::open("ThSh", "path=" + folder.path()));
        db().execute("create table t (a int, s varchar(20))");
        db().execute("create index ia on t(a)");
        for (int a = 0; a < ROWS; a++)
            db().executeUpdate("insert into t values (" + std::to_string(a) + ", 'v" + std::to_string(a) +
                               "')");
    }
    void TearDown() override { connection->closeAll(); }
    Connection& db() { return *connection; }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

// isClosed on one thread while another thread closes the result set.
TEST_F(SharedConnectionThreads, IsClosedWhileAnotherThreadCloses) {
    for (int round = 0; round < 50; round++) {
        ResultSet rs = db().executeQuery("select a, s from t where a >= 0");
        ASSERT_TRUE(rs.next());
        std::atomic<bool> polling{false};
        std::thread poller([&] {
            polling = true;
            for (int i = 0; i < 100000 && !rs.isClosed(); i++) {
            }
        });
        while (!polling) std::this_thread::yield();
        rs.close();
        poller.join();
        EXPECT_TRUE(rs.isClosed());
    }
}

// Readers on their own ranges (a marked, an ordered and a grouped result each round, some closed, some left
// to their destructor) while a writer inserts and deletes rows outside those ranges.
TEST_F(SharedConnectionThreads, ReadersAndAWriterShareTheConnectionAndTheTable) {
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> failures{0};
    auto reader = [&](int range) {
        std::string low = std::to_string(range * RANGE), high = std::to_string(range * RANGE + RANGE);
        std::string where = " from t where a >= " + low + " and a < " + high;
        for (int round = 0; round < 20; round++) {
            try {
                for (const std::string& sql :
                     {"select a, s" + where, "select a, s" + where + " order by s desc",
                      "select a, count(*) as s" + where + " group by a"}) {
                    ResultSet rs = db().executeQuery(sql);
                    bool grouped = sql.find("group") != std::string::npos;
                    int rows = 0;
                    while (rs.next()) {
                        int a = rs.getInt(1).value_or(-1);
                        std::string s = rs.getString(2).value_or("");
                        if (a < range * RANGE || a >= range * RANGE + RANGE ||
                            s != (grouped ? std::string("1") : std::string("v").append(std::to_string(a))))
                            wrongAnswers++;
                        rows++;
                    }
                    if (rows != RANGE || rs.getMetaData().getColumnLabel(2) != "s") wrongAnswers++;
                    if (round % 2 == 0) rs.close();
                }
            } catch (const vendrake::Exception&) {
                failures++;
            }
        }
    };
    auto writer = [&] {
        try {
            for (int round = 0; round < 40; round++) {
                std::string a = std::to_string(1000 + round);
                db().executeUpdate("insert into t values (" + a + ", 'w')");
                if (round % 3 == 2) db().executeUpdate("delete from t where a = " + a);
            }
        } catch (const vendrake::Exception&) {
            failures++;
        }
    };
    std::vector<std::thread> threads;
    for (int range = 0; range < ROWS / RANGE; range++) threads.emplace_back(reader, range);
    threads.emplace_back(writer);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(db().getRowCount("t"), ROWS + 40 - 13);  // live rows
}

}  // namespace
