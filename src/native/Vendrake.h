// Process-wide state of the engine and the connection object: start-up and shutdown, the connection
// registry, the result-size cache, and the accessors of the managed connection's fields.
#pragma once

#include <cstdint>
#include <mutex>

#include "Natives.h"
#include "base/HostApi.h"
#include "host/ManagedClasses.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"

namespace vendrake::engine {

// Limits of the connection parameters: longer texts are refused with "Invalid path: %s.", never cut.
inline constexpr int32_t PARAMS_MAX_CHARS = 303;  // characters of the parameter string
inline constexpr int32_t APP_ID_LENGTH = 4;       // characters of an application id

// A character an application id may hold (it starts every file name of the application, so only
// characters safe in a file name): A-Z, a-z, 0-9, '_' and '-'.
inline bool isAppIdCharacter(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
inline constexpr int32_t FOLDER_MAX_BYTES = 255;  // bytes of the folder, the added separator included
inline constexpr int32_t CONNECTION_REGISTRY_CAPACITY = 10;
inline constexpr int32_t CONNECTION_TABLES_CAPACITY = 10;
inline constexpr int32_t CONNECTION_PREPARED_CAPACITY = 30;
inline constexpr int32_t MAX_TABLE_NAME_LENGTH = 23;

// Serialises every use of the managed logger and the shared log buffer.
extern std::recursive_mutex logLock;
// Guards look-ups, insertions and removals in connectionRegistry (natives run on several threads).
extern std::mutex registryLock;

extern HostLookupFn hostLookup;       // the lookup function of the start-up record
extern HashTable connectionRegistry;  // connection key -> connection object
extern TCClass connectionClass;       // vendrake.VendrakeConnection
extern TCClass loggerClass;           // ombrix.util.Logger

// The connection's prepared statements.
inline HashTable*& connPreparedStatements(TCObject c) {
    return reinterpret_cast<HashTable*&>(objWide(c, managed::connection::PREPARED_STATEMENTS));
}

// The logger and the shared log buffer (static object fields of the connection class); null when unset.
TCObject currentLogger();

// Opens (or finds) the connection for an application id and parameter string (null: none); returns it
// pinned, or null with an exception pending.
TCObject openConnection(Context context, int32_t appCrid, TCObject params);
// Releases a connection: closes its tables and prepared statements, frees its folder, unregisters it and
// marks it closed. No logging, no checks.
void releaseConnection(Context context, TCObject connection);
// Shutdown: releases every connection still registered and frees the registry.
void releaseRegisteredConnections(Context context);
// False, with an exception pending, when the connection (objArgs[0]) is closed or objArgs[1] is null.
bool checkConnectionAndArgument(NativeParams* p, const char* argumentName);
// False, with "java.lang.IllegalStateException" (message 26) pending, when the connection is closed.
bool checkConnectionOpen(Context context, TCObject connection);

// Log seams of the connection commands. Logging of commands is not built yet: these only report success
// (true); when a logger exists they will compose and send the lines, returning false when the managed
// call left an exception pending.
bool logNewConnection(Context context, int32_t appCrid, TCObject params);
bool logCloseAll(Context context, TCObject connection);

}  // namespace vendrake::engine
