/*
 * Clears the interrupt flag, if one is registered, before raising the exception; the constant
 * false suits direct return.
 */
#include "StatementInterrupt.h"

#include "parser/VendrakeParserMessages.h"

bool raiseStatementInterrupted(Context context) {
    if (std::atomic<bool>* flag = statementInterruptFlag) flag->store(false, std::memory_order_relaxed);
    raiseError(context, DRIVER_EXCEPTION, MESSAGE_STATEMENT_INTERRUPTED);
    return false;
}
