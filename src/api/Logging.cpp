// Logging and replay for C++ programs: the loggers (a callback, the default log file, a named file) set
// through the connection class's logging natives, the log file's records, and replay.
#include "vendrake/Logging.hpp"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"

namespace vendrake {

namespace {

// A logger class of the API: an ombrix.util.Logger whose two logging methods hand the text to the callback.
constexpr const char* CALLBACK_LOGGER_CLASS = "vendrake.api.CallbackLogger";
// The path is part of the logger's name, so "a.log" gives "vendrake.file:a.log" and the same path
// leads to the same logger again.
constexpr const char* FILE_LOGGER_PREFIX = "vendrake.file:";
constexpr int32_t LOG_FILE_MODE = 5;  // create, or append
constexpr int32_t LOG_FILE_SLOT = 1;

// Guards installedCallback(): each read or replacement of the pointer happens under this lock.
std::mutex& callbackLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<LogCallback>& installedCallback() {
    static std::shared_ptr<LogCallback> callback;
    return callback;
}

// Host methods take and return 64-bit slots. The pointer's bytes are copied in, and slotObject
// copies the same bytes back; bits starts at 0 so that bytes beyond a shorter pointer are defined.
int64_t objectSlot(TCObject object) {
    int64_t bits = 0;
    std::memcpy(&bits, &object, sizeof object);
    return bits;
}

TCObject slotObject(int64_t bits) {
    TCObject object = nullptr;
    std::memcpy(&object, &bits, sizeof object);
    return object;
}

int64_t callCallback(Context context, TCObject text) {
    std::shared_ptr<LogCallback> callback;
    {
        std::lock_guard<std::mutex> guard(callbackLock());
        // Copies the shared pointer and calls it outside the lock, so a slow callback blocks
        // nobody on this mutex, and one replaced meanwhile lives until this run returns.
        callback = installedCallback();
    }
    // Covers both no installed callback and an installed but empty function.
    if (!callback || !*callback) return 0;
    try {
        (*callback)(detail::stringToUtf8(text));
    } catch (const std::exception& e) {
        // A C++ exception must not unwind through the engine that called this method, so it
        // becomes a pending host exception for the native's caller to find.
        host::throwExceptionNamed(context, DriverException::CLASS_NAME, "Logger failed: %s", e.what());
    } catch (...) {
        host::throwExceptionNamed(context, DriverException::CLASS_NAME, "Logger failed.");
    }
    return 0;
}

int64_t callbackLog(Context context, TCObject, const int64_t* args, int32_t count) {
    // The text is the second argument here. With fewer arguments null is passed on, which
    // stringToUtf8 turns into "".
    return callCallback(context, count > 1 ? slotObject(args[1]) : nullptr);
}

int64_t callbackLogBuffer(Context context, TCObject, const int64_t* args, int32_t count) {
    // Unlike callbackLog, the text is the first argument.
    return callCallback(context, count > 0 ? slotObject(args[0]) : nullptr);
}

TCClass callbackLoggerClass() {
    TCClass logger = host::findClass(managed::LOGGER_CLASS);
    // Takes the base logger's field counts, so field indices defined for that class, such as
    // LEVEL, are valid on these objects too.
    TCClass cls = host::defineClass(CALLBACK_LOGGER_CLASS, logger->intFieldCount, logger->objFieldCount, 0, 0,
                                    0, managed::LOGGER_CLASS);
    host::defineMethod(cls, managed::logger::LOG, host::MethodFn{callbackLog});
    host::defineMethod(cls, managed::logger::LOG_BUFFER, host::MethodFn{callbackLogBuffer});
    return cls;
}

// Installs `logger` (null: none) as the connection class's current logger.
void installLogger(detail::NativeCall& call, TCObject logger) {
    call.objs[0] = logger;
    call.run(vVC_privateSetLogger_l);
}

// The path of a logger's first output file.
std::string firstOutputPath(Context context, TCObject logger) {
    const int64_t first[1] = {0};
    TCObject file = slotObject(host::executeMethod(context, logger, managed::logger::GET_OUTPUT, first, 1));
    // Must come before file is used, since a failed call leaves no meaningful result. A logger
    // without an output yields an empty path.
    if (host::hasPendingException(context)) detail::throwPendingException(context);
    return file ? detail::stringToUtf8(objObj(file, managed::file::PATH)) : std::string();
}

// The host logger named for `path`, with that file as its output.
TCObject fileLogger(detail::NativeCall& call, std::string_view path) {
    Context context = call.context();
    detail::HostString name(context, std::string(FILE_LOGGER_PREFIX) + std::string(path));
    const int64_t lookup[3] = {objectSlot(name.get()), managed::logger::ENGINE_LEVEL, 0};
    TCObject logger =
        slotObject(host::executeMethod(context, nullptr, managed::logger::GET_LOGGER_STATIC, lookup, 3));
    // Null is taken to mean that the lookup left an exception pending, which is thrown here.
    if (!logger) detail::throwPendingException(context);
    // A logger found again by name already has its file, so a second setLogFile on the same path
    // does not open it or add an output twice.
    if (host::executeMethod(context, logger, managed::logger::GET_OUTPUT_COUNT, nullptr, 0) > 0)
        return logger;
    detail::HostString pathString(context, path);
    TCObject file = host::createObject(context, managed::FILE_CLASS);
    if (!file) detail::throwPendingException(context);
    int32_t ints[2] = {LOG_FILE_MODE, LOG_FILE_SLOT};
    TCObject objects[2] = {file, pathString.get()};
    // A separate block, because this runs inside the caller's NativeCall, which must not be nested
    // and is used again afterwards to install the logger.
    NativeParams create{};
    create.intArgs = ints;
    create.objArgs = objects;
    create.context = context;
    host::oiF_create_sii(&create);
    // The file is attached only if it could be opened; an exception from either step is left
    // pending until the pin is dropped.
    if (!host::hasPendingException(context)) {
        const int64_t output[1] = {objectSlot(file)};
        host::executeMethod(context, logger, managed::logger::ADD_OUTPUT_HANDLER, output, 1);
    }
    // Unpinned on success and failure alike, before anything is thrown. On success the logger's
    // output keeps the file.
    host::setObjectLock(file, 0);
    if (host::hasPendingException(context)) detail::throwPendingException(context);
    return logger;
}

// Returns the array still pinned, so the caller must unpin it on every way out.
TCObject commandArray(Context context, const std::vector<std::string>& commands) {
    TCObject array =
        host::createArrayObject(context, "[java.lang.String", static_cast<int32_t>(commands.size()));
    if (!array) detail::throwPendingException(context);
    for (size_t i = 0; i < commands.size(); i++) {
        TCObject text = host::createStringFromUtf8(context, commands[i]);
        if (!text) {
            // Dropping the array's pin also lets go of the texts stored so far, which have no pin
            // of their own.
            host::setObjectLock(array, 0);
            detail::throwPendingException(context);
        }
        // Stored before it is unpinned, so the text is never without something that holds it.
        arrayStart<TCObject>(array)[i] = text;
        host::setObjectLock(text, 0);  // the pinned array keeps it
    }
    return array;
}

}  // namespace

void setLogger(LogCallback callback) {
    detail::NativeCall call;
    if (!callback) {
        // The engine's logger is removed before the callback is cleared. callbackLock is not held
        // across the native, since logging from inside it would take the same mutex in
        // callCallback.
        installLogger(call, nullptr);
        std::lock_guard<std::mutex> guard(callbackLock());
        installedCallback().reset();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(callbackLock());
        // Set before the logger is installed, so that even the first message finds the callback.
        installedCallback() = std::make_shared<LogCallback>(std::move(callback));
    }
    TCObject logger = host::createObject(call.context(), callbackLoggerClass()->name);
    if (!logger) detail::throwPendingException(call.context());
    // The object is created directly rather than through the logger lookup, which takes the level
    // as an argument, so the level is written here.
    objInt(logger, managed::logger::LEVEL) = managed::logger::ENGINE_LEVEL;
    installLogger(call, logger);  // the connection class's static field keeps it alive
    host::setObjectLock(logger, 0);
}

std::string useDefaultLogger() {
    detail::NativeCall call;
    call.run(vVC_privateGetDefaultLogger);
    // Taken out before installLogger runs another native on the same block. It is unpinned but
    // stays valid until call ends.
    TCObject logger = call.params().retObject;
    installLogger(call, logger);
    return firstOutputPath(call.context(), logger);
}

void setLogFile(std::string_view path) {
    detail::NativeCall call;
    // The file logger is complete before it is installed, so if opening the file throws, the
    // current logger stays in place.
    installLogger(call, fileLogger(call, path));
}

int deleteLogFiles() {
    detail::NativeCall call;
    call.run(vVC_privateDeleteLogFiles);
    return call.params().retValue.asInt;
}

std::vector<std::string> readLogFile(std::string_view path) {
    // Binary mode keeps the record bytes as they are, with no line-ending translation before
    // decoding.
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) throw DriverException("Cannot open the log file: " + std::string(path) + ".");
    std::stringstream text;
    text << in.rdbuf();
    return host::logger::decodeLogRecords(text.str());
}

