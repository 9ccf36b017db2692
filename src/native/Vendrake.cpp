// Start-up and shutdown of the library, and the result-size cache.
#include "Vendrake.h"

#include "PreparedStatement.h"
#include "Table.h"
#include "parser/VendrakeParserLexer.h"
#include "parser/VendrakeParserMessages.h"

namespace {

// The two sizes recorded for one statement shape (row file and string file of its result table).
struct QuerySizes {
    int32_t first;
    int32_t second;
};

void freeQuerySizes(void* element) {
    vm.privateXfree(element);
}

void freeProcessTables() {
    if (connectionRegistry.impl) vm.htFree(&connectionRegistry, nullptr);
    connectionRegistry = HashTable{};
    if (querySizeCache.impl) vm.htFree(&querySizeCache, freeQuerySizes);
    querySizeCache = HashTable{};
    freeKeywordTable();
}

bool createProcessTables() {
    connectionRegistry = vm.htNew(CONNECTION_REGISTRY_CAPACITY);
    if (!connectionRegistry.impl) return false;
    querySizeCache = vm.htNew(QUERY_SIZE_CACHE_BUCKETS);
    return querySizeCache.impl != nullptr;
}

bool loadEngineClasses(Context context) {
    connectionClass = vm.loadClass(context, managed::CONNECTION_CLASS, true);
    loggerClass = vm.loadClass(context, managed::LOGGER_CLASS, false);
    return connectionClass != nullptr;
}

}  // namespace

VENDRAKE_EXPORT int32_t LibOpen(const StartupRecord* startup) {
    if (!startup || !startup->lookup) return 0;
    Context context = startup->currentContext;
    connectionRegistry = HashTable{};
    querySizeCache = HashTable{};
    connectionClass = nullptr;
    loggerClass = nullptr;
    if (!bindHostFunctions(context, startup->lookup))
        return 0;  // a host without these functions cannot be used
    hostLookup = startup->lookup;
    if (!createProcessTables() || !buildKeywordTable()) {
        freeProcessTables();
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return 0;
    }
    fillMessageTable();
    buildCrcTable();
    releasePreparedUser = releasePreparedFromTable;
    if (!loadEngineClasses(context)) {  // the host left its class-not-found exception pending
        freeProcessTables();
        return 0;
    }
    return 1;
}

VENDRAKE_EXPORT void LibClose() {
    if (!hostLookup) return;
    auto getMainContext = reinterpret_cast<Context (*)()>(hostLookup(nullptr, "getMainContext"));
    Context context = getMainContext ? getMainContext() : nullptr;
    releaseRegisteredConnections(context);
    {
        std::lock_guard<std::recursive_mutex> guard(parserLock);
        freeProcessTables();
    }
    connectionClass = nullptr;
    loggerClass = nullptr;
    hostLookup = nullptr;
}

bool querySizeCacheGet(int32_t queryHash, int32_t* first, int32_t* second) {
    std::lock_guard<std::recursive_mutex> guard(parserLock);
    auto* sizes = static_cast<QuerySizes*>(vm.htGetPtr(&querySizeCache, queryHash));
    if (!sizes) return false;
    *first = sizes->first;
    *second = sizes->second;
    return true;
}

bool querySizeCachePut(int32_t queryHash, int32_t first, int32_t second) {
    std::lock_guard<std::recursive_mutex> guard(parserLock);
    auto* sizes = static_cast<QuerySizes*>(vm.htGetPtr(&querySizeCache, queryHash));
    if (sizes) {
        *sizes = {first, second};
        return true;
    }
    sizes = static_cast<QuerySizes*>(vm.privateXmalloc(sizeof(QuerySizes)));
    if (!sizes) return false;
    *sizes = {first, second};
    if (!vm.htPutPtr(&querySizeCache, queryHash, sizes)) {
        vm.privateXfree(sizes);
        return false;
    }
    return true;
}
