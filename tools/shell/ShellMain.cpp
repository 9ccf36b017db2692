// vendrake-shell: the command-line client of the Vendrake engine.
#include <unistd.h>

#include <iostream>

#include "ShellInput.h"
#include "ShellOptions.h"
#include "ShellSession.h"
#include "ShellSignals.h"
#include "vendrake/Exception.hpp"

namespace {

// Bad command-line options end with 2; a connection that does not open, or a session that failed
// or was aborted, ends with 1.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

int usageError(const std::string& error) {
    std::cerr << "vendrake-shell: " << error << "\nTry 'vendrake-shell --help' for more information.\n";
    return EXIT_USAGE;
}

// Reports a failure itself and returns an empty optional, so main only has to pick the exit
// status.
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

// Whether a person types the statements: standard input on a terminal, and no -c.
bool isInteractive(const vendrake::shell::ShellOptions& options) {
    return options.commands.empty() && isatty(STDIN_FILENO) != 0;
}

// Start commands run first in every mode, and a stop during them skips the rest. Texts in
// options.commands then take the place of standard input.
void runInput(vendrake::shell::ShellSession& session, const vendrake::shell::ShellOptions& options,
              bool interactive) {
    for (const std::string& text : options.startCommands) {
        session.runText(text);
        if (session.stopped()) return;
    }
    if (!options.commands.empty()) {
        for (const std::string& text : options.commands) {
            session.runText(text);
            if (session.stopped()) break;
        }
        return;
    }
    if (interactive) {
        std::cout << "vendrake-shell: enter SQL statements ending with ';', or .help\n";
        std::unique_ptr<vendrake::shell::LineSource> source = vendrake::shell::terminalSource(std::cout);
        session.runSource(*source);
        return;
    }
    // No prompt is asked for, so piped input puts none into the output.
    vendrake::shell::DescriptorSource source(STDIN_FILENO, false, std::cout);
    session.runSource(source);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any use of the standard streams to have a defined effect.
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
    bool interactive = isInteractive(*options);
    // Installed before the connection opens, so a termination signal that arrives during the open
    // is still seen by the test before runInput.
    vendrake::shell::installSignalHandlers(interactive);
    std::optional<vendrake::Connection> connection = openConnection(*options);
    if (!connection) return EXIT_FAILED;
    vendrake::shell::ShellSession session(std::move(*connection), *options, std::cout, std::cerr);
    // With standard error sent to a file the session is not marked as a terminal one, even though
    // statements are still typed at a prompt.
    session.setTerminal(interactive && isatty(STDERR_FILENO) != 0);
    if (!vendrake::shell::terminationRequested()) runInput(session, *options, interactive);
    // The exit status is worked out after the close, so a failure the session records while
    // closing still counts.
    session.closeConnection();
    return session.failed() || session.aborted() ? EXIT_FAILED : 0;
}
