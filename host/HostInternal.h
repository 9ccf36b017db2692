// Private declarations shared by the host's own source files: class and object records, the object
// registry lock, unaccounted allocation (never subject to fault injection) and context bookkeeping.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "host/Host.h"

namespace host::detail {

// Object flag bits (HostObject::flags).
inline constexpr int32_t FLAG_UNROOTED = 1;   // neither pinned nor referenced: a candidate for the next sweep
inline constexpr int32_t FLAG_MARKED = 2;     // reached during the current sweep's marking
inline constexpr int32_t FLAG_FILE_OPEN = 4;  // an ombrix.io.File whose HANDLE field holds an open descriptor

enum class ObjectKind {
    Plain,
    String,
    StringBuffer,
    Exception,
    ByteArray,
    CharArray,
    IntArray,
    LongArray,
    ObjectArray
};

struct ClassRecord {
    HostClass cls;  // first member: a TCClass points here
    std::string name;
    std::string superName;
    ObjectKind kind;
    size_t elementSize;  // arrays only
    std::map<std::string, MethodFn> methods;
};

inline ClassRecord* recordOf(TCClass cls) {
    return static_cast<ClassRecord*>(cls->hostPrivate);
}

// Unaccounted, zero-filled allocation with the size header that privateXrealloc relies on.
void* rawAlloc(size_t size);
void* rawRealloc(void* block, size_t size);  // the growth is zero-filled
void rawFree(void* block);
size_t blockSize(const void* block);

// The lock of the object registry, the unrooted list and the context list.
std::mutex& registryLock();

// Defines an exception class (two object fields) unless it exists; never fails for lack of a name.
TCClass defineExceptionClass(const char* name);
// Creates an object of a class without raising anything; null when memory runs out.
TCObject newObject(TCClass cls);
// A string object from UTF-16 text (unpinned when pinned is false).
TCObject newString(const JChar* text, int32_t length, bool pinned);

// Class registry: defines the built-in classes; frees every class.
void defineBuiltInClasses();
void freeAllClasses();
void defineLoggerClass();
// The static object fields of every class (roots of a sweep).
void visitStaticObjects(void (*visit)(TCObject object));
// Starts and drops the sweep count of a context (under registryLock()).
void trackContext(int32_t identity);
void forgetContext(int32_t identity);
// Object registry: frees every object.
void freeAllObjects();
// Closes the descriptor of an ombrix.io.File object, if it has one open.
void closeFileObject(TCObject file);
// Context registry: frees every context.
void freeAllContexts();
// The exceptions for which contexts hold references (the roots of a sweep), under registryLock().
void collectHeldExceptions(void (*visit)(TCObject object));
// The calling thread's context if it has one (never creates it).
Context existingCurrentContext();
// Makes a context the main context (start()).
void setMainContext(Context context);
// Brings a context's held reference in line with its pending-exception word.
void syncPendingException(Context context);

// Widens Windows-1252 text (exception messages) to UTF-16.
std::u16string widenWindows1252(const char* text);

}  // namespace host::detail
