// Process-wide state of the engine and the connection object: start-up and shutdown, the connection
// registry, the result-size cache, and the accessors of the managed connection's fields.
#pragma once

#include <cstdint>
#include <mutex>

#include "HostApi.h"
#include "host/ManagedClasses.h"

// Serialises parsing (the lexer's process-wide token slot) and querySizeCache.
extern std::recursive_mutex parserLock;
// Serialises every use of the managed logger and the shared log buffer.
extern std::recursive_mutex logLock;
// Guards look-ups, insertions and removals in connectionRegistry (natives run on several threads).
extern std::mutex registryLock;

extern HashTable connectionRegistry;  // connection key -> connection object
extern TCClass connectionClass;       // vendrake.VendrakeConnection
extern TCClass loggerClass;           // ombrix.util.Logger
extern uint32_t crcTable[256];        // IEEE 802.3 CRC-32, reflected
void buildCrcTable();

// querySizeCache: statement shape hash -> two 32-bit values (read and written under parserLock).
bool querySizeCacheGet(int32_t queryHash, int32_t* first, int32_t* second);
bool querySizeCachePut(int32_t queryHash, int32_t first, int32_t second);

// Connection fields.
inline int32_t& connIsAscii(TCObject c) { return objInt(c, managed::connection::IS_ASCII); }
inline int32_t& connIsClosed(TCObject c) { return objInt(c, managed::connection::IS_CLOSED); }
inline int32_t& connRegistryKey(TCObject c) { return objInt(c, managed::connection::REGISTRY_KEY); }
inline int32_t& connAppCrid(TCObject c) { return objInt(c, managed::connection::APP_CRID); }
inline int32_t& connSlot(TCObject c) { return objInt(c, managed::connection::SLOT); }
// Open tables of the connection: hash of the lower-cased name -> Table*.
inline HashTable*& connTables(TCObject c) {
    return reinterpret_cast<HashTable*&>(objWide(c, managed::connection::TABLES));
}
// The folder, 8-bit, ending in a separator.
inline char*& connSourcePath(TCObject c) {
    return reinterpret_cast<char*&>(objWide(c, managed::connection::SOURCE_PATH));
}
inline HashTable*& connPreparedStatements(TCObject c) {
    return reinterpret_cast<HashTable*&>(objWide(c, managed::connection::PREPARED_STATEMENTS));
}

// Opens (or finds) the connection for an application id and parameter string (null: none); returns it
// pinned, or null with an exception pending.
TCObject openConnection(Context context, int32_t appCrid, TCObject params);
// Releases a connection: closes its tables and prepared statements, frees its folder, unregisters it and
// marks it closed. No logging, no checks.
void releaseConnection(Context context, TCObject connection);
// False, with an exception pending, when the connection (objArgs[0]) is closed or objArgs[1] is null.
bool checkConnectionAndArgument(NativeParams* p, const char* argumentName);
