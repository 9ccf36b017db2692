// Connections: the parameter string, the folder, the registry of open connections and the life of the
// connection object (creation, release, the guards of the instance natives).
#include <cstring>

#include "PreparedStatement.h"
#include "Vendrake.h"
#include "base/Messages.h"
#include "storage/NormalFile.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {
constexpr int32_t PARAMS_BUFFER = PARAMS_MAX_CHARS + 1;
constexpr int32_t FOLDER_BUFFER = FOLDER_MAX_BYTES + 1;

// What the parameter string asks for. `path` points into `text` (or is null when no folder was given).
struct ConnectionParams {
    char text[PARAMS_BUFFER];
    const char* path;
    int32_t isAscii;
};

char* trimSpacesInPlace(char* text) {
    while (*text == ' ') text++;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    return text;
}

void raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
}

void raiseInvalidPath(Context context, const char* path) {
    raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, path);
}

// A parameter string that cannot be taken whole (too long, or with a zero character) is refused, showing
// the text as given.
void raiseInvalidParams(Context context, const JChar* chars, int32_t length) {
    char* text = vm.JCharP2CharP(chars, length);
    if (!text) return raiseOutOfMemory(context);
    raiseInvalidPath(context, text);
    vm.privateXfree(text);
}

bool containsZero(const JChar* chars, int32_t length) {
    for (int32_t i = 0; i < length; i++)
        if (chars[i] == 0) return true;
    return false;
}

// One part of the parameter string: the string format, a "path=" folder, or (anything else) the first
// part taken as a bare folder.
void applyParamPart(ConnectionParams* params, const char* part, const char* firstPart) {
    if (strstr(part, "chars_type")) {
        params->isAscii = strstr(part, "ascii") ? 1 : 0;
    } else if (strstr(part, "path") && strchr(part, '=')) {
        params->path = strchr(part, '=') + 1;
    } else {
        params->path = firstPart;
    }
}

bool isKnownParameter(const char* part) {
    return strstr(part, "chars_type") || (strstr(part, "path") && strchr(part, '='));
}

// The folder a parameter string names, for a message: the text without a last string-format part and
// without a leading "path=".
const char* folderOfParams(char* text) {
    char* last = strrchr(text, ';');
    if (last && strstr(last, "chars_type")) *last = 0;
    char* equals = strchr(text, '=');
    char* separator = strchr(text, ';');
    char* path = strstr(text, "path");
    if (equals && path && path < equals && (!separator || equals < separator)) text = equals + 1;
    return trimSpacesInPlace(text);
}

// `;` separates the parameters: a second part that is not a parameter, or a third part, means the folder's
// name holds a `;` (message 89), which no parameter string can express.
bool checkParamParts(Context context, const char* text, const char* second) {
    if (!second || (!strchr(second, ';') && isKnownParameter(second))) return true;
    char copy[PARAMS_BUFFER];
    strcpy(copy, text);
    raiseError(context, DRIVER_EXCEPTION, Message::FOLDER_WITH_SEPARATOR, folderOfParams(copy));
    return false;
}

// Reads "path=FOLDER;chars_type=ascii", "FOLDER;chars_type=ascii", "FOLDER" or "chars_type=...".
bool readParams(Context context, TCObject paramsString, ConnectionParams* params) {
    memset(params, 0, sizeof *params);
    if (!paramsString) return true;
    const JChar* chars = stringChars(paramsString);
    int32_t length = stringLength(paramsString);
    if (length > PARAMS_MAX_CHARS || containsZero(chars, length)) {
        raiseInvalidParams(context, chars, length);
        return false;
    }
    vm.JCharP2CharPBuf(chars, length, params->text);
    params->text[length] = 0;
    char* second = strchr(params->text, ';');
    if (!checkParamParts(context, params->text, second ? second + 1 : nullptr)) return false;
    if (second) *second++ = 0;
    char* first = trimSpacesInPlace(params->text);
    if (second) applyParamPart(params, trimSpacesInPlace(second), first);
    applyParamPart(params, first, first);
    return true;
}

