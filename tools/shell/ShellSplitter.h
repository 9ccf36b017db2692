// Cuts the shell's input into statements and dot-commands, one line at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake::shell {

struct ShellItem {
    enum class Kind { Statement, DotCommand };
    Kind kind;
    std::string text;  // a statement without its ';', or a dot-command line from its '.'
};

// A statement ends at a ';' outside a string literal. Inside a literal ('...') a backslash takes the next
// character literally, as the engine's lexer does. "--" outside a literal starts a comment that runs to
// the end of the line; "/*" outside a literal starts one that runs to the next "*/", over lines if need be,
// and inside which a quote or a ';' means nothing. Comments are left out of the statement. A line that begins
// with '.' while no statement is pending is a dot-command.
class StatementSplitter {
  public:
    // Feeds one line (without its line end) and appends the items it completes to `items`.
    void feedLine(std::string_view line, std::vector<ShellItem>& items);
    // The statement left unterminated at the end of the input, if it holds anything.
    std::optional<ShellItem> finish();
    // Whether a statement has begun and is not finished yet.
    bool inStatement() const;
    // Drops the statement begun so far.
    void reset();

  private:
    void endStatement(std::vector<ShellItem>& items);

    std::string pending_;
    bool inString_ = false;
    bool inComment_ = false;  // inside /* ... */
    bool escaped_ = false;
};

}  // namespace vendrake::shell
