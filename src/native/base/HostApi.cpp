/*
 * Fills the shared host function table by name; a missing function makes the result false, yet the
 * remaining entries are still looked up and stored.
 */
#include "base/HostApi.h"

namespace vendrake::engine {

HostFunctions vm;

bool bindHostFunctions(Context context, HostLookupFn lookup) {
    if (!lookup) return false;
    bool complete = true;
#define HOST_FUNCTION(result, name, parameters)                               \
    vm.name = reinterpret_cast<result(*) parameters>(lookup(context, #name)); \
    complete = complete && vm.name != nullptr;
#include "host/HostFunctionList.h"
#undef HOST_FUNCTION
    return complete;
}

}  // namespace vendrake::engine
