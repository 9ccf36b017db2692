// Declarations shared by the host virtual machine and the engine: the argument block of natives, the
// per-thread context, object handles with their field layout, and the few plain records that cross the
// boundary. The engine includes this header and nothing else of the host.
#pragma once

#include <cstddef>
#include <cstdint>

using JChar = char16_t;  // one UTF-16 code unit

struct HostObject;
struct HostClass;
struct HostHeap;
struct HostContext;

using TCObject = HostObject*;
using TCClass = HostClass*;
using Heap = HostHeap*;
using Context = HostContext*;

// Per-thread context. The first three fields are read and written by the engine; the rest is the host's.
struct HostContext {
    TCObject pendingException;  // the exception raised and not yet handled, or null
    int32_t identity;           // 32-bit identity, part of connection keys
    void* parserState;          // slot owned by the engine (its parser state), null until first parse
    void* hostPrivate;          // the host's own bookkeeping
};

// Argument block of every exported native.
struct NativeParams {
    int32_t* intArgs;
    TCObject* objArgs;  // `this` first for instance natives
    int64_t* wideArgs;  // 8-byte slots: longs, and doubles stored bit for bit (use wideArgDouble)
    union {
        int32_t asInt;
        int64_t asLong;
        double asDouble;
    } retValue;
    TCObject retObject;
    Context context;
};

inline double wideArgDouble(const NativeParams* p, int i) {
    double d;
    __builtin_memcpy(&d, &p->wideArgs[i], sizeof d);
    return d;
}

// Layout of every managed object. Instance fields come in three groups (int, object, 64-bit), in that
// order; arrays and strings keep their elements in `data` with `length` elements. A string's data is UTF-16.
struct HostObject {
    TCClass cls;
    int32_t* intFields;
    TCObject* objFields;
    int64_t* wideFields;
    void* data;      // array elements or string characters
    int32_t length;  // number of elements or characters
    int32_t pins;    // host bookkeeping: pin count
    int32_t refs;    // host bookkeeping: references held by API handles
    int32_t flags;   // host bookkeeping
};

// Layout of a class as the engine sees it: its name and its static fields.
struct HostClass {
    const char* name;
    int32_t* staticInts;
    TCObject* staticObjs;
    int32_t intFieldCount;
    int32_t objFieldCount;
    int32_t wideFieldCount;
    int32_t staticIntCount;
    int32_t staticObjCount;
    void* hostPrivate;
};

inline int32_t& objInt(TCObject o, int i) {
    return o->intFields[i];
}
inline TCObject& objObj(TCObject o, int i) {
    return o->objFields[i];
}
inline int64_t& objWide(TCObject o, int i) {
    return o->wideFields[i];
}
inline JChar* stringChars(TCObject s) {
    return static_cast<JChar*>(s->data);
}
inline int32_t stringLength(TCObject s) {
    return s->length;
}
template <typename T>
inline T* arrayStart(TCObject a) {
    return static_cast<T*>(a->data);
}
inline int32_t arrayLength(TCObject a) {
    return a->length;
}

// Host hash table: 32-bit keys to a 32-bit value or a pointer. The record is passed by address.
struct HashTable {
    void* impl;     // the host's storage; null when the table has none
    int32_t size;   // number of entries
    int32_t error;  // set when an insertion could not get storage
};
using VisitElementFunc = void (*)(void* element);
using VisitElementContextFunc = void (*)(Context context, void* element);

// One entry of the list that listFiles builds from a heap.
struct FileEntry {
    FileEntry* next;
    JChar* name;  // zero-terminated
};

// Date and time settings of the host (getSettingsPtr).
struct HostSettings {
    int8_t dateFormat;  // 1 month-day-year, 2 day-month-year, 3 year-month-day
    char dateSeparator;
    char timeSeparator;
    int8_t is24Hour;
};

// Start-up record given to LibOpen: the second word is the lookup function, the fourth the current context.
using HostLookupFn = void* (*)(Context context, const char* name);
struct StartupRecord {
    void* reserved0;
    HostLookupFn lookup;
    void* reserved2;
    Context currentContext;
};

// Thrown by heapAlloc on an armed heap that runs out of memory; caught only at the recovery point of the
// statement or native that armed it.
namespace host {
struct HeapOutOfMemory {};
}  // namespace host
using host::HeapOutOfMemory;
