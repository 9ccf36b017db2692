// Command logging and replay. When a logger is set, every command of every connection (opening it, each
// SQL text, the catalogue commands that change or read tables, closing it) is logged as one line of UTF-8
// text; replaying such a log into an empty folder rebuilds the same tables, row for row. Synchronisation
// states are not logged, so a replay does not reproduce them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vendrake/Connection.hpp"
#include "vendrake/Exception.hpp"
#include "vendrake/export.hpp"

namespace vendrake {

// Receives each logged command. It runs on the thread of the command, before the command itself, under the
// library's log lock (one call at a time); it must not call the library. A callback that throws makes the
// command fail with DriverException "Logger failed: ..." before it runs.
using LogCallback = std::function<void(std::string_view command)>;

// Logs every command to `callback`; an empty callback (or nullptr) stops logging.
VENDRAKE_API void setLogger(LogCallback callback);
// Logs to the default log file, "VENDRAKE_<yyyyMMddHHmmss>.<application id>.LOGS" in the host's data
// folder (created on first use, then kept for the life of the process); returns its path.
VENDRAKE_API std::string useDefaultLogger();
// Logs to the file at `path` (created when missing, appended to otherwise) in the log file format.
VENDRAKE_API void setLogFile(std::string_view path);
// Deletes every log file in the data folder but the one the current logger writes to; the number deleted.
VENDRAKE_API int deleteLogFiles();

// The commands of a log file, in order. The file holds one record per line, backslashes and line breaks
// escaped ("\\", "\n", "\r"); a last line without its line feed (cut by a crash) is left out.
VENDRAKE_API std::vector<std::string> readLogFile(std::string_view path);

// A replay that stopped at a failing command: what() is that command's message.
class VENDRAKE_API ReplayError : public DriverException {
  public:
    ReplayError(const std::string& message, int commandNumber, std::string command)
        : DriverException(message), commandNumber_(commandNumber), command_(std::move(command)) {}
    int commandNumber() const noexcept { return commandNumber_; }  // from 1
    const std::string& command() const noexcept { return command_; }

  private:
    int commandNumber_;
    std::string command_;
};

// Runs logged commands again, in order, on connections opened with `params` (the folder to rebuild in, for
// instance "path=/tmp/copy"), whatever parameters the log's connection lines name. Returns the connection of
// the last connection line, or none when the log closed it (or had none). Lines that only read (row counts,
// row iterators, preparing) and repairs of the original files (recover table, convert) are skipped. Stops at
// the first failing command and throws ReplayError; with `debug`, writes each command's number (and a
// failure's text) to standard error.
VENDRAKE_API std::optional<Connection> replay(const std::vector<std::string>& commands,
                                              std::optional<std::string_view> params = std::nullopt,
                                              bool debug = false);
// replay(readLogFile(path), params).
VENDRAKE_API std::optional<Connection> replayFile(std::string_view path,
                                                  std::optional<std::string_view> params = std::nullopt);

}  // namespace vendrake