std::optional<Connection> replay(const std::vector<std::string>& commands,
                                 std::optional<std::string_view> params, bool debug) {
    detail::NativeCall call;
    // Pinned from here on. Making the parameter string or running the native may throw, so each
    // path unpins the array before leaving.
    TCObject array = commandArray(call.context(), commands);
    std::optional<detail::HostString> paramsString;
    try {
        if (params) paramsString.emplace(call.context(), *params);
    } catch (...) {
        host::setObjectLock(array, 0);
        throw;
    }
    call.objs[0] = array;
    call.objs[1] = paramsString ? paramsString->get() : nullptr;
    call.ints[0] = debug ? 1 : 0;
    try {
        call.run(vVC_privateProcessLogs_Ssb);
    } catch (const DriverException& e) {
        host::setObjectLock(array, 0);
        // The native leaves the number of the failing command in retValue, counted from 1. With
        // three commands, 2 picks commands[1], while 0 or 4 lies outside the list and gives an
        // empty command text.
        int number = call.params().retValue.asInt;
        std::string command = number >= 1 && static_cast<size_t>(number) <= commands.size()
                                  ? commands[number - 1]
                                  : std::string();
        throw ReplayError(e.what(), number, command);
    } catch (...) {
        host::setObjectLock(array, 0);
        throw;
    }
    host::setObjectLock(array, 0);
    TCObject connection = call.params().retObject;
    // Not an error here, unlike in Connection::open: a replay may end with no connection to hand
    // back.
    if (!connection) return std::nullopt;
    // Adopted while call still guards the unpinned object. If the engine returns a connection that
    // is already open, the new handle shares its state and lock.
    return detail::ConnectionAccess::wrap(detail::adoptConnection(connection));
}

std::optional<Connection> replayFile(std::string_view path, std::optional<std::string_view> params) {
    // The file is read and decoded in full before replay starts its NativeCall, so an unreadable
    // file throws before any command runs.
    return replay(readLogFile(path), params);
}

}  // namespace vendrake
