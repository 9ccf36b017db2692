// A DELETE or UPDATE whose n-th write fails, for n = 1, 2, ... until the statement runs through: each
// failure is reported, and both at once and after a reopen every live row has all its keys, every deleted
// row none, rows outside the WHERE clause are untouched and the header's deleted-row count matches the rows
// marked. Covers index node writes held back and written at once, bulk mode, and DELETE without WHERE; a
// DELETE of many rows changes each index in one pass, one of a few rows searches each key; an UPDATE of many
// rows takes their keys out of the changed columns' indexes in one pass before it rewrites them.
#include <map>

#include "query/SQLDeleteStatement.h"
#include "storage/NormalFile.h"
#include "tests/query/UpdateDeleteTestSupport.h"

using namespace vendrake::engine;

namespace updel {
namespace {

constexpr int ROWS = 200;  // the row file spans several cache windows, every index several nodes
constexpr int MAX_FAILURES = 3000;

struct FailureCase {
    const char* name;
    const char* sql;
    const char* affected;  // condition selecting the rows the statement changes
    const char* setA;      // UPDATE: the new values of a and s (null for DELETE)
    const char* setS;
    bool delayIndexWrites;
    bool bulk;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

using Rows = std::map<std::string, Row>;  // by primary key

class DeleteFailureAtEachWriteTest : public DataChangeFixture,
                                     public ::testing::WithParamInterface<FailureCase> {
  protected:
    void TearDown() override {
        osClearInjectedFailures();
        setDeleteDelaysIndexWrites(true);
        DataChangeFixture::TearDown();
    }

    // Keys with duplicates (a), texts with nulls (s), a composed index and a column without an index (b).
    void createTable() {
        conn().execute("CREATE TABLE t (pk INT PRIMARY KEY, a INT, s CHAR(12), b INT)");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX its ON t (s)");
        conn().execute("CREATE INDEX ias ON t (a, s)");
        conn().setRowInc("t", ROWS);  // filled in bulk mode: fewer writes, a quicker loop
        {
            vendrake::PreparedStatement insert = conn().prepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)");
            for (int k = 1; k <= ROWS; k++) {
                insert.setInt(1, k);
                insert.setInt(2, k * 7 % 23);
                if (k % 11 == 0)
                    insert.setNull(3);
                else
                    insert.setString(3, "text" + std::to_string(k % 37));
                insert.setInt(4, k % 10);
                insert.executeUpdate();
            }
        }
        conn().setRowInc("t", -1);
    }

    Rows rowsByKey(const std::string& where) {
        Rows byKey;
        for (const Row& r : query("SELECT pk, a, s, b FROM t" + where)) byKey[*r[0]] = r;
        return byKey;
    }

    // Runs the statement with the n-th write failing; true when it ran through.
    bool runFailingAt(int n) {
        osInjectFailure(OsFault::WRITE, n, 5);
        bool done = false;
        try {
            update(GetParam().sql);
            done = true;
        } catch (const vendrake::DriverException&) {
        } catch (const vendrake::Exception& other) {
            ADD_FAILURE() << "write " << n << ": " << other.className() << ": " << other.what();
        }
        osClearInjectedFailures();
        return done;
    }

    // Rows outside the clause keep their values; rows inside it are as before or changed as a whole.
    void expectRowsAfter(const Rows& before, const Rows& untouched, const Rows& changedForm) {
        Rows now = rowsByKey("");
        for (const auto& [key, r] : untouched)
            EXPECT_EQ(now[key], r) << "row " << key << " outside the clause";
        for (const auto& [key, r] : now) {
            if (untouched.count(key)) continue;
            bool asBefore = before.count(key) && before.at(key) == r;
            bool changed = changedForm.count(key) && changedForm.at(key) == r;
            EXPECT_TRUE(asBefore || changed) << "row " << key << " is half changed";
        }
        Table* t = table("t");
        ASSERT_TRUE(t);
        EXPECT_EQ(conn().getRowCountDeleted("t"), ROWS - static_cast<int>(now.size()));
        EXPECT_EQ(t->store.rowCount - t->rowCountDeleted, static_cast<int>(now.size()));
    }
};

// The rows of the clause as an UPDATE that ran through leaves them; empty for a DELETE.
Rows updatedForm(const FailureCase& c, const Rows& before, const Rows& untouched) {
    Rows changed;
    if (!c.setA) return changed;
    for (auto [key, r] : before) {
        if (untouched.count(key)) continue;
        r[1] = c.setA;
        r[2] = c.setS;
        changed[key] = r;
    }
    return changed;
}

TEST_P(DeleteFailureAtEachWriteTest, EveryFailedWriteLeavesRowsAndIndexesInStep) {
    const FailureCase& c = GetParam();
    setDeleteDelaysIndexWrites(c.delayIndexWrites);
    int failures = 0;
    Rows before, untouched;  // the table is made the same way each time: its rows read once
    for (int n = 1; n <= MAX_FAILURES; n++) {
        SCOPED_TRACE("write " + std::to_string(n));
        createTable();
        if (n == 1) {
            before = rowsByKey("");
            untouched = before;
            for (const auto& affected : rowsByKey(std::string(" WHERE ") + c.affected))
                untouched.erase(affected.first);
        }
        if (c.bulk) conn().setRowInc("t", 50);
        bool done = runFailingAt(n);
        if (c.bulk) conn().setRowInc("t", -1);
        Rows changedForm = updatedForm(c, before, untouched);
        expectIndexesConsistent("t");
        reopen();
        expectIndexesConsistent("t");
        expectRowsAfter(before, untouched, changedForm);
        if (done) {
            EXPECT_EQ(rowsByKey(std::string(" WHERE ") + c.affected), changedForm);
            break;
        }
        failures++;
        update("DROP TABLE t");
        if (HasFailure()) break;
    }
    EXPECT_GE(failures, 3);
    RecordProperty("failures", failures);
}

const FailureCase CASES[] = {
    {"DeleteThroughIndex", "DELETE FROM t WHERE a >= 5 AND a < 12", "a >= 5 AND a < 12", nullptr, nullptr,
     true, false},
    {"DeleteThroughIndexNodesWrittenAtOnce", "DELETE FROM t WHERE a >= 5 AND a < 12", "a >= 5 AND a < 12",
     nullptr, nullptr, false, false},
    {"DeleteBelowABound", "DELETE FROM t WHERE a < 9", "a < 9", nullptr, nullptr, true, false},
    {"DeleteByScan", "DELETE FROM t WHERE b < 4", "b < 4", nullptr, nullptr, true, false},
    {"DeleteByScanNodesWrittenAtOnce", "DELETE FROM t WHERE b < 4", "b < 4", nullptr, nullptr, false, false},
    {"DeleteFewRowsOneByOne", "DELETE FROM t WHERE a = 3", "a = 3", nullptr, nullptr, true, false},
    {"DeleteInBulkMode", "DELETE FROM t WHERE b >= 6", "b >= 6", nullptr, nullptr, true, true},
    {"DeleteEverything", "DELETE FROM t", "pk > 0", nullptr, nullptr, true, false},
    {"UpdateKeys", "UPDATE t SET a = 30, s = 'moved' WHERE b = 1", "b = 1", "30", "moved", true, false},
    {"UpdateKeysOfManyRows", "UPDATE t SET a = 30, s = 'moved' WHERE b < 4", "b < 4", "30", "moved", true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Statements, DeleteFailureAtEachWriteTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace updel