// The folder before validation: the given path, else the host's data folder, else its application folder;
// trimmed. False (message 74) when it is empty or too long.
bool takeFolderCandidate(Context context, const char* path, char* candidate) {
    if (path) {
        strcpy(candidate, path);  // path comes from the parameter text, which fits the buffer
    } else if (!vm.getDataPath(candidate) || !candidate[0]) {
        memset(candidate, 0, PARAMS_BUFFER);
        vm.getAppPath(candidate);
    }
    char* trimmed = trimSpacesInPlace(candidate);
    memmove(candidate, trimmed, strlen(trimmed) + 1);
    if (!candidate[0] || strlen(candidate) > FOLDER_MAX_BYTES) {
        raiseInvalidPath(context, candidate);
        return false;
    }
    return true;
}

// Validates the folder through the host, creates it with its missing ancestors when it does not exist, and
// writes it to `folder` ending in a separator.
bool resolveFolder(Context context, const char* path, char* folder) {
    char candidate[PARAMS_BUFFER] = {};
    if (!takeFolderCandidate(context, path, candidate)) return false;
    JChar wide[FOLDER_BUFFER] = {};
    vm.CharP2JCharPBuf(candidate, static_cast<int32_t>(strlen(candidate)), wide, true);
    if (!vm.validatePath(wide, FOLDER_BUFFER)) {
        raiseInvalidPath(context, candidate);
        return false;
    }
    wide[FOLDER_BUFFER - 1] = 0;
    vm.JCharP2CharPBuf(wide, -1, folder);
    size_t length = strlen(folder);
    bool needsSeparator = length > 0 && folder[length - 1] != '/' && folder[length - 1] != '\\';
    if (length == 0 || length + needsSeparator > static_cast<size_t>(FOLDER_MAX_BYTES)) {
        raiseInvalidPath(context, folder);
        return false;
    }
    if (!osExists(wide, 0)) {
        int32_t error = osCreateFolder(wide);
        if (error != 0) {
            raiseFileError(context, error, folder);
            return false;
        }
    }
    if (needsSeparator) strcpy(folder + length, "/");
    return true;
}

// The application id starts every file name of the application: four characters of APP_ID_CHARACTERS
// (message 88 otherwise).
bool checkAppId(Context context, int32_t appCrid) {
    char text[8] = {};
    vm.int2CRID(appCrid, text);
    for (int32_t i = 0; i < APP_ID_LENGTH; i++) {
        if (isAppIdCharacter(static_cast<unsigned char>(text[i]))) continue;
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_APP_ID, text);
        return false;
    }
    return true;
}

HashTable* newHashTable(int32_t capacity) {
    auto* table = static_cast<HashTable*>(vm.privateXmalloc(sizeof(HashTable)));
    if (!table) return nullptr;
    *table = vm.htNew(capacity);
    if (!table->impl) {
        vm.privateXfree(table);
        return nullptr;
    }
    return table;
}

void freeHashTable(Context context, HashTable*& table, VisitElementContextFunc freeElement) {
    if (!table) return;
    vm.htFreeContext(context, table, freeElement);
    vm.privateXfree(table);
    table = nullptr;
}

void closeOpenTable(Context context, void* table) {
    freeTable(context, static_cast<Table*>(table), false, true);
}

// Frees what the connection owns and marks it closed; the registry is not touched. Closing the tables
// closes (and uncaches) the prepared statements that use them; the rest of the cache goes after.
void releaseConnectionParts(Context context, TCObject connection) {
    freeHashTable(context, connTables(connection), closeOpenTable);
    freeHashTable(context, connPreparedStatements(connection), closeCachedStatement);
    vm.privateXfree(connSourcePath(connection));
    connSourcePath(connection) = nullptr;
    connIsClosed(connection) = 1;
}

bool fillConnectionStorage(TCObject connection, const char* folder) {
    size_t size = strlen(folder) + 1;
    char* sourcePath = static_cast<char*>(vm.privateXmalloc(size));
    if (!sourcePath) return false;
    memcpy(sourcePath, folder, size);
    connSourcePath(connection) = sourcePath;
    connTables(connection) = newHashTable(CONNECTION_TABLES_CAPACITY);
    if (!connTables(connection)) return false;
    connPreparedStatements(connection) = newHashTable(CONNECTION_PREPARED_CAPACITY);
    return connPreparedStatements(connection) != nullptr;
}

