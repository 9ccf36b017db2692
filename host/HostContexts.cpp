// Per-thread contexts and their pending exceptions.
//
// Each thread gets its own HostContext on first use, with an identity from a counter starting at 1. The
// context holds one reference to its pending exception. The engine may also write the pending-exception
// word itself; the host notices at its next call on that context (syncPendingException) and moves its
// reference to the new word's value.
#include <atomic>
#include <cstdio>
#include <vector>

#include "host/HostInternal.h"
#include "host/ManagedClasses.h"

namespace host {
namespace {

struct ContextState {
    TCObject held;  // the exception this context holds a reference to
};

// Read or change the list only under registryLock(). The list owns the contexts, while
// threadContext and mainContext merely point at them.
std::vector<Context>& contexts() {
    static std::vector<Context>& all = *new std::vector<Context>;  // lives to the end of the process
    return all;
}

std::atomic<int32_t> nextIdentity{1};
std::atomic<uint64_t> generation{1};  // bumped by stop(): contexts of earlier generations are gone
std::atomic<Context> mainContext{nullptr};
thread_local Context threadContext = nullptr;
// The generation in which threadContext was created. It must be compared before the pointer is
// used, because freeAllContexts() cannot reset other threads' variables.
thread_local uint64_t threadGeneration = 0;

ContextState* stateOf(Context context) {
    return static_cast<ContextState*>(context->hostPrivate);
}

// Makes `exception` the held and pending exception of the context, dropping the reference to the former.
void replaceHeld(Context context, TCObject exception) {
    // The caller must already have retained `exception`, since its reference passes to the context
    // here. The former one is released only after the lock is let go, because registryLock() is
    // not recursive.
    TCObject former;
    {
        std::lock_guard guard(detail::registryLock());
        former = stateOf(context)->held;
        stateOf(context)->held = exception;
        context->pendingException = exception;
    }
    release(former);
}

std::string formatMessage(const char* format, va_list arguments) {
    char buffer[2048];
    va_list copy;
    va_copy(copy, arguments);
    // Formatting uses up a va_list, so the first try works on a copy and leaves `arguments` intact
    // for a second pass.
    int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    // `length` excludes the terminator: 2047 characters still fit the buffer, while 2048 take the
    // second pass with a string of 2049, cut back to 2048 afterwards.
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, length);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(length);
    return text;
}

TCObject newException(const char* className, const char* message) {
    TCClass cls = detail::defineExceptionClass(className ? className : "java.lang.RuntimeException");
    TCObject exception = cls ? detail::newObject(cls) : nullptr;
    if (!exception || !message || cls->objFieldCount <= managed::exception::MESSAGE) return exception;
    std::u16string wide = detail::widenWindows1252(message);
    TCObject text = detail::newString(wide.data(), static_cast<int32_t>(wide.size()), false);
    // The exception is registered already: another thread's sweep may be marking its fields.
    std::lock_guard guard(detail::registryLock());
    objObj(exception, managed::exception::MESSAGE) = text;
    return exception;
}

}  // namespace

namespace detail {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

Context existingCurrentContext() {
    // A context made in generation 1 is freed when stop() raises the counter to 2. The thread then
    // sees 1 against 2, gets null, and currentContext() makes it a new one.
    return threadContext && threadGeneration == generation.load() ? threadContext : nullptr;
}

void syncPendingException(Context context) {
    TCObject pending = context->pendingException;
    if (pending == stateOf(context)->held) return;
    retain(pending);
    replaceHeld(context, pending);
}

// Takes no lock itself: the caller holds registryLock(), and locking it again here or in `visit`
// would deadlock.
void collectHeldExceptions(void (*visit)(TCObject object)) {
    for (Context context : contexts())
        if (stateOf(context)->held) visit(stateOf(context)->held);
}

void freeAllContexts() {
    std::vector<Context> all;
    {
        std::lock_guard guard(registryLock());
        all.swap(contexts());
        // Raised under the same lock that empties the list, so no thread can add a context to the
        // new list and stamp it with the old generation.
        generation++;
        mainContext = nullptr;
    }
    for (Context context : all) {
        delete stateOf(context);
        delete context;
    }
}

std::u16string widenWindows1252(const char* text) {
    static const char16_t HIGH_CONTROLS[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string wide;
    // Bytes are read as unsigned so that 0x80 and above compare as positive. 0x80 takes table
    // entry 0 and becomes 0x20AC; 0x41 and 0xE9 keep their values.
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; byte++)
        wide.push_back(*byte >= 0x80 && *byte <= 0x9F ? HIGH_CONTROLS[*byte - 0x80] : char16_t{*byte});
    return wide;
}

}  // namespace detail

