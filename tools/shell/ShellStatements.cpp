// Running SQL: the first word chooses the connection call; a query's answer is read whole, then printed.
#include <chrono>
#include <ostream>

#include "ShellOutput.h"
#include "ShellSession.h"
#include "vendrake/ResultSet.hpp"

namespace vendrake::shell {

namespace {

enum class StatementRoute { Create, Query, Update };

bool equalsIgnoringCase(std::string_view word, std::string_view lowerCase) {
    if (word.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

StatementRoute routeOf(std::string_view sql) {
    size_t end = 0;
    while (end < sql.size() && ((sql[end] >= 'a' && sql[end] <= 'z') || (sql[end] >= 'A' && sql[end] <= 'Z')))
        end++;
    std::string_view firstWord = sql.substr(0, end);
    if (equalsIgnoringCase(firstWord, "create")) return StatementRoute::Create;
    if (equalsIgnoringCase(firstWord, "select")) return StatementRoute::Query;
    return StatementRoute::Update;
}

bool isNumberType(int type) {
    switch (static_cast<SqlType>(type)) {
        case SqlType::Short:
        case SqlType::Int:
        case SqlType::Long:
        case SqlType::Float:
        case SqlType::Double:
            return true;
        default:
            return false;
    }
}

std::string valueText(const ResultSet& result, int column, int type, const std::string& nullText) {
    if (type == static_cast<int>(SqlType::Blob)) {
        std::optional<std::vector<uint8_t>> bytes = result.getBlob(column);
        return bytes ? blobText(*bytes) : nullText;
    }
    std::optional<std::string> text = result.getString(column);
    return text ? *text : nullText;
}

QueryText readAnswer(ResultSet& result, const std::string& nullText) {
    QueryText answer;
    ResultSetMetaData meta = result.getMetaData();
    int columnCount = meta.getColumnCount();
    std::vector<int> types;
    for (int column = 1; column <= columnCount; column++) {
        int type = meta.getColumnType(column);
        types.push_back(type);
        answer.labels.push_back(meta.getColumnLabel(column));
        answer.rightAligned.push_back(isNumberType(type));
    }
    while (result.next()) {
        std::vector<std::string>& row = answer.rows.emplace_back();
        for (int column = 1; column <= columnCount; column++) {
            row.push_back(valueText(result, column, types[column - 1], nullText));
        }
    }
    return answer;
}

}  // namespace

void ShellSession::runStatement(const std::string& sql) {
    auto started = std::chrono::steady_clock::now();
    switch (routeOf(sql)) {
        case StatementRoute::Create:
            connection_.execute(sql);
            break;
        case StatementRoute::Query:
            runQuery(sql);
            break;
        case StatementRoute::Update:
            runUpdate(sql);
            break;
    }
    if (showTimer_) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        out_ << "time: " << elapsed.count() << " ms\n";
    }
}

void ShellSession::runQuery(const std::string& sql) {
    ResultSet result = connection_.executeQuery(sql);
    QueryText answer = readAnswer(result, options_.nullText);
    result.close();
    out_ << (options_.csv ? formatCsv(answer, options_.header) : formatAligned(answer, options_.header));
}

void ShellSession::runUpdate(const std::string& sql) {
    int changes = connection_.executeUpdate(sql);
    if (showChanges_) out_ << "changes: " << changes << '\n';
}

}  // namespace vendrake::shell
