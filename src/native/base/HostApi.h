// The engine's view of the host virtual machine: one table of function pointers, filled by name in LibOpen
// through the host's lookup function. Engine code calls the host as vm.name(arguments).
#pragma once

#include "host/HostTypes.h"

namespace vendrake::engine {

struct HostFunctions {
#define HOST_FUNCTION(result, name, parameters) result(*name) parameters;
#include "host/HostFunctionList.h"
#undef HOST_FUNCTION
};

extern HostFunctions vm;

// Fills `vm` through the lookup function; false when a function is missing.
bool bindHostFunctions(Context context, HostLookupFn lookup);

}  // namespace vendrake::engine
