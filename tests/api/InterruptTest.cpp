// Connection::interrupt: a running statement stops at a row boundary with "Statement interrupted.", the
// tables stay whole (rows and indexes agree), and the connection goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

using vendrake::Connection;

constexpr const char* INTERRUPTED = "Statement interrupted.";

class InterruptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connection_ = Connection::open("Intr", "path=" + folder_.path());
        connection_->execute("CREATE TABLE t (a INT PRIMARY KEY, b INT, c INT)");
        connection_->execute("CREATE INDEX ib ON t(b)");
        addRows(0, ROWS);
    }
    // Rows (i, i % 100, i % 100), through one prepared INSERT: parsing each row's own statement took most
    // of these tests' time.
    void addRows(int from, int count) {
        connection_->setRowInc("t", 5000);
        {
            vendrake::PreparedStatement insert =
                connection_->prepareStatement("INSERT INTO t VALUES (?, ?, ?)");
            for (int i = from; i < from + count; i++) {
                insert.setInt(1, i);
                insert.setInt(2, i % 100);
                insert.setInt(3, i % 100);
                insert.executeUpdate();
            }
        }
        connection_->setRowInc("t", -1);
    }
    void TearDown() override {
        if (connection_) connection_->closeAll();
    }

    // Runs `statement` while another thread keeps asking the connection to stop it; the text of the
    // exception it ended with, or "" when it finished.
    std::string runInterrupted(const std::function<void()>& statement, std::chrono::milliseconds delay) {
        std::atomic<bool> done{false};
        std::thread interrupter([&] {
            std::this_thread::sleep_for(delay);
            while (!done) {
                connection_->interrupt();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::string outcome;
        try {
            statement();
        } catch (const vendrake::DriverException& e) {
            outcome = e.what();
        }
        done = true;
        interrupter.join();
        return outcome;
    }

    int count(const std::string& where) {
        vendrake::ResultSet result = connection_->executeQuery("SELECT COUNT(*) AS n FROM t WHERE " + where);
        EXPECT_TRUE(result.next());
        return *result.getInt(1);
    }

    static constexpr int ROWS = 20000;
    testsupport::TempFolder folder_;
    std::optional<Connection> connection_;
};

TEST_F(InterruptTest, LongJoinStopsAndTheConnectionGoesOn) {
    std::string outcome = runInterrupted(
        [&] {
            connection_->executeQuery("SELECT COUNT(*) AS n FROM t x, t y WHERE x.a > y.a AND x.c < y.c");
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(outcome, INTERRUPTED);
    EXPECT_EQ(count("a >= 0"), ROWS);
}

TEST_F(InterruptTest, SortAndGroupingStop) {
    for (const char* sql : {"SELECT x.a FROM t x, t y WHERE x.a < 3000 ORDER BY y.c, x.a",
                            "SELECT x.c, COUNT(*) AS n FROM t x, t y WHERE x.a < 3000 GROUP BY x.c"}) {
        std::string outcome =
            runInterrupted([&] { connection_->executeQuery(sql); }, std::chrono::milliseconds(20));
        EXPECT_EQ(outcome, INTERRUPTED) << sql;
    }
}

// The indexed column b and its unindexed copy c are changed together: whatever row the update stopped at,
// the index finds exactly the rows a scan finds, before and after the table is closed and opened again.
TEST_F(InterruptTest, UpdateAndDeleteLeaveRowsAndIndexesInStep) {
    // Many-row UPDATEs and DELETEs change each index in quick passes: enough rows that both outlast the
    // first requests.
    addRows(ROWS, 4 * ROWS);
    std::string outcome = runInterrupted([&] { connection_->executeUpdate("UPDATE t SET b = -1, c = -1"); },
                                         std::chrono::milliseconds(2));
    EXPECT_EQ(outcome, INTERRUPTED);
    int changed = count("c = -1");
    EXPECT_LT(changed, 5 * ROWS);
    EXPECT_EQ(count("b = -1"), changed);
    outcome = runInterrupted([&] { connection_->executeUpdate("DELETE FROM t WHERE c >= 0"); },
                             std::chrono::milliseconds(2));
    EXPECT_EQ(outcome, INTERRUPTED);
    int live = count("a >= 0");
    EXPECT_GE(live, changed);
    connection_->closeAll();
    connection_ = Connection::open("Intr", "path=" + folder_.path());
    EXPECT_EQ(count("b = -1"), changed);
    EXPECT_EQ(count("c = -1"), changed);
    EXPECT_EQ(count("a >= 0"), live);
    EXPECT_EQ(count("b >= 0") + changed, live);
}

TEST_F(InterruptTest, RequestMadeBeforeACallIsDropped) {
    connection_->interrupt();
    EXPECT_EQ(count("a >= 0"), ROWS);
    connection_->interrupt();
    EXPECT_EQ(connection_->executeUpdate("UPDATE t SET c = 7 WHERE a = 3"), 1);
}

}  // namespace
