// One run of the shell: a connection, the output settings, and the statements and dot-commands it runs.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ShellModes.h"
#include "ShellOptions.h"
#include "ShellSplitter.h"
#include "vendrake/Connection.hpp"

namespace vendrake::shell {

enum class ReadStatus {
    Line,     // a line was read
    End,      // the end of the input, or a signal that ends the shell
    Cleared,  // Ctrl-C at the prompt: what was typed so far is dropped
};

// Where the shell's lines come from: standard input, a file of .read, or the text of -c.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next line without its line end. `continuation` tells that a statement is pending, for the
    // prompt.
    virtual ReadStatus readLine(std::string& line, bool continuation) = 0;
    // Called with each complete statement or dot-command read from this source (for a history).
    virtual void noteItem(const std::string&) {}
};

// Lines of a stream (a .read file, a -c text).
class StreamSource : public LineSource {
  public:
    explicit StreamSource(std::istream& in) : in_(in) {}
    ReadStatus readLine(std::string& line, bool continuation) override;

  private:
    std::istream& in_;
};

// The prompt for the first line of an item, or for the lines that continue a statement.
std::string_view promptText(bool continuation);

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

    // On a terminal a failure may be followed by lines for the person reading it: a hint, or the
    // statement's line with a caret under the place where parsing stopped.
    void setTerminal(bool terminal) { terminal_ = terminal; }

    bool failed() const { return failed_; }
    // After .quit, a failure when --bail is on, a signal that ends the shell, or a closed output.
    bool stopped() const;
    // A signal ended the shell, or its output was closed.
    bool aborted() const;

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
    void showErrorPosition(std::string_view statement, int position);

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
    void dotMode(const std::vector<std::string>& args);
    void dotHeaders(const std::vector<std::string>& args);
    void dotNullValue(const std::vector<std::string>& args);

    // .schema, .dump and the .insert lines of a dump (ShellSchema.cpp).
    std::vector<std::string> tablesNamed(const std::vector<std::string>& args);
    void dotSchema(const std::vector<std::string>& args);
    void dotDump(const std::vector<std::string>& args);
    void dotInsert(const std::vector<std::string>& args);
    void runInsertWithBlobs(const std::string& sql, const std::vector<std::string>& blobs);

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
    OutputSettings output_;
    bool showChanges_ = false;
    bool showTimer_ = false;
    bool failed_ = false;
    bool quit_ = false;
    bool terminal_ = false;
    bool cancelled_ = false;  // Ctrl-C during the last item: the files being read are left
    int readDepth_ = 0;
};

}  // namespace vendrake::shell
