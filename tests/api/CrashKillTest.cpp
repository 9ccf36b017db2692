// Crash trials: a child process writes through the API (INSERT, UPDATE, DELETE, in and out of bulk mode),
// reporting each change on a pipe before and after the call, and is killed with SIGKILL at a random moment.
// The parent then reads the table files without the engine (a row that a write cut between two pages left
// damaged is taken from the page journal, as recovery takes it, when the journal's image is sound) and
// checks that every row that is there passes its checksum and shows a state it was allowed to have: the last
// acknowledged one outside bulk mode, and inside a bulk phase that had not ended any state the row had since
// the phase began (or the one of the change in flight). Opening the table afterwards must report that it was
// not closed properly. Then the table is recovered: every acknowledged change must be there with its last
// acknowledged values (a change of an unfinished bulk phase may be lost), no row read back may be damaged,
// the integrity check must find nothing, and a new insert must get a row id above every id the files held.
// The child also creates indexes now and then, so a kill may fall in an index build. Half the trials end the
// child instead at a random write of its files that crosses a page boundary, cut after the write's first
// page as a kill between two page copies of the system cuts it (a row across that boundary is then half
// old, half new), unless the kill comes first.
//
// VENDRAKE_CRASH_TRIALS=N runs N trials (default 5), VENDRAKE_CRASH_SEED=S repeats a series, and
// VENDRAKE_CRASH_MAX_MS=M bounds the time before the kill (default 250 ms).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "storage/NormalFile.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/FileBytesDecoder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fa = formataudit;
using vendrake::Connection;

const char* const APP_ID = "Crsh";
const char* const TABLE = "crash";
const char* const TABLE_FILE = "Crsh-crash";

// ---------------------------------------------------------------------------------------------------------
// The child's reports: each change is announced (INTENT) before its call and acknowledged (ACK) after it.

enum Kind : int32_t {
    READY = 1,        // the table exists and holds its first rows
    INTENT_INSERT,    // key `from`, value v
    INTENT_UPDATE,    // every live key in [from, to) gets value v
    INTENT_DELETE,    // key `from`
    ACK,              // the last intent returned
    BULK_BEGIN,       // setRowInc(table, n) returned: changes from here on may be held in memory
    BULK_END_INTENT,  // setRowInc(table, -1) is called
    BULK_END_ACK,     // it returned: every change held is in the files
    CHILD_FAILED,     // the child's statement threw (a fault of the engine)
};

struct Message {
    int32_t kind;
    int32_t from;
    int32_t to;
    int32_t v;
};

