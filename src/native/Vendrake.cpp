// Start-up and shutdown of the library.
#include "Vendrake.h"

#include "PreparedStatement.h"
#include "RowIterator.h"
#include "base/Messages.h"
#include "parser/VendrakeParserLexer.h"
#include "query/QuerySizeCache.h"
#include "storage/Crc.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Serves both a failed start-up and LibClose, so the registry may not exist yet; emptying it
// afterwards makes a repeated call skip htFree.
void freeProcessTables() {
    if (connectionRegistry.impl) vm.htFree(&connectionRegistry, nullptr);
    connectionRegistry = HashTable{};
    freeQuerySizeCache();
    freeKeywordTable();
}

bool createProcessTables() {
    connectionRegistry = vm.htNew(CONNECTION_REGISTRY_CAPACITY);
    if (!connectionRegistry.impl) return false;
    return createQuerySizeCache();
}

bool loadEngineClasses(Context context) {
    connectionClass = vm.loadClass(context, managed::CONNECTION_CLASS, true);
    loggerClass = vm.loadClass(context, managed::LOGGER_CLASS, false);
    // Only the connection class decides success; loggerClass may stay null.
    return connectionClass != nullptr;
}

// The language of the messages: the connection class's static `language` field, read at every lookup.
int32_t connectionLanguage() {
    TCClass cls = connectionClass;
    // Falls back to English while the class is not loaded, or when it has too few static ints:
    // index n needs a count of at least n + 1.
    if (!cls || !cls->staticInts || cls->staticIntCount <= managed::connection::STATIC_LANGUAGE)
        return ENGLISH;
    return cls->staticInts[managed::connection::STATIC_LANGUAGE];
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT int32_t LibOpen(const StartupRecord* startup) {
    if (!startup || !startup->lookup) return 0;
    Context context = startup->currentContext;
    connectionRegistry = HashTable{};
    connectionClass = nullptr;
    loggerClass = nullptr;
    // Comes before any other vm call. Failure returns 0 without an exception, since throwing one
    // needs these same bindings.
    if (!bindHostFunctions(context, startup->lookup))
        return 0;  // a host without these functions cannot be used
    hostLookup = startup->lookup;
    // The keyword table is built only if the first step succeeded, so the cleanup must cope with
    // partly created tables.
    if (!createProcessTables() || !buildKeywordTable()) {
        freeProcessTables();
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return 0;
    }
    fillMessageTable();
    // Until loadEngineClasses succeeds, connectionClass is null and messages come out in English.
    setLanguageSource(connectionLanguage);
    buildCrcTable();
    releasePreparedUser = releasePreparedFromTable;
    releaseRowIteratorUser = releaseRowIteratorOfTable;
    if (!loadEngineClasses(context)) {  // the host left its class-not-found exception pending
        freeProcessTables();
        return 0;
    }
    return 1;
}

VENDRAKE_EXPORT void LibClose() {
    // Null before a successful bind and after a close, so a second close does nothing.
    if (!hostLookup) return;
    auto getMainContext = reinterpret_cast<Context (*)()>(hostLookup(nullptr, "getMainContext"));
    Context context = getMainContext ? getMainContext() : nullptr;
    // Connections go first, while the registry that lists them and the process tables still exist.
    releaseRegisteredConnections(context);
    {
        // Holding parserLock keeps the tables from vanishing under another thread that holds it.
        std::lock_guard<std::recursive_mutex> guard(parserLock);
        freeProcessTables();
    }
    setLanguageSource(nullptr);
    connectionClass = nullptr;
    loggerClass = nullptr;
    hostLookup = nullptr;
}
