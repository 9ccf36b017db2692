// A statement parsed and bound once, run many times with new values for its `?` parameters.
//
// Parameters are numbered from 1, like the result-set getters: for a SELECT its WHERE parameters and then
// its HAVING parameters, for an INSERT its `?` values in column order, for an UPDATE its SET values and then
// its WHERE parameters, for a DELETE its WHERE parameters. Values stay set across executions until set
// again or cleared; an INSERT value never set is NULL (the column's default applies). A setter copies what it
// is given, so the caller's text or bytes may change afterwards.
//
// A statement is closed when a table it uses is dropped, closed or changed by DROP INDEX or ALTER TABLE;
// every call then throws IllegalStateException ("Prepared statement closed. Please prepare it again."), and
// after closeAll of its connection IllegalStateException for the closed connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vendrake/Date.hpp"
#include "vendrake/ResultSet.hpp"
#include "vendrake/export.hpp"

namespace vendrake {

namespace detail {
struct PreparedStatementState;
}

class VENDRAKE_API PreparedStatement {
  public:
    PreparedStatement(PreparedStatement&&) noexcept;
    PreparedStatement& operator=(PreparedStatement&&) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;
    ~PreparedStatement();

    // Typed values. For an INSERT or SET value the column must have exactly that type (DriverException
    // "Incompatible types." otherwise); a WHERE parameter takes the type of what it is compared with.
    void setShort(int index, int16_t value);
    void setInt(int index, int32_t value);
    void setLong(int index, int64_t value);
    void setFloat(int index, float value);
    void setDouble(int index, double value);
    // Text, UTF-8; converted to a number or date column's type when the statement runs. std::nullopt is
    // NULL, which a WHERE parameter refuses (SQLParseException).
    void setString(int index, std::optional<std::string_view> value);
    // The bytes of a BLOB column (INSERT or SET values only).
    void setBlob(int index, std::span<const std::byte> value);
    void setDate(int index, std::optional<Date> value);
    void setDateTime(int index, std::optional<DateTime> value);
    // NULL for an INSERT or SET value; a WHERE parameter refuses it (SQLParseException).
    void setNull(int index);
    // Every parameter back to no value.
    void clearParameters();

    // A SELECT: its result set. Every WHERE and HAVING parameter must have a value (DriverException).
    ResultSet executeQuery();
    // Anything but a SELECT: the rows inserted, changed or deleted (as Connection::executeUpdate answers).
    int executeUpdate();
    // The SQL text; when a logger was set at preparation, "PREP: " and the text with each `?` replaced by
    // its value (unfilled, null, [BLOB], a number or a quoted text).
    std::string toString() const;

  private:
    friend class Connection;
    explicit PreparedStatement(std::shared_ptr<detail::PreparedStatementState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::PreparedStatementState> state_;
};

}  // namespace vendrake
