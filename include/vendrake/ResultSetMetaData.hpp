// Description of the columns of a result set: count, labels, types, display sizes, source tables, and
// two properties of the underlying table column.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vendrake/export.hpp"

namespace vendrake {

namespace detail {
struct ResultSetState;
}

// SQL type codes as getColumnType reports them.
enum class SqlType : int {
    Chars = 0,
    Short = 1,
    Int = 2,
    Long = 3,
    Float = 4,
    Double = 5,
    CharsNoCase = 6,
    Date = 8,
    DateTime = 9,
    Blob = 10,
};

// Valid while its result set is open; afterwards every call throws IllegalStateException. Columns are
// numbered from 1.
class VENDRAKE_API ResultSetMetaData {
  public:
    int getColumnCount() const;
    int getColumnDisplaySize(int column) const;
    std::string getColumnLabel(int column) const;
    // The type code as an int (the engine's number); getColumnSqlType gives it as the enum.
    int getColumnType(int column) const;
    SqlType getColumnSqlType(int column) const;
    std::string getColumnTypeName(int column) const;
    std::optional<std::string> getColumnTableName(int column) const;
    std::optional<std::string> getColumnTableName(std::string_view columnName) const;
    bool hasDefaultValue(int column) const;
    bool hasDefaultValue(std::string_view columnName) const;
    bool isNotNull(int column) const;
    bool isNotNull(std::string_view columnName) const;

  private:
    friend class ResultSet;
    explicit ResultSetMetaData(std::shared_ptr<detail::ResultSetState> resultSet)
        : resultSet_(std::move(resultSet)) {}
    std::shared_ptr<detail::ResultSetState> resultSet_;
};

}  // namespace vendrake
