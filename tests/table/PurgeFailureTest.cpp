// A purge whose n-th write, flush, resize, rename, file deletion or folder flush fails, for n = 1, 2, ...
// until it runs through: each failure is reported, and at once, after a reopen and after a further purge
// the table shows exactly its live rows with their row ids, every index in step with them and the deleted
// count either as before or 0 (as after); no side file is left once the table was opened again. The same
// points as crashes: a child process ends at the n-th call of the kind, and the table then opens as before
// or as after the purge, or is refused as not closed with every live row in its files, checksums sound, and
// its recovery then gives it back with every live row.
#include <filesystem>
#include <set>

#include "storage/NormalFile.h"
#include "tests/api/FileBytesDecoder.h"
#include "tests/query/UpdateDeleteTestSupport.h"

namespace updel {
namespace {

namespace fa = formataudit;

constexpr int ROWS = 120;  // rows and texts span several side-copy and index-node writes
constexpr int MAX_CALLS = 400;

struct FaultCase {
    const char* name;
    OsFault kind;
    bool bulk;  // the purge starts in bulk mode (flushes and index node writes held back)
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class PurgeFaultFixture : public DataChangeFixture, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void TearDown() override {
        osClearInjectedFailures();
        DataChangeFixture::TearDown();
    }

    // Keys, duplicated values (a), texts of many lengths with nulls (s), a composed index; a third of the
    // rows deleted, the last one among them.
    void createTable() {
        conn().execute("CREATE TABLE t (pk INT PRIMARY KEY, a INT, s VARCHAR(300), b INT)");
        conn().execute("CREATE INDEX ia ON t (a)");
        conn().execute("CREATE INDEX ias ON t (a, s)");
        conn().setRowInc("t", ROWS);
        {
            vendrake::PreparedStatement insert = conn().prepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)");
            for (int k = 1; k <= ROWS; k++) {
                insert.setInt(1, k);
                insert.setInt(2, k % 7);
                if (k % 13 == 0)
                    insert.setNull(3);
                else
                    insert.setString(3,
                                     std::string(static_cast<size_t>(k * 7 % 290), 'x') + std::to_string(k));
                insert.setInt(4, k % 3);
                insert.executeUpdate();
            }
        }
        conn().setRowInc("t", -1);
        update("DELETE FROM t WHERE b = 0");
        live = visible();
        deleted = conn().getRowCountDeleted("t");
        nextRowId = conn().getCurrentRowId("t");
        if (GetParam().bulk) conn().setRowInc("t", 40);
    }

    std::vector<Row> visible() { return query("SELECT rowid, pk, a, s, b FROM t"); }

    // The live rows as they were, the deleted count as before or 0, the counters and indexes in step.
    void expectBeforeOrAfter() {
        EXPECT_EQ(visible(), live);
        std::vector<Row> withA4;
        for (const Row& r : live)
            if (*r[2] == "4") withA4.push_back({r[1]});
        std::sort(withA4.begin(), withA4.end());
        EXPECT_EQ(query("SELECT pk FROM t WHERE a = 4"), withA4);  // through the index
        int now = conn().getRowCountDeleted("t");
        EXPECT_TRUE(now == deleted || now == 0) << now;
        Table* t = table("t");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->store.rowCount, static_cast<int>(live.size()) + now);
        EXPECT_EQ(conn().getCurrentRowId("t"), nextRowId);
        expectIndexesConsistent("t");
    }

    // A purged table is out of bulk mode, one as before keeps the mode it had.
    void expectGrowthStepAsBeforeOrAfter() {
        Table* t = table("t");
        ASSERT_TRUE(t);
        bool purged = conn().getRowCountDeleted("t") == 0;
        EXPECT_EQ(t->store.rowInc, purged || !GetParam().bulk ? DISK_ROW_INC : 40);
        EXPECT_EQ(t->store.rowsFile.skipOsFlush, !purged && GetParam().bulk);
    }

    void expectNoSideFiles() {
        for (const std::string& name : files()) EXPECT_NE(name.back(), '_') << name;
    }

    // What a later purge must do: remove exactly the rows still deleted, nothing else.
    void expectLaterPurgeRemovesOnlyDeletedRows() {
        int left = conn().getRowCountDeleted("t");
        EXPECT_EQ(conn().purge("t"), left);
        EXPECT_EQ(conn().getRowCountDeleted("t"), 0);
        EXPECT_EQ(visible(), live);
        expectIndexesConsistent("t");
    }

    void removeTableFiles() {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove(entry.path());
    }

    std::vector<Row> live;
    int deleted = 0;
    int nextRowId = 0;
};

using PurgeFailureTest = PurgeFaultFixture;

TEST_P(PurgeFailureTest, EveryFailureLeavesTheTableAsBeforeOrAsAfter) {
    int failures = 0, handedOver = 0;
    for (int n = 1; n <= MAX_CALLS; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        createTable();
        osInjectFailure(GetParam().kind, n, 5);
        int removed = -1;
        try {
            removed = conn().purge("t");
        } catch (const vendrake::DriverException&) {
        } catch (const vendrake::Exception& other) {
            ADD_FAILURE() << other.className() << ": " << other.what();
        }
        osClearInjectedFailures();
        if (removed >= 0) {  // ran through: the n-th call was not part of the purge
            EXPECT_EQ(removed, deleted);
            expectBeforeOrAfter();
            EXPECT_EQ(conn().getRowCountDeleted("t"), 0);
            break;
        }
        failures++;
        if (!conn().isOpen("t")) {
            handedOver++;
        } else {
            expectGrowthStepAsBeforeOrAfter();
        }
        expectBeforeOrAfter();  // a table handed over to its next open is opened (and completed) here
        reopen();
        expectBeforeOrAfter();
        expectNoSideFiles();
        expectLaterPurgeRemovesOnlyDeletedRows();
        update("DROP TABLE t");
    }
    EXPECT_GT(failures, 0);
    // The text file is renamed after the commit point: a failed rename closes the table for its next open.
    if (GetParam().kind == OsFault::RENAME) {
        EXPECT_GT(handedOver, 0);
    }
}

