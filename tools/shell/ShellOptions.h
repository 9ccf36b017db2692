// Command-line options of vendrake-shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ShellModes.h"

namespace vendrake::shell {

struct ShellOptions {
    std::optional<std::string> folder;  // database folder; none: the host's data folder
    std::string appId = "VDRK";
    bool ascii = false;                   // one byte per stored character
    OutputMode mode = OutputMode::Table;  // --csv, --mode
    bool header = true;
    std::string nullText;                    // printed for a NULL value
    bool bail = false;                       // stop at the first failure
    std::vector<std::string> commands;       // -c texts, run in order instead of standard input
    std::vector<std::string> startCommands;  // -cmd texts, run in order before standard input
    bool help = false;
    bool version = false;
};

// Parses argv. On a usage error returns none and describes it in `error`.
std::optional<ShellOptions> parseOptions(int argc, const char* const* argv, std::string& error);

// The connection's parameter string for the options, or none when no parameter is needed.
std::optional<std::string> connectionParams(const ShellOptions& options);

const char* usageText();
const char* versionText();

}  // namespace vendrake::shell
