// vendrake-shell: the command-line client of the Vendrake engine.
#include <unistd.h>

#include <iostream>

#include "ShellOptions.h"
#include "ShellSession.h"
#include "vendrake/Exception.hpp"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int usageError(const std::string& error) {
    std::cerr << "vendrake-shell: " << error << "\nTry 'vendrake-shell --help' for more information.\n";
    return EXIT_USAGE;
}

std::optional<vendrake::Connection> openConnection(const vendrake::shell::ShellOptions& options) {
    try {
        return vendrake::Connection::open(options.appId, vendrake::shell::connectionParams(options));
    } catch (const vendrake::Exception& e) {
        std::cerr << vendrake::shell::oneLine(e.className()) << ": " << vendrake::shell::oneLine(e.what())
                  << '\n';
    } catch (const std::exception& e) {
        std::cerr << "vendrake-shell: " << vendrake::shell::oneLine(e.what()) << '\n';
    }
    return std::nullopt;
}

void runInput(vendrake::shell::ShellSession& session, const vendrake::shell::ShellOptions& options) {
    if (!options.commands.empty()) {
        for (const std::string& text : options.commands) {
            session.runText(text);
            if (session.stopped()) break;
        }
        return;
    }
    bool interactive = isatty(STDIN_FILENO) != 0;
    if (interactive) std::cout << "vendrake-shell: enter SQL statements ending with ';', or .help\n";
    vendrake::shell::StreamSource source(std::cin, interactive, std::cout);
    session.runSource(source);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::string error;
    std::optional<vendrake::shell::ShellOptions> options = vendrake::shell::parseOptions(argc, argv, error);
    if (!options) return usageError(error);
    if (options->help) {
        std::cout << vendrake::shell::usageText();
        return 0;
    }
    if (options->version) {
        std::cout << vendrake::shell::versionText();
        return 0;
    }
    std::optional<vendrake::Connection> connection = openConnection(*options);
    if (!connection) return EXIT_FAILED;
    vendrake::shell::ShellSession session(std::move(*connection), *options, std::cout, std::cerr);
    session.setTerminal(options->commands.empty() && isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0);
    runInput(session, *options);
    session.closeConnection();
    return session.failed() ? EXIT_FAILED : 0;
}
