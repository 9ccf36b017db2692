// Natives of our own that the C++ API calls beside the managed classes' natives: the position of the last
// parse error of the calling thread, and the flag that interrupts the statements it runs.
#include <atomic>

#include "NativeMethods.h"
#include "base/StatementInterrupt.h"
#include "parser/VendrakeParser.h"

using namespace vendrake::engine;

void vVC_takeParseErrorPosition(NativeParams* p) {
    p->retValue.asInt = takeParseErrorPosition(p->context);
}

void vVC_setInterruptFlag(NativeParams* p) {
    std::atomic<bool>* previous = statementInterruptFlag;
    statementInterruptFlag = reinterpret_cast<std::atomic<bool>*>(static_cast<intptr_t>(p->wideArgs[0]));
    p->retValue.asLong = static_cast<int64_t>(reinterpret_cast<intptr_t>(previous));
}
