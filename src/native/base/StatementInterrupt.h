// Cancelling a running statement: the host (the C++ API) installs, for the thread that runs a statement, a
// flag that another party (a signal handler, another thread) may set; the row loops of scans, joins,
// sorts, grouping, UPDATE and DELETE test it between rows and stop with message 90, "Statement
// interrupted.", before they touch the next row, so every row and index entry is either wholly written or
// not at all.
#pragma once

#include <atomic>

#include "base/HostApi.h"

namespace vendrake::engine {

// The flag of the statement the calling thread runs, or null when nothing can interrupt it.
inline thread_local std::atomic<bool>* statementInterruptFlag = nullptr;

// Whether the running statement has been asked to stop (one relaxed load when a flag is installed).
inline bool statementInterrupted() {
    std::atomic<bool>* flag = statementInterruptFlag;
    return flag && flag->load(std::memory_order_relaxed);
}

// Raises vendrake.DriverException "Statement interrupted." and clears the request; returns false.
bool raiseStatementInterrupted(Context context);

// At a row boundary: false with the exception raised when the statement has been asked to stop.
inline bool continueStatement(Context context) {
    return !statementInterrupted() || raiseStatementInterrupted(context);
}

}  // namespace vendrake::engine
