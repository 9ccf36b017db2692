// A crash that stops a write of the row file between two pages: the system copies a write a page at a time,
// and a kill between two copies leaves a row across that page boundary half old, half new. Here every write
// of a child process that crosses a page boundary is cut so in turn (the bytes up to the first boundary
// reach the file, then the process ends), in and out of bulk mode; after each, recovery must find every row
// as it was or as it became, none damaged.
#include <filesystem>

#include "storage/NormalFile.h"
#include "tests/table/RecoveryTestSupport.h"

namespace {

using namespace recoverytest;
using vendrake::Connection;
using vendrake::engine::OS_CRASH_EXIT_STATUS;
using vendrake::engine::osClearInjectedFailures;
using vendrake::engine::OsFault;
using vendrake::engine::osInjectFailure;
namespace fs = std::filesystem;

// t (k INT, a INT, b VARCHAR(20)): 4 + 4 + 4 + 4 + 1 + 4 = 21 bytes a row after a 512-byte header, so slot
// 170 lies across offset 4096 and slot 365 across 8192.
constexpr int STORED_ROWS = 360;               // the rows of the closed table
constexpr int UPDATED_FROM = 165;              // keys [165, 176) are updated: slot 170 is key 171
constexpr int UPDATED_TO = 176;                // (one past)
constexpr int INSERTED_TO = STORED_ROWS + 12;  // keys up to 372 are appended: slot 365 is key 366

std::string valueText(int k) {
    return "v" + std::to_string(k);
}

struct Mode {
    bool bulk;
};

class TornWriteRecoveryTest : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        Connection connection = Connection::open("TEST", params(stored.path()));
        connection.execute("CREATE TABLE t (k INT, a INT, b VARCHAR(20))");
        connection.setRowInc("t", 100);
        for (int k = 1; k <= STORED_ROWS; k++) insert(connection, k);
        connection.setRowInc("t", -1);
        connection.closeAll();
    }
    static std::string params(const std::string& folder) { return "path=" + folder; }
    static void insert(Connection& connection, int k) {
        connection.executeUpdate("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k) +
                                 ", '" + valueText(k) + "')");
    }

    // The stored table, copied afresh into the work folder.
    void restoreStoredTable() {
        for (const auto& entry : fs::directory_iterator(work.path())) fs::remove(entry.path());
        for (const auto& entry : fs::directory_iterator(stored.path()))
            fs::copy_file(entry.path(), fs::path(work.path()) / entry.path().filename());
    }

    // A child updates keys [UPDATED_FROM, UPDATED_TO) and appends the keys after STORED_ROWS; the `n`-th
    // of its writes that cross a page boundary is cut after its first page. The exit status:
    // OS_CRASH_EXIT_STATUS when it was cut there, 0 when it ran through (fewer writes) and closed the table.
    int writeInChild(int n) {
        return testsupport::exitStatusOfChild([&] {
            Connection connection = Connection::open("TEST", params(work.path()));
            if (GetParam().bulk) connection.setRowInc("t", 50);
            osInjectFailure(OsFault::PAGE_CUT, n, 1);
            connection.executeUpdate("UPDATE t SET a = -1, b = 'changed' WHERE k >= " +
                                     std::to_string(UPDATED_FROM) + " AND k < " + std::to_string(UPDATED_TO));
            for (int k = STORED_ROWS + 1; k <= INSERTED_TO; k++) insert(connection, k);
            if (GetParam().bulk) connection.setRowInc("t", -1);
            osClearInjectedFailures();
            connection.closeAll();
            return 0;
        });
    }

    bool journalLeft() const { return fs::exists(fs::path(work.path()) / "TEST-t.dbj"); }

    // Before recovery the integrity check reports a row the cut left torn as one that recovery restores
    // from the page journal, never as damaged for good. The number of such rows.
    int tornRowsReported(Connection& connection, int n) {
        int torn = 0;
        for (const std::string& problem : connection.checkTable("t")) {
            EXPECT_EQ(problem.find("checksum mismatch"), std::string::npos) << "cut " << n << ": " << problem;
            torn += problem.find("restores it from the page journal") != std::string::npos;
        }
        return torn;
    }

    // Recovered: no row damaged, each as it was or as the child made it, the appended ones present or not.
    // The number of torn rows the check reported before.
    int expectEveryRowAsItWasOrBecame(int n) {
        Connection connection = Connection::open("TEST", params(work.path()));
        int torn = tornRowsReported(connection, n);
        EXPECT_EQ(connection.recoverTable("t"), 0) << "cut " << n << ": recovery found damaged rows";
        std::vector<std::string> rows = rowsOf(connection, "SELECT k, a, b FROM t ORDER BY k");
        std::vector<std::string> wrong;
        int expected = 1;
        for (const std::string& row : rows) {
            int k = std::stoi(row);
            std::string old = std::to_string(k) + "|" + std::to_string(k) + "|" + valueText(k);
            bool updated = k >= UPDATED_FROM && k < UPDATED_TO;
            bool fine =
                k == expected && (row == old || (updated && row == std::to_string(k) + "|-1|changed"));
            if (!fine)
                wrong.push_back(row +
                                (k == expected ? "" : " (key " + std::to_string(expected) + " expected)"));
            expected = k + 1;
        }
        EXPECT_TRUE(wrong.empty()) << "cut " << n << ": " << testing::PrintToString(wrong);
        EXPECT_GE(expected, STORED_ROWS + 1) << "cut " << n << ": stored rows are missing";
        EXPECT_TRUE(connection.checkTable("t").empty()) << "cut " << n;
        connection.closeAll();
        EXPECT_FALSE(journalLeft()) << "cut " << n << ": the closed table left its page journal";
        return torn;
    }

    testsupport::TempFolder stored;
    testsupport::TempFolder work;
};

TEST_P(TornWriteRecoveryTest, WriteCutAfterItsFirstPageLeavesEveryRowAsItWasOrBecame) {
    int cut = 0, torn = 0;
    for (int n = 1; n < 1000; n++) {
        restoreStoredTable();
        int status = writeInChild(n);
        if (status == 0) {
            EXPECT_FALSE(journalLeft()) << "the closed table left its page journal";
            break;
        }
        ASSERT_EQ(status, OS_CRASH_EXIT_STATUS) << "cut " << n << ": the child failed";
        cut++;
        torn += expectEveryRowAsItWasOrBecame(n);
        if (HasFailure()) break;
    }
    EXPECT_GT(cut, 0);
    EXPECT_GT(torn, 0) << "no cut left a row torn across a page boundary";
}

INSTANTIATE_TEST_SUITE_P(Modes, TornWriteRecoveryTest, ::testing::Values(Mode{false}, Mode{true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param.bulk ? std::string("InBulkMode")
                                                    : std::string("OutsideBulkMode");
                         });

}  // namespace