// Texts of a value: lengths vary with it so that texts straddle windows and pages.
std::string textA(int32_t v) {
    return "a" + std::to_string(v) + std::string(static_cast<size_t>(v % 31), 'x');
}
std::string textB(int32_t v) {
    std::string text = "b" + std::to_string(v) + "-";
    for (int32_t i = 0; i < (v * 13) % 170; i++) text.push_back(static_cast<char>('c' + (v + i) % 20));
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// The child: a random workload that never ends on its own.

// The write cut is one of the first MAX_CUT_WRITE after READY that cross a page boundary.
constexpr int32_t MAX_CUT_WRITE = 400;

class Child {
  public:
    // Trials with an odd seed work in bulk phases part of the time, the others never; in trials whose seed
    // has bit 1 set, a random write of the files that crosses a page boundary is cut after its first page,
    // which ends the child.
    Child(int fd, uint32_t seed, const std::string& folder)
        : fd_(fd),
          random_(seed),
          folder_(folder),
          bulkPhases_(seed % 2 == 1),
          cutsAWrite_(seed / 2 % 2 == 1) {}

    [[noreturn]] void run() {
        try {
            Connection connection = Connection::open(APP_ID, folder_);
            connection.execute(
                "CREATE TABLE crash (k INT PRIMARY KEY, v INT, a VARCHAR(40), b VARCHAR(200))");
            for (int i = 0; i < 40; i++) insert(connection);
            send({READY, 0, 0, 0});
            if (cutsAWrite_)
                vendrake::engine::osInjectFailure(vendrake::engine::OsFault::PAGE_CUT,
                                                  1 + pick(MAX_CUT_WRITE), 1);
            for (;;) step(connection);
        } catch (const vendrake::Exception& error) {
            fprintf(stderr, "crash child: %s: %s\n", error.className().c_str(), error.what());
            send({CHILD_FAILED, 0, 0, 0});
        }
        _exit(3);
    }

  private:
    void send(Message m) {
        if (write(fd_, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(4);
    }
    int32_t pick(int32_t n) { return static_cast<int32_t>(random_() % static_cast<uint32_t>(n)); }
    int32_t anyKey() { return pick(nextKey_); }
    std::string setClause(int32_t v) {
        return "SET v = " + std::to_string(v) + ", a = '" + textA(v) + "', b = '" + textB(v) + "'";
    }

    void insert(Connection& connection) {
        int32_t key = nextKey_++, v = nextValue_++;
        send({INTENT_INSERT, key, key + 1, v});
        connection.executeUpdate("INSERT INTO crash VALUES (" + std::to_string(key) + ", " +
                                 std::to_string(v) + ", '" + textA(v) + "', '" + textB(v) + "')");
        send({ACK, 0, 0, 0});
    }
    void update(Connection& connection, int32_t from, int32_t to) {
        int32_t v = nextValue_++;
        send({INTENT_UPDATE, from, to, v});
        connection.executeUpdate("UPDATE crash " + setClause(v) + " WHERE k >= " + std::to_string(from) +
                                 " AND k < " + std::to_string(to));
        send({ACK, 0, 0, 0});
    }
    void remove(Connection& connection, int32_t key) {
        send({INTENT_DELETE, key, key + 1, 0});
        connection.executeUpdate("DELETE FROM crash WHERE k = " + std::to_string(key));
        send({ACK, 0, 0, 0});
    }

    // One change, or a whole bulk phase, or now and then a new index.
    void step(Connection& connection) {
        int32_t roll = pick(100);
        if (bulkPhases_ && roll < 4) return bulkPhase(connection);
        if (roll == 99 && indexes_ < 2)
            return connection.execute(indexes_++ == 0 ? "CREATE INDEX iv ON crash (v)"
                                                      : "CREATE INDEX iav ON crash (a, v)");
        change(connection, roll, false);
    }
    void change(Connection& connection, int32_t roll, bool bulk) {
        if (roll < 40) return insert(connection);
        if (roll < 70) {
            int32_t key = anyKey();
            return update(connection, key, key + 1);
        }
        if (roll < 85) {
            int32_t from = anyKey();
            return update(connection, from, from + 1 + pick(20));
        }
        if (bulk && roll < 87) return update(connection, 0, nextKey_);  // every row
        remove(connection, anyKey());
    }
    void bulkPhase(Connection& connection) {
        connection.setRowInc(TABLE, 20 + pick(200));
        send({BULK_BEGIN, 0, 0, 0});
        for (int32_t n = 20 + pick(200); n > 0; n--) change(connection, pick(100), true);
        send({BULK_END_INTENT, 0, 0, 0});
        connection.setRowInc(TABLE, -1);
        send({BULK_END_ACK, 0, 0, 0});
    }

    int fd_;
    std::mt19937 random_;
    std::string folder_;
    bool bulkPhases_;
    bool cutsAWrite_;
    int32_t nextKey_ = 0;
    int32_t nextValue_ = 1;
    int32_t indexes_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The parent's model: per key, the states the files may show.

struct RowState {
    bool present = false;
    bool deleted = false;
    int32_t v = 0;
    bool operator<(const RowState& o) const {
        return std::tie(present, deleted, v) < std::tie(o.present, o.deleted, o.v);
    }
    bool operator==(const RowState& o) const { return !(*this < o) && !(o < *this); }
};

std::string describe(const RowState& s) {
    if (!s.present) return "absent";
    return std::string(s.deleted ? "deleted" : "live") + " v=" + std::to_string(s.v);
}

struct KeyHistory {
    RowState current;                 // after every acknowledged change
    RowState durable;                 // what the files must hold at least (outside an unfinished bulk phase)
    std::vector<RowState> volatiles;  // states since the durable one that the files may show instead
};

class Model {
  public:
    void apply(const Message& m) {
        switch (m.kind) {
            case READY:
                ready_ = true;
                break;
            case INTENT_INSERT:
            case INTENT_UPDATE:
            case INTENT_DELETE:
                pending_ = m;
                break;
            case ACK:
                if (pending_) acknowledge(*pending_);
                pending_.reset();
                break;
            case BULK_BEGIN:
                inBulk_ = true;
                break;
            case BULK_END_ACK:
                for (auto& [key, history] : keys_) {
                    history.durable = history.current;
                    history.volatiles.clear();
                }
                inBulk_ = false;
                break;
            case CHILD_FAILED:
                childFailed_ = true;
                break;
            default:
                break;
        }
    }

    // The states allowed for each key once the child is dead: the change in flight may or may not be there.
    std::map<int32_t, std::set<RowState>> allowed() {
        if (pending_) {
            for (auto& [key, state] : outcomes(*pending_)) keys_[key].volatiles.push_back(state);
        }
        std::map<int32_t, std::set<RowState>> result;
        for (auto& [key, history] : keys_) {
            result[key].insert(history.durable);
            result[key].insert(history.volatiles.begin(), history.volatiles.end());
        }
        return result;
    }

    bool ready() const { return ready_; }
    bool inBulk() const { return inBulk_; }
    bool childFailed() const { return childFailed_; }

  private:
    std::vector<std::pair<int32_t, RowState>> outcomes(const Message& m) {
        std::vector<std::pair<int32_t, RowState>> changed;
        if (m.kind == INTENT_INSERT) changed.push_back({m.from, RowState{true, false, m.v}});
        for (int32_t key = m.from; m.kind != INTENT_INSERT && key < m.to; key++) {
            auto found = keys_.find(key);
            if (found == keys_.end() || !found->second.current.present || found->second.current.deleted)
                continue;
            RowState state = found->second.current;
            if (m.kind == INTENT_UPDATE) state.v = m.v;
            if (m.kind == INTENT_DELETE) state.deleted = true;
            changed.push_back({key, state});
        }
        return changed;
    }
    void acknowledge(const Message& m) {
        for (auto& [key, state] : outcomes(m)) {
            KeyHistory& history = keys_[key];
            history.current = state;
            if (inBulk_) {
                history.volatiles.push_back(state);
            } else {
                history.durable = state;
                history.volatiles.clear();
            }
        }
    }

    std::map<int32_t, KeyHistory> keys_;
    std::optional<Message> pending_;
    bool ready_ = false;
    bool inBulk_ = false;
    bool childFailed_ = false;
};

// ---------------------------------------------------------------------------------------------------------
// The read-only check of the files.

struct Findings {
    int32_t rows = 0;         // non-empty slots
    int32_t highestId = 0;    // highest row id of a slot that passes its checksum, deleted rows included
    int32_t badChecksum = 0;  // slots whose checksum fails (torn rows), after the page journal's repairs
    int32_t fromJournal = 0;  // damaged slots whose sound image the page journal held
    int32_t wrongState = 0;   // keys whose row shows a state they never were allowed to have
    std::vector<std::string> notes;
    void note(const std::string& text) {
        if (notes.size() < 8) notes.push_back(text);
    }
};

bool allZero(const fa::Bytes& db, size_t from, size_t count) {
    for (size_t i = from; i < from + count; i++)
        if (db[i] != 0) return false;
    return true;
}

// The rows of the files: key -> state, the checksum of each verified as the engine's row reader does.
fa::Row decodeSlot(const fa::Header& header, const fa::Bytes& db, const fa::Bytes& dbo, size_t slot) {
    try {
        return fa::decodeRow(header, db, dbo, static_cast<int>(slot));
    } catch (const std::out_of_range&) {
        fa::Row row;
        row.storedCrc = 1, row.computedCrc = 0;  // its text lies past the end of the .dbo file
        return row;
    }
}

// A damaged live slot that the page journal holds a sound image of takes it; true when it did.
bool repairFromJournal(const fa::Header& header, fa::Bytes* db, const fa::Bytes& dbo,
                       const std::vector<fa::JournalImage>& journal, size_t slot, fa::Row* row) {
    const size_t length = static_cast<size_t>(header.recordLength());
    const size_t from = header.metaAreaSize + slot * length;
    if ((row->idWord & fa::kStateDeleted) == fa::kStateDeleted) return false;
    for (const fa::JournalImage& image : journal) {
        if (image.offset != from) continue;
        fa::Bytes repaired = *db;
        std::copy(image.row.begin(), image.row.end(), repaired.begin() + static_cast<std::ptrdiff_t>(from));
        fa::Row candidate = decodeSlot(header, repaired, dbo, slot);
        if (candidate.storedCrc != candidate.computedCrc) continue;
        *db = std::move(repaired);
        *row = candidate;
        return true;
    }
    return false;
}

std::map<int32_t, RowState> readRows(const std::string& folder, Findings* findings) {
    std::map<int32_t, RowState> found;
    fa::Bytes db = fa::readFile(folder + "/" + TABLE_FILE + ".db");
    fa::Bytes dbo = fa::readFile(folder + "/" + TABLE_FILE + ".dbo");
    fa::Bytes journalBytes = fa::readFile(folder + "/" + TABLE_FILE + ".dbj");
    if (db.size() < 512) {
        findings->note("the .db file has no header");
        findings->badChecksum++;
        return found;
    }
    fa::Header header = fa::decodeHeader(db);
    if (header.flags & 1) findings->note("the header says the table was closed properly");
    const size_t length = static_cast<size_t>(header.recordLength());
    const size_t slots = (db.size() - header.metaAreaSize) / length;
    const std::vector<fa::JournalImage> journal = fa::decodePageJournal(journalBytes, length);
    for (size_t slot = 0; slot < slots; slot++) {
        if (allZero(db, header.metaAreaSize + slot * length, length)) continue;  // a spare slot
        findings->rows++;
        fa::Row row = decodeSlot(header, db, dbo, slot);
        if (row.storedCrc != row.computedCrc && repairFromJournal(header, &db, dbo, journal, slot, &row))
            findings->fromJournal++;
        if (row.storedCrc != row.computedCrc) {
            findings->badChecksum++;
            findings->note("slot " + std::to_string(slot) + " fails its checksum");
            continue;
        }
        findings->highestId = std::max(findings->highestId, static_cast<int32_t>(row.idWord & 0x3FFFFFFFu));
        int32_t key = fa::i32(row.raw[1], 0), v = fa::i32(row.raw[2], 0);
        std::string a = textA(v), b = textB(v);
        if (row.texts[3] != std::u16string(a.begin(), a.end()) ||
            row.texts[4] != std::u16string(b.begin(), b.end())) {
            findings->wrongState++;
            findings->note("slot " + std::to_string(slot) +
                           " has texts of another value than v=" + std::to_string(v));
        }
        bool deleted = (row.idWord & fa::kStateDeleted) == fa::kStateDeleted;
        if (found.count(key) && !found[key].deleted && !deleted) {
            findings->wrongState++;
            findings->note("key " + std::to_string(key) + " is live in two slots");
        }
        if (!found.count(key) || !deleted) found[key] = RowState{true, deleted, v};
    }
    return found;
}

void compareWithModel(const std::map<int32_t, RowState>& rows, std::map<int32_t, std::set<RowState>> allowed,
                      Findings* findings) {
    for (const auto& [key, state] : rows) {
        if (allowed.count(key)) continue;
        findings->wrongState++;
        findings->note("key " + std::to_string(key) + " was never written: " + describe(state));
    }
    for (const auto& [key, states] : allowed) {
        auto row = rows.find(key);
        RowState seen = row == rows.end() ? RowState{} : row->second;
        if (states.count(seen)) continue;
        findings->wrongState++;
        std::string expected;
        for (const RowState& s : states) expected += (expected.empty() ? "" : " or ") + describe(s);
        findings->note("key " + std::to_string(key) + " is " + describe(seen) + ", expected " + expected);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Recovery after the kill, checked through the engine.

struct RecoveryFindings {
    bool failed = false;      // recovery, or a read after it, threw
    int32_t lost = 0;         // keys whose acknowledged state is not what the recovered table shows
    int32_t damaged = 0;      // rows read back whose texts are not those of their value
    int32_t problems = 0;     // lines of the integrity check
    int32_t idReused = 0;     // a new insert got a row id the files already held
    bool rowsMarked = false;  // recoverTable found damaged rows (and deleted them)
    std::vector<std::string> notes;
    void note(const std::string& text) {
        if (notes.size() < 8) notes.push_back(text);
    }
};

bool mayBeGone(const std::set<RowState>& states) {
    for (const RowState& s : states)
        if (!s.present || s.deleted) return true;
    return false;
}

std::map<int32_t, RowState> recoveredRows(Connection& connection, RecoveryFindings* findings) {
    std::map<int32_t, RowState> live;
    vendrake::ResultSet rows = connection.executeQuery("SELECT k, v, a, b FROM crash");
    while (rows.next()) {
        int32_t key = rows.getInt(1).value_or(-1), v = rows.getInt(2).value_or(-1);
        if (rows.getString(3) != textA(v) || rows.getString(4) != textB(v)) {
            findings->damaged++;
            findings->note("key " + std::to_string(key) +
                           " reads back with texts of another value than v=" + std::to_string(v));
        }
        if (live.count(key)) findings->note("key " + std::to_string(key) + " is live twice");
        live[key] = RowState{true, false, v};
    }
    return live;
}

void compareRecovered(const std::map<int32_t, RowState>& live,
                      const std::map<int32_t, std::set<RowState>>& allowed, RecoveryFindings* findings) {
    for (const auto& [key, states] : allowed) {
        auto row = live.find(key);
        bool fine = row == live.end() ? mayBeGone(states) : states.count(row->second) > 0;
        if (fine) continue;
        findings->lost++;
        findings->note("key " + std::to_string(key) + " is " +
                       (row == live.end() ? "gone" : describe(row->second)) + " after recovery");
    }
    for (const auto& [key, state] : live)
        if (!allowed.count(key)) {
            findings->lost++;
            findings->note("key " + std::to_string(key) + " was never written: " + describe(state));
        }
}

RecoveryFindings recoverAndVerify(const std::string& folder,
                                  const std::map<int32_t, std::set<RowState>>& allowed, int32_t highestId) {
    RecoveryFindings findings;
    Connection connection = Connection::open(APP_ID, folder);
    try {
        findings.rowsMarked = connection.recoverTable(TABLE) > 0;
        if (!connection.isTableProperlyClosed(TABLE)) findings.note("still marked not closed after recovery");
        compareRecovered(recoveredRows(connection, &findings), allowed, &findings);
        for (const std::string& problem : connection.checkTable(TABLE)) {
            findings.problems++;
            findings.note("check: " + problem);
        }
        connection.executeUpdate("INSERT INTO crash VALUES (-1, 0, 'n', 'n')");
        vendrake::ResultSet added = connection.executeQuery("SELECT rowid FROM crash WHERE k = -1");
        int32_t id = added.next() ? added.getInt(1).value_or(0) : 0;
        if (id <= highestId) {
            findings.idReused++;
            findings.note("new row id " + std::to_string(id) + " not above " + std::to_string(highestId));
        }
    } catch (const vendrake::Exception& error) {
        findings.failed = true;
        findings.note(std::string("recovery failed: ") + error.what());
    }
    connection.closeAll();
    return findings;
}

// ---------------------------------------------------------------------------------------------------------
// One trial: fork, let the child write, kill it, check the files, recover.

struct TrialResult {
    bool checked = false;  // the child got its table ready before the kill
    bool killedInBulk = false;
    bool cutWrite = false;  // the child ended at a write cut after its first page, not by the kill
    Findings findings;
    RecoveryFindings recovery;
};

int envInt(const char* name, int fallback) {
    const char* text = getenv(name);
    return text && *text ? atoi(text) : fallback;
}

// The parent's end of the pipe: whole messages go to the model, a part of one waits for the rest.
class Reader {
  public:
    Reader(int fd, Model* model) : fd_(fd), model_(model) {}

    // Reads until `deadline`, or to the end of the pipe when there is none.
    void drain(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return;
                timeout = static_cast<int>(left.count());
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout) <= 0) return;
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            partial_.append(buffer, static_cast<size_t>(n));
            size_t used = 0;
            for (; used + sizeof(Message) <= partial_.size(); used += sizeof(Message)) {
                Message m;
                memcpy(&m, partial_.data() + used, sizeof m);
                model_->apply(m);
            }
            partial_.erase(0, used);
        }
    }
    void drainFor(std::chrono::microseconds span) { drain(std::chrono::steady_clock::now() + span); }

  private:
    int fd_;
    Model* model_;
    std::string partial_;
};

TrialResult runTrial(uint32_t seed, int maxMs) {
    testsupport::TempFolder folder;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Child(fds[1], seed, folder.path()).run();
    }
    close(fds[1]);
    Model model;
    Reader reader(fds[0], &model);
    std::mt19937 random(seed ^ 0x9E3779B9u);
    auto start = std::chrono::steady_clock::now();
    while (!model.ready() && !model.childFailed() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        reader.drainFor(std::chrono::milliseconds(20));
    reader.drainFor(std::chrono::microseconds(random() % static_cast<uint32_t>(maxMs * 1000 + 1)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    reader.drain(std::nullopt);
    close(fds[0]);

    TrialResult result;
    EXPECT_FALSE(model.childFailed()) << "the child's statement failed (seed " << seed << ")";
    if (!model.ready()) return result;
    result.checked = true;
    result.killedInBulk = model.inBulk();
    result.cutWrite = WIFEXITED(status) && WEXITSTATUS(status) == vendrake::engine::OS_CRASH_EXIT_STATUS;
    std::map<int32_t, RowState> rows = readRows(folder.path(), &result.findings);
    std::map<int32_t, std::set<RowState>> allowed = model.allowed();
    compareWithModel(rows, allowed, &result.findings);

    Connection connection = Connection::open(APP_ID, folder.path());
    apitest::expectError([&] { connection.getRowCount(TABLE); }, "vendrake.TableNotClosedException",
                         "Table not closed properly: crash.");
    connection.closeAll();
    result.recovery = recoverAndVerify(folder.path(), allowed, result.findings.highestId);
    return result;
}

TEST(CrashKillTest, RowsSurviveKillsInAndOutOfBulkMode) {
    const int trials = envInt("VENDRAKE_CRASH_TRIALS", 5);
    const int maxMs = envInt("VENDRAKE_CRASH_MAX_MS", 250);
    const uint32_t firstSeed =
        static_cast<uint32_t>(envInt("VENDRAKE_CRASH_SEED", static_cast<int>(std::random_device{}())));
    int checked = 0, inBulk = 0, rows = 0, recoveryFailed = 0, lost = 0, damaged = 0, problems = 0,
        reused = 0, marked = 0, cut = 0;
    int torn[2] = {}, wrong[2] = {}, tornTrials[2] = {}, wrongTrials[2] = {};  // [killed in bulk mode]
    int fromJournal[2] = {};
    for (int t = 0; t < trials; t++) {
        uint32_t seed = firstSeed + static_cast<uint32_t>(t);
        TrialResult r = runTrial(seed, maxMs);
        if (!r.checked) continue;
        checked++;
        inBulk += r.killedInBulk;
        cut += r.cutWrite;
        rows += r.findings.rows;
        torn[r.killedInBulk] += r.findings.badChecksum;
        fromJournal[r.killedInBulk] += r.findings.fromJournal;
        wrong[r.killedInBulk] += r.findings.wrongState;
        tornTrials[r.killedInBulk] += r.findings.badChecksum > 0;
        wrongTrials[r.killedInBulk] += r.findings.wrongState > 0;
        std::string notes;
        for (const std::string& n : r.findings.notes) notes += "\n  " + n;
        EXPECT_EQ(r.findings.badChecksum, 0) << "seed " << seed << (r.killedInBulk ? " (bulk)" : "") << notes;
        EXPECT_EQ(r.findings.wrongState, 0) << "seed " << seed << (r.killedInBulk ? " (bulk)" : "") << notes;
        const RecoveryFindings& rec = r.recovery;
        recoveryFailed += rec.failed;
        lost += rec.lost;
        damaged += rec.damaged;
        problems += rec.problems;
        reused += rec.idReused;
        marked += rec.rowsMarked;
        std::string recoveryNotes;
        for (const std::string& n : rec.notes) recoveryNotes += "\n  " + n;
        EXPECT_TRUE(!rec.failed && rec.lost == 0 && rec.damaged == 0 && rec.problems == 0 &&
                    rec.idReused == 0 && !rec.rowsMarked && rec.notes.empty())
            << "recovery, seed " << seed << (r.killedInBulk ? " (bulk)" : "") << recoveryNotes;
    }
    printf(
        "crash trials from seed %u: %d checked (%d ended at a write cut after its first page), %d rows "
        "read\n",
        firstSeed, checked, cut, rows);
    for (int bulk = 0; bulk < 2; bulk++)
        printf(
            "  killed %s bulk mode: %d trials; %d torn rows in %d trials, %d wrong or lost rows in %d "
            "trials; %d rows cut across a page boundary taken from the page journal\n",
            bulk ? "in" : "outside", bulk ? inBulk : checked - inBulk, torn[bulk], tornTrials[bulk],
            wrong[bulk], wrongTrials[bulk], fromJournal[bulk]);
    printf(
        "  recovery: %d failed, %d acknowledged rows lost or wrong, %d damaged rows returned, %d check "
        "problems, %d reused row ids; damaged rows deleted in %d trials\n",
        recoveryFailed, lost, damaged, problems, reused, marked);
}

}  // namespace
