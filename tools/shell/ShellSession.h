// One run of the shell: a connection, the output settings, and the statements and dot-commands it runs.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ShellOptions.h"
#include "ShellSplitter.h"
#include "vendrake/Connection.hpp"

namespace vendrake::shell {

// Where the shell's lines come from: standard input, a file of .read, or the text of -c.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next line without its line end; false at the end of the input. `continuation` tells that
    // a statement is pending, for the prompt.
    virtual bool readLine(std::string& line, bool continuation) = 0;
};

// Lines of a stream; with `prompt`, writes a prompt to `promptOut` before each line.
class StreamSource : public LineSource {
  public:
    StreamSource(std::istream& in, bool prompt, std::ostream& promptOut)
        : in_(in), prompt_(prompt), promptOut_(promptOut) {}
    bool readLine(std::string& line, bool continuation) override;

  private:
    std::istream& in_;
    bool prompt_;
    std::ostream& promptOut_;
};

// A message on one line: line breaks become spaces, so every failure takes exactly one line.
std::string oneLine(std::string_view text);

// A failure of the shell itself (unknown dot-command, bad argument, unreadable file), reported as
// "vendrake-shell: <message>".
class ShellError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ShellSession {
  public:
    ShellSession(Connection connection, const ShellOptions& options, std::ostream& out, std::ostream& err);

    // Runs every statement and dot-command of the source, until its end, .quit, or a failure with --bail.
    void runSource(LineSource& source);
    // Runs the statements of one text (a -c argument).
    void runText(std::string_view text);
    // Closes the connection and every table it opened.
    void closeConnection();

    // On a terminal a failure may be followed by a hint line for the person reading it.
    void setTerminal(bool terminal) { terminal_ = terminal; }

    bool failed() const { return failed_; }
    // After .quit, or after a failure when --bail is on.
    bool stopped() const { return quit_ || (options_.bail && failed_); }

  private:
    using DotHandler = void (ShellSession::*)(const std::vector<std::string>& args);
    struct DotCommand {
        std::string_view name;
        std::string_view arguments;
        std::string_view description;
        size_t minArgs;
        size_t maxArgs;
        DotHandler handler;
    };
    static const std::vector<DotCommand>& dotCommands();

    void runItem(const ShellItem& item);
    template <typename Action>
    void guarded(Action&& action);
    void reportFailure(std::string_view className, std::string_view message);

    // Statements (ShellStatements.cpp).
    void runStatement(const std::string& sql);
    void runQuery(const std::string& sql);
    void runUpdate(const std::string& sql);

    // Dot-commands (ShellDotCommands.cpp).
    void runDotCommand(const std::string& line);
    void dotHelp(const std::vector<std::string>& args);
    void dotQuit(const std::vector<std::string>& args);
    void dotRead(const std::vector<std::string>& args);
    void dotChanges(const std::vector<std::string>& args);
    void dotTimer(const std::vector<std::string>& args);
    void dotTables(const std::vector<std::string>& args);
    void dotExists(const std::vector<std::string>& args);
    void dotRowCount(const std::vector<std::string>& args);
    void dotDeleted(const std::vector<std::string>& args);
    void dotRowId(const std::vector<std::string>& args);
    void dotRowInc(const std::vector<std::string>& args);
    void dotDropDatabase(const std::vector<std::string>& args);
    void dotImport(const std::vector<std::string>& args);  // ShellImport.cpp

    // After a crash (ShellDotRecovery.cpp).
    void dotClosed(const std::vector<std::string>& args);
    void dotRecover(const std::vector<std::string>& args);
    void dotConvert(const std::vector<std::string>& args);
    void dotCheck(const std::vector<std::string>& args);
    void hintAfterFailure(std::string_view className, std::string_view message);

    // Row iterators (ShellIterator.cpp).
    void dotIterate(const std::vector<std::string>& args);
    void dotSync(const std::vector<std::string>& args);

    Connection connection_;
    const ShellOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    bool showChanges_ = false;
    bool showTimer_ = false;
    bool failed_ = false;
    bool quit_ = false;
    bool terminal_ = false;
    int readDepth_ = 0;
};

}  // namespace vendrake::shell
