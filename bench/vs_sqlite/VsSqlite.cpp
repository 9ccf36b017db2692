// Side-by-side benchmark: the same workloads, data and SQL text on Vendrake (through the public API) and on
// SQLite (its C API), run in turn and interleaved, reporting the median time of each engine and the ratio.
//
//   vs_sqlite [--quick] [--rows N] [--reps N] [--folder DIR] [--only TEXT]
//
// --quick uses N = 10,000 rows (a smoke test); the default is N = 100,000. --only runs just the workloads
// whose name contains TEXT, or one of the parts of TEXT between '|' (and skips the reopen measurement
// unless one of them is in "reopen"): a workload can be run after the ones it follows in a full run.
//
// SQLite is judged with journal_mode=OFF and synchronous=FULL (one sync per statement and no statement
// atomicity, the closest to Vendrake's guarantees) and a page cache of Vendrake's read cache budget
// (24 MiB); workloads that write also report SQLite with its defaults (a rollback journal) and with WAL
// (synchronous=FULL) beside it. The warm-up run of each workload checks that both engines give the same
// answer (the multiset of rows of every query; the table's rows after a write) and stops on a difference.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <vendrake/vendrake.hpp>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Filled by parseOptions and only read afterwards. reps counts the timed repetitions; the warm-up
// comes on top of them.
struct Options {
    int rows = 100000;
    int reps = 5;
    std::string folder;
    std::string only;  // empty: every workload; else parts separated by '|'

