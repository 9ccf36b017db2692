// .schema and .dump: the statements that recreate tables, and scripts that .read restores exactly.
//
// A dump is CREATE TABLE and CREATE INDEX statements, then one INSERT per live row in row order. A row the
// dialect cannot write as an INSERT (a BLOB value, or a text holding a carriage return, which reading the
// script line by line would not keep) is written as an .insert line instead:
//     .insert TABLE VALUE...
// one word per column in the table's order: NULL, a number, t'<hex of the text's UTF-8>' or
// x'<hex of the bytes>'. The shell runs it as an INSERT with the texts and numbers inline and each BLOB as
// a parameter of a prepared statement.
#include <algorithm>
#include <ostream>
#include <span>

#include "ShellSession.h"
#include "ShellSignals.h"
#include "vendrake/PreparedStatement.hpp"
#include "vendrake/ResultSet.hpp"

namespace vendrake::shell {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool isNumberType(SqlType type) {
    return type == SqlType::Short || type == SqlType::Int || type == SqlType::Long ||
           type == SqlType::Float || type == SqlType::Double;
}

void appendHex(std::string& out, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
        out += HEX_DIGITS[bytes[i] >> 4];
        out += HEX_DIGITS[bytes[i] & 0x0F];
    }
}

// A string literal of the dialect: inside quotes a backslash takes the next character literally.
void appendQuoted(std::string& out, std::string_view text) {
    out += '\'';
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a t'...' or x'...' word.
std::string hexBytes(std::string_view word) {
    std::string_view hex = word.substr(2, word.size() - 3);
    if (hex.size() % 2 != 0) throw ShellError("odd number of hex digits in: " + std::string(word));
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) throw ShellError("not a hex digit in: " + std::string(word));
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

bool isHexWord(std::string_view word, char kind) {
    return word.size() >= 3 && word[0] == kind && word[1] == '\'' && word.back() == '\'';
}

bool isNumberWord(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

struct DumpColumns {
    std::vector<std::string> names;
    std::vector<SqlType> types;
};

DumpColumns columnsOf(ResultSet& result) {
    DumpColumns columns;
    ResultSetMetaData meta = result.getMetaData();
    for (int c = 1; c <= meta.getColumnCount(); c++) {
        columns.names.push_back(meta.getColumnLabel(c));
        columns.types.push_back(meta.getColumnSqlType(c));
    }
    return columns;
}

// Whether the current row needs an .insert line.
bool needsInsertLine(ResultSet& result, const DumpColumns& columns) {
    for (size_t c = 0; c < columns.types.size(); c++) {
        int column = static_cast<int>(c) + 1;
        if (columns.types[c] == SqlType::Blob) {
            if (!result.isNull(column)) return true;
        } else if (std::optional<std::string_view> text = result.getStringView(column);
                   text && text->find('\r') != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

void writeInsert(std::ostream& out, std::string_view table, ResultSet& result, const DumpColumns& columns,
                 std::string& line) {
    line = "INSERT INTO ";
    line += table;
    line += " VALUES (";
    for (size_t c = 0; c < columns.types.size(); c++) {
        if (c > 0) line += ", ";
        std::optional<std::string_view> text = result.getStringView(static_cast<int>(c) + 1);
        if (!text)
            line += "NULL";
        else if (isNumberType(columns.types[c]))
            line += *text;
        else
            appendQuoted(line, *text);
    }
    line += ");\n";
    out << line;
}

void writeInsertLine(std::ostream& out, std::string_view table, ResultSet& result, const DumpColumns& columns,
                     std::string& line) {
    line = ".insert ";
    line += table;
    for (size_t c = 0; c < columns.types.size(); c++) {
        int column = static_cast<int>(c) + 1;
        line += ' ';
        if (columns.types[c] == SqlType::Blob) {
            std::optional<std::vector<uint8_t>> bytes = result.getBlob(column);
            if (!bytes) {
                line += "NULL";
                continue;
            }
            line += "x'";
            appendHex(line, bytes->data(), bytes->size());
            line += '\'';
            continue;
        }
        std::optional<std::string_view> text = result.getStringView(column);
        if (!text) {
            line += "NULL";
        } else if (isNumberType(columns.types[c])) {
            line += *text;
        } else {
            line += "t'";
            appendHex(line, reinterpret_cast<const uint8_t*>(text->data()), text->size());
            line += '\'';
        }
    }
    line += '\n';
    out << line;
}

}  // namespace

std::vector<std::string> ShellSession::tablesNamed(const std::vector<std::string>& args) {
    if (!args.empty()) return {args[0]};
    std::vector<std::string> tables = connection_.listAllTables();
    std::sort(tables.begin(), tables.end());
    return tables;
}

void ShellSession::dotSchema(const std::vector<std::string>& args) {
    for (const std::string& table : tablesNamed(args))
        for (const std::string& statement : connection_.getTableSchema(table)) out_ << statement << ";\n";
}

void ShellSession::dotDump(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& table : tablesNamed(args)) {
        std::vector<std::string> schema = connection_.getTableSchema(table);
        for (const std::string& statement : schema) out_ << statement << ";\n";
        ResultSet result = connection_.executeQuery("SELECT * FROM " + table);
        DumpColumns columns = columnsOf(result);
        while (result.next()) {
            if (interruptPending() || !out_.good()) throw ShellError("dump interrupted");
            if (needsInsertLine(result, columns))
                writeInsertLine(out_, table, result, columns, line);
            else
                writeInsert(out_, table, result, columns, line);
        }
    }
}

void ShellSession::dotInsert(const std::vector<std::string>& args) {
    std::string sql = "INSERT INTO " + args[0] + " VALUES (";
    std::vector<std::string> blobs;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& word = args[i];
        if (i > 1) sql += ", ";
        if (word == "NULL" || isNumberWord(word)) {
            sql += word;
        } else if (isHexWord(word, 't')) {
            appendQuoted(sql, hexBytes(word));
        } else if (isHexWord(word, 'x')) {
            sql += '?';
            blobs.push_back(hexBytes(word));
        } else {
            throw ShellError("not a value of .insert: " + word);
        }
    }
    sql += ')';
    if (!blobs.empty())
        runInsertWithBlobs(sql, blobs);
    else
        connection_.executeUpdate(sql);
}

// The BLOBs go in as parameters, the only way the dialect takes them.
void ShellSession::runInsertWithBlobs(const std::string& sql, const std::vector<std::string>& blobs) {
    PreparedStatement insert = connection_.prepareStatement(sql);
    for (size_t i = 0; i < blobs.size(); i++)
        insert.setBlob(static_cast<int>(i) + 1, std::as_bytes(std::span(blobs[i].data(), blobs[i].size())));
    insert.executeUpdate();
}

}  // namespace vendrake::shell
