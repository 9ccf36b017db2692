// Dot-commands: the shell's own commands, one line each, words separated by blanks ("..." or '...'
// quote a word that holds blanks).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <ostream>

#include "ShellSession.h"
#include "vendrake/Logging.hpp"

namespace vendrake::shell {

namespace {

// Deep enough for any sensible nesting; stops a file that reads itself.
constexpr int MAX_READ_DEPTH = 32;

// A quote counts only at the start of a word, and its partner ends the word at once: "a b"c gives
// the two words a b and c. Inside a word a quote is an ordinary character. There is no escape, so
// a word holding one kind of quote is written in the other, and "" gives an empty word.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            i++;
            continue;
        }
        std::string word;
        if (line[i] == '"' || line[i] == '\'') {
            char quote = line[i++];
            while (i < line.size() && line[i] != quote) word += line[i++];
            // The line ran out before the closing quote; the whole line goes into the message, as
            // the word alone would not show where it began.
            if (i == line.size()) throw ShellError("unterminated quote in: " + std::string(line));
            i++;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// The whole word must be a number that fits an int: 12x stops at the x and is refused, and so is
// +5, since from_chars takes only a minus sign.
int intArgument(const std::string& word) {
    int value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) throw ShellError("not a number: " + word);
    return value;
}

bool onOffArgument(const std::string& word) {
    if (word == "on") return true;
    if (word == "off") return false;
    throw ShellError("expected on or off, not: " + word);
}

}  // namespace

// The single table behind lookup, usage messages and .help, which prints it in this order. Each
// entry holds the name, the argument synopsis, the description, the least and greatest number of
// arguments and the handler. Handlers index their arguments without checking, so the least number
// must cover each one a handler takes for granted; a handler with an optional argument has to look
// at the size itself.
const std::vector<ShellSession::DotCommand>& ShellSession::dotCommands() {
    static const std::vector<DotCommand> commands = {
        {".changes", "on|off", "print \"changes: N\" after each update", 1, 1, &ShellSession::dotChanges},
        {".check", "TABLE", "read-only integrity check of TABLE: ok, or one line per problem", 1, 1,
         &ShellSession::dotCheck},
        {".closed", "TABLE", "1 when TABLE was closed properly, else 0", 1, 1, &ShellSession::dotClosed},
        {".convert", "TABLE", "convert TABLE from the previous file format", 1, 1, &ShellSession::dotConvert},
        {".deleted", "TABLE", "the number of rows of TABLE marked deleted", 1, 1, &ShellSession::dotDeleted},
        {".dropdb", "", "delete every table of this application id in the folder", 0, 0,
         &ShellSession::dotDropDatabase},
        {".dump", "[TABLE]", "a script that .read restores: TABLE, or every table", 0, 1,
         &ShellSession::dotDump},
        {".exists", "TABLE", "1 when TABLE exists, else 0", 1, 1, &ShellSession::dotExists},
        {".headers", "on|off", "a header line in csv, table, box and list modes", 1, 1,
         &ShellSession::dotHeaders},
        {".help", "", "list the dot-commands", 0, 0, &ShellSession::dotHelp},
        {".import", "FILE TABLE",
         "load a CSV file whose header line names columns of TABLE; not atomic: a bad line stops the load "
         "and the rows before it stay",
         2, 2, &ShellSession::dotImport},
        {".insert", "TABLE VALUE...", "insert one row (the form .dump writes for BLOBs)", 2, 256,
         &ShellSession::dotInsert},
        {".iterate", "TABLE [all|changed]", "rows of TABLE as CSV: row id, state 0-3, columns", 1, 2,
         &ShellSession::dotIterate},
        {".log", "on|off|FILE", "log every command to the default log file (prints its path), FILE, or stop",
         1, 1, &ShellSession::dotLog},
        {".mode", "MODE", "output mode: csv, table, box, line, json or list", 1, 1, &ShellSession::dotMode},
        {".nullvalue", "TEXT", "the text printed for NULL (not in json mode)", 1, 1,
         &ShellSession::dotNullValue},
        {".purge", "TABLE", "remove the deleted rows of TABLE for good; prints how many", 1, 1,
         &ShellSession::dotPurge},
        {".quit", "", "end the session", 0, 0, &ShellSession::dotQuit},
        {".read", "FILE", "run the statements of FILE", 1, 1, &ShellSession::dotRead},
        {".recover", "TABLE", "recover TABLE after a crash (damaged rows are deleted)", 1, 1,
         &ShellSession::dotRecover},
        {".replay", "FILE", "run a command log again in this folder (prints the number of commands)", 1, 1,
         &ShellSession::dotReplay},
        {".rowcount", "TABLE", "the number of rows of TABLE (deleted rows left out)", 1, 1,
         &ShellSession::dotRowCount},
        {".rowid", "TABLE", "the row id the next row inserted into TABLE gets", 1, 1,
         &ShellSession::dotRowId},
        {".rowinc", "TABLE N", "grow TABLE N rows at a time for a bulk load (-1: back to normal)", 2, 2,
         &ShellSession::dotRowInc},
        {".schema", "[TABLE]", "CREATE statements that recreate TABLE, or every table", 0, 1,
         &ShellSession::dotSchema},
        {".sync", "TABLE", "mark every changed row of TABLE synced; prints how many were marked", 1, 1,
         &ShellSession::dotSync},
        {".tables", "", "the tables of this application id, sorted", 0, 0, &ShellSession::dotTables},
        {".timer", "on|off", "print the time each statement takes", 1, 1, &ShellSession::dotTimer},
    };
    return commands;
}

