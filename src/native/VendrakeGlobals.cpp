// Definitions of the engine's process-wide state (filled by LibOpen, emptied by LibClose).
#include "Vendrake.h"

std::recursive_mutex parserLock;
std::recursive_mutex logLock;
std::mutex registryLock;
HostLookupFn hostLookup;
HashTable connectionRegistry;
HashTable querySizeCache;
TCClass connectionClass;
TCClass loggerClass;
uint32_t crcTable[256];

void buildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}
