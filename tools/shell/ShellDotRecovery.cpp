// Dot-commands for tables after a crash: the closed mark, recovery, conversion from the previous file
// format and the read-only integrity check, and the hint a person on a terminal gets when a table needs them.
#include <ostream>

#include "ShellSession.h"

namespace vendrake::shell {

namespace {

constexpr std::string_view NOT_CLOSED_CLASS = "vendrake.TableNotClosedException";
constexpr std::string_view NOT_CLOSED_TEXT = "Table not closed properly: ";

// The table a "not closed properly" message names, or "TABLE" when the text is not the English one.
std::string tableNamed(std::string_view message) {
    if (message.substr(0, NOT_CLOSED_TEXT.size()) != NOT_CLOSED_TEXT ||
        message.size() <= NOT_CLOSED_TEXT.size() + 1)
        return "TABLE";
    std::string_view name = message.substr(NOT_CLOSED_TEXT.size());
    if (name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

void ShellSession::dotClosed(const std::vector<std::string>& args) {
    out_ << (connection_.isTableProperlyClosed(args[0]) ? 1 : 0) << '\n';
}

void ShellSession::dotRecover(const std::vector<std::string>& args) {
    out_ << connection_.recoverTable(args[0]) << '\n';
}

void ShellSession::dotConvert(const std::vector<std::string>& args) {
    connection_.convert(args[0]);
}

// Problems go to standard output, one per line, and fail the run (exit status 1) without an error line.
void ShellSession::dotCheck(const std::vector<std::string>& args) {
    std::vector<std::string> problems = connection_.checkTable(args[0]);
    if (problems.empty()) {
        out_ << "ok\n";
        return;
    }
    for (const std::string& problem : problems) out_ << oneLine(problem) << '\n';
    failed_ = true;
}

void ShellSession::hintAfterFailure(std::string_view className, std::string_view message) {
    if (className != NOT_CLOSED_CLASS) return;
    std::string table = tableNamed(message);
    err_ << "hint: " << table << " was open when its program stopped; .recover " << table
         << " keeps every intact row and makes it usable again (.check " << table
         << " shows what is damaged)\n"
         << std::flush;
}

}  // namespace vendrake::shell