    // Splits only at each '|' and accepts a name that contains one of the parts, with case
    // respected. "join|COUNT" selects the joins and the COUNT workloads. Empty parts are skipped,
    // so a trailing '|' does not select everything, and "|" alone selects nothing.
    bool selects(const std::string& name) const {
        if (only.empty()) return true;
        for (size_t start = 0;;) {
            size_t end = only.find('|', start);
            // For the last part end is npos; the length end - start is then far too large and
            // substr cuts it at the end of the text.
            std::string_view part = std::string_view(only).substr(start, end - start);
            if (!part.empty() && name.find(part) != std::string::npos) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }
};

// ---------------------------------------------------------------------------------------------------------
// Data: one generator with a fixed seed, so both engines get identical rows.

struct Row {
    // Runs from 0 to N - 1 in load order; the point lookups, deleteOddRows and the ids of newly
    // inserted rows rely on this.
    int id;
    // Uniform in 0 to 999,999, so the width of a range on l gives its share of the rows directly:
    // 10,000 values are about 1%.
    long long l;
    // From 0.00 to 999.99 in hundredths, so the two decimals written by insertSql lose nothing
    // that matters.
    double d;
    std::string date;  // yyyy/mm/dd, read by both engines as text
    std::string c;
    std::string v;
};

// Produces letters only, so a word can be placed between quotes in an SQL text without escaping.
std::string randomWord(std::mt19937& rng, int length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    for (int i = 0; i < length; i++) s += letters[rng() % 52];
    return s;
}

// Days stop at 28, so each date exists in whichever month is drawn. The words have 3 to 17 and 5
// to 34 characters and so fit CHAR(20) and VARCHAR(40).
std::vector<Row> makeRows(int n) {
    std::mt19937 rng(20261222);
    std::vector<Row> rows;
    rows.reserve(n);
    for (int i = 0; i < n; i++) {
        char date[16];
        snprintf(date, sizeof date, "%04d/%02d/%02d", 1990 + static_cast<int>(rng() % 30),
                 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        // The elements of a braced list are evaluated from left to right, which fixes the order in
        // which these values draw from the generator.
        rows.push_back({i, static_cast<long long>(rng() % 1000000), (rng() % 100000) / 100.0, date,
                        randomWord(rng, 3 + rng() % 15), randomWord(rng, 5 + rng() % 30)});
    }
    return rows;
}

// With the lengths makeRows draws, the statement stays well below the 256 characters of the
// buffer.
std::string insertSql(const Row& r) {
    char buffer[256];
    snprintf(buffer, sizeof buffer, "INSERT INTO bench VALUES (%d, %lld, %.2f, '%s', '%s', '%s')", r.id, r.l,
             r.d, r.date.c_str(), r.c.c_str(), r.v.c_str());
    return buffer;
}

// The composed-index table: (a, b) indexed together, N / 2 rows, a in 0..499, b in 0..9999.
std::string composedInsertSql(int id) {
    // The unsigned product wraps at 32 bits and scatters consecutive ids. b uses h shifted by 9
    // bits so that it does not simply follow a. Id 1 gives h = 2654435761, hence a = 261, b = 4444
    // and p = 'p2135'; id 0 gives zeros.
    uint32_t h = static_cast<uint32_t>(id) * 2654435761u;
    return "INSERT INTO ct VALUES (" + std::to_string(id) + ", " + std::to_string(h % 500) + ", " +
           std::to_string((h >> 9) % 10000) + ", 'p" + std::to_string(h % 9973) + "')";
}

// ref holds an id of bench, the link that the join workloads follow.
std::string joinInsertSql(int id, int ref) {
    return "INSERT INTO jt VALUES (" + std::to_string(id) + ", " + std::to_string(ref) + ", 'n" +
           std::to_string(id) + "')";
}

// ---------------------------------------------------------------------------------------------------------
// The two engines behind one small interface.

// What an answer is, compared between the engines: the number of rows and an order-independent digest of
// the rows, every value as text (integers in decimal, floating values to two decimals, dates yyyy/mm/dd).
struct Answer {
    // Tells apart answers whose digests would happen to match but whose numbers of rows differ.
    long rows = 0;
    // A sum modulo 2^64 of the row hashes. Addition makes the order of the rows irrelevant and
    // still counts duplicates, whereas with an exclusive or two equal rows would cancel out.
    uint64_t digest = 0;
    bool operator==(const Answer&) const = default;
};

// Hashes one row, value by value in column order; finish adds it to an answer and resets the hash,
// so the object can take the next row.
class RowDigest {
  public:
    void add(std::string_view value) {
        for (unsigned char ch : value) hash_ = (hash_ ^ ch) * 1099511628211ULL;
        // A separator byte ends each value; without it the rows ("ab", "c") and ("a", "bc") would
        // give the same hash.
        hash_ = (hash_ ^ 0x1F) * 1099511628211ULL;
    }
    void addInteger(long long value) { add(std::to_string(value)); }
    // Rounding to two decimals hides the last-digit differences that sums and averages can show
    // when the engines add in a different order.
    void addReal(double value) {
        char text[64];
        snprintf(text, sizeof text, "%.2f", value);
        add(text);
    }
    void finish(Answer* answer) {
        answer->rows++;
        answer->digest += hash_;
        hash_ = 14695981039346656037ULL;
    }

  private:
    uint64_t hash_ = 14695981039346656037ULL;
};

// What a workload may do to a database. The usual order is open, createSchema, a load, the
// measured calls, then close; VendrakeEngine and SqliteEngine must leave equal rows behind for the
// same calls, or the comparison in runWorkload stops the program.
class Engine {
  public:
    // Needed because makeEngine hands out engines that are deleted through a pointer to this base.
    virtual ~Engine() = default;
    // Not owned. The answer must outlive the queries run while it is set, so collectAnswers clears
    // it before returning. Prepared lookups add to it as well.
    Answer* collect = nullptr;  // when set, query() adds every row it reads to this answer
    virtual const char* name() const = 0;
    virtual void open(const std::string& folder) = 0;
    virtual void close() = 0;
    virtual void createSchema() = 0;
    virtual void bulkLoad(const std::vector<Row>& rows) = 0;
    virtual void update(const std::string& sql) = 0;
    // Runs a query and reads every column of every row; returns the number of rows.
    virtual long query(const std::string& sql) = 0;
    // Deletes the rows of bench whose id is odd (ids are 0 .. n - 1).
    virtual void deleteOddRows(int n) = 0;
    // Gives the space of deleted rows back: Vendrake's purge, SQLite's VACUUM.
    virtual void compact() = 0;
    // The same through statements prepared once: the bulk load (one transaction or bulk mode), point
    // lookups of the keys given, and UPDATE ... SET d = 1.5 of each key given (one statement per key).
    virtual void preparedBulkLoad(const std::vector<Row>& rows) = 0;
    // Returns the number of rows found for the keys together; a key without a row adds nothing.
    virtual long preparedLookups(const std::vector<int>& keys) = 0;
    // Outside a batch, so each key is a change that stands alone, as with separate update calls.
    virtual void preparedUpdates(const std::vector<int>& keys) = 0;
    // Runs a data-definition statement (CREATE TABLE, CREATE INDEX).
    virtual void define(const std::string& sql) = 0;
    // Runs the statements as one batch that writes `table`: Vendrake in bulk mode, SQLite in one transaction.
    virtual void batch(const std::string& table, const std::vector<std::string>& statements) = 0;
    // Creates a table (its schema statements) and fills it in bulk (one statement per row).
    virtual void loadTable(const std::string& table, const std::vector<std::string>& schema,
                           const std::vector<std::string>& inserts) = 0;
    // How a column is declared case-insensitive.
    virtual const char* nocase() const = 0;
};

// The parameters follow the column order of bench: id, l, d, dt, c, v. Both engines bind them by
// position counted from 1, so a change to the schema must be carried through both preparedBulkLoad
// methods.
const char* const PREPARED_INSERT = "INSERT INTO bench VALUES (?, ?, ?, ?, ?, ?)";
const char* const PREPARED_LOOKUP = "SELECT * FROM bench WHERE id = ?";
const char* const PREPARED_UPDATE = "UPDATE bench SET d = 1.5 WHERE id = ?";

// Runs the workloads through the public API. Bulk mode here means raising the row increment of a
// table before a load and setting it to -1 afterwards; the connection exists only between open and
// close.
class VendrakeEngine : public Engine {
  public:
    const char* name() const override { return "vendrake"; }
    void open(const std::string& folder) override {
        db_ = vendrake::Connection::open("BNCH", "path=" + folder);
    }
    // Can be called again or before open, since it does nothing without a connection. reset lets
    // open put a new connection in the same object.
    void close() override {
        if (db_) db_->closeAll();
        db_.reset();
    }
    // Tables, columns and indexes must match those of SqliteEngine::createSchema; only the
    // spelling of the case-insensitive column differs. The indexes exist before the load, so a
    // bulk load includes their upkeep.
    void createSchema() override {
        db_->execute(
            "CREATE TABLE bench (id INT PRIMARY KEY, l LONG, d DOUBLE, dt DATE, c CHAR(20), v VARCHAR(40) "
            "NOCASE)");
        db_->execute("CREATE TABLE jt (id INT PRIMARY KEY, ref INT, name CHAR(20))");
        db_->execute("CREATE INDEX iv ON bench (v)");
        db_->execute("CREATE INDEX il ON bench (l)");
        db_->execute("CREATE INDEX ir ON jt (ref)");
        db_->execute("CREATE TABLE ct (id INT PRIMARY KEY, a INT NOT NULL, b INT NOT NULL, p VARCHAR(20))");
        db_->execute("CREATE INDEX iab ON ct (a, b)");
    }
    void bulkLoad(const std::vector<Row>& rows) override {
        // Each increment is at least the number of rows its table receives; the + 1 keeps the
        // smaller ones above zero after the integer division.
        db_->setRowInc("bench", static_cast<int>(rows.size()));
        db_->setRowInc("jt", static_cast<int>(rows.size() / 10 + 1));
        db_->setRowInc("ct", static_cast<int>(rows.size() / 2 + 1));
        for (const Row& r : rows) db_->executeUpdate(insertSql(r));
        // One jt row for ten rows of bench. With N = 100,000 there are 10,000 of them and ref runs
        // 0, 7, 14 up to 69,993, each the id of an existing row.
        for (size_t i = 0; i < rows.size() / 10; i++)
            db_->executeUpdate(joinInsertSql(static_cast<int>(i), static_cast<int>(i * 7 % rows.size())));
        for (size_t i = 0; i < rows.size() / 2; i++)
            db_->executeUpdate(composedInsertSql(static_cast<int>(i)));
        // Back to the default for the three tables; otherwise the single-row statements measured
        // later would be batched too.
        db_->setRowInc("bench", -1);
        db_->setRowInc("jt", -1);
        db_->setRowInc("ct", -1);
    }
    void update(const std::string& sql) override { db_->executeUpdate(sql); }
    // Deletes one id at a time in bulk mode. It serves only as the untimed setup of the purge
    // workload, so the different route taken by SQLite does not affect a time.
    void deleteOddRows(int n) override {
        db_->setRowInc("bench", n);
        for (int id = 1; id < n; id += 2)
            db_->executeUpdate("DELETE FROM bench WHERE id = " + std::to_string(id));
        db_->setRowInc("bench", -1);
    }
    void compact() override { db_->purge("bench"); }
    long query(const std::string& sql) override { return readAll(db_->executeQuery(sql)); }
    // Fills bench alone; jt and ct stay empty, so the checks on them compare two empty answers.
    void preparedBulkLoad(const std::vector<Row>& rows) override {
        db_->setRowInc("bench", static_cast<int>(rows.size()));
        vendrake::PreparedStatement insert = db_->prepareStatement(PREPARED_INSERT);
        for (const Row& r : rows) {
            insert.setInt(1, r.id);
            insert.setLong(2, r.l);
            insert.setDouble(3, r.d);
            // The date is bound as text, in the same form that insertSql writes into the SQL.
            insert.setString(4, r.date);
            insert.setString(5, r.c);
            insert.setString(6, r.v);
            insert.executeUpdate();
        }
        db_->setRowInc("bench", -1);
    }
    // The statement is prepared inside the timed run, so its single preparation is part of the
    // measured time.
    long preparedLookups(const std::vector<int>& keys) override {
        vendrake::PreparedStatement select = db_->prepareStatement(PREPARED_LOOKUP);
        long count = 0;
        for (int key : keys) {
            select.setInt(1, key);
            count += readAll(select.executeQuery());
        }
        return count;
    }
    void preparedUpdates(const std::vector<int>& keys) override {
        vendrake::PreparedStatement change = db_->prepareStatement(PREPARED_UPDATE);
        for (int key : keys) {
            change.setInt(1, key);
            change.executeUpdate();
        }
    }
    void define(const std::string& sql) override { db_->execute(sql); }
    // The increment exceeds the number of statements by one, so it is valid for an empty list and
    // the batch does not fill it.
    void batch(const std::string& table, const std::vector<std::string>& statements) override {
        db_->setRowInc(table, static_cast<int>(statements.size()) + 1);
        for (const std::string& sql : statements) db_->executeUpdate(sql);
        db_->setRowInc(table, -1);
    }

    void loadTable(const std::string& table, const std::vector<std::string>& schema,
                   const std::vector<std::string>& inserts) override {
        // The schema comes first, because setRowInc names a table that must exist by then.
        for (const std::string& sql : schema) db_->execute(sql);
        db_->setRowInc(table, static_cast<int>(inserts.size()) + 1);
        for (const std::string& sql : inserts) db_->executeUpdate(sql);
        db_->setRowInc(table, -1);
    }
    const char* nocase() const override { return "NOCASE"; }

  private:
    // Reads the result to its end so that producing the rows is measured too. The column types are
    // fetched once before the loop, not for each row.
    long readAll(vendrake::ResultSet rs) {
        vendrake::ResultSetMetaData meta = rs.getMetaData();
        int columns = meta.getColumnCount();
        // Columns count from 1, so the vector has one more entry and types[0] stays unused.
        std::vector<int> types(columns + 1);
        for (int c = 1; c <= columns; c++) types[c] = meta.getColumnType(c);
        long count = 0;
        while (rs.next()) {
            if (collect) {
                // Digesting formats each value as text, which costs time; it happens only in the
                // warm-up and in the checks, which are not part of the medians.
                RowDigest row;
                for (int c = 1; c <= columns; c++) digestColumn(rs, c, types[c], row);
                row.finish(collect);
            } else {
                for (int c = 1; c <= columns; c++) readColumn(rs, c, types[c]);
            }
            count++;
        }
        return count;
    }

    // Picks the getter from the declared column type. The texts must match what
    // SqliteEngine::digestColumn produces for the same value, with NULL as the shared word for a
    // missing one.
    static void digestColumn(vendrake::ResultSet& rs, int column, int type, RowDigest& row) {
        switch (static_cast<vendrake::SqlType>(type)) {
            case vendrake::SqlType::Short: {
                std::optional<int16_t> value = rs.getShort(column);
                value ? row.addInteger(*value) : row.add("NULL");
                break;
            }
            case vendrake::SqlType::Int: {
                std::optional<int32_t> value = rs.getInt(column);
                value ? row.addInteger(*value) : row.add("NULL");
                break;
            }
            case vendrake::SqlType::Long: {
                std::optional<long long> value = rs.getLong(column);
                value ? row.addInteger(*value) : row.add("NULL");
                break;
            }
            // Both floating types go through getDouble and are then rounded to two decimals by
            // addReal.
            case vendrake::SqlType::Float:
            case vendrake::SqlType::Double: {
                std::optional<double> value = rs.getDouble(column);
                value ? row.addReal(*value) : row.add("NULL");
                break;
            }
            case vendrake::SqlType::Date: {
                std::optional<vendrake::Date> value = rs.getDate(column);
                // Starts as NULL and is overwritten only when there is a date. Zero-padded, it
                // equals the text that makeRows generated and that SQLite returns for this column.
                char text[32] = "NULL";
                if (value)
                    snprintf(text, sizeof text, "%04d/%02d/%02d", value->year, value->month, value->day);
                row.add(text);
                break;
            }
            default:
                row.add(rs.getStringView(column).value_or("NULL"));
                break;
        }
    }
    // Fetches the value with the getter of its type and adds it to sink_, so that the compiler
    // cannot drop the read; a null counts as 0 or as an empty text.
    static void readColumn(vendrake::ResultSet& rs, int column, int type) {
        switch (static_cast<vendrake::SqlType>(type)) {
            case vendrake::SqlType::Short:
                sink_ += rs.getShort(column).value_or(0);
                break;
            case vendrake::SqlType::Int:
                sink_ += rs.getInt(column).value_or(0);
                break;
            case vendrake::SqlType::Long:
                sink_ += rs.getLong(column).value_or(0);
                break;
            case vendrake::SqlType::Float:
            case vendrake::SqlType::Double:
                sink_ += static_cast<long long>(rs.getDouble(column).value_or(0));
                break;
            case vendrake::SqlType::Date:
                sink_ += rs.getDate(column).value_or(vendrake::Date{}).day;
                break;
            default: {
                std::string_view text = rs.getStringView(column).value_or("");
                sink_ += static_cast<long long>(text.size());
                // Looks at the text itself and not only at its length; the test keeps an empty
                // text from being indexed.
                if (!text.empty()) sink_ += text[0];
                break;
            }
        }
    }
    // Written but not read elsewhere; it exists to give the column reads a visible effect.
    static inline long long sink_ = 0;
    std::optional<vendrake::Connection> db_;
};

// How SQLite keeps its changes: the judged setting (no journal, a sync per statement), its defaults, WAL.
enum class SqliteJournal { Off, Default, Wal };

// The same workloads through the C API. A batch is one transaction; outside one, each statement
// commits by itself. Errors that are checked end the program through fail, so they do not reach
// the handler in main, which catches only Vendrake's exceptions.
class SqliteEngine : public Engine {
  public:
    // The default argument is the setting that the shared engine in main uses.
    explicit SqliteEngine(SqliteJournal journal = SqliteJournal::Off) : journal_(journal) {}
    // Also names the run folder of this setting, so the three values must stay different.
    const char* name() const override {
        return journal_ == SqliteJournal::Off   ? "sqlite"
               : journal_ == SqliteJournal::Wal ? "sqlite-wal"
                                                : "sqlite-default";
    }
    void open(const std::string& folder) override {
        if (sqlite3_open((folder + "/bench.sqlite").c_str(), &db_) != SQLITE_OK) fail("open");
        // A negative cache_size is an amount in KiB rather than a number of pages: 24,576 KiB are
        // 24 MiB. It applies to the three journal settings alike.
        exec("PRAGMA cache_size = -24576");  // KiB: Vendrake's read cache budget
        // Nothing is set for Default, which leaves SQLite's own journal and sync settings in
        // place.
        if (journal_ == SqliteJournal::Off) {
            exec("PRAGMA journal_mode = OFF");
            exec("PRAGMA synchronous = FULL");
        } else if (journal_ == SqliteJournal::Wal) {
            exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = FULL");
        }
    }
    // sqlite3_close refuses a connection that still has open statements, which is why the methods
    // below finalize theirs before returning.
    void close() override {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    void createSchema() override {
        exec(
            "CREATE TABLE bench (id INT PRIMARY KEY, l LONG, d DOUBLE, dt DATE, c CHAR(20), v VARCHAR(40) "
            "COLLATE "
            "NOCASE)");
        exec("CREATE TABLE jt (id INT PRIMARY KEY, ref INT, name CHAR(20))");
        exec("CREATE INDEX iv ON bench (v)");
        exec("CREATE INDEX il ON bench (l)");
        exec("CREATE INDEX ir ON jt (ref)");
        exec("CREATE TABLE ct (id INT PRIMARY KEY, a INT NOT NULL, b INT NOT NULL, p VARCHAR(20))");
        exec("CREATE INDEX iab ON ct (a, b)");
    }
    void bulkLoad(const std::vector<Row>& rows) override {
        // One transaction around the three loads; without it each INSERT would commit, and sync,
        // on its own.
        exec("BEGIN");
        for (const Row& r : rows) exec(insertSql(r));
        for (size_t i = 0; i < rows.size() / 10; i++)
            exec(joinInsertSql(static_cast<int>(i), static_cast<int>(i * 7 % rows.size())));
        for (size_t i = 0; i < rows.size() / 2; i++) exec(composedInsertSql(static_cast<int>(i)));
        exec("COMMIT");
    }
    void update(const std::string& sql) override { exec(sql); }
    // The ids are not negative, so id % 2 = 1 selects exactly the odd ones and the number of rows
    // is not needed.
    void deleteOddRows(int) override { exec("DELETE FROM bench WHERE id % 2 = 1"); }
    // VACUUM cannot run inside a transaction; it is issued here on its own, after the deletions
    // have been committed.
    void compact() override { exec("VACUUM"); }
    // Preparing, stepping and finalizing all happen here, so each call pays for parsing the text,
    // as an executeQuery with plain SQL does on the other engine.
    long query(const std::string& sql) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(sql.c_str());
        int columns = sqlite3_column_count(statement);
        long count = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            readRow(statement, columns);
            count++;
        }
        sqlite3_finalize(statement);
        return count;
    }
    void preparedBulkLoad(const std::vector<Row>& rows) override {
        exec("BEGIN");
        sqlite3_stmt* insert = prepared(PREPARED_INSERT);
        for (const Row& r : rows) {
            sqlite3_bind_int(insert, 1, r.id);
            sqlite3_bind_int64(insert, 2, r.l);
            sqlite3_bind_double(insert, 3, r.d);
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds
            // because the strings belong to rows, which outlives the step that reads them.
            sqlite3_bind_text(insert, 4, r.date.c_str(), static_cast<int>(r.date.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, r.c.c_str(), static_cast<int>(r.c.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, r.v.c_str(), static_cast<int>(r.v.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) fail("prepared insert");
            // A statement must be reset before new values can be bound; the reset keeps the old
            // bindings, which the next round replaces one by one.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    long preparedLookups(const std::vector<int>& keys) override {
        sqlite3_stmt* select = prepared(PREPARED_LOOKUP);
        // The statement does not change between keys, so its column count is taken once.
        int columns = sqlite3_column_count(select);
        long count = 0;
        for (int key : keys) {
            sqlite3_bind_int(select, 1, key);
            // Steps until no row is left: a key that exists gives one row and a missing one none,
            // since id is the primary key.
            while (sqlite3_step(select) == SQLITE_ROW) {
                readRow(select, columns);
                count++;
            }
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        return count;
    }
    // There is no BEGIN here, so each step commits by itself and the update costs what a
    // single-row change costs under the chosen journal setting.
    void preparedUpdates(const std::vector<int>& keys) override {
        sqlite3_stmt* change = prepared(PREPARED_UPDATE);
        for (int key : keys) {
            sqlite3_bind_int(change, 1, key);
            if (sqlite3_step(change) != SQLITE_DONE) fail("prepared update");
            sqlite3_reset(change);
        }
        sqlite3_finalize(change);
    }
    void define(const std::string& sql) override { exec(sql); }
    // The table name matters only to the other engine, whose bulk mode is set per table; a
    // transaction covers whatever the statements touch.
    void batch(const std::string&, const std::vector<std::string>& statements) override {
        exec("BEGIN");
        for (const std::string& sql : statements) exec(sql);
        exec("COMMIT");
    }

    void loadTable(const std::string&, const std::vector<std::string>& schema,
                   const std::vector<std::string>& inserts) override {
        // The schema statements commit one by one before the transaction that holds the inserts.
        for (const std::string& sql : schema) exec(sql);
        exec("BEGIN");
        for (const std::string& sql : inserts) exec(sql);
        exec("COMMIT");
    }
    const char* nocase() const override { return "COLLATE NOCASE"; }

  private:
    // Reads every column of the current row, adding the row to the collected answer when there is one.
    void readRow(sqlite3_stmt* statement, int columns) {
        // Without a collected answer the values are only fetched, which is the path that timed
        // repetitions take.
        if (!collect) {
            for (int c = 0; c < columns; c++) readColumn(statement, c);
            return;
        }
        RowDigest row;
        for (int c = 0; c < columns; c++) digestColumn(statement, c, row);
        row.finish(collect);
    }
    // SQLite gives each value a type of its own, so the case is chosen from the value and not from
    // the declared column. Dates are stored as text here and take the default branch.
    static void digestColumn(sqlite3_stmt* statement, int column, RowDigest& row) {
        switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                row.addInteger(sqlite3_column_int64(statement, column));
                break;
            case SQLITE_FLOAT:
                row.addReal(sqlite3_column_double(statement, column));
                break;
            case SQLITE_NULL:
                row.add("NULL");
                break;
            default:
                row.add(
                    std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                     static_cast<size_t>(sqlite3_column_bytes(statement, column))));
                break;
        }
    }
    // The caller owns the statement and must finalize it.
    sqlite3_stmt* prepared(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail(sql);
        return statement;
    }
    // The counterpart of VendrakeEngine::readColumn, so that both engines are charged for fetching
    // each value; a null falls into the default branch and adds nothing.
    static void readColumn(sqlite3_stmt* statement, int column) {
        switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                sink_ += sqlite3_column_int64(statement, column);
                break;
            case SQLITE_FLOAT:
                sink_ += static_cast<long long>(sqlite3_column_double(statement, column));
                break;
            case SQLITE_TEXT:
                sink_ += sqlite3_column_bytes(statement, column);
                // The text ends with a zero byte, so the first character can be read even when the
                // text is empty.
                sink_ += sqlite3_column_text(statement, column)[0];
                break;
            default:
                break;
        }
    }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is allocated by SQLite and must go back through sqlite3_free, so it is
            // copied before fail ends the program.
            std::string message = error ? error : "?";
            sqlite3_free(error);
            fail((sql + ": " + message).c_str());
        }
    }
    // exit does not unwind the stack, so main's removal of the data folder is not reached and the
    // files stay for inspection.
    [[noreturn]] static void fail(const char* what) {
        fprintf(stderr, "sqlite: %s\n", what);
        exit(1);
    }
    static inline long long sink_ = 0;
    SqliteJournal journal_;
    sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Workloads

struct Workload {
    // Printed as the name of the row and matched by --only, so a change here alters what an
    // existing selection runs.
    std::string name;
    bool mutates;             // needs a freshly loaded database for each run
    // When true, prepare creates the schema but skips bulkLoad, leaving the load to the timed
    // part.
    bool emptyStart = false;  // starts from an empty schema (the load workloads)
    // The timed part. It must give the same rows on the engines compared, since the warm-up checks
    // its answers.
    std::function<void(Engine&, const std::vector<Row>&)> run;
    std::function<void(Engine&)> setup = nullptr;  // a mutating workload's preparation, not timed
    // After a writing workload, the queries whose answers must agree.
    std::vector<std::string> checks = {"SELECT * FROM bench", "SELECT * FROM jt", "SELECT * FROM ct"};
};

// Runs a workload with Vendrake's command log on (one record appended per command), to a file in the working
// folder that is removed afterwards; SQLite runs the same workload without it.
template <typename Run>
auto withCommandLog(Run run) {
    // run is captured by value because the lambda is kept in a Workload long after withCommandLog
    // has returned.
    return [run](Engine& e, const std::vector<Row>& rows) {
        const char* path = "vs_sqlite_commands.LOGS";
        // Switching the log on and off and removing the file lie inside the timed run, a small
        // fixed cost beside the logged commands.
        vendrake::setLogFile(path);
        try {
            run(e, rows);
        } catch (...) {
            // main reports a Vendrake exception and goes on with the next workload, which would
            // otherwise be logged as well.
            vendrake::setLogger(nullptr);
            throw;
        }
        // Logging stops before the file is removed, so no further command is directed to it.
        vendrake::setLogger(nullptr);
        std::remove(path);
    };
}

// Many-row changes on a table of their own: chg (id INT PRIMARY KEY, g INT indexed, k INT indexed, h INT,
// s VARCHAR(20) indexed, pad VARCHAR(40)), N rows; g in 0..999,999 at random, k in 0..4,999 (about 20 rows
// a value), h = id % 2, s and pad random words. Each run creates and loads it before the timed part.
std::string changeRowSql(int id, std::mt19937& rng) {
    // g and k are drawn in statements of their own, which fixes the order of the draws. g is
    // uniform over a million values, so a range of 100,000 of them covers about 10% of the rows.
    int g = static_cast<int>(rng() % 1000000);
    int k = static_cast<int>(rng() % 5000);
    std::string s = randomWord(rng, 6 + rng() % 12);
    std::string pad = randomWord(rng, 10 + rng() % 25);
    return "INSERT INTO chg VALUES (" + std::to_string(id) + ", " + std::to_string(g) + ", " +
           std::to_string(k) + ", " + std::to_string(id % 2) + ", '" + s + "', '" + pad + "')";
}

// Position and id agree in the returned list, which addChangeWorkloads uses to pick the rows with
// odd ids.
std::vector<std::string> changeRows(int n) {
    std::mt19937 rng(20261225);
    std::vector<std::string> inserts;
    inserts.reserve(n);
    for (int id = 0; id < n; id++) inserts.push_back(changeRowSql(id, rng));
    return inserts;
}

// Adds five writing workloads that share one loader. Each gets its chg table from setup, on top of
// the usual bench, jt and ct, and compares only chg afterwards.
void addChangeWorkloads(std::vector<Workload>& list, int n) {
    // Shared because the loader is copied into each workload; the copies then refer to one list of
    // N statements.
    auto rows = std::make_shared<std::vector<std::string>>(changeRows(n));
    auto load = [rows](Engine& e) {
        e.define(
            "CREATE TABLE chg (id INT PRIMARY KEY, g INT, k INT, h INT, s VARCHAR(20), pad VARCHAR(40))");
        // The indexes are made before the rows arrive, so both engines build them insert by
        // insert.
        e.define("CREATE INDEX chg_g ON chg (g)");
        e.define("CREATE INDEX chg_k ON chg (k)");
        e.define("CREATE INDEX chg_s ON chg (s)");
        e.batch("chg", *rows);
        sync();  // both engines start the timed part with their data on the medium
    };
    // Turns one SQL text into a timed part. The text is captured by value, since the parameter is
    // gone when the workload runs.
    auto statement = [](std::string sql) {
        return [sql](Engine& e, const std::vector<Row>&) { e.update(sql); };
    };
    const std::vector<std::string> checks = {"SELECT * FROM chg"};
    list.push_back({"set-wise: UPDATE 10% by indexed range, plain col", true, false,
                    statement("UPDATE chg SET pad = 'rewritten' WHERE g >= 300000 AND g < 400000"), load,
                    checks});
    // k and s are both indexed, so each row changes two indexes besides the record, while the
    // WHERE column g keeps its values.
    list.push_back({"set-wise: UPDATE 10% by indexed range, indexed cols", true, false,
                    statement("UPDATE chg SET k = 4321, s = 'moved' WHERE g >= 300000 AND g < 400000"), load,
                    checks});
    list.push_back({"set-wise: DELETE half by indexed range", true, false,
                    statement("DELETE FROM chg WHERE g < 500000"), load, checks});
    // h is id % 2 and has no index, so the rows must be found without one; with ids from 0 exactly
    // N / 2 rows match.
    list.push_back({"set-wise: DELETE half, unindexed WHERE", true, false,
                    statement("DELETE FROM chg WHERE h = 1"), load, checks});
    // The original INSERTs of the odd ids, the same rows that h = 1 deletes in the setup. With N =
    // 100,000 these are 50,000 statements, and after the run chg holds its full set again.
    std::vector<std::string> deletedHalf;
    for (int id = 1; id < n; id += 2) deletedHalf.push_back((*rows)[id]);
    list.push_back({"set-wise: re-insert the deleted half (N/2 rows)", true, false,
                    [deletedHalf](Engine& e, const std::vector<Row>&) { e.batch("chg", deletedHalf); },
                    [load](Engine& e) {
                        load(e);
                        e.update("DELETE FROM chg WHERE h = 1");
                        // A second sync, because load ended with one before this deletion.
                        sync();
                    },
                    checks});
}

// ---------------------------------------------------------------------------------------------------------
// Text workloads: sorting, grouping and predicates on the text columns of a table of their own, tx, loaded
// into the shared folders only (N rows):
//   | column                    | values                                                                 |
//   |---------------------------|------------------------------------------------------------------------|
//   | name VARCHAR(24)          | mixed-case letters, 4 to 20; a quarter begin with "Customer_"; 1% null |
//   | word VARCHAR(10)          | one of 5,000 mixed-case words (GROUP BY with many groups)              |
//   | tag VARCHAR(12) NOCASE    | one of 300 tags, each spelled one way (tag007, TAG008, Tag009, ...)     |
//   | code VARCHAR(10) NOCASE   | indexed; three letters of a..j, then digits (a three-letter prefix     |
//   |                           | holds ~0.1% of the rows)                                               |

std::vector<std::string> textSchema(const Engine& e) {
    // The engine supplies its own wording for a case-insensitive column; the rest of the schema is
    // common to both.
    std::string nocase = e.nocase();
    return {"CREATE TABLE tx (id INT PRIMARY KEY, name VARCHAR(24), word VARCHAR(10), tag VARCHAR(12) " +
                nocase + ", code VARCHAR(10) " + nocase + ")",
            "CREATE INDEX ixcode ON tx (code)"};
}

// The fixed seed makes each call return the same statements, so the two engines can be loaded by
// separate calls and still hold equal rows.
std::vector<std::string> textInserts(int n) {
    std::mt19937 rng(20261225);
    std::vector<std::string> words;
    // Words have 3 to 9 characters and fit VARCHAR(10). Two draws may coincide, so 5,000 is the
    // upper limit for the number of groups.
    for (int i = 0; i < 5000; i++) words.push_back(randomWord(rng, 3 + rng() % 7));
    // The spelling depends on the tag number alone: 42 gives tag042, 43 TAG043 and 44 Tag044. As a
    // tag is never spelled in two ways, the text shown for a group does not depend on which of its
    // rows an engine picks.
    static const char* const spellings[] = {"tag%03d", "TAG%03d", "Tag%03d"};
    std::vector<std::string> inserts;
    inserts.reserve(n);
    for (int i = 0; i < n; i++) {
        std::string name = "NULL";
        // 0 leaves the name null, 1 to 25 give a name beginning with Customer_, and 26 to 99 a
        // plain random word: 1%, 25% and 74%.
        uint32_t kind = rng() % 100;
        if (kind >= 1)
            name = "'" +
                   (kind < 26 ? "Customer_" + randomWord(rng, 1 + rng() % 10)
                              : randomWord(rng, 4 + rng() % 17)) +
                   "'";
        int tagNumber = static_cast<int>(rng() % 300);
        char tag[16], code[16];
        snprintf(tag, sizeof tag, spellings[tagNumber % 3], tagNumber);
        // Three letters out of ten make 1,000 prefixes, so one prefix covers about 0.1% of the
        // rows; four digits follow, seven characters in all.
        snprintf(code, sizeof code, "%c%c%c%04u", 'a' + static_cast<int>(rng() % 10),
                 'a' + static_cast<int>(rng() % 10), 'a' + static_cast<int>(rng() % 10),
                 static_cast<unsigned>(rng() % 10000));
        inserts.push_back("INSERT INTO tx VALUES (" + std::to_string(i) + ", " + name + ", '" +
                          words[rng() % words.size()] + "', '" + tag + "', '" + code + "')");
    }
    return inserts;
}

// Called only for the two shared databases. prepare does not create tx, so a workload that gets a
// fresh database cannot query it.
void loadTextTable(Engine& e, int n) {
    e.loadTable("tx", textSchema(e), textInserts(n));
}

// These workloads only read, as the first flag says, and therefore run on the shared databases
// that hold tx.
void addTextWorkloads(std::vector<Workload>& list) {
    auto q = [](std::string sql) { return [sql](Engine& e, const std::vector<Row>&) { e.query(sql); }; };
    list.push_back(
        {"text: ORDER BY VARCHAR, all rows", false, false, q("SELECT id, name FROM tx ORDER BY name")});
    // Rows that tie on both sort columns may come in a different order from each engine; the
    // digest ignores order, so only the set of rows is compared.
    list.push_back({"text: ORDER BY NOCASE DESC, VARCHAR", false, false,
                    q("SELECT id, tag, name FROM tx ORDER BY tag DESC, name")});
    list.push_back({"text: GROUP BY NOCASE, 300 groups", false, false,
                    q("SELECT tag, COUNT(*) AS n, MAX(name) AS m FROM tx GROUP BY tag")});
    list.push_back({"text: GROUP BY VARCHAR, 5,000 groups", false, false,
                    q("SELECT word, COUNT(*) AS n FROM tx GROUP BY word")});
    // With case respected this selects the names that begin with Ka or Kb.
    list.push_back({"text: scan, VARCHAR range predicate", false, false,
                    q("SELECT id, name FROM tx WHERE name >= 'Ka' AND name < 'Kc'")});
    // The stored spelling is tag042, so the mixed-case text finds rows only through the
    // case-insensitive comparison.
    list.push_back(
        {"text: scan, NOCASE equality", false, false, q("SELECT id, word FROM tx WHERE tag = 'TaG042'")});
    list.push_back({"text: 200 x LIKE 'abc%', indexed", false, false, [](Engine& e, const std::vector<Row>&) {
                        for (int i = 0; i < 200; i++) {
                            // Three letters from a to j: i = 0 gives aaa and i = 13 gives dbb. The
                            // third letter depends on i % 10 alone, so the prefixes repeat after
                            // 100 and each is searched twice.
                            std::string prefix = {static_cast<char>('a' + i % 10),
                                                  static_cast<char>('a' + i / 10 % 10),
                                                  static_cast<char>('a' + i * 7 % 10)};
                            e.query("SELECT id, code FROM tx WHERE code LIKE '" + prefix + "%'");
                        }
                    }});
}

// Builds the list in running order for n rows. Reading workloads share two databases and leave
// them unchanged, while writing ones get a fresh database per run, so an entry can be left out
// without altering the data of the others.
std::vector<Workload> workloads(int n) {
    std::vector<Workload> list;
    auto q = [](std::string sql) { return [sql](Engine& e, const std::vector<Row>&) { e.query(sql); }; };
    list.push_back(
        {"bulk load N rows", true, true, [](Engine& e, const std::vector<Row>& rows) { e.bulkLoad(rows); }});
    // Reuses generated rows under new ids from n to n + 1999, which cannot collide with the loaded
    // 0 to n - 1; the index wraps when there are fewer than 2,000 rows.
    list.push_back({"2,000 single-row INSERTs", true, false, [n](Engine& e, const std::vector<Row>& rows) {
                        for (int i = 0; i < 2000; i++) {
                            Row r = rows[i % rows.size()];
                            r.id = n + i;
                            e.update(insertSql(r));
                        }
                    }});
    // Equal to the workload before it except for the log, so the difference between the two times
    // shows what logging costs.
    list.push_back({"2,000 single-row INSERTs, logging on", true, false,
                    withCommandLog([n](Engine& e, const std::vector<Row>& rows) {
                        for (int i = 0; i < 2000; i++) {
                            Row r = rows[i % rows.size()];
                            r.id = n + i;
                            e.update(insertSql(r));
                        }
                    })});
    list.push_back({"bulk load N rows, logging on", true, true,
                    withCommandLog([](Engine& e, const std::vector<Row>& rows) { e.bulkLoad(rows); })});
    // The multiplier jumps through the key range instead of walking it: with N = 100,000 the ids
    // are 0, 7919, 15838 and so on, with 2947 for i = 13. The product stays below 80 million and
    // fits an int.
    list.push_back({"10,000 point lookups by key", false, false, [n](Engine& e, const std::vector<Row>&) {
                        for (int i = 0; i < 10000; i++)
                            e.query("SELECT * FROM bench WHERE id = " + std::to_string((i * 7919) % n));
                    }});
    list.push_back(
        {"indexed range (~1%)", false, false, q("SELECT * FROM bench WHERE l >= 500000 AND l < 510000")});
    list.push_back(
        {"full scan, unindexed predicate", false, false, q("SELECT * FROM bench WHERE d > 990.0")});
    // v ignores case in both schemas. SQLite's LIKE ignores ASCII case by default and can use an
    // index for the prefix because the column is NOCASE.
    list.push_back({"LIKE prefix, indexed text", false, false, q("SELECT * FROM bench WHERE v LIKE 'ab%'")});
    list.push_back({"COUNT(*)", false, false, q("SELECT COUNT(*) AS n FROM bench")});
    list.push_back(
        {"COUNT(*) with WHERE", false, false, q("SELECT COUNT(*) AS n FROM bench WHERE d > 500.0")});
    // Equal values of d may come out in any order; only the rows are compared between the engines,
    // not their sequence.
    list.push_back({"ORDER BY unindexed", false, false, q("SELECT id, d FROM bench ORDER BY d")});
    list.push_back({"ORDER BY indexed", false, false, q("SELECT id, l FROM bench ORDER BY l")});
    // The dates span 30 years, 12 months and 28 days, so there can be up to 10,080 groups.
    list.push_back({"GROUP BY COUNT/SUM/AVG", false, false,
                    q("SELECT dt, COUNT(*) AS n, SUM(d) AS s, AVG(l) AS a FROM bench GROUP BY dt")});
    list.push_back({"MIN/MAX indexed", false, false, q("SELECT MIN(l) AS lo, MAX(l) AS hi FROM bench")});
    list.push_back(
        {"join on indexed inner column", false, false,
         q("SELECT bench.id, jt.name FROM bench, jt WHERE bench.id = jt.ref AND bench.d > 900.0")});
    // 7 and 500 share no factor, so the 200 values of a are distinct; with N = 100,000 each has
    // about 100 rows.
    list.push_back({"composed (a,b): 200 x a = k", false, false, [](Engine& e, const std::vector<Row>&) {
                        for (int i = 0; i < 200; i++)
                            e.query("SELECT * FROM ct WHERE a = " + std::to_string(i * 7 % 500));
                    }});
    list.push_back(
        {"composed (a,b): 200 x a = k AND b range", false, false, [](Engine& e, const std::vector<Row>&) {
             for (int i = 0; i < 200; i++) {
                 // At most 199 * 37 = 7,363, so the window of 2,000 values ends by 9,363 and stays
                 // inside the range of b, where it takes about a fifth.
                 int low = i * 37 % 8000;
                 e.query("SELECT * FROM ct WHERE a = " + std::to_string(i * 7 % 500) +
                         " AND b >= " + std::to_string(low) + " AND b < " + std::to_string(low + 2000));
             }
         }});
    // jt and ct are each tied to bench only. Listed first and second in FROM, they would form a
    // product if joined in that order without bench between them.
    list.push_back(
        {"3-table join, outer filtered, no jt-ct link", false, false,
         q("SELECT bench.id, jt.name, ct.p FROM jt, ct, bench WHERE bench.id = jt.ref AND bench.id = "
           "ct.id AND bench.d > 995.0")});
    list.push_back({"3-table join through keys", false, false,
                    q("SELECT jt.id, bench.v, ct.p FROM jt, bench, ct WHERE jt.ref = bench.id AND bench.id = "
                      "ct.id")});
    // A join whose probes land at random in the inner key; index choice: a search that yields most rows,
    // beside one that yields a few or alone.
    list.push_back({"join, random probes into a key", false, false,
                    q("SELECT ct.id, bench.v FROM ct, bench WHERE bench.id = ct.b AND ct.a < 100")});
    // l >= 0 holds for each row while id = k finds one, so the time depends on which of the two
    // indexed conditions leads the search.
    list.push_back(
        {"index choice: 200 x id = k AND l >= 0", false, false, [n](Engine& e, const std::vector<Row>&) {
             for (int i = 0; i < 200; i++)
                 e.query("SELECT * FROM bench WHERE l >= 0 AND id = " + std::to_string(i * 7919 % n));
         }});
    // The indexed condition keeps about 99.9% of the rows and the unindexed one about 0.5%, so
    // walking the index on l saves almost nothing.
    list.push_back({"index choice: l > 1000 AND d < 5.0", false, false,
                    q("SELECT id, l, d FROM bench WHERE l > 1000 AND d < 5.0")});
    // a >= 0 is true for each row, and b is only the second column of the index on (a, b), so the
    // equality cannot narrow the search by itself.
    list.push_back(
        {"index choice: 200 x ct a >= 0 AND b = k", false, false, [](Engine& e, const std::vector<Row>&) {
             for (int i = 0; i < 200; i++)
                 e.query("SELECT * FROM ct WHERE a >= 0 AND b = " + std::to_string(i * 37 % 10000));
         }});
    // Uses the ids of the point lookups. With N = 10,000 each row is changed once; with fewer rows
    // ids repeat, and the second change writes the value already there.
    list.push_back({"UPDATE 10,000 rows by key", true, false, [n](Engine& e, const std::vector<Row>&) {
                        for (int i = 0; i < 10000; i++)
                            e.update("UPDATE bench SET d = 1.5 WHERE id = " + std::to_string((i * 7919) % n));
                    }});
    list.push_back({"DELETE 10% with indexed WHERE", true, false, [](Engine& e, const std::vector<Row>&) {
                        e.update("DELETE FROM bench WHERE l < 100000");
                    }});
    // The setup deletes the odd ids outside the clock, so only compact is timed; the checks then
    // prove that the even rows survived.
    list.push_back({"purge / VACUUM, half deleted", true, false,
                    [](Engine& e, const std::vector<Row>&) { e.compact(); },
                    [n](Engine& e) { e.deleteOddRows(n); }});
    // The same ids as in the unprepared lookups and updates, worked out beforehand, so the
    // prepared workloads differ in how the statement is executed.
    std::vector<int> keys;
    for (int i = 0; i < 10000; i++) keys.push_back((i * 7919) % n);
    // Loads bench only, whereas the plain bulk load also fills jt and ct; the two times cover
    // different numbers of rows.
    list.push_back({"prepared bulk load N rows", true, true,
                    [](Engine& e, const std::vector<Row>& rows) { e.preparedBulkLoad(rows); }});
    list.push_back({"10,000 prepared lookups by key", false, false,
                    [keys](Engine& e, const std::vector<Row>&) { e.preparedLookups(keys); }});
    list.push_back({"prepared UPDATE 10,000 rows by key", true, false,
                    [keys](Engine& e, const std::vector<Row>&) { e.preparedUpdates(keys); }});
    addChangeWorkloads(list, n);
    addTextWorkloads(list);
    return list;
}

// ---------------------------------------------------------------------------------------------------------
// Running and reporting

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 3, 10 gives
// 2.5. The list must not be empty, which parseOptions ensures by keeping reps at 1 or more.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Counts the files directly in the folder, without going into subfolders.
uintmax_t folderBytes(const std::string& folder) {
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// On Linux ru_maxrss is in KiB. It is the peak since the program started and covers both engines,
// which share the process.
long peakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The second number of statm is the resident size in pages; with pages of 4,096 bytes it is
// multiplied by 4 to give KiB. Returns -1 when the file cannot be opened or read.
long currentMemoryKb() {
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One prepared INSERT executed 1,000,000 times in bulk mode: the process's resident memory along the way.
void reportPreparedInsertMemory(const Options& options) {
    // A folder of its own below the data folder, so the shared databases are not touched.
    std::string folder = options.folder + "/memory";
    fs::create_directories(folder);
    {
        // The surrounding block ends the lives of the statement and the connection before the
        // folder is removed.
        vendrake::Connection db = vendrake::Connection::open("BNCH", "path=" + folder);
        db.execute("CREATE TABLE mem (id INT, l LONG, c CHAR(20))");
        db.setRowInc("mem", 100000);
        vendrake::PreparedStatement insert = db.prepareStatement("INSERT INTO mem VALUES (?, ?, ?)");
        printf(
            "\none prepared INSERT executed 1,000,000 times in bulk mode, resident memory of the process:\n");
        const int checkpoints[] = {1000, 10000, 100000, 250000, 500000, 750000, 1000000};
        // Index of the next checkpoint. The list must ascend and end at the loop's last i: then
        // next passes the end only when the loop is over, and no entry beyond the list is read.
        int next = 0;
        for (int i = 1; i <= 1000000; i++) {
            insert.setInt(1, i);
            insert.setLong(2, 1000003LL * i);
            insert.setString(3, "row " + std::to_string(i % 1000));
            insert.executeUpdate();
            if (i == checkpoints[next]) {
                printf("  after %7d: %8ld KiB\n", i, currentMemoryKb());
                next++;
            }
        }
        db.setRowInc("mem", -1);
        db.closeAll();
    }
    fs::remove_all(folder);
}

// Median times of Vendrake, of SQLite as judged, and (writing workloads only) of SQLite's default and WAL
// settings; the folder sizes of the first two.
struct Result {
    // Indexed like makeEngine: vendrake, judged SQLite, default, WAL. The last two stay 0 for a
    // reading workload.
    double ms[4] = {0, 0, 0, 0};
    uintmax_t vendrakeBytes = 0;
    uintmax_t sqliteBytes = 0;
};

const int ENGINE_KINDS = 4;  // vendrake, sqlite (judged), sqlite-default, sqlite-wal

// A fresh folder with the schema and (unless the workload starts empty) the rows loaded.
std::string prepare(Engine& engine, const Options& options, const std::string& tag,
                    const std::vector<Row>& rows, bool load) {
    std::string folder = options.folder + "/" + tag;
    // Clears what an earlier run with the same tag may have left, so the database starts out
    // empty.
    fs::remove_all(folder);
    fs::create_directories(folder);
    engine.open(folder);
    engine.createSchema();
    if (load) engine.bulkLoad(rows);
    return folder;
}

// The clock covers workload.run alone; opening, loading and setup are done by the caller before
// this.
double timeOnce(Engine& engine, const Workload& workload, const std::vector<Row>& rows) {
    auto start = Clock::now();
    workload.run(engine, rows);
    return milliseconds(Clock::now() - start);
}

// The numbers are the positions used in Result::ms, in the arrays of runWorkload and in the
// columns printed by main, so the order must be kept in all of them.
std::unique_ptr<Engine> makeEngine(int which) {
    if (which == 0) return std::make_unique<VendrakeEngine>();
    if (which == 1) return std::make_unique<SqliteEngine>(SqliteJournal::Off);
    if (which == 2) return std::make_unique<SqliteEngine>(SqliteJournal::Default);
    return std::make_unique<SqliteEngine>(SqliteJournal::Wal);
}

// The answers of a workload's queries (a reading workload, run with collection on) or of its checks
// after it ran (a writing one).
std::vector<Answer> collectAnswers(Engine& engine, const Workload& workload, const std::vector<Row>& rows,
                                   bool afterWrite, double* ms) {
    std::vector<Answer> answers;
    if (afterWrite) {
        *ms = timeOnce(engine, workload, rows);
        // The checks run after the clock has stopped, with one answer per query, so a difference
        // in a single table is not hidden by the others.
        for (const std::string& sql : workload.checks) {
            answers.emplace_back();
            // Points into the vector, whose elements may move when it grows; it is therefore set
            // anew after each emplace_back and before the query that uses it.
            engine.collect = &answers.back();
            engine.query(sql);
        }
    } else {
        // A single answer gathers the rows of all queries in the workload, for example the 200
        // range searches, so their sum is what gets compared.
        answers.emplace_back();
        engine.collect = &answers.back();
        *ms = timeOnce(engine, workload, rows);
    }
    // The answers now leave this function; a pointer kept here would let a later query write into
    // memory that is gone.
    engine.collect = nullptr;
    return answers;
}

// Ends the program, because times of engines that disagree on the result would mean nothing.
[[noreturn]] void answersDiffer(const Workload& workload, const char* engine) {
    fprintf(stderr, "%s: %s and vendrake give different answers\n", workload.name.c_str(), engine);
    exit(1);
}

// Runs a workload on the engines in turn, a warm-up first that also compares their answers; a writing
// workload gets a freshly loaded database in a folder of its own for every run.
Result runWorkload(const Workload& workload, Engine* shared[2], const std::string sharedFolders[2],
                   const Options& options, const std::vector<Row>& rows) {
    // Only two shared databases exist, so reading workloads run on Vendrake and the judged SQLite
    // alone.
    int kinds = workload.mutates ? ENGINE_KINDS : 2;
    std::vector<double> times[ENGINE_KINDS];
    uintmax_t bytes[ENGINE_KINDS] = {0, 0, 0, 0};
    std::vector<Answer> checked[ENGINE_KINDS];
    for (int rep = -1; rep < options.reps; rep++) {  // rep -1 is the warm-up
        for (int k = 0; k < kinds; k++) {
            // With four engines the warm-up runs 0, 1, 2, 3, the first repetition 1, 2, 3, 0 and
            // the next 2, 3, 0, 1. Each engine runs once per repetition and none keeps the
            // advantage of going first.
            int e = (rep + 1 + k) % kinds;  // rotate which engine goes first
            bool check = rep < 0;
            double ms;
            std::vector<Answer> answers;
            if (workload.mutates) {
                std::unique_ptr<Engine> engine = makeEngine(e);
                std::string folder = prepare(*engine, options, std::string(engine->name()) + "-run", rows,
                                             !workload.emptyStart);
                // Runs after the load and before the clock starts.
                if (workload.setup) workload.setup(*engine);
                if (check)
                    answers = collectAnswers(*engine, workload, rows, true, &ms);
                else
                    ms = timeOnce(*engine, workload, rows);
                // Closing comes before the size is taken, so the files are in their final state,
                // and before the folder is removed. The time of closing is not part of ms.
                engine->close();
                bytes[e] = folderBytes(folder);
                fs::remove_all(folder);
            } else {
                if (check)
                    answers = collectAnswers(*shared[e], workload, rows, false, &ms);
                else
                    ms = timeOnce(*shared[e], workload, rows);
                // The shared database stays open here, so this is the size of its files at this
                // moment, including the text table.
                bytes[e] = folderBytes(sharedFolders[e]);
            }
            if (check) checked[e] = answers;
            // The warm-up time is discarded, as it contains the digesting and a cold start.
            if (rep >= 0) times[e].push_back(ms);
        }
        // Compares once all engines have finished the warm-up, with Vendrake at 0 as the
        // reference.
        if (rep < 0)
            for (int e = 1; e < kinds; e++)
                if (checked[e] != checked[0]) answersDiffer(workload, makeEngine(e)->name());
    }
    Result result;
    for (int e = 0; e < kinds; e++) result.ms[e] = median(times[e]);
    // bytes keeps the value of the last repetition; the sizes of the default and WAL databases are
    // not reported.
    result.vendrakeBytes = bytes[0];
    result.sqliteBytes = bytes[1];
    return result;
}

// Options apply from left to right: --rows after --quick overrides its 10,000, before it the value
// is lost. An option without its value, like an unknown one, ends with the usage text and status
// 2.
Options parseOptions(int argc, char** argv) {
    Options options;
    // On the disk (not a memory file system), so that flushes to the medium cost what they cost.
    options.folder = (fs::current_path() / ("vs-sqlite-data-" + std::to_string(getpid()))).string();
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            options.rows = 10000;
            options.reps = 3;
        } else if (arg == "--reps" && i + 1 < argc) {
            // Text that is not a number becomes 0 in atoi and is raised to 1, so there is at least
            // one time for the median.
            options.reps = std::max(1, atoi(argv[++i]));
        } else if (arg == "--rows" && i + 1 < argc) {
            // At least 100 rows, which also keeps the divisors and the smaller tables derived from
            // N above zero.
            options.rows = std::max(100, atoi(argv[++i]));
        } else if (arg == "--folder" && i + 1 < argc) {
            options.folder = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: vs_sqlite [--quick] [--rows N] [--reps N] [--folder DIR] [--only TEXT]\n");
            exit(2);
        }
    }
    return options;
}

}  // namespace

// Loads the two shared databases, runs the selected workloads, then measures reopening and memory.
// The shared engines stay open through the workloads, so their caches are warm for the reading
// ones; errors in one Vendrake workload are counted and do not stop the rest.
int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    fs::create_directories(options.folder);
    std::vector<Row> rows = makeRows(options.rows);
    VendrakeEngine vendrake;
    SqliteEngine sqlite;
    std::string vendrakeShared = prepare(vendrake, options, "vendrake-shared", rows, true);
    std::string sqliteShared = prepare(sqlite, options, "sqlite-shared", rows, true);
    // Added after prepare so that only the shared databases carry tx and the fresh ones of the
    // writing workloads load faster.
    loadTextTable(vendrake, options.rows);
    loadTextTable(sqlite, options.rows);