// Names must match exactly, with no abbreviations or other letter case. The name is removed from
// the words first, so handlers find their first argument at index 0.
void ShellSession::runDotCommand(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    std::string name = words.front();
    words.erase(words.begin());
    for (const DotCommand& command : dotCommands()) {
        if (command.name != name) continue;
        // The name is not counted: ".rowinc t" leaves one word where two are needed and ends in
        // "usage: .rowinc TABLE N".
        if (words.size() < command.minArgs || words.size() > command.maxArgs) {
            std::string usage(command.name);
            if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
            throw ShellError("usage: " + usage);
        }
        (this->*command.handler)(words);
        return;
    }
    throw ShellError("unknown command: " + name + " (.help lists the commands)");
}

void ShellSession::dotHelp(const std::vector<std::string>&) {
    for (const DotCommand& command : dotCommands()) {
        std::string synopsis(command.name);
        if (!command.arguments.empty()) synopsis.append(" ").append(command.arguments);
        // Pads to 18 characters but leaves at least two blanks: ".mode MODE" grows from 10 to 18,
        // while ".iterate TABLE [all|changed]", 28 long, becomes 30 and pushes its description to
        // the right.
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 18), ' ');
        out_ << synopsis << command.description << '\n';
    }
}

// Only raises a flag; the command itself returns like any other.
void ShellSession::dotQuit(const std::vector<std::string>&) {
    quit_ = true;
}

// Runs the file through runSource, so a .read inside it comes back here one level deeper. The
// depth is tested before it is raised, which ends a file that reads itself with an error instead
// of endless recursion.
void ShellSession::dotRead(const std::vector<std::string>& args) {
    std::ifstream file(args[0], std::ios::binary);
    if (!file) throw ShellError("cannot open " + args[0] + ": " + std::strerror(errno));
    if (readDepth_ >= MAX_READ_DEPTH) throw ShellError(".read nested too deeply: " + args[0]);
    StreamSource source(file);
    readDepth_++;
    runSource(source);
    readDepth_--;
}

void ShellSession::dotChanges(const std::vector<std::string>& args) {
    showChanges_ = onOffArgument(args[0]);
}

void ShellSession::dotTimer(const std::vector<std::string>& args) {
    showTimer_ = onOffArgument(args[0]);
}

void ShellSession::dotTables(const std::vector<std::string>&) {
    std::vector<std::string> tables = connection_.listAllTables();
    // Compares bytes, so names starting with a capital come before all those in lower case.
    std::sort(tables.begin(), tables.end());
    for (const std::string& table : tables) out_ << table << '\n';
}

void ShellSession::dotExists(const std::vector<std::string>& args) {
    // Printed as a number, so the output does not depend on how the stream writes a bool.
    out_ << (connection_.exists(args[0]) ? 1 : 0) << '\n';
}

void ShellSession::dotRowCount(const std::vector<std::string>& args) {
    out_ << connection_.getRowCount(args[0]) << '\n';
}

void ShellSession::dotDeleted(const std::vector<std::string>& args) {
    out_ << connection_.getRowCountDeleted(args[0]) << '\n';
}

void ShellSession::dotRowId(const std::vector<std::string>& args) {
    out_ << connection_.getCurrentRowId(args[0]) << '\n';
}

