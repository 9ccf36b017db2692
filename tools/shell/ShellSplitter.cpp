/*
 * Input lines are scanned character by character into a pending text, which becomes an item at
 * each ';' outside literals and comments. The state for literals, comments and the pending text
 * lives between calls, so one statement may span many lines. Once the last line is fed, finish
 * hands over what is left.
 */
#include "ShellSplitter.h"

namespace vendrake::shell {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool StatementSplitter::inStatement() const {
    // An open comment counts even when no statement text precedes it, so a line inside it that
    // starts with '.' is not taken for a dot-command.
    return inString_ || inComment_ || !trimmed(pending_).empty();
}

void StatementSplitter::endStatement(std::vector<ShellItem>& items) {
    // This is a view into pending_, so it is copied into the item before pending_ is cleared.
    // Blank text yields no item: ";;" adds nothing.
    std::string_view statement = trimmed(pending_);
    if (!statement.empty()) items.push_back({ShellItem::Kind::Statement, std::string(statement)});
    pending_.clear();
}

void StatementSplitter::feedLine(std::string_view line, std::vector<ShellItem>& items) {
    if (!inStatement()) {
        std::string_view command = trimmed(line);
        if (!command.empty() && command.front() == '.') {
            pending_.clear();
            items.push_back({ShellItem::Kind::DotCommand, std::string(command)});
            return;
        }
    }
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (inComment_) {
            if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
                inComment_ = false;
                i++;
            }
            continue;
        }
        if (inString_) {
            // In 'a\';b' the backslash sets escaped_, the next quote only clears it, and the ';'
            // stays in the literal; the last quote closes it.
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '\'') {
                inString_ = false;
            }
            pending_ += c;
            continue;
        }
        if (c == ';') {
            endStatement(items);
            continue;
        }
        if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') break;
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            inComment_ = true;
            pending_ += ' ';  // the comment stands between two words as a blank
            i++;
            continue;
        }
        if (c == '\'') inString_ = true;
        pending_ += c;
    }
    // The line break keeps words apart: "select 1" and "from t" become "select 1\nfrom t", not
    // "1from".
    if (!pending_.empty()) pending_ += '\n';
}

void StatementSplitter::reset() {
    pending_.clear();
    inComment_ = false;
    inString_ = false;
    escaped_ = false;
}

std::optional<ShellItem> StatementSplitter::finish() {
    std::vector<ShellItem> items;
    endStatement(items);
    inString_ = false;
    inComment_ = false;
    escaped_ = false;
    if (items.empty()) return std::nullopt;
    return items.front();
}

}  // namespace vendrake::shell
