// Definitions of the engine's process-wide state (filled by LibOpen, emptied by LibClose).
#include "Vendrake.h"

namespace vendrake::engine {

std::recursive_mutex logLock;
std::mutex registryLock;
HostLookupFn hostLookup;
HashTable connectionRegistry;
TCClass connectionClass;
TCClass loggerClass;

}  // namespace vendrake::engine
