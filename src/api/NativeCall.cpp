// Running natives from C++: the argument block, the guard against sweeping, host strings, and the
// translation of pending exceptions.
#include <functional>
#include <unordered_map>

#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"

namespace vendrake::detail {

namespace {

// When a thread that used the library ends, the engine's parser state cached in its context is freed and,
// unless it is the main context (which the library's shutdown still uses), the context is released.
struct ThreadContextRelease {
    ~ThreadContextRelease() {
        if (!hostRunning()) return;
        Context context = host::currentContext();
        NativeParams params{};
        params.context = context;
        vVC_releaseParserState(&params);
        if (context != host::getMainContext()) host::releaseCurrentContext();
    }
};

Context threadContext() {
    thread_local ThreadContextRelease releaseAtThreadExit;
    (void)releaseAtThreadExit;
    return host::currentContext();
}

}  // namespace

NativeCall::NativeCall() : guard_((ensureLibraryStarted(), objectGuard())) {
    params_.intArgs = ints;
    params_.objArgs = objs;
    params_.wideArgs = wides;
    params_.context = threadContext();
}

NativeCall::~NativeCall() {
    guard_.unlock();
    if (!host::sweepWhenDueHasWork()) return;
    std::unique_lock<std::shared_mutex> noNativeRunning(objectGuard(), std::try_to_lock);
    if (noNativeRunning) host::sweepWhenDue();
}

void NativeCall::run(NativeFn native) {
    host::clearPendingException(params_.context);  // an exception left by an earlier direct call is stale
    params_.retObject = nullptr;
    params_.retValue.asLong = 0;
    native(&params_);
    if (host::hasPendingException(params_.context)) throwPendingException(params_.context);
}

HostString::HostString(Context context, std::string_view utf8)
    : object_(host::createStringFromUtf8(context, utf8)) {
    if (!object_) {
        if (host::hasPendingException(context)) throwPendingException(context);
        throw OutOfMemoryError();
    }
}

HostString::~HostString() {
    host::setObjectLock(object_, 0);
}

std::string stringToUtf8(TCObject string) {
    if (!string) return {};
    return host::utf16ToUtf8(stringChars(string), stringLength(string));
}

void throwPendingException(Context context) {
    TCObject exception = host::takePendingException(context);
    std::string className = host::exceptionClassName(exception);
    std::string message = host::exceptionMessage(exception);
    host::release(exception);
    NativeParams positionCall{};
    positionCall.context = context;
    vVC_takeParseErrorPosition(&positionCall);  // taken always, so a position never outlives its error
    int32_t position = positionCall.retValue.asInt;
    if (className == SQLParseException::CLASS_NAME) throw SQLParseException(message, position);
    throwException(className, message);
}

namespace {
template <typename E>
[[noreturn]] void throwAs(const std::string& message) {
    throw E(message);
}
}  // namespace

void throwException(const std::string& className, const std::string& message) {
    using Thrower = void (*)(const std::string&);
    static const std::unordered_map<std::string, Thrower> throwers = {
        {DriverException::CLASS_NAME, throwAs<DriverException>},
        {SQLParseException::CLASS_NAME, throwAs<SQLParseException>},
        {PrimaryKeyViolationException::CLASS_NAME, throwAs<PrimaryKeyViolationException>},
        {AlreadyCreatedException::CLASS_NAME, throwAs<AlreadyCreatedException>},
        {TableNotClosedException::CLASS_NAME, throwAs<TableNotClosedException>},
        {IllegalStateException::CLASS_NAME, throwAs<IllegalStateException>},
        {IllegalArgumentException::CLASS_NAME, throwAs<IllegalArgumentException>},
        {OutOfMemoryError::CLASS_NAME, throwAs<OutOfMemoryError>},
        {NullPointerException::CLASS_NAME, throwAs<NullPointerException>},
    };
    auto found = throwers.find(className);
    if (found != throwers.end()) found->second(message);
    throw Exception(className, message);
}

}  // namespace vendrake::detail
