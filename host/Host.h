// The host virtual machine as its users see it: the bound functions of HostFunctionList.h (namespace host)
// plus the controls that the API layer and the tests use (start and stop, contexts, classes, object
// references, pending exceptions, settings and fault injection). The engine never includes this header.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostTypes.h"
#include "host/ManagedClasses.h"

namespace host {

#define HOST_FUNCTION(result, name, parameters) result name parameters;
#include "host/HostFunctionList.h"
#undef HOST_FUNCTION

// Looks a bound function up by name; null when there is none. This is the lookup of the start-up record.
void* lookup(Context context, const char* name);

// Process start and stop of the host (idempotent). start() creates the main context.
void start();
void stop();

// The calling thread's context, created on first use; each thread gets its own with a distinct identity.
Context currentContext();
// Releases the calling thread's context (its pending exception included). The engine's parser-state slot
// must already be clear.
void releaseCurrentContext();

// Classes. A class is defined once by name with its field layout; defining it again returns the first one.
struct MethodFn {
    int64_t (*call)(Context context, TCObject self, const int64_t* args, int32_t argCount);
};
TCClass defineClass(const char* name, int32_t intFields, int32_t objFields, int32_t wideFields,
                    int32_t staticInts = 0, int32_t staticObjs = 0, const char* superName = nullptr);
TCClass findClass(const char* name);
void defineMethod(TCClass cls, const char* methodName, MethodFn method);
// executeMethod finds a method on self's class or its ancestors. With a null self, a name of the form
// "package.Class.method" calls that class's static method (self is then null). Arguments are 8-byte slots:
// ints and longs by value, objects as their pointer bits; an object result comes back the same way.

// ombrix.util.Logger: its layout and its methods.
namespace logger {
inline constexpr int LEVEL = managed::logger::LEVEL, INT_COUNT = 1;  // 0 turns the logger off
inline constexpr int NAME = 0, OUTPUTS = 1, OBJ_COUNT = 2;      // OUTPUTS: object array of ombrix.io.File
inline constexpr int STATIC_LOGGERS = 0, STATIC_OBJ_COUNT = 1;  // object array of every logger
inline constexpr int DEFAULT_LEVEL = managed::logger::ENGINE_LEVEL;
// Static (name string, level or -1 to keep it, output file or null) -> the logger of that name.
inline constexpr const char* GET_LOGGER = "getLogger";
inline constexpr const char* GET_LOGGER_STATIC = managed::logger::GET_LOGGER_STATIC;
inline constexpr const char* LOG = managed::logger::LOG;                // (level, message string, flag)
inline constexpr const char* LOG_BUFFER = managed::logger::LOG_BUFFER;  // (string buffer): one record
inline constexpr const char* ADD_OUTPUT_HANDLER = managed::logger::ADD_OUTPUT_HANDLER;  // (file)
inline constexpr const char* GET_OUTPUT_COUNT = managed::logger::GET_OUTPUT_COUNT;      // () -> outputs
inline constexpr const char* GET_OUTPUT = managed::logger::GET_OUTPUT;                  // (index) -> file

// The record format of log files: one record per line, UTF-8, with a backslash written as "\\", a line
// feed as "\n" and a carriage return as "\r", so that any text reads back exactly.
std::string encodeLogRecord(std::string_view text);
// The records of a log file's text, in order. A last line without its line feed is a record that a crash
// cut short: it is left out.
std::vector<std::string> decodeLogRecords(std::string_view text);
}  // namespace logger

// Object lifetime: an object lives while it is pinned (setObjectLock) or referenced (retain). An object
// left with neither is freed by the next sweep of a context (sweep), never earlier, so a native may unpin
// what it returns. Objects that a living object reaches through its object fields (or an object array through
// its elements), the static object fields of classes and pending exceptions live as well.
void retain(TCObject object);
void release(TCObject object);
void sweep();
// A sweep once SWEEP_BATCH unrooted objects wait for one; otherwise only counts the calling context as
// having swept (when it left objects unrooted since it was last counted). Callers that run many short calls
// use it so that not every call marks every live object.
inline constexpr size_t SWEEP_BATCH = 64;
void sweepWhenDue();
// False when sweepWhenDue would do nothing; read without the registry's lock, so exact about the calling
// thread's objects and a hint about other threads' (missing their work only delays it).
bool sweepWhenDueHasWork();
int64_t liveObjectCount();

// Pending exception of a context.
bool hasPendingException(Context context);
std::string pendingExceptionClass(Context context);
std::string pendingExceptionMessage(Context context);  // UTF-8; empty when there is no message
TCObject pendingExceptionCause(Context context);       // the first object field, or null
TCObject takePendingException(Context context);        // clears the slot; the caller owns one reference
void clearPendingException(Context context);
// Exception objects: class name, message (UTF-8) and the first object field.
std::string exceptionClassName(TCObject exception);
std::string exceptionMessage(TCObject exception);

// UTF-8 <-> UTF-16 for the API layer.
std::u16string utf8ToUtf16(std::string_view text);
// The same into `wide`, whose memory is reused (no allocation once it is large enough).
void utf8ToUtf16(std::string_view text, std::u16string& wide);
std::string utf16ToUtf8(const JChar* text, int32_t length);
TCObject createStringFromUtf8(Context context, std::string_view text);  // pinned

// Settings and identity of the running application.
HostSettings& settings();
void setApplicationId(int32_t crid);
void setAppPath(const std::string& path);   // "" restores the default
void setDataPath(const std::string& path);  // "" restores the default

// Fault injection: fail the N-th allocation from now (1 = the next one); 0 turns it off.
void failPlainAllocationAfter(int64_t count);
void failHeapAllocationAfter(int64_t count);
int64_t allocationsMade();  // plain and heap allocations so far, for driving failure loops

}  // namespace host
