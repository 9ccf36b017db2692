// Logging of connection commands through the managed logger: the composed lines of the connection and
// catalogue commands, the SQL text of statements, and the wrapping of a logger's failure.
#include "VendrakeLog.h"

#include <cstring>
#include <mutex>

#include "VendrakeCatalogue.h"
#include "VendrakeStatements.h"
#include "base/Messages.h"

namespace vendrake::engine {

namespace {

// Counts characters without the terminator, so the buffer that uses it is declared one larger.
constexpr int32_t WRAPPED_MESSAGE_CHARS = 1023;

// The shared log buffer, created on first use; null with "java.lang.OutOfMemoryError" pending.
TCObject logBuffer(Context context) {
    // A reference to the static slot itself, so the assignment below publishes the new buffer for
    // later calls. The caller holds logLock, which keeps two threads from both creating one.
    TCObject& buffer = connectionClass->staticObjs[managed::connection::STATIC_LOG_BUFFER];
    if (!buffer) {
        buffer = vm.createObject(context, managed::STRING_BUFFER_CLASS);
        if (!buffer) return nullptr;
        vm.setObjectLock(buffer, 0);  // a static field keeps it alive
    }
    return buffer;
}

// A non-null `text` selects the 8-bit form; otherwise `chars` is appended with its explicit
// length.
bool appendPiece(Context context, TCObject buffer, const LogPiece& piece) {
    if (piece.text) return vm.appendCharP(context, buffer, piece.text);
    return vm.appendJCharP(context, buffer, piece.chars, piece.length);
}

}  // namespace

bool logComposedBy(Context context, LogComposer compose, const void* subject) {
    if (!loggingOn()) return true;
    // Recursive, so managed logger code that issues another logged command on this thread can take
    // the lock again instead of deadlocking.
    std::lock_guard<std::recursive_mutex> guard(logLock);
    // Read again under the lock, because the logger may have been cleared since the unlocked check
    // above.
    TCObject logger = currentLogger();
    if (!logger) return true;
    TCObject buffer = logBuffer(context);
    if (!buffer) return false;
    // Without this reset the new line would be appended to the previous one.
    buffer->length = 0;
    if (!compose(context, buffer, subject)) {
        // A command that cannot be logged is not run: a log with a line missing would replay to other tables.
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    const int64_t args[1] = {objectSlot(buffer)};
    vm.executeMethod(context, logger, managed::logger::LOG_BUFFER, args, 1);
    return context->pendingException == nullptr;
}

bool logComposed(Context context, std::initializer_list<LogPiece> pieces) {
    // The lambda captures nothing, so it converts to a plain LogComposer pointer; the pieces
    // travel through `subject`. Passing their address is sound because the line is composed before
    // this call returns.
    return logComposedBy(
        context,
        [](Context context, TCObject buffer, const void* subject) {
            for (const LogPiece& piece : *static_cast<const std::initializer_list<LogPiece>*>(subject))
                if (!appendPiece(context, buffer, piece)) return false;
            return true;
        },
        &pieces);
}

// Hands the SQL string object straight to the logger, so the shared buffer is not touched.
bool logStatement(Context context, TCObject sql) {
    if (!loggingOn()) return true;
    std::lock_guard<std::recursive_mutex> guard(logLock);
    TCObject logger = currentLogger();
    if (!logger) return true;
    const int64_t args[3] = {managed::logger::ENGINE_LEVEL, objectSlot(sql), 0};
    vm.executeMethod(context, logger, managed::logger::LOG, args, 3);
    return context->pendingException == nullptr;
}

// With id ABCD and null parameters the line is "new VendrakeConnection(ABCD,null)". Replay depends
// on this shape: four id characters right after the parenthesis, then a comma.
bool logNewConnection(Context context, int32_t appCrid, TCObject params) {
    if (!loggingOn()) return true;
    char appId[8] = {};
    vm.int2CRID(appCrid, appId);
    LogPiece paramsPiece = params ? logChars(stringChars(params), stringLength(params)) : logText("null");
    return logComposed(context, {logText("new VendrakeConnection("), logText(appId), logText(","),
                                 paramsPiece, logText(")")});
}

bool logCloseAll(Context context, TCObject) {
    return logComposed(context, {logText("closeAll")});
}

bool sendCatalogueLogLine(Context context, const char* line) {
    return logComposed(context, {logText(line)});
}

void wrapPendingAsDriverException(Context context) {
    // Kept before the throw below replaces the pending exception.
    TCObject first = context->pendingException;
    if (!first) return;
    char text[WRAPPED_MESSAGE_CHARS + 1] = "null";
    TCObject message = first->cls->objFieldCount > managed::exception::MESSAGE
                           ? objObj(first, managed::exception::MESSAGE)
                           : nullptr;
    if (message) {
        // A 2000-character message is cut to 1023, leaving text[1023] for the terminator.
        int32_t length =
            stringLength(message) < WRAPPED_MESSAGE_CHARS ? stringLength(message) : WRAPPED_MESSAGE_CHARS;
        vm.JCharP2CharPBuf(stringChars(message), length, text);
        text[length] = 0;
    }
    // Passed through "%s" so that a percent sign in the message is not read as a format directive.
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "%s", text);
    TCObject wrapper = context->pendingException;
    // If the pending exception is still the first one, linking it would make it its own cause.
    if (wrapper != first && wrapper->cls->objFieldCount > managed::exception::CAUSE)
        objObj(wrapper, managed::exception::CAUSE) = first;
}

}  // namespace vendrake::engine
