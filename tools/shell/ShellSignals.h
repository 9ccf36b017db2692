// Signals of the shell. The handlers only set flags (and ask the connection to stop its running statement);
// the session reads the flags between statements and while it waits for input:
// - SIGINT on a terminal: stops the running statement, or clears the input typed so far at the prompt;
// - SIGINT in batch mode, SIGTERM, SIGHUP: the shell ends after closing every table, exit status 1;
// - SIGPIPE is ignored: a write to a closed pipe fails with EPIPE, which the session takes as the end.
#pragma once

#include "vendrake/Connection.hpp"

namespace vendrake::shell {

// Installs the handlers; `interactive` tells whether SIGINT interrupts (terminal) or ends (batch).
void installSignalHandlers(bool interactive);
// The connection whose statement a signal stops; null for none. The shell's only thread sets it, so the
// handler never sees it half-changed.
void setInterruptTarget(const Connection* connection);

// A signal that ends the shell has arrived.
bool terminationRequested();
// A SIGINT that interrupts has arrived since the last call (the flag is cleared).
bool takeInterrupt();
// Whether a SIGINT that interrupts is waiting (the flag is kept).
bool interruptPending();

// Waits until `fd` can be read or a signal of the shell arrives, without losing a signal that comes just
// before the wait. True when the descriptor is ready; false when a signal came first (see the flags).
bool waitForInput(int fd);

}  // namespace vendrake::shell
