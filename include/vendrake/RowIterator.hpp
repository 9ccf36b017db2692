// A walk over every stored row of one table in row-number order, deleted rows included, with each row's
// id and synchronisation state: how an application finds the rows it has not yet sent to a server and
// marks them sent. Columns are the table's own, numbered from 0 (the row id); getters return an empty
// optional for SQL NULL, and for every column while the iterator stands on no row.
//
//     vendrake::RowIterator rows = connection.getRowIterator("orders");
//     while (rows.nextNotSynced()) {
//         send(rows.rowId(), rows.rowAttribute(), rows.getInt(1), rows.getString(2));
//         rows.setSynced();  // false: the row changed since it was read and stays to be sent again
//     }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vendrake/Date.hpp"
#include "vendrake/ResultSetMetaData.hpp"
#include "vendrake/export.hpp"

namespace vendrake {

namespace detail {
struct RowIteratorState;
}

// The synchronisation state of a stored row.
enum class RowAttribute : int {
    Synced = 0,   // marked synced through setSynced
    New = 1,      // inserted since (and maybe updated)
    Updated = 2,  // changed since
    Deleted = 3,  // deleted; the slot stays until a purge
};

class VENDRAKE_API RowIterator {
  public:
    // An iterator that was moved from throws std::logic_error on every use.
    RowIterator(RowIterator&&) noexcept;
    RowIterator& operator=(RowIterator&&) noexcept;
    RowIterator(const RowIterator&) = delete;
    RowIterator& operator=(const RowIterator&) = delete;
    // Closes the iterator unless it is closed already.
    ~RowIterator();

    // Moves to the next row slot (any state) / the next row that is New, Updated or Deleted. False at the
    // end of the rows; rows inserted later are found by a further call.
    bool next();
    bool nextNotSynced();
    // Marks the current row synced when it is still what the iterator read; true when the row is synced
    // afterwards. False for a row changed since it was read (it stays changed, to be sent again), a deleted
    // row (it stays deleted) and when there is no current row.
    bool setSynced();
    // Back before the first row; works on a closed iterator too.
    void reset();
    // Writes back pending changes of the table's row file and releases the iterator; the table stays open.
    // Every later call but reset throws IllegalStateException "Iterator already closed.", as it does once
    // the table is dropped or the connection closed.
    void close();
    bool isClosed() const;

    // The current row: its id (without state bits), state, and slot number (-1 before the first row).
    int rowId() const;
    RowAttribute rowAttribute() const;
    int rowNumber() const;

    // The table's columns, the row id included, and a column's type.
    int columnCount() const;
    SqlType columnType(int column) const;

    // Getters throw IllegalArgumentException for a column outside 0..columnCount() - 1 and DriverException
    // "Incompatible types." when the getter's type is not the column's (CHARS_NOCASE counts as CHARS).
    bool isNull(int column) const;
    std::optional<int16_t> getShort(int column) const;
    // Column 0 gives the whole stored row id word, state bits included.
    std::optional<int32_t> getInt(int column) const;
    std::optional<int64_t> getLong(int column) const;
    std::optional<float> getFloat(int column) const;
    std::optional<double> getDouble(int column) const;
    // Characters of a CHARS or CHARS_NOCASE column, UTF-8.
    std::optional<std::string> getString(int column) const;
    // The same without a copy: valid until the iterator moves or closes.
    std::optional<std::string_view> getStringView(int column) const;
    std::optional<std::vector<uint8_t>> getBlob(int column) const;
    // A blob's bytes without a copy per call: valid until the iterator moves or closes.
    std::optional<std::span<const uint8_t>> getBlobView(int column) const;
    std::optional<Date> getDate(int column) const;
    std::optional<DateTime> getDateTime(int column) const;

  private:
    friend class Connection;
    explicit RowIterator(std::shared_ptr<detail::RowIteratorState> state) : state_(std::move(state)) {}
    detail::RowIteratorState& state() const;  // throws std::logic_error after a move
    std::shared_ptr<detail::RowIteratorState> state_;
};

}  // namespace vendrake