// A new, unregistered connection object, pinned; null with an exception pending.
TCObject createConnection(Context context, int32_t appCrid, int32_t isAscii, int32_t key,
                          const char* folder) {
    TCObject connection = vm.createObject(context, managed::CONNECTION_CLASS);
    if (!connection) {
        if (!context->pendingException) raiseOutOfMemory(context);
        return nullptr;
    }
    connIsAscii(connection) = isAscii;
    connAppCrid(connection) = appCrid;
    connSlot(connection) = -1;
    connRegistryKey(connection) = key;
    if (!fillConnectionStorage(connection, folder)) {
        releaseConnectionParts(context, connection);
        vm.setObjectLock(connection, 0);
        raiseOutOfMemory(context);
        return nullptr;
    }
    return connection;
}

// The registered connection of `key`, pinned, or null.
TCObject findRegistered(int32_t key) {
    std::lock_guard<std::mutex> guard(registryLock);
    auto* found = static_cast<TCObject>(vm.htGetPtr(&connectionRegistry, key));
    if (found) vm.setObjectLock(found, 1);
    return found;
}

// Registers a new connection; returns it, or the one registered meanwhile under the same key (the new one is
// then discarded), or null with "java.lang.OutOfMemoryError" pending.
TCObject registerConnection(Context context, int32_t key, TCObject connection) {
    TCObject registered = nullptr;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        registered = static_cast<TCObject>(vm.htGetPtr(&connectionRegistry, key));
        if (registered)
            vm.setObjectLock(registered, 1);
        else
            stored = vm.htPutPtr(&connectionRegistry, key, connection);
    }
    if (stored) return connection;
    releaseConnectionParts(context, connection);
    vm.setObjectLock(connection, 0);
    if (!registered) raiseOutOfMemory(context);
    return registered;
}

void unregisterConnection(TCObject connection) {
    std::lock_guard<std::mutex> guard(registryLock);
    if (!connectionRegistry.impl) return;
    int32_t key = connRegistryKey(connection);
    if (vm.htGetPtr(&connectionRegistry, key) == connection) vm.htRemove(&connectionRegistry, key);
}

void releaseRegisteredConnection(Context context, void* element) {
    auto connection = static_cast<TCObject>(element);
    if (connection && !connIsClosed(connection)) releaseConnectionParts(context, connection);
}

}  // namespace

TCObject currentLogger() {
    if (!connectionClass) return nullptr;
    return connectionClass->staticObjs[managed::connection::STATIC_LOGGER];
}

TCObject openConnection(Context context, int32_t appCrid, TCObject paramsString) {
    if (!checkAppId(context, appCrid)) return nullptr;
    if (!logNewConnection(context, appCrid, paramsString)) return nullptr;
    ConnectionParams params;
    if (!readParams(context, paramsString, &params)) return nullptr;
    char folder[FOLDER_BUFFER] = {};
    if (!resolveFolder(context, params.path, folder)) return nullptr;
    int32_t key = vm.hashCodeFmt("ixis", appCrid, context->identity, params.isAscii,
                                 params.path ? params.path : "null");
    if (TCObject found = findRegistered(key)) return found;
    TCObject connection = createConnection(context, appCrid, params.isAscii, key, folder);
    if (!connection) return nullptr;
    return registerConnection(context, key, connection);
}

void releaseConnection(Context context, TCObject connection) {
    if (connIsClosed(connection)) return;
    unregisterConnection(connection);
    releaseConnectionParts(context, connection);
}

void releaseRegisteredConnections(Context context) {
    std::lock_guard<std::mutex> guard(registryLock);
    if (connectionRegistry.impl) vm.htFreeContext(context, &connectionRegistry, releaseRegisteredConnection);
    connectionRegistry = HashTable{};
}

bool checkConnectionOpen(Context context, TCObject connection) {
    if (!connIsClosed(connection)) return true;
    raiseError(context, ILLEGAL_STATE_EXCEPTION, Message::CONNECTION_CLOSED);
    return false;
}

bool checkConnectionAndArgument(NativeParams* p, const char* argumentName) {
    if (!checkConnectionOpen(p->context, p->objArgs[0])) return false;
    if (p->objArgs[1]) return true;
    vm.throwNullArgumentException(p->context, argumentName);
    return false;
}

}  // namespace vendrake::engine
