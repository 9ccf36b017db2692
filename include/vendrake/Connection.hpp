// A connection to the tables of one application in one folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vendrake/PreparedStatement.hpp"
#include "vendrake/ResultSet.hpp"
#include "vendrake/RowIterator.hpp"
#include "vendrake/export.hpp"

struct NativeParams;

namespace vendrake {

namespace detail {
struct ConnectionState;
struct ConnectionAccess;
class NativeCall;
}  // namespace detail

// A handle on an engine connection. Copies share the connection; the same application id, parameters and
// thread always give the same connection until it is closed. Calls on one connection are serialised, so a
// connection may be shared between threads. Errors are thrown as vendrake::Exception subclasses; a handle
// that was moved from throws std::logic_error on every use.
class VENDRAKE_API Connection {
  public:
    // Opens (or finds) the connection of the four-character application id `appId`. `params` is
    // "path=FOLDER;chars_type=ascii", "FOLDER;chars_type=ascii", "FOLDER" or "chars_type=ascii" (ascii stores
    // strings as 8-bit characters); without a folder the host's data folder is used. A missing folder is
    // created with its missing ancestors. Throws DriverException for a bad id or folder.
    static Connection open(std::string_view appId, std::optional<std::string_view> params = std::nullopt);
    // The connection of the host's own application id, without parameters.
    static Connection openDefault();

    // The folder, ending in a separator. Throws IllegalStateException once closed.
    std::string getSourcePath() const;
    // Storage slot of the folder (-1); answers even when closed.
    int getSlot() const;
    // Whether the table is open in this connection. Throws DriverException for names over 23 characters.
    bool isOpen(std::string_view tableName) const;
    // Closes the connection and its tables. Throws IllegalStateException when already closed.
    void closeAll();

    // Asks the statement running on this connection to stop at its next row boundary: it then throws
    // DriverException "Statement interrupted." and leaves every row and index whole (rows an UPDATE or
    // DELETE changed before that stay changed). A request made while no statement runs is dropped when the
    // next call starts. Safe to call from another thread or from a signal handler (one lock-free store).
    void interrupt() const noexcept;

    // True when both handles refer to the same engine connection.
    bool operator==(const Connection& other) const { return state_ == other.state_; }

    // SQL statements (text in UTF-8). Errors throw SQLParseException for bad SQL and DriverException,
    // PrimaryKeyViolationException, AlreadyCreatedException or OutOfMemoryError for what execution refuses.
    // CREATE TABLE and CREATE INDEX; any other statement throws SQLParseException.
    void execute(std::string_view sql) const;
    // INSERT, UPDATE, DELETE (rows changed), DROP INDEX (indexes dropped), DROP TABLE and ALTER TABLE (0).
    // A CREATE or a SELECT changes nothing and throws DriverException, naming the call that runs it.
    int executeUpdate(std::string_view sql) const;
    // Any statement but a SELECT, chosen by its first word: CREATE through execute (answers -1), the others
    // through executeUpdate (its answer). A SELECT throws DriverException, pointing to executeQuery.
    int exec(std::string_view sql) const;
    // SELECT: a result set before its first row.
    ResultSet executeQuery(std::string_view sql) const;
    // A statement with `?` parameters, parsed and bound once (SELECT, INSERT, UPDATE, DELETE; other texts
    // run as they are at each execution). The same text prepared again on this connection gives the same
    // statement, its parameters cleared. Errors as for the statement itself.
    PreparedStatement prepareStatement(std::string_view sql) const;
    // A row iterator over every row slot of the table, before its first row (the table is opened if needed;
    // a missing table throws DriverException "Table name not found").
    RowIterator getRowIterator(std::string_view tableName) const;

    // Catalogue of tables. Names over 23 characters throw DriverException; a missing table throws
    // DriverException "Table name not found".
    // Whether the table's files exist in the folder (the table is not opened).
    bool exists(std::string_view tableName) const;
    // Live rows, rows marked deleted (until a purge), and the row id the next inserted row gets.
    int getRowCount(std::string_view tableName) const;
    int getRowCountDeleted(std::string_view tableName) const;
    int getCurrentRowId(std::string_view tableName) const;
    // Bulk mode: the row file grows `increment` rows at a time, index node writes and file flushes are
    // held back. -1 returns the table to normal (writing back what was held); 0 or below -1 throws
    // IllegalArgumentException.
    void setRowInc(std::string_view tableName, int increment) const;
    // The CREATE TABLE statement and one CREATE INDEX per index (the primary key's aside) that recreate the
    // table as it is: types, sizes, NOCASE, defaults, NOT NULL, primary key. The engine keeps no index names,
    // so each index is named after its table and columns. A missing table throws DriverException.
    std::vector<std::string> getTableSchema(std::string_view tableName) const;
    // Removes the table's deleted rows for good: the live rows keep their order, row ids and states, their
    // texts move into a fresh text file and every index is rebuilt; row ids are never reused. Returns the
    // number of rows removed (0 when none was deleted). A crash at any moment leaves the table as before or
    // as after; a failure after the commit point closes the table, and its next use completes the purge.
    // Open result sets and row iterators on the table throw DriverException (message 91) afterwards (an
    // iterator until it is reset).
    int purge(std::string_view tableName) const;
    // Names of the application's tables in the folder, in listing order.
    std::vector<std::string> listAllTables() const;
    // After a crash. A table that was open when its program stopped keeps the mark "not closed properly"
    // and opening it throws TableNotClosedException until it is recovered.
    // Whether the table's header says it was closed properly (true for a table open in this connection).
    bool isTableProperlyClosed(std::string_view tableName) const;
    // Recovers a table not closed properly: every row's checksum is verified, damaged rows are marked
    // deleted, the indexes are rebuilt and the table is marked closed. Returns 0 when no row was damaged,
    // otherwise the number of deleted rows counted up to the last damaged one. Throws DriverException for a
    // table closed properly, one open in this connection, or one held by another connection or process.
    int recoverTable(std::string_view tableName) const;
    // Converts a table of the previous file format (202, rows without checksums) to the current one.
    void convert(std::string_view tableName) const;
    // Read-only integrity check: row checksums, text offsets, row ids, header counts and every index against
    // the rows. One line per problem found; empty when the table is sound. Changes no byte of any file and
    // works on a table not closed properly without clearing its mark.
    std::vector<std::string> checkTable(std::string_view tableName) const;
    // Deletes every file of application `appId` in `folder` (open tables are not closed first). Throws
    // DriverException "Database not found." when there is none.
    static void dropDatabase(std::string_view appId, std::string_view folder, int slot = -1);

  private:
    friend struct detail::ConnectionAccess;
    explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
    // Runs an instance native on this connection (passed as `this`), holding the connection's lock.
    void callNative(void (*native)(NativeParams*), detail::NativeCall& call) const;

    std::shared_ptr<detail::ConnectionState> state_;
};

}  // namespace vendrake