void ShellSession::dotPurge(const std::vector<std::string>& args) {
    out_ << connection_.purge(args[0]) << '\n';
}

void ShellSession::dotRowInc(const std::vector<std::string>& args) {
    // The number is parsed before the call is made, so a malformed N leaves the table's setting
    // alone.
    connection_.setRowInc(args[0], intArgument(args[1]));
}

// The connection is closed first, so that no open table goes on writing into deleted files, and opened
// again afterwards, so the session can go on in the emptied folder.
void ShellSession::dotDropDatabase(const std::vector<std::string>&) {
    // Folder and slot are asked for while the connection is still open, since the deletion needs
    // them after it is closed.
    std::string folder = connection_.getSourcePath();
    int slot = connection_.getSlot();
    connection_.closeAll();
    try {
        Connection::dropDatabase(options_.appId, folder, slot);
    } catch (...) {
        // Opened again before the error goes on, so that a failed deletion does not leave the
        // session on a closed connection.
        connection_ = Connection::open(options_.appId, connectionParams(options_));
        throw;
    }
    connection_ = Connection::open(options_.appId, connectionParams(options_));
}

void ShellSession::reopenConnection() {
    connection_ = Connection::open(options_.appId, connectionParams(options_));
}

// Starting a log closes the connection and opens it again, so that the log begins with its connection line.
// The default log file goes to the database folder when one was given.
void ShellSession::dotLog(const std::vector<std::string>& args) {
    // Stopping needs no new connection line, so the connection stays open and its tables are left
    // alone.
    if (args[0] == "off") return vendrake::setLogger(nullptr);
    try {
        connection_.closeAll();
    } catch (const vendrake::IllegalStateException&) {  // already closed by a replayed log: nothing to close
    }
    try {
        if (args[0] == "on") {
            // Must come before useDefaultLogger, which settles the log's path. The 1 replaces a
            // value already set, and the variable stays set for the rest of the process.
            if (options_.folder) setenv("VENDRAKE_DATA_PATH", options_.folder->c_str(), 1);
            out_ << vendrake::useDefaultLogger() << '\n';
        } else {
            // Any other word is a file name; a file really called on or off has to be given with a
            // path, such as ./on.
            vendrake::setLogFile(args[0]);
        }
    } catch (...) {
        // The logger could not be started, but the connection is closed by now; it is opened again
        // first, then the error is passed on.
        reopenConnection();
        throw;
    }
    reopenConnection();
}

// Replays with this shell's parameters (its folder); the shell's own connection is opened again afterwards.
void ShellSession::dotReplay(const std::vector<std::string>& args) {
    // Read before anything is closed, so a log that cannot be read leaves the session's connection
    // as it was.
    std::vector<std::string> commands = vendrake::readLogFile(args[0]);
    try {
        // As in .log, a connection that is already closed is no error here.
        connection_.closeAll();
    } catch (const vendrake::IllegalStateException&) {
    }
    try {
        std::optional<Connection> last = vendrake::replay(commands, connectionParams(options_));
        // The replay may hand back a connection that is still open; it is closed here unless it
        // equals the shell's own, which was closed above.
        if (last && !(*last == connection_)) last->closeAll();
    } catch (const vendrake::ReplayError& e) {
        reopenConnection();
        // Adds the number and the text of the command that failed, put on one line, since the
        // plain error would not tell where in the log the replay stopped.
        throw vendrake::DriverException("command " + std::to_string(e.commandNumber()) + " (" +
                                        oneLine(e.command()) + "): " + e.what());
    } catch (...) {
        reopenConnection();
        throw;
    }
    reopenConnection();
    // Reached only when the whole log ran; a replay that fails prints no count.
    out_ << commands.size() << '\n';
}

void ShellSession::dotMode(const std::vector<std::string>& args) {
    // An unknown name gives an empty optional, and the throw leaves the current mode in place; the
    // message lists the valid names.
    std::optional<OutputMode> mode = outputModeNamed(args[0]);
    if (!mode) throw ShellError("unknown output mode: " + args[0] + " (" + outputModeNames() + ")");
    output_.mode = *mode;
}

void ShellSession::dotHeaders(const std::vector<std::string>& args) {
    output_.header = onOffArgument(args[0]);
}

void ShellSession::dotNullValue(const std::vector<std::string>& args) {
    // Taken as it stands, so .nullvalue "" makes NULL print as nothing.
    output_.nullText = args[0];
}

}  // namespace vendrake::shell
