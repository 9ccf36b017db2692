// Managed objects: creation from a class layout, strings, arrays and string buffers, and their lifetime.
//
// An object is one block: the HostObject record followed by its int, object and 64-bit fields (each group
// 8-byte aligned). Strings, arrays and string buffers keep their elements in `data`, a separate plain block
// (a string or buffer always keeps room for a zero terminator after its last character).
//
// Lifetime: an object is a root while it is pinned (pins > 0) or referenced (refs > 0); the exceptions that
// contexts hold as pending and the static object fields of classes are roots too. An object that is no root
// is "unrooted" and is freed by the next sweep() unless some root reaches it through object fields or the
// elements of object arrays. Nothing is ever freed outside sweep() and stop(), so a native may unpin the
// object it returns; an object unrooted by one thread is freed by another thread's sweep only once its own
// thread has swept since, or has released its context. Object arrays hold plain pointers: they keep their
// elements alive only while the array itself is alive.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/HostInternal.h"

namespace host {
namespace {

using detail::FLAG_FILE_OPEN;
using detail::FLAG_MARKED;
using detail::FLAG_UNROOTED;
using detail::ObjectKind;

// Who made an object unrooted: the identity of that thread's context (0: none) and how many sweeps that
// context had run by then.
struct UnrootedTag {
    int32_t identity;
    uint64_t sweepsBefore;
};

struct Registry {
    std::unordered_set<TCObject> live;
    std::unordered_map<TCObject, UnrootedTag> unrooted;
    std::unordered_map<int32_t, uint64_t> sweepsOfContext;  // contexts alive, by identity
    // Some unrooted object awaits a sweep: set under the lock, read without it by sweepWhenDueHasWork.
    std::atomic<bool> dirty = false;
    std::atomic<size_t> waiting = 0;  // unrooted.size(), read without the lock by sweepWhenDue
};

// Whether this thread left an object unrooted since its context's count of sweeps last moved: only then can
// moving the count let another thread's sweep free something.
thread_local bool unrootedSinceCounted = false;

Registry& registry() {
    static Registry& objects = *new Registry;  // lives to the end of the process
    return objects;
}

int32_t callerIdentity() {
    Context context = detail::existingCurrentContext();
    return context ? context->identity : 0;
}

// Another thread's unrooted object may still be on its way to an API handle (a native unpins what it
// returns): only a sweep of that thread, or any sweep after it, or the end of that thread's context, frees
// it.
bool collectibleBy(int32_t sweeper, const UnrootedTag& tag) {
    if (tag.identity == 0 || tag.identity == sweeper) return true;
    auto found = registry().sweepsOfContext.find(tag.identity);
    return found == registry().sweepsOfContext.end() || found->second > tag.sweepsBefore;
}

size_t align8(size_t size) {
    return (size + 7) & ~size_t{7};
}

ObjectKind kindOf(TCObject object) {
    return detail::recordOf(object->cls)->kind;
}

// Keeps the unrooted set in line with the object's counts. Called under the registry lock.
void updateRooting(TCObject object) {
    bool rooted = object->pins > 0 || object->refs > 0;
    if (rooted && (object->flags & FLAG_UNROOTED)) {
        object->flags &= ~FLAG_UNROOTED;
        registry().unrooted.erase(object);
        registry().waiting = registry().unrooted.size();
    } else if (!rooted && !(object->flags & FLAG_UNROOTED)) {
        object->flags |= FLAG_UNROOTED;
        int32_t identity = callerIdentity();
        auto sweeps = registry().sweepsOfContext.find(identity);
        uint64_t before = sweeps == registry().sweepsOfContext.end() ? 0 : sweeps->second;
        registry().unrooted[object] = UnrootedTag{identity, before};
        registry().waiting = registry().unrooted.size();
        registry().dirty = true;
        unrootedSinceCounted = true;
    }
}

void freeObject(TCObject object) {
    if (object->flags & FLAG_FILE_OPEN) detail::closeFileObject(object);
    detail::rawFree(object->data);
    std::free(object);
}

void markFrom(TCObject root, std::vector<TCObject>& stack) {
    stack.push_back(root);
    while (!stack.empty()) {
        TCObject object = stack.back();
        stack.pop_back();
        if (!object || (object->flags & FLAG_MARKED) || !registry().live.count(object)) continue;
        object->flags |= FLAG_MARKED;
        for (int32_t i = 0; i < object->cls->objFieldCount; i++) stack.push_back(object->objFields[i]);
        if (kindOf(object) == ObjectKind::ObjectArray)
            for (int32_t i = 0; i < object->length; i++)
                stack.push_back(static_cast<TCObject*>(object->data)[i]);
    }
}

thread_local std::vector<TCObject>* markStack = nullptr;
void markRoot(TCObject root) {
    markFrom(root, *markStack);
}

// Marks everything reachable from the roots. Called under the registry lock.
void markReachable(Context current) {
    std::vector<TCObject> stack;
    markStack = &stack;
    for (TCObject object : registry().live)
        if (object->pins > 0 || object->refs > 0) markFrom(object, stack);
    detail::collectHeldExceptions(markRoot);
    detail::visitStaticObjects(markRoot);
    if (current && current->pendingException) markFrom(current->pendingException, stack);
    markStack = nullptr;
}

TCObject reportOutOfMemory(Context context) {
    throwExceptionNamed(context, "java.lang.OutOfMemoryError", nullptr);
    return nullptr;
}

void registerObject(TCObject object) {
    std::lock_guard guard(detail::registryLock());
    registry().live.insert(object);
}

bool reserveStringChars(TCObject object, int32_t length) {
    object->data = detail::rawAlloc((static_cast<size_t>(length) + 1) * sizeof(JChar));
    return object->data != nullptr;
}

}  // namespace

namespace detail {

TCObject newObject(TCClass cls) {
    size_t ints = align8(sizeof(int32_t) * cls->intFieldCount);
    size_t objs = sizeof(TCObject) * cls->objFieldCount;
    size_t wides = sizeof(int64_t) * cls->wideFieldCount;
    char* block = static_cast<char*>(std::calloc(1, align8(sizeof(HostObject)) + ints + objs + wides));
    if (!block) return nullptr;
    TCObject object = reinterpret_cast<TCObject>(block);
    char* fields = block + align8(sizeof(HostObject));
    object->cls = cls;
    object->intFields = reinterpret_cast<int32_t*>(fields);
    object->objFields = reinterpret_cast<TCObject*>(fields + ints);
    object->wideFields = reinterpret_cast<int64_t*>(fields + ints + objs);
    object->pins = 1;
    if (recordOf(cls)->kind == ObjectKind::String && !reserveStringChars(object, 0)) {
        std::free(block);
        return nullptr;
    }
    registerObject(object);
    return object;
}

TCObject newString(const JChar* text, int32_t length, bool pinned) {
    TCClass cls = findClass("java.lang.String");
    if (!cls || length < 0) return nullptr;
    TCObject object = newObject(cls);
    if (!object) return nullptr;
    detail::rawFree(object->data);
    object->data = nullptr;
    if (!reserveStringChars(object, length)) {
        object->pins = 0;
        std::lock_guard guard(registryLock());
        updateRooting(object);
        return nullptr;
    }
    if (text && length > 0) std::memcpy(object->data, text, sizeof(JChar) * length);
    object->length = length;
    if (!pinned) setObjectLock(object, 0);
    return object;
}

void trackContext(int32_t identity) {
    registry().sweepsOfContext.emplace(identity, 0);
}

void forgetContext(int32_t identity) {
    registry().sweepsOfContext.erase(identity);
}

void freeAllObjects() {
    std::vector<TCObject> all;
    {
        std::lock_guard guard(registryLock());
        all.assign(registry().live.begin(), registry().live.end());
        registry().live.clear();
        registry().unrooted.clear();
        registry().waiting = 0;
        registry().sweepsOfContext.clear();
        registry().dirty = false;
    }
    for (TCObject object : all) freeObject(object);
}

}  // namespace detail

void setObjectLock(TCObject object, int32_t lock) {
    if (!object) return;
    std::lock_guard guard(detail::registryLock());
    if (lock)
        object->pins++;
    else if (object->pins > 0)
        object->pins--;
    updateRooting(object);
}

void retain(TCObject object) {
    if (!object) return;
    std::lock_guard guard(detail::registryLock());
    object->refs++;
    updateRooting(object);
}

void release(TCObject object) {
    if (!object) return;
    std::lock_guard guard(detail::registryLock());
    if (object->refs > 0) object->refs--;
    updateRooting(object);
}

void sweep() {
    Context current = detail::existingCurrentContext();
    if (current) detail::syncPendingException(current);
    int32_t sweeper = current ? current->identity : 0;
    std::vector<TCObject> dead;
    {
        std::lock_guard guard(detail::registryLock());
        Registry& objects = registry();
        if (current) {
            objects.sweepsOfContext[sweeper]++;
            unrootedSinceCounted = false;
        }
        if (!objects.dirty) return;
        markReachable(current);
        bool deferred = false;
        for (auto& [object, tag] : objects.unrooted) {
            if (object->flags & FLAG_MARKED) continue;
            if (collectibleBy(sweeper, tag))
                dead.push_back(object);
            else
                deferred = true;
        }
        for (TCObject object : dead) {
            objects.unrooted.erase(object);
            objects.live.erase(object);
        }
        objects.waiting = objects.unrooted.size();
        for (TCObject object : objects.live) object->flags &= ~FLAG_MARKED;
        objects.dirty = deferred;
    }
    for (TCObject object : dead) freeObject(object);
}

// Not dirty: a sweep would free nothing. Fewer than a batch waiting: no sweep yet, and the count of this
// context's sweeps matters only when it left objects unrooted since the count last moved (the count lets
// other threads' sweeps free them).
bool sweepWhenDueHasWork() {
    if (!registry().dirty.load(std::memory_order_relaxed)) return false;
    return unrootedSinceCounted || registry().waiting.load(std::memory_order_relaxed) >= SWEEP_BATCH;
}

void sweepWhenDue() {
    if (!sweepWhenDueHasWork()) return;
    Context current = detail::existingCurrentContext();
    if (current) detail::syncPendingException(current);
    {
        std::lock_guard guard(detail::registryLock());
        Registry& objects = registry();
        if (objects.unrooted.size() < SWEEP_BATCH) {
            if (current) {
                objects.sweepsOfContext[current->identity]++;
                unrootedSinceCounted = false;
            }
            return;
        }
    }
    sweep();
}

int64_t liveObjectCount() {
    std::lock_guard guard(detail::registryLock());
    return static_cast<int64_t>(registry().live.size());
}

TCObject createObject(Context context, const char* className) {
    TCClass cls = loadClass(context, className, true);
    if (!cls) return nullptr;
    TCObject object = detail::newObject(cls);
    return object ? object : reportOutOfMemory(context);
}

TCObject createArrayObject(Context context, const char* type, int32_t length) {
    if (!type || type[0] != '[') {
        throwExceptionNamed(context, "java.lang.IllegalArgumentException", "Not an array type: %s.",
                            type ? type : "null");
        return nullptr;
    }
    if (length < 0) {
        throwExceptionNamed(context, "java.lang.NegativeArraySizeException", "%d", length);
        return nullptr;
    }
    TCClass cls = defineClass(type, 0, 0, 0);
    TCObject array = detail::newObject(cls);
    if (!array) return reportOutOfMemory(context);
    size_t bytes = std::max<size_t>(1, detail::recordOf(cls)->elementSize * static_cast<size_t>(length));
    array->data = detail::rawAlloc(bytes);
    if (!array->data) {
        setObjectLock(array, 0);
        return reportOutOfMemory(context);
    }
    array->length = length;
    return array;
}

TCObject createStringObjectFromTCHARP(Context context, const JChar* text, int32_t length) {
    if (!text) {
        throwNullArgumentException(context, "text");
        return nullptr;
    }
    if (length < 0) length = JCharPLen(text);
    TCObject string = detail::newString(text, length, true);
    return string ? string : reportOutOfMemory(context);
}

TCObject createStringObjectFromCharP(Context context, const char* text, int32_t length) {
    if (!text) {
        throwNullArgumentException(context, "text");
        return nullptr;
    }
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    TCObject string = detail::newString(nullptr, length, true);
    if (!string) return reportOutOfMemory(context);
    CharP2JCharPBuf(text, length, stringChars(string), true);
    return string;
}

TCObject createStringObjectWithLen(Context context, int32_t length) {
    if (length < 0) {
        throwExceptionNamed(context, "java.lang.IllegalArgumentException", "Invalid string length: %d.",
                            length);
        return nullptr;
    }
    TCObject string = detail::newString(nullptr, length, true);
    return string ? string : reportOutOfMemory(context);
}

TCObject createStringFromUtf8(Context context, std::string_view text) {
    // 7-bit text (most SQL) is widened straight into the string, without a converted copy in between.
    bool ascii = text.size() <= static_cast<size_t>(INT32_MAX - 1);
    for (size_t i = 0; ascii && i < text.size(); i++) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
        int32_t length = static_cast<int32_t>(text.size());
        TCObject string = detail::newString(nullptr, length, true);
        if (!string) return reportOutOfMemory(context);
        CharP2JCharPBuf(text.data(), length, stringChars(string), true);
        return string;
    }
    std::u16string wide = utf8ToUtf16(text);
    TCObject string = detail::newString(wide.data(), static_cast<int32_t>(wide.size()), true);
    return string ? string : reportOutOfMemory(context);
}

