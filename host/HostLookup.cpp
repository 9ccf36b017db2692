// Start and stop of the host, and the lookup of bound functions by name (generated from the function list).
#include <cstring>

#include "host/HostInternal.h"

namespace host {
namespace {

// Resolves host functions by exact name from a constant table, and sets the host up and tears it
// down under one lock. lookup reads just that table, so it takes no lock and works before start.
struct NamedFunction {
    const char* name;
    void* function;
};

const NamedFunction FUNCTIONS[] = {
#define HOST_FUNCTION(result, name, parameters) {#name, reinterpret_cast<void*>(&host::name)},
#include "host/HostFunctionList.h"
#undef HOST_FUNCTION
};

std::mutex& startLock() {
    static std::mutex lock;
    return lock;
}
bool started = false;

}  // namespace

namespace detail {
void prepareCaseTables();
}

void* lookup(Context, const char* name) {
    if (!name) return nullptr;
    for (const NamedFunction& entry : FUNCTIONS)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

// Calls are not counted: after two starts, a single stop shuts the host down.
void start() {
    std::lock_guard guard(startLock());
    if (started) return;
    detail::prepareCaseTables();
    detail::defineBuiltInClasses();
    detail::setMainContext(currentContext());
    started = true;
}

void stop() {
    std::lock_guard guard(startLock());
    if (!started) return;
    // Contexts hold pending exception objects and objects point to their class, so holders go
    // before what they refer to.
    detail::freeAllContexts();
    detail::freeAllObjects();
    detail::freeAllClasses();
    started = false;
}

}  // namespace host
