// Running SQL: the first word chooses the connection call; a query's answer is printed as it is read.
#include <chrono>
#include <cstdio>
#include <ostream>

#include "ShellModes.h"
#include "ShellSession.h"
#include "ShellSignals.h"
#include "vendrake/ResultSet.hpp"

namespace vendrake::shell {

namespace {

enum class StatementRoute { Create, Query, Update };

// Folds only ASCII letters of `word`, whatever the locale; `lowerCase` must already be in lower
// case to match.
bool equalsIgnoringCase(std::string_view word, std::string_view lowerCase) {
    if (word.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < word.size(); i++) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

// Takes the leading letters only, so "SELECT*" still routes as a query. Leading blanks are not
// skipped: " select" gives an empty word and falls to Update, so the text must come trimmed, as
// the splitter delivers it.
StatementRoute routeOf(std::string_view sql) {
    size_t end = 0;
    while (end < sql.size() && ((sql[end] >= 'a' && sql[end] <= 'z') || (sql[end] >= 'A' && sql[end] <= 'Z')))
        end++;
    std::string_view firstWord = sql.substr(0, end);
    if (equalsIgnoringCase(firstWord, "create")) return StatementRoute::Create;
    if (equalsIgnoringCase(firstWord, "select")) return StatementRoute::Query;
    return StatementRoute::Update;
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
    // For a query the time includes printing the rows. A statement that throws never gets here and
    // prints no time.
    if (showTimer_) {
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", elapsed.count());
        out_ << "time: " << text << " ms\n";
    }
}

void ShellSession::runQuery(const std::string& sql) {
    ResultSet result = connection_.executeQuery(sql);
    // The check only peeks at the interrupt, so the flag is still set for a later takeInterrupt.
    bool whole = printResult(result, output_, out_, [&] { return interruptPending() || !out_.good(); });
    result.close();
    // Thrown after the result is closed, and only while the output still works; a broken output
    // ends the query without this error.
    if (!whole && out_.good()) throw ShellError("output interrupted");
}

void ShellSession::runUpdate(const std::string& sql) {
    int changes = connection_.executeUpdate(sql);
    if (showChanges_) out_ << "changes: " << changes << '\n';
}

}  // namespace vendrake::shell