bool appendJCharP(Context, TCObject stringBuffer, const JChar* text, int32_t length) {
    static const JChar NULL_TEXT[] = u"null";
    if (!stringBuffer) return false;
    if (!text) text = NULL_TEXT, length = 4;
    if (length < 0) length = JCharPLen(text);
    const JChar* chars = stringChars(stringBuffer);
    if (chars && text >= chars && text < chars + stringBuffer->length) {  // appending from itself
        std::u16string copy(text, length);
        return appendJCharP(nullptr, stringBuffer, copy.data(), length);
    }
    int64_t needed = static_cast<int64_t>(stringBuffer->length) + length;
    if (needed > INT32_MAX - 1) return false;
    int64_t capacity = static_cast<int64_t>(detail::blockSize(stringBuffer->data) / sizeof(JChar)) - 1;
    if (needed > capacity) {
        int64_t grown = std::min<int64_t>(std::max<int64_t>({needed, capacity * 2, 16}), INT32_MAX - 1);
        void* data = privateXrealloc(stringBuffer->data, static_cast<size_t>(grown + 1) * sizeof(JChar));
        if (!data) return false;
        stringBuffer->data = data;
    }
    JChar* target = stringChars(stringBuffer);
    std::memcpy(target + stringBuffer->length, text, sizeof(JChar) * length);
    stringBuffer->length = static_cast<int32_t>(needed);
    target[needed] = 0;
    return true;
}

bool appendCharP(Context context, TCObject stringBuffer, const char* text) {
    if (!text) return appendJCharP(context, stringBuffer, nullptr, 0);
    std::u16string wide(std::strlen(text), u'\0');
    CharP2JCharPBuf(text, static_cast<int32_t>(wide.size()), wide.data(), false);
    return appendJCharP(context, stringBuffer, wide.data(), static_cast<int32_t>(wide.size()));
}

}  // namespace host
