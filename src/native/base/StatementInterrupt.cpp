/*
 * Turns a statement's interrupt request into an exception.
 */
#include "base/StatementInterrupt.h"

#include "base/Messages.h"

namespace vendrake::engine {

bool raiseStatementInterrupted(Context context) {
    // A flag left set would also stop the next statement run under it.
    if (std::atomic<bool>* flag = statementInterruptFlag) flag->store(false, std::memory_order_relaxed);
    raiseError(context, DRIVER_EXCEPTION, Message::STATEMENT_INTERRUPTED);
    return false;
}

}  // namespace vendrake::engine
