// The answer of a query: a cursor over its rows with typed getters by column number (from 1) or name.
// A new result set is before its first row. Getters return an empty optional for SQL NULL. A name that no
// column has throws IllegalArgumentException "Invalid column name: <name>."; a result set that was moved
// from throws std::logic_error on every use.
//
// The rows can be walked with a range-for loop (from the current position, as next() does):
//     for (vendrake::ResultSet& row : result) std::cout << row.getInt("id").value_or(0) << '\n';
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vendrake/Date.hpp"
#include "vendrake/ResultSetMetaData.hpp"
#include "vendrake/export.hpp"

namespace vendrake {

namespace detail {
struct ResultSetState;
}

class VENDRAKE_API ResultSet {
  public:
    ResultSet(ResultSet&&) noexcept;
    ResultSet& operator=(ResultSet&&) noexcept;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    // Closes the result set unless it is closed already.
    ~ResultSet();

    // Frees everything the result set holds. Throws IllegalStateException when already closed.
    void close();
    bool isClosed() const;
    ResultSetMetaData getMetaData() const;

    // Moves. Each returns whether the cursor now stands on an answer row.
    bool next();
    bool prev();
    bool first();
    bool last();
    void beforeFirst();
    void afterLast();
    bool absolute(int row);
    bool relative(int rows);
    // Row number in the underlying table (-1 before the first row); the number of answer rows.
    int getRow() const;
    int getRowCount() const;

    // Decimal places of the text of a FLOAT or DOUBLE column: -1 (as many as needed) to 40.
    void setDecimalPlaces(int column, int places);

    bool isNull(int column) const;
    bool isNull(std::string_view columnName) const;
    std::optional<int16_t> getShort(int column) const;
    std::optional<int16_t> getShort(std::string_view columnName) const;
    std::optional<int32_t> getInt(int column) const;
    std::optional<int32_t> getInt(std::string_view columnName) const;
    std::optional<int64_t> getLong(int column) const;
    std::optional<int64_t> getLong(std::string_view columnName) const;
    std::optional<float> getFloat(int column) const;
    std::optional<float> getFloat(std::string_view columnName) const;
    std::optional<double> getDouble(int column) const;
    std::optional<double> getDouble(std::string_view columnName) const;
    // Characters of a CHARS or CHARS_NOCASE column, UTF-8.
    std::optional<std::string> getChars(int column) const;
    std::optional<std::string> getChars(std::string_view columnName) const;
    // Any column as text (numbers, dates in the host's format); empty for NULL and for BLOB.
    std::optional<std::string> getString(int column) const;
    std::optional<std::string> getString(std::string_view columnName) const;
    // getString's text without a copy: the view stays valid until the next move or close of the result set.
    std::optional<std::string_view> getStringView(int column) const;
    std::optional<std::string_view> getStringView(std::string_view columnName) const;
    std::optional<std::vector<uint8_t>> getBlob(int column) const;
    std::optional<std::vector<uint8_t>> getBlob(std::string_view columnName) const;
    std::optional<Date> getDate(int column) const;
    std::optional<Date> getDate(std::string_view columnName) const;
    std::optional<DateTime> getDateTime(int column) const;
    std::optional<DateTime> getDateTime(std::string_view columnName) const;
    // Texts of up to `count` rows from the current one (-1: all); leaves the cursor on the last row read.
    std::vector<std::vector<std::optional<std::string>>> getStrings(int count = -1);

    // A single-pass walk over the rows: begin() moves to the next row, ++ moves again; the element is the
    // result set itself, standing on that row.
    class RowCursor {
      public:
        using difference_type = std::ptrdiff_t;
        using value_type = ResultSet;
        RowCursor() = default;
        ResultSet& operator*() const { return *result_; }
        RowCursor& operator++() {
            if (!result_->next()) result_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return result_ == nullptr; }

      private:
        friend class ResultSet;
        explicit RowCursor(ResultSet* result) : result_(result) {}
        ResultSet* result_ = nullptr;
    };
    RowCursor begin() { return ++RowCursor(this); }
    std::default_sentinel_t end() const { return {}; }

  private:
    friend class Connection;
    friend class PreparedStatement;
    explicit ResultSet(std::shared_ptr<detail::ResultSetState> state) : state_(std::move(state)) {}
    detail::ResultSetState& state() const;  // throws std::logic_error after a move
    int columnOf(std::string_view columnName) const;
    std::shared_ptr<detail::ResultSetState> state_;
};

}  // namespace vendrake
