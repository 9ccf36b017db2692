// Command-line parsing: long options may be written "--name VALUE" or "--name=VALUE"; "--" ends the options.
#include "ShellOptions.h"

#include <string_view>

namespace vendrake::shell {

namespace {

enum class OptionKind { Flag, WithValue };

struct OptionRule {
    std::string_view name;
    OptionKind kind;
};

// Says only which names exist and whether they take a value; the effect is in applyFlag or
// applyValue. A name added here alone would be accepted and do nothing.
constexpr OptionRule OPTION_RULES[] = {
    {"--app", OptionKind::WithValue}, {"--null", OptionKind::WithValue}, {"-c", OptionKind::WithValue},
    {"-cmd", OptionKind::WithValue},  {"--mode", OptionKind::WithValue}, {"--ascii", OptionKind::Flag},
    {"--csv", OptionKind::Flag},      {"--noheader", OptionKind::Flag},  {"--bail", OptionKind::Flag},
    {"--help", OptionKind::Flag},     {"-h", OptionKind::Flag},          {"--version", OptionKind::Flag},
};

const OptionRule* findOption(std::string_view name) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// Expects a name that findOption has accepted, since an unknown one would pass silently. --csv
// sets the same field as --mode, so the later of the two wins: "--csv --mode box" prints boxes.
void applyFlag(ShellOptions& options, std::string_view name) {
    if (name == "--ascii") options.ascii = true;
    if (name == "--csv") options.mode = OutputMode::Csv;
    if (name == "--noheader") options.header = false;
    if (name == "--bail") options.bail = true;
    if (name == "--help" || name == "-h") options.help = true;
    if (name == "--version") options.version = true;
}

// The names exclude each other, so value is moved from at most once. -c and -cmd collect their
// texts in the order given, while the other options keep the last value. Only an unknown mode
// fails.
bool applyValue(ShellOptions& options, std::string_view name, std::string value, std::string& error) {
    if (name == "--app") options.appId = std::move(value);
    if (name == "--null") options.nullText = std::move(value);
    if (name == "-c") options.commands.push_back(std::move(value));
    if (name == "-cmd") options.startCommands.push_back(std::move(value));
    if (name == "--mode") {
        std::optional<OutputMode> mode = outputModeNamed(value);
        if (!mode) {
            error = "unknown output mode: " + value + " (" + outputModeNames() + ")";
            return false;
        }
        options.mode = *mode;
    }
    return true;
}

bool addFolder(ShellOptions& options, std::string_view folder, std::string& error) {
    // Tests whether a folder was given, not whether it is empty, so an empty argument also counts
    // as the one folder allowed.
    if (options.folder) {
        error = "more than one folder given: " + std::string(folder);
        return false;
    }
    // The connection's parameter string separates its parts with ';', so it cannot name such a folder.
    if (folder.find(';') != std::string_view::npos) {
        error = "a folder name can't contain ';': " + std::string(folder);
        return false;
    }
    options.folder = std::string(folder);
    return true;
}

}  // namespace

// Stops at the first error. --help and --version only set a flag, so the arguments after them are
// still checked and can still fail.
std::optional<ShellOptions> parseOptions(int argc, const char* const* argv, std::string& error) {
    ShellOptions options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        // An empty argument or a lone "-" is too short to be an option and is taken as the folder.
        // After "--" everything is, which allows folder names that begin with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!addFolder(options, arg, error)) return std::nullopt;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string_view> inlineValue;
        size_t equals = arg.find('=');
        // Splits at the first '=', so "--null=a=b" gives the value "a=b" and "--null=" an empty
        // value, which is not the same as a missing one. Options with a single dash are not split
        // and take their value from the next argument.
        if (arg.starts_with("--") && equals != std::string_view::npos) {
            inlineValue = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const OptionRule* rule = findOption(arg);
        if (!rule) {
            // Quotes argv[i], as arg may have lost its "=VALUE" part by now.
            error = "unknown option: " + std::string(argv[i]);
            return std::nullopt;
        }
        if (rule->kind == OptionKind::Flag) {
            if (inlineValue) {
                error = "option " + std::string(arg) + " takes no value";
                return std::nullopt;
            }
            applyFlag(options, arg);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return std::nullopt;
            }
            // Takes the next argument whatever it looks like, so "-c --csv" makes "--csv" the SQL
            // text. Advancing i keeps the loop from reading it again as an option.
            inlineValue = argv[++i];
        }
        if (!applyValue(options, arg, std::string(*inlineValue), error)) return std::nullopt;
    }
    return options;
}

std::optional<std::string> connectionParams(const ShellOptions& options) {
    std::string params;
    if (options.folder) params = "path=" + *options.folder;
    // The ';' is needed only after a path: folder "db" with --ascii gives
    // "path=db;chars_type=ascii", and --ascii alone gives "chars_type=ascii".
    if (options.ascii) params += params.empty() ? "chars_type=ascii" : ";chars_type=ascii";
    if (params.empty()) return std::nullopt;
    return params;
}

// The defaults and mode names are repeated here by hand, so a change to ShellOptions, OPTION_RULES
// or the modes needs one here too.
const char* usageText() {
    return "Usage: vendrake-shell [OPTIONS] [FOLDER]\n"
           "\n"
           "Runs SQL statements and dot-commands on the Vendrake database in FOLDER (created when\n"
           "missing; without it, the host's data folder). Statements end with ';' and are read from\n"
           "standard input unless -c is given. Type .help in the shell for the dot-commands.\n"
           "\n"
           "Options:\n"
           "  --app CRID   application id of the tables (four characters, default VDRK)\n"
           "  --ascii      store one byte per character (chars_type=ascii)\n"
           "  --csv        print query results as CSV (RFC 4180); the same as --mode csv\n"
           "  --mode M     output mode: csv, table (the default), box, line, json or list\n"
           "  --noheader   print no header line of column labels\n"
           "  --null TEXT  text printed for a NULL value (default: empty)\n"
           "  --bail       stop at the first statement that fails\n"
           "  -c SQL       run SQL (statements separated by ';') instead of reading standard\n"
           "               input; may be given several times\n"
           "  -cmd SQL     run SQL first, then read standard input; may be given several times\n"
           "  --help       print this help and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Exit status: 0 when everything succeeded, 1 when a statement or command failed,\n"
           "2 for a usage error.\n";
}

const char* versionText() {
    return "vendrake-shell 0.1.0\n";
}

}  // namespace vendrake::shell
