// Class registry of the host: classes by name with their field layouts, super class names and methods,
// the built-in classes the engine uses, and the class natives (loadClass, areClassesCompatible,
// executeMethod).
#include <atomic>
#include <cstring>
#include <string_view>

#include "host/HostInternal.h"
#include "host/ManagedClasses.h"

namespace host {
namespace {

using detail::ClassRecord;
using detail::ObjectKind;

// The map holds pointers, so a ClassRecord never moves and a TCClass pointing into it stays valid
// until freeAllClasses. std::less<> lets a string_view be looked up without building a
// std::string.
std::map<std::string, ClassRecord*, std::less<>>& classes() {
    static auto& registry = *new std::map<std::string, ClassRecord*, std::less<>>;  // lives to the end
    return registry;
}

// Bumped whenever the classes are freed, so that no thread keeps a class it remembered from before.
std::atomic<uint64_t> classGeneration{1};

// Guards the registry and the method maps inside its records. The mutex is not recursive, so code
// that holds it must use findRecordLocked rather than findClass or defineClass.
std::mutex& classLock() {
    static std::mutex lock;
    return lock;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Each return uses the comma operator to store the element size before yielding the kind. Types of
// equal width share a kind, so "[F" becomes an IntArray of 4-byte elements; everything else,
// nested arrays such as "[[I" included, is an ObjectArray of pointers.
ObjectKind kindOfArray(std::string_view type, size_t* elementSize) {
    if (type == "[B" || type == "[Z") return *elementSize = 1, ObjectKind::ByteArray;
    if (type == "[C" || type == "[S") return *elementSize = 2, ObjectKind::CharArray;
    if (type == "[I" || type == "[F") return *elementSize = 4, ObjectKind::IntArray;
    if (type == "[J" || type == "[D") return *elementSize = 8, ObjectKind::LongArray;
    return *elementSize = sizeof(TCObject), ObjectKind::ObjectArray;
}

ObjectKind kindOfName(std::string_view name, size_t* elementSize) {
    *elementSize = 0;
    if (!name.empty() && name[0] == '[') return kindOfArray(name, elementSize);
    if (name == managed::STRING_CLASS) return ObjectKind::String;
    if (name == managed::STRING_BUFFER_CLASS) return ObjectKind::StringBuffer;
    // The suffix alone decides, so a class defined under a name such as "app.MyError" is of the
    // Exception kind whatever its field layout.
    if (endsWith(name, "Exception") || endsWith(name, "Error") || name == "java.lang.Throwable")
        return ObjectKind::Exception;
    return ObjectKind::Plain;
}

// The caller must hold classLock, and the returned pointer is good only until freeAllClasses.
ClassRecord* findRecordLocked(std::string_view name) {
    auto found = classes().find(name);
    return found == classes().end() ? nullptr : found->second;
}

// Guesses a super class from the name's ending, for exceptions defined on demand.
// "java.lang.Error" and "java.lang.RuntimeException" would get themselves as super class here,
// which would make an ancestor walk endless; they must come from BUILT_IN_EXCEPTIONS, whose
// earlier definition wins.
const char* defaultSuperOf(std::string_view name) {
    if (name == "java.lang.Throwable") return nullptr;
    if (endsWith(name, "Error")) return "java.lang.Error";
    if (endsWith(name, "Exception")) return "java.lang.RuntimeException";
    return nullptr;
}

// The built-in exception classes and their ancestors, in definition order.
struct ExceptionClass {
    const char* name;
    const char* superName;
};
constexpr ExceptionClass BUILT_IN_EXCEPTIONS[] = {
    {"java.lang.Throwable", nullptr},
    {"java.lang.Exception", "java.lang.Throwable"},
    {"java.lang.Error", "java.lang.Throwable"},
    {"java.lang.RuntimeException", "java.lang.Exception"},
    {"vendrake.DriverException", "java.lang.RuntimeException"},
    {"vendrake.SQLParseException", "java.lang.RuntimeException"},
    {"vendrake.PrimaryKeyViolationException", "java.lang.RuntimeException"},
    {"vendrake.AlreadyCreatedException", "java.lang.RuntimeException"},
    {"vendrake.TableNotClosedException", "java.lang.RuntimeException"},
    {"java.lang.IllegalStateException", "java.lang.RuntimeException"},
    {"java.lang.IllegalArgumentException", "java.lang.RuntimeException"},
    {"java.lang.NullPointerException", "java.lang.RuntimeException"},
    {"java.lang.OutOfMemoryError", "java.lang.Error"},
    {managed::IO_EXCEPTION_CLASS, "java.lang.Exception"},
};

// Declared ahead because defineBuiltInClasses needs its address before the body appears.
int64_t closeFileMethod(Context, TCObject self, const int64_t*, int32_t);

}  // namespace

TCClass defineClass(const char* name, int32_t intFields, int32_t objFields, int32_t wideFields,
                    int32_t staticInts, int32_t staticObjs, const char* superName) {
    if (!name) return nullptr;
    std::lock_guard guard(classLock());
    // The first layout stays in force: the counts and super class passed by a later call are
    // ignored, even when they differ.
    if (ClassRecord* existing = findRecordLocked(name)) return &existing->cls;
    ClassRecord* record = new ClassRecord{};
    record->name = name;
    // The super class is kept as a name and resolved only when ancestors are walked, so it need
    // not be defined yet.
    record->superName = superName ? superName : "";
    record->kind = kindOfName(record->name, &record->elementSize);
    HostClass& cls = record->cls;
    // Borrows the characters of record->name, which must therefore not change while the record
    // lives.
    cls.name = record->name.c_str();
    cls.intFieldCount = intFields < 0 ? 0 : intFields;
    cls.objFieldCount = objFields < 0 ? 0 : objFields;
    cls.wideFieldCount = wideFields < 0 ? 0 : wideFields;
    cls.staticIntCount = staticInts < 0 ? 0 : staticInts;
    cls.staticObjCount = staticObjs < 0 ? 0 : staticObjs;
    // One spare element keeps the arrays non-empty when a count is 0, and the trailing () zeroes
    // them, so unset static objects read as null.
    cls.staticInts = new int32_t[cls.staticIntCount + 1]();
    cls.staticObjs = new TCObject[cls.staticObjCount + 1]();
    cls.hostPrivate = record;
    classes().emplace(record->name, record);
    return &cls;
}

TCClass findClass(const char* name) {
    if (!name) return nullptr;
    // Classes found lately by this thread, by the address of the name asked for (the same literal, mostly),
    // confirmed by the name; valid until the classes are freed.
    struct Remembered {
        uint64_t generation;
        TCClass cls;
    };
    constexpr uintptr_t REMEMBERED = 8;
    thread_local Remembered remembered[REMEMBERED] = {};
    // Dropping the low three bits spreads neighbouring addresses over the slots: 0x1000 gives slot
    // 0, 0x1008 slot 1, and 0x1040 slot 0 again, replacing what was there.
    Remembered& slot = remembered[(reinterpret_cast<uintptr_t>(name) >> 3) % REMEMBERED];
    // Read before the lookup on purpose. If the classes are freed in between, the slot is stamped
    // with the old number and the next call misses instead of trusting it.
    uint64_t generation = classGeneration.load(std::memory_order_acquire);
    // The generation is compared before the name because a slot from an older generation points to
    // deleted memory. The strcmp is needed since an address can be reused for other text, as with
    // the temporary string that executeMethod passes.
    if (slot.cls && slot.generation == generation && std::strcmp(slot.cls->name, name) == 0) return slot.cls;
    std::lock_guard guard(classLock());
    ClassRecord* record = findRecordLocked(name);
    // A miss is not remembered, so a class defined later is found by the next call.
    if (!record) return nullptr;
    slot = {generation, &record->cls};
    return &record->cls;
}

void defineMethod(TCClass cls, const char* methodName, MethodFn method) {
    if (!cls || !methodName) return;
    std::lock_guard guard(classLock());
    // Methods are keyed by name alone: a second definition replaces the first, and there is no
    // overloading by arguments.
    detail::recordOf(cls)->methods[methodName] = method;
}

namespace detail {

TCClass defineExceptionClass(const char* name) {
    if (TCClass existing = findClass(name)) return existing;
    return defineClass(name, 0, managed::exception::OBJ_COUNT, 0, 0, 0, defaultSuperOf(name));
}

void defineBuiltInClasses() {
    namespace m = managed;
    defineClass(m::CONNECTION_CLASS, m::connection::INT_COUNT, m::connection::OBJ_COUNT,
                m::connection::WIDE_COUNT, m::connection::STATIC_INT_COUNT, m::connection::STATIC_OBJ_COUNT);
    defineClass(m::PREPARED_STATEMENT_CLASS, m::prepared::INT_COUNT, m::prepared::OBJ_COUNT,
                m::prepared::WIDE_COUNT);
    defineClass(m::RESULT_SET_CLASS, m::resultSet::INT_COUNT, m::resultSet::OBJ_COUNT,
                m::resultSet::WIDE_COUNT);
    defineClass(m::RESULT_SET_META_DATA_CLASS, m::metaData::INT_COUNT, m::metaData::OBJ_COUNT,
                m::metaData::WIDE_COUNT);
    defineClass(m::ROW_ITERATOR_CLASS, m::rowIterator::INT_COUNT, m::rowIterator::OBJ_COUNT,
                m::rowIterator::WIDE_COUNT);
    defineLoggerClass();
    TCClass file = defineClass(m::FILE_CLASS, m::file::INT_COUNT, m::file::OBJ_COUNT, 0);
    defineMethod(file, "close", MethodFn{closeFileMethod});
    defineClass(m::DATE_CLASS, m::date::INT_COUNT, 0, 0);
    defineClass(m::TIME_CLASS, m::time::INT_COUNT, 0, 0);
    defineClass(m::STRING_CLASS, 0, 0, 0);
    defineClass(m::STRING_BUFFER_CLASS, 0, 0, 0);
    for (const ExceptionClass& exception : BUILT_IN_EXCEPTIONS)
        defineClass(exception.name, 0, m::exception::OBJ_COUNT, 0, 0, 0, exception.superName);
}

void freeAllClasses() {
    std::lock_guard guard(classLock());
    // Makes every thread's remembered classes stale. All TCClass pointers handed out earlier
    // dangle after this call.
    classGeneration++;
    for (auto& [name, record] : classes()) {
        delete[] record->cls.staticInts;
        delete[] record->cls.staticObjs;
        delete record;
    }
    classes().clear();
}

// The static object fields of every class, for the marking of a sweep.
void visitStaticObjects(void (*visit)(TCObject object)) {
    // The lock is held while visit runs, so visit must not call anything that takes classLock.
    std::lock_guard guard(classLock());
    for (auto& [name, record] : classes())
        for (int32_t i = 0; i < record->cls.staticObjCount; i++)
            if (record->cls.staticObjs[i]) visit(record->cls.staticObjs[i]);
}

}  // namespace detail

TCClass loadClass(Context context, const char* className, bool throwIfNotFound) {
    TCClass cls = findClass(className);
    if (!cls && throwIfNotFound)
        throwExceptionNamed(context, "java.lang.NoClassDefFoundError", "%s", className ? className : "null");
    return cls;
}

// The walk starts at the class itself, so a class is compatible with its own name. For
// vendrake.PrimaryKeyViolationException and "java.lang.Exception" it passes
// java.lang.RuntimeException and matches at the third record. An undefined super class ends the
// walk with false.
bool areClassesCompatible(Context, TCClass cls, const char* ancestorName) {
    if (!cls || !ancestorName) return false;
    std::lock_guard guard(classLock());
    for (ClassRecord* record = detail::recordOf(cls); record;) {
        if (record->name == ancestorName) return true;
        if (record->superName.empty()) return false;
        record = findRecordLocked(record->superName);
    }
    return false;
}

namespace {

// The method of a class or its nearest ancestor; null when there is none.
MethodFn findMethod(TCClass cls, const std::string& methodName) {
    std::lock_guard guard(classLock());
    for (ClassRecord* record = cls ? detail::recordOf(cls) : nullptr; record;) {
        auto found = record->methods.find(methodName);
        // Returns a copy, so the caller can invoke the method after the lock is released; the
        // method itself may then define or find classes.
        if (found != record->methods.end()) return found->second;
        record = record->superName.empty() ? nullptr : findRecordLocked(record->superName);
    }
    return MethodFn{nullptr};
}

}  // namespace

int64_t executeMethod(Context context, TCObject self, const char* methodName, const int64_t* args,
                      int32_t argCount) {
    std::string name = methodName ? methodName : "null";
    TCClass cls = self ? self->cls : nullptr;
    size_t dot = name.rfind('.');
    if (!self && dot != std::string::npos) {  // a static method, named "class.method"
        // The last dot separates the parts: "a.b.C.run" gives class "a.b.C" and method "run".
        cls = findClass(name.substr(0, dot).c_str());
        name = name.substr(dot + 1);
    }
    // Reached by a null self with an undotted name and also by a static call whose class is
    // unknown; the message then carries only the part after the last dot. Past this point cls is
    // set, which the next error message relies on.
    if (!self && !cls) {
        throwExceptionNamed(context, "java.lang.NullPointerException", "Method %s called on null.",
                            name.c_str());
        return 0;
    }
    MethodFn method = findMethod(cls, name);
    if (!method.call) {
        throwExceptionNamed(context, "java.lang.NoSuchMethodError", "%s.%s", cls->name, name.c_str());
        return 0;
    }
    return method.call(context, self, args, argCount);
}

namespace {
int64_t closeFileMethod(Context, TCObject self, const int64_t*, int32_t) {
    detail::closeFileObject(self);
    return 0;
}
}  // namespace

}  // namespace host
