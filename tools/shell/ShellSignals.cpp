/*
 * A signal handler records what arrived in flags and interrupts the registered connection, and
 * ordinary code reads those flags later. The interrupt flag is consumed by takeInterrupt, while
 * the termination flag stays set once raised. waitForInput combines both flags with ppoll, so a
 * wait ends on input or on a signal.
 */
#include "ShellSignals.h"

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace vendrake::shell {

namespace {

volatile sig_atomic_t interruptSeen = 0;
volatile sig_atomic_t terminationSeen = 0;
volatile sig_atomic_t sigintInterrupts = 0;
std::atomic<const Connection*> interruptTarget{nullptr};
// The handler may run in the middle of a store, so the atomic must not use a lock: the handler
// would wait for the very code it suspended.
static_assert(std::atomic<const Connection*>::is_always_lock_free);

void onSignal(int signal) {
    if (signal == SIGINT && sigintInterrupts)
        interruptSeen = 1;
    else
        terminationSeen = 1;
    if (const Connection* target = interruptTarget.load(std::memory_order_relaxed)) target->interrupt();
}

void handle(int signal) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR, so the shell sees the signal
    sigaction(signal, &action, nullptr);
}

sigset_t shellSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void installSignalHandlers(bool interactive) {
    // Set before the handlers are installed, so that the first SIGINT they see is already sorted
    // correctly.
    sigintInterrupts = interactive ? 1 : 0;
    handle(SIGINT);
    handle(SIGTERM);
    handle(SIGHUP);
    signal(SIGPIPE, SIG_IGN);
}

void setInterruptTarget(const Connection* connection) {
    interruptTarget.store(connection, std::memory_order_relaxed);
}

bool terminationRequested() {
    return terminationSeen != 0;
}

bool takeInterrupt() {
    bool seen = interruptSeen != 0;
    interruptSeen = 0;
    return seen;
}

bool interruptPending() {
    return interruptSeen != 0;
}

bool waitForInput(int fd) {
    sigset_t signals = shellSignals();
    sigset_t previous;
    // Blocking comes before the flags are tested: a signal that arrives after the test stays
    // pending until ppoll restores the old mask, then ends the wait with EINTR.
    sigprocmask(SIG_BLOCK, &signals, &previous);
    bool ready = false;
    while (!interruptSeen && !terminationSeen) {
        struct pollfd wanted {
            fd, POLLIN, 0
        };
        // The signals stay blocked until ppoll unblocks them atomically, so none slips in before the wait.
        int result = ppoll(&wanted, 1, nullptr, &previous);
        // A hangup also makes the result positive, so the read that follows can meet the end of
        // the input.
        if (result > 0) {
            ready = true;
            break;
        }
        if (result < 0 && errno != EINTR) {
            ready = true;  // let the read report the failure
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready;
}

}  // namespace vendrake::shell