Context currentContext() {
    if (Context existing = detail::existingCurrentContext()) return existing;
    Context context = new HostContext{};
    context->identity = nextIdentity++;
    context->hostPrivate = new ContextState{};
    {
        std::lock_guard guard(detail::registryLock());
        contexts().push_back(context);
        detail::trackContext(context->identity);
        threadGeneration = generation.load();
    }
    threadContext = context;
    return context;
}

void releaseCurrentContext() {
    Context context = detail::existingCurrentContext();
    if (!context) return;
    detail::syncPendingException(context);
    // Deleting the record does not release its exception, so the reference has to be dropped
    // first.
    replaceHeld(context, nullptr);
    {
        std::lock_guard guard(detail::registryLock());
        // Leaves the list before it is deleted, so that a sweep walking the list under the lock
        // never meets a freed context.
        std::erase(contexts(), context);
        detail::forgetContext(context->identity);
        Context expected = context;
        // Clears the main context only if it is this one. A failed exchange overwrites `expected`,
        // hence the separate copy: `context` is still needed for the deletes.
        mainContext.compare_exchange_strong(expected, nullptr);
    }
    delete stateOf(context);
    delete context;
    threadContext = nullptr;
}

Context getMainContext() {
    return mainContext.load();
}

namespace detail {
void setMainContext(Context context) {
    mainContext = context;
}
}  // namespace detail

void throwExceptionNamed(Context context, const char* className, const char* format, ...) {
    if (!context) context = currentContext();
    // Done before anything can fail, so an exception the engine wrote is properly held if it has
    // to stay pending.
    detail::syncPendingException(context);
    std::string message;
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        message = formatMessage(format, arguments);
        va_end(arguments);
    }
    TCObject exception = newException(className, format ? message.c_str() : nullptr);
    if (!exception) return;  // out of memory: the former exception, if any, stays pending
    // The reference is taken before the pin is removed; in the other order the exception would
    // briefly be neither and count as a candidate for a sweep.
    retain(exception);
    setObjectLock(exception, 0);
    replaceHeld(context, exception);
}

void throwNullArgumentException(Context context, const char* argumentName) {
    throwExceptionNamed(context, "java.lang.NullPointerException", "Argument %s cannot be null.",
                        argumentName ? argumentName : "null");
}

bool hasPendingException(Context context) {
    return context && context->pendingException;
}

std::string exceptionClassName(TCObject exception) {
    return exception ? exception->cls->name : "";
}

std::string exceptionMessage(TCObject exception) {
    // Classes with too few object fields have no message slot, and reading it would run past their
    // fields.
    if (!exception || exception->cls->objFieldCount <= managed::exception::MESSAGE) return "";
    TCObject message = objObj(exception, managed::exception::MESSAGE);
    return message ? utf16ToUtf8(stringChars(message), stringLength(message)) : "";
}

std::string pendingExceptionClass(Context context) {
    return context ? exceptionClassName(context->pendingException) : "";
}

std::string pendingExceptionMessage(Context context) {
    return context ? exceptionMessage(context->pendingException) : "";
}

// The cause is returned without being retained, so it stays valid only as long as something else
// keeps it alive.
TCObject pendingExceptionCause(Context context) {
    if (!context || !context->pendingException) return nullptr;
    TCObject exception = context->pendingException;
    return exception->cls->objFieldCount > managed::exception::CAUSE
               ? objObj(exception, managed::exception::CAUSE)
               : nullptr;
}

// Hands the context's reference to the caller, who must release it, as clearPendingException()
// does. Syncing first ensures that this reference belongs to the exception returned, even if the
// engine has just written it.
TCObject takePendingException(Context context) {
    if (!context) return nullptr;
    detail::syncPendingException(context);
    // Locked only after the sync, which takes the same lock in replaceHeld().
    std::lock_guard guard(detail::registryLock());
    TCObject exception = context->pendingException;
    stateOf(context)->held = nullptr;
    context->pendingException = nullptr;
    return exception;
}

void clearPendingException(Context context) {
    // Both are checked because the engine may have zeroed the word while `held` still refers to an
    // exception; the sync in takePendingException() then drops that reference.
    if (!context || (!context->pendingException && !stateOf(context)->held)) return;  // nothing held
    release(takePendingException(context));
}

}  // namespace host