    // The order must be that of makeEngine, because runWorkload uses the same number for both.
    Engine* engines[2] = {&vendrake, &sqlite};
    std::string folders[2] = {vendrakeShared, sqliteShared};
    int failures = 0;
    printf("N = %d rows, %d repetitions after a warm-up, medians in ms\n\n", options.rows, options.reps);
    printf("%-44s %10s %10s %7s %10s %10s %12s %12s\n", "workload", "vendrake", "sqlite", "ratio",
           "sq-default", "sq-wal", "vendrake B", "sqlite B");
    for (const Workload& workload : workloads(options.rows)) {
        if (!options.selects(workload.name)) continue;
        Result r{};
        try {
            r = runWorkload(workload, engines, folders, options, rows);
        } catch (const vendrake::Exception& e) {
            printf("%-44s failed: %s: %s\n", workload.name.c_str(), e.className().c_str(), e.what());
            failures++;
            continue;
        }
        // The dash marks the settings that a reading workload does not run.
        char others[2][16] = {"-", "-"};
        if (workload.mutates)
            for (int k = 0; k < 2; k++) snprintf(others[k], sizeof others[k], "%.2f", r.ms[2 + k]);
        // The ratio is Vendrake's time divided by SQLite's, so a value below 1 means that Vendrake
        // was faster; a zero time prints 0.00 instead of dividing by it.
        printf("%-44s %10.2f %10.2f %7.2f %10s %10s %12ju %12ju\n", workload.name.c_str(), r.ms[0], r.ms[1],
               r.ms[1] > 0 ? r.ms[0] / r.ms[1] : 0.0, others[0], others[1], r.vendrakeBytes, r.sqliteBytes);
        // Shows each row as soon as it is measured, even when the output goes to a file or a pipe.
        fflush(stdout);
    }