// Every call of the kind as a crash of a child process that purges the closed table.
class PurgeCrashTest : public PurgeFaultFixture {
  protected:
    // Exit status of the child: OS_CRASH_EXIT_STATUS when it ended at the call, 0 when the purge ran through.
    int purgeInChild(int n) {
        return testsupport::exitStatusOfChild([&] {
            vendrake::Connection child = open();
            if (GetParam().bulk) child.setRowInc("t", 40);
            osInjectFailure(GetParam().kind, n, OS_INJECTED_CRASH);
            int status = child.purge("t") == deleted ? 0 : 2;
            osClearInjectedFailures();
            child.closeAll();
            return status;
        });
    }

    // Refused as not closed: the files hold every live row, each with a sound checksum, and nothing else.
    void expectLiveRowsInFiles() {
        fa::Bytes db = fa::readFile(folder.file("TEST-t.db"));
        fa::Bytes dbo = fa::readFile(folder.file("TEST-t.dbo"));
        fa::Header h = fa::decodeHeader(db);
        EXPECT_EQ(h.flags & 1, 0);
        std::set<std::pair<uint32_t, int32_t>> found, expected;
        for (const Row& r : live) expected.insert({std::stoul(*r[0]), std::stoi(*r[1])});
        size_t slots = (db.size() - h.metaAreaSize) / h.recordLength();
        for (size_t slot = 0; slot < slots; slot++) {
            fa::Row r = fa::decodeRow(h, db, dbo, static_cast<int>(slot));
            if (r.idWord == 0 || r.idWord >> 30 == 3) continue;  // a spare slot, a deleted row
            EXPECT_EQ(r.storedCrc, r.computedCrc) << "slot " << slot;
            found.insert({r.idWord & 0x3FFFFFFF, fa::i32(r.raw[1], 0)});
        }
        EXPECT_EQ(found, expected);
    }
};

TEST_P(PurgeCrashTest, EveryCrashLeavesTheTableAsBeforeAsAfterOrRecoverable) {
    int crashes = 0, asBefore = 0, completed = 0, refused = 0, recoveredPurges = 0;
    for (int n = 1; n <= MAX_CALLS; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        createTable();
        conn().closeAll();  // the child owns the table
        int status = purgeInChild(n);
        connection.emplace(open());
        ASSERT_TRUE(status == 0 || status == OS_CRASH_EXIT_STATUS) << status;
        // Every other crash past the commit point goes to recovery first, which completes the purge too.
        fa::Bytes db = fa::readFile(folder.file("TEST-t.db"));
        if (status != 0 && n % 2 == 0 && db.size() > 6 && (db[6] & 5) == 4) {
            EXPECT_EQ(conn().recoverTable("t"), 0);
            recoveredPurges++;
        }
        bool notClosed = false;
        try {
            conn().getRowCount("t");
        } catch (const vendrake::TableNotClosedException&) {
            notClosed = true;
        }
        if (notClosed) {
            refused++;
            expectLiveRowsInFiles();
            EXPECT_EQ(conn().recoverTable("t"), 0);  // no row was damaged
            expectBeforeOrAfter();
            expectNoSideFiles();
            expectLaterPurgeRemovesOnlyDeletedRows();
        } else {
            if (status != 0) (conn().getRowCountDeleted("t") == 0 ? completed : asBefore)++;
            expectBeforeOrAfter();
            expectNoSideFiles();
            expectLaterPurgeRemovesOnlyDeletedRows();
        }
        conn().closeAll();
        removeTableFiles();
        connection.emplace(open());
        if (status == 0) break;
        crashes++;
    }
    EXPECT_GT(crashes, 0);
    if (GetParam().kind == OsFault::WRITE) {  // writes come before and after the commit point
        EXPECT_GT(asBefore, 0);
        EXPECT_GT(completed, 0) << "no open completed an interrupted purge";
        EXPECT_GT(recoveredPurges, 0) << "no recovery completed an interrupted purge";
    }
    // The side copy is deleted after the mark is cleared: a crash there leaves a changed, purged table.
    if (GetParam().kind == OsFault::DELETE) {
        EXPECT_GT(refused, 0);
    }
}

const FaultCase CASES[] = {
    {"Write", OsFault::WRITE, false},
    {"Flush", OsFault::FLUSH, false},
    {"Resize", OsFault::RESIZE, false},
    {"Rename", OsFault::RENAME, false},
    {"Delete", OsFault::DELETE, false},
    {"FolderFlush", OsFault::FOLDER_FLUSH, false},
    {"WriteInBulkMode", OsFault::WRITE, true},
    {"FlushInBulkMode", OsFault::FLUSH, true},
    {"DeleteInBulkMode", OsFault::DELETE, true},
};

INSTANTIATE_TEST_SUITE_P(Purge, PurgeFailureTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Purge, PurgeCrashTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updel
