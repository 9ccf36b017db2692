// .import FILE TABLE: a CSV file whose header line names columns of TABLE, loaded through one prepared
// INSERT in bulk mode. Numbers are parsed here and given typed; texts, dates and numbers this parser does not
// take go as text for the engine to convert; BLOB fields are x'hex' or plain hex. An unquoted empty field is
// NULL. A bad record stops the load with one error line (file, line, column when one is to blame, rows
// loaded); the rows before it stay loaded, bulk mode ends and the indexes are written back either way.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>

#include "ShellCsv.h"
#include "ShellSession.h"
#include "ShellSignals.h"
#include "vendrake/Exception.hpp"
#include "vendrake/PreparedStatement.hpp"
#include "vendrake/ResultSet.hpp"

namespace vendrake::shell {

namespace {

constexpr int IMPORT_ROW_INC = 10000;  // rows the table grows by during the load
constexpr int END_BULK_MODE = -1;
constexpr const char* SHELL_ERROR_CLASS = "vendrake-shell";

struct ImportColumn {
    std::string name;
    SqlType type;
};

bool isIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string columnList(const std::vector<ImportColumn>& columns) {
    std::string list;
    for (size_t i = 0; i < columns.size(); i++) list += (i ? ", " : "") + columns[i].name;
    return list;
}

// The header's columns with their types in the table; throws for a name that is not a column.
std::vector<ImportColumn> headerColumns(const Connection& connection, const std::string& table,
                                        const std::vector<CsvField>& header, size_t count,
                                        const std::string& file) {
    std::vector<ImportColumn> columns;
    for (size_t i = 0; i < count; i++) {
        const std::string& name = header[i].text;
        if (!isIdentifier(name)) throw ShellError(file + " line 1: not a column name: \"" + name + "\"");
        for (const ImportColumn& seen : columns)
            if (lowerCase(seen.name) == lowerCase(name))
                throw ShellError(file + " line 1: column named twice: " + name);
        columns.push_back({name, SqlType::Chars});
    }
    ResultSet probe = connection.executeQuery("SELECT " + columnList(columns) + " FROM " + table);
    ResultSetMetaData meta = probe.getMetaData();
    for (size_t i = 0; i < columns.size(); i++)
        columns[i].type = static_cast<SqlType>(meta.getColumnType(static_cast<int>(i) + 1));
    return columns;
}

std::string insertSql(const std::string& table, const std::vector<ImportColumn>& columns) {
    std::string marks;
    for (size_t i = 0; i < columns.size(); i++) marks += i ? ", ?" : "?";
    return "INSERT INTO " + table + " (" + columnList(columns) + ") VALUES (" + marks + ")";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of x'hex', X'hex' or plain hex text; false when the text is not that.
bool decodeHex(std::string_view text, std::vector<std::byte>& bytes) {
    if (text.size() >= 3 && (text[0] == 'x' || text[0] == 'X') && text[1] == '\'' && text.back() == '\'')
        text = text.substr(2, text.size() - 3);
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++) {
        int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::byte>(high << 4 | low);
    }
    return true;
}

template <typename T>
std::optional<T> parsed(const std::string& text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number for a number column given typed; false when this parser does not take the text.
bool bindNumber(PreparedStatement& insert, int index, SqlType type, const std::string& text) {
    switch (type) {
        case SqlType::Short: {
            auto value = parsed<int32_t>(text);
            if (!value || *value < std::numeric_limits<int16_t>::min() ||
                *value > std::numeric_limits<int16_t>::max())
                return false;
            insert.setShort(index, static_cast<int16_t>(*value));
            return true;
        }
        case SqlType::Int:
            if (auto value = parsed<int32_t>(text)) return insert.setInt(index, *value), true;
            return false;
        case SqlType::Long:
            if (auto value = parsed<int64_t>(text)) return insert.setLong(index, *value), true;
            return false;
        case SqlType::Float:
            if (auto value = parsed<float>(text)) return insert.setFloat(index, *value), true;
            return false;
        case SqlType::Double:
            if (auto value = parsed<double>(text)) return insert.setDouble(index, *value), true;
            return false;
        default:
            return false;
    }
}

// What went wrong with a record, before it becomes the error line.
struct RecordFailure {
    std::string className;
    std::string message;
    std::string column;  // empty when no single column is to blame
};

// Gives one field to the insert. Returns false when it went as text that the engine converts (a date, or a
// number this parser did not take), so an error at execution may be blamed on it. Throws RecordFailure.
bool bindField(PreparedStatement& insert, int index, const ImportColumn& column, const CsvField& field,
               std::vector<std::byte>& bytes) {
    if (field.text.empty() && !field.quoted) {
        insert.setNull(index);
        return true;
    }
    switch (column.type) {
        case SqlType::Blob:
            if (!decodeHex(field.text, bytes))
                throw RecordFailure{SHELL_ERROR_CLASS, "not hexadecimal bytes: " + field.text, column.name};
            insert.setBlob(index, bytes);
            return true;
        case SqlType::Chars:
        case SqlType::CharsNoCase:
            insert.setString(index, field.text);
            return true;
        default:
            if (bindNumber(insert, index, column.type, field.text)) return true;
            insert.setString(index, field.text);
            return false;
    }
}

// The column an execution error is about: one the message names, else a field that went as text and
// appears in the message.
std::string blamedColumn(const std::string& message, const std::vector<ImportColumn>& columns,
                         const std::vector<CsvField>& fields, const std::vector<bool>& asText) {
    std::string lower = lowerCase(message);
    for (const ImportColumn& column : columns)
        if (lower.find(": " + lowerCase(column.name) + ".") != std::string::npos) return column.name;
    for (size_t i = 0; i < columns.size(); i++)
        if (asText[i] && message.find(fields[i].text) != std::string::npos) return columns[i].name;
    return {};
}

// A bar on standard error while the file is read, when standard error is a terminal.
class ProgressBar {
  public:
    ProgressBar(std::ostream& err, int64_t total) : err_(err), total_(total), shown_(isatty(STDERR_FILENO)) {}
    void update(int64_t done) {
        if (!shown_ || total_ <= 0) return;
        int percent = static_cast<int>(done * 100 / total_);
        if (percent == percent_) return;
        percent_ = percent;
        std::string bar(static_cast<size_t>(percent / 2), '#');
        bar.resize(50, ' ');
        err_ << "\r[" << bar << "] " << percent << "%" << std::flush;
    }
    void finish() {
        if (shown_ && percent_ >= 0) err_ << "\r\033[K" << std::flush;
        percent_ = -1;
    }

  private:
    std::ostream& err_;
    int64_t total_;
    bool shown_;
    int percent_ = -1;
};

int64_t fileSize(std::ifstream& file) {
    file.seekg(0, std::ios::end);
    auto size = static_cast<int64_t>(file.tellg());
    file.seekg(0, std::ios::beg);
    return size;
}

}  // namespace

void ShellSession::dotImport(const std::vector<std::string>& args) {
    const std::string& path = args[0];
    const std::string& table = args[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ShellError("cannot open " + path + ": " + std::strerror(errno));
    ProgressBar progress(err_, fileSize(file));
    CsvReader reader(file);
    std::vector<CsvField> fields;
    size_t count = 0;
    try {
        if (!reader.next(fields, &count)) throw ShellError(path + ": no header line");
    } catch (const CsvError& e) {
        throw ShellError(path + " line " + std::to_string(e.line()) + ": " + e.what());
    }
    std::vector<ImportColumn> columns;
    try {
        columns = headerColumns(connection_, table, fields, count, path);
    } catch (const SQLParseException& e) {
        throw SQLParseException(path + " line 1: " + e.what());  // a header name that is not a column
    }
    PreparedStatement insert = connection_.prepareStatement(insertSql(table, columns));
    connection_.setRowInc(table, IMPORT_ROW_INC);
    int64_t loaded = 0;
    int64_t line = 1;
    std::optional<RecordFailure> failure;
    std::vector<std::byte> bytes;
    std::vector<bool> asText(columns.size());
    try {
        while (reader.next(fields, &count)) {
            line = reader.recordLine();
            if (interruptPending() || terminationRequested())  // Ctrl-C or a signal that ends the shell
                throw RecordFailure{SHELL_ERROR_CLASS, "interrupted", ""};
            if (count != columns.size())
                throw RecordFailure{
                    SHELL_ERROR_CLASS,
                    "expected " + std::to_string(columns.size()) + " fields, found " + std::to_string(count),
                    ""};
            for (size_t i = 0; i < columns.size(); i++) {
                try {
                    asText[i] = !bindField(insert, static_cast<int>(i) + 1, columns[i], fields[i], bytes);
                } catch (const Exception& e) {
                    throw RecordFailure{e.className(), e.what(), columns[i].name};
                }
            }
            try {
                insert.executeUpdate();
            } catch (const Exception& e) {
                throw RecordFailure{e.className(), e.what(), blamedColumn(e.what(), columns, fields, asText)};
            }
            loaded++;
            if ((loaded & 0x3FF) == 0) progress.update(reader.bytesRead());
        }
    } catch (const RecordFailure& f) {
        failure = f;
    } catch (const CsvError& e) {
        line = e.line();
        failure = RecordFailure{SHELL_ERROR_CLASS, e.what(), ""};
    } catch (const Exception& e) {
        failure = RecordFailure{e.className(), e.what(), ""};
    }
    progress.finish();
    if (!failure) {
        connection_.setRowInc(table, END_BULK_MODE);  // writes back every index and the table's files
        out_ << loaded << '\n';
        return;
    }
    try {
        connection_.setRowInc(table, END_BULK_MODE);
    } catch (const Exception&) {
        // the load's own failure is the one reported
    }
    std::string where = path + " line " + std::to_string(line);
    if (!failure->column.empty()) where += ", column " + failure->column;
    throw Exception(failure->className, where + ": " + failure->message + " (" + std::to_string(loaded) +
                                            " rows loaded before it)");
}

}  // namespace vendrake::shell
