// .iterate and .sync: a table's stored rows with their row ids and sync states, through a row iterator.
#include <charconv>
#include <cstdio>
#include <ostream>

#include "ShellOutput.h"
#include "ShellSession.h"
#include "vendrake/RowIterator.hpp"

namespace vendrake::shell {

namespace {

// to_chars without a precision writes the shortest text that reads back as the same value, so the
// double 0.1 gives 0.1 and not a row of further digits. A failed conversion yields an empty
// string.
template <typename Number>
std::string numberText(Number value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// The engine's text forms of dates: YYYY/MM/DD and YYYY/MM/DD HH:MM:SS:mmm.
std::string dateText(const Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
    return text;
}

std::string dateTimeText(const DateTime& t) {
    // A four-digit year gives 23 characters, as in 2024/01/05 07:08:09:012, plus the terminator;
    // snprintf would cut longer text rather than overrun the array.
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millis);
    return text;
}

// A column of the current row as a query prints it (numbers as getString gives them, a blob as x'hex').
template <typename T, typename Text>
std::string textOr(const std::optional<T>& value, const std::string& nullText, Text text) {
    // An empty optional stands for NULL; the converter is not called for it, so converters need no
    // case for a missing value.
    return value ? text(*value) : nullText;
}

std::string columnText(const RowIterator& rows, int column, SqlType type, const std::string& nullText) {
    auto number = [](auto value) { return numberText(value); };
    switch (type) {
        case SqlType::Short:
            return textOr(rows.getShort(column), nullText, number);
        case SqlType::Int:
            return textOr(rows.getInt(column), nullText, number);
        case SqlType::Long:
            return textOr(rows.getLong(column), nullText, number);
        case SqlType::Float:  // widened, as the result set's getString does
            // 0.1f becomes 0.10000000149011612 here, where the shortest float form would be 0.1.
            return textOr(rows.getFloat(column), nullText, [](float f) { return numberText<double>(f); });
        case SqlType::Double:
            return textOr(rows.getDouble(column), nullText, number);
        case SqlType::Date:
            return textOr(rows.getDate(column), nullText, dateText);
        case SqlType::DateTime:
            return textOr(rows.getDateTime(column), nullText, dateTimeText);
        case SqlType::Blob:
            return textOr(rows.getBlobView(column), nullText, blobText);
        default:
            return textOr(rows.getStringView(column), nullText,
                          [](std::string_view s) { return std::string(s); });
    }
}

// A missing second argument means all rows. dotIterate calls this before it opens the iterator, so
// a wrong word fails without touching the table.
bool changedOnly(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1] == "all") return false;
    if (args[1] == "changed") return true;
    throw ShellError("expected all or changed, not: " + args[1]);
}

}  // namespace

void ShellSession::dotIterate(const std::vector<std::string>& args) {
    bool changed = changedOnly(args);
    RowIterator rows = connection_.getRowIterator(args[0]);
    std::vector<SqlType> types;
    for (int column = 1; column < rows.columnCount(); column++) types.push_back(rows.columnType(column));
    // Reused for each row: the two leading slots take the row id and the sync state, so column 1
    // lands in fields[2].
    std::vector<std::string> fields(types.size() + 2);
    std::string out;
    while (changed ? rows.nextNotSynced() : rows.next()) {
        fields[0] = std::to_string(rows.rowId());
        fields[1] = std::to_string(static_cast<int>(rows.rowAttribute()));
        for (size_t k = 0; k < types.size(); k++)
            fields[k + 2] = columnText(rows, static_cast<int>(k + 1), types[k], options_.nullText);
        out += csvLine(fields);
    }
    rows.close();
    // Written only after the iterator is closed, so an exception midway prints no partial listing;
    // the price is that all the text is held in memory until then.
    out_ << out;
}

void ShellSession::dotSync(const std::vector<std::string>& args) {
    RowIterator rows = connection_.getRowIterator(args[0]);
    int marked = 0;
    // Only rows for which setSynced returns true are counted, so the printed number can be lower
    // than the number of rows visited.
    while (rows.nextNotSynced())
        if (rows.setSynced()) marked++;
    rows.close();
    out_ << marked << '\n';
}

}  // namespace vendrake::shell