    // Reopening after a clean close: open plus the first query.
    std::vector<double> reopen[2];
    // The selection is part of the loop condition: when it fails, no repetition runs and the lists
    // stay empty, which suppresses the printed row below.
    for (int rep = -1; rep < options.reps && options.selects("reopen + first query"); rep++) {
        for (int e = 0; e < 2; e++) {
            // Closing is not timed. Each round leaves the engine open again, as the next round and
            // the final close expect.
            engines[e]->close();
            auto start = Clock::now();
            engines[e]->open(folders[e]);
            // Without a query, work that an engine puts off until the first access would not show
            // up in the time.
            engines[e]->query("SELECT * FROM bench WHERE id = 1");
            if (rep >= 0) reopen[e].push_back(milliseconds(Clock::now() - start));
        }
    }
    if (!reopen[0].empty()) {
        double v = median(reopen[0]), s = median(reopen[1]);
        printf("%-44s %10.2f %10.2f %7.2f %10s %10s %12ju %12ju\n", "reopen + first query", v, s,
               s > 0 ? v / s : 0.0, "-", "-", folderBytes(vendrakeShared), folderBytes(sqliteShared));
    }
    printf("\npeak memory of the process: %ld KiB\n", peakMemoryKb());
    // Runs after the peak has been printed, so the million inserts do not enter that figure.
    if (options.selects("prepared INSERT memory")) reportPreparedInsertMemory(options);
    vendrake.close();
    sqlite.close();
    // Removes the data folder with everything in it, also when it was named by --folder; both
    // engines must be closed by now.
    fs::remove_all(options.folder);
    // The status tells a script whether a workload failed: 0 for none, 1 otherwise.
    return failures == 0 ? 0 : 1;
}
