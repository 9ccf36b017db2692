// Natives of vendrake.VendrakeConnection that answer questions about tables and the folder without SQL.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NativeMethods.h"
#include "RowIterator.h"
#include "VendrakeCatalogue.h"
#include "VendrakeLog.h"
#include "storage/NormalFile.h"
#include "table/Table.h"
#include "table/TablePurge.h"

namespace vendrake::engine {

namespace {
constexpr int32_t APP_ID_CHARS = 4;
constexpr int32_t NAME_BUFFER = MAX_TABLE_NAME_LENGTH + 1;
constexpr int32_t LOG_LINE_CAPACITY = 64;  // the longest command, a blank, 23 characters and a number
constexpr int32_t LIST_OPTIONS = 0;
constexpr const char TABLE_SUFFIX[] = ".db";
constexpr int32_t TABLE_SUFFIX_LENGTH = 3;

}  // namespace

bool readTableName(NativeParams* p, char* name) {
    TCObject text = p->objArgs[1];
    if (stringLength(text) > MAX_TABLE_NAME_LENGTH) {
        raiseError(p->context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    vm.JCharP2CharPBuf(stringChars(text), stringLength(text), name);
    return true;
}

bool logCatalogueCommand(Context context, const char* command, const char* name, const int32_t* number) {
    if (!loggingOn()) return true;
    char line[LOG_LINE_CAPACITY];
    if (number)
        snprintf(line, sizeof line, "%s %s %d", command, name, *number);
    else
        snprintf(line, sizeof line, "%s %s", command, name);
    std::lock_guard<std::recursive_mutex> logging(logLock);
    return sendCatalogueLogLine(context, line);
}

namespace {

// Switches delayed node writes of every index, last column first, then composed indexes last first;
// `expectedRows` (switching on) sizes their node caches.
bool setIndexDelays(Context context, Table* table, bool on, int32_t expectedRows) {
    for (int32_t column = table->colCount - 1; column >= 0; column--)
        if (table->colIndexes[column] &&
            !setDelayWrites(context, table->colIndexes[column], on, expectedRows))
            return false;
    for (int32_t k = table->composedCount - 1; k >= 0; k--) {
        Index* index = table->composed[k] ? table->composed[k]->index : nullptr;
        if (index && !setDelayWrites(context, index, on, expectedRows)) return false;
    }
    return true;
}

// Ending bulk mode flushes each file that was in it to the medium, also when its window holds nothing: what
// the bulk phase wrote back (at a move of the window, or a header save) reached the system unflushed.
bool setFileFlushes(Context context, StorageFile* file, bool bulk) {
    bool flushesWereHeld = file->skipOsFlush;
    file->skipOsFlush = bulk;
    if (bulk) return true;
    if (file->hasDirty) return writeBackWindow(context, file);
    if (!flushesWereHeld || file->osHandle == INVALID_HANDLE) return true;
    int32_t error = osFlush(file);
    if (error == 0) return true;
    raiseFileError(context, error, file->fileName);
    return false;
}

bool validRowInc(Context context, int32_t increment) {
    if (increment != 0 && increment >= -1) return true;
    raiseError(context, ILLEGAL_ARGUMENT_EXCEPTION, Message::BAD_INCREMENT);
    return false;
}

void applyRowInc(Context context, Table* table, int32_t increment) {
    bool bulk = increment != -1;
    table->store.rowInc = bulk ? increment : DISK_ROW_INC;
    if (!setIndexDelays(context, table, bulk, bulk ? increment : 0)) return;
    // The text file first: its texts reach the medium before the rows that point at them.
    if (setFileFlushes(context, &table->store.textFile, bulk) &&
        setFileFlushes(context, &table->store.rowsFile, bulk))
        setBulkWindows(context, &table->store, bulk);
}

}  // namespace

Heap createArmedHeap(Context context) {
    Heap heap = vm.privateHeapCreate();
    if (heap && vm.privateHeapSetJump(heap) == 0) return heap;
    if (heap) vm.heapDestroyPrivate(heap);
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return nullptr;
}

namespace {

// Lists `folder` into `list`; false with the file error (empty name) raised.
bool listFolderEntries(Context context, const char* folder, int32_t slot, Heap heap, FileEntry** list,
                       int32_t* count) {
    JChar path[PATH_CAPACITY] = {};
    size_t length = strlen(folder);
    if (length >= static_cast<size_t>(PATH_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, folder);
        return false;
    }
    vm.CharP2JCharPBuf(folder, static_cast<int32_t>(length), path, true);
    int32_t error = vm.listFiles(path, slot, list, count, heap, LIST_OPTIONS);
    if (error == 0) return true;
    raiseFileError(context, error, "");
    return false;
}

// Whether an 8-bit file name is an engine file of the application: the four characters of the id and the
// dash that every table, index and text file of it starts with.
bool belongsToApplication(const char* fileName, const char* appId) {
    return strncmp(fileName, appId, APP_ID_CHARS) == 0 && fileName[APP_ID_CHARS] == '-';
}

// The table name of a row file of the application ("ABCD-name.db" gives "name"), or false.
bool tableNameOf(const char* fileName, const char* appId, char* name) {
    size_t length = strlen(fileName);
    size_t prefix = APP_PREFIX_LENGTH;
    if (!belongsToApplication(fileName, appId) || length <= prefix + TABLE_SUFFIX_LENGTH) return false;
    if (strcmp(fileName + length - TABLE_SUFFIX_LENGTH, TABLE_SUFFIX) != 0) return false;
    size_t nameLength = length - prefix - TABLE_SUFFIX_LENGTH;
    if (nameLength > static_cast<size_t>(MAX_TABLE_NAME_LENGTH)) return false;
    memcpy(name, fileName + prefix, nameLength);
    name[nameLength] = 0;
    return true;
}

// An entry's name as 8-bit text in `buffer` (PATH_CAPACITY bytes); false when it cannot be a file of ours.
bool entryName(const FileEntry* entry, char* buffer) {
    int32_t length = vm.JCharPLen(entry->name);
    if (length >= PATH_CAPACITY) return false;
    vm.JCharP2CharPBuf(entry->name, length, buffer);
    return true;
}

TCObject tableNamesArray(Context context, FileEntry* list, const char* appId) {
    char fileName[PATH_CAPACITY], name[NAME_BUFFER];
    int32_t count = 0;
    for (FileEntry* entry = list; entry; entry = entry->next)
        if (entryName(entry, fileName) && tableNameOf(fileName, appId, name)) count++;
    TCObject array = vm.createArrayObject(context, "[java.lang.String", count);
    if (!array) return nullptr;
    TCObject* items = arrayStart<TCObject>(array);
    int32_t filled = 0;
    for (FileEntry* entry = list; entry && filled < count; entry = entry->next) {
        if (!entryName(entry, fileName) || !tableNameOf(fileName, appId, name)) continue;
        TCObject string = vm.createStringObjectFromCharP(context, name, -1);
        if (!string) break;
        items[filled++] = string;
        vm.setObjectLock(string, 0);
    }
    vm.setObjectLock(array, 0);
    return filled == count ? array : nullptr;
}

void listAllTables(NativeParams* p) {
    TCObject connection = p->objArgs[0];
    if (!checkConnectionOpen(p->context, connection)) return;
    Heap heap = createArmedHeap(p->context);
    if (!heap) return;
    try {
        FileEntry* list = nullptr;
        int32_t count = 0;
        char appId[8] = {};
        vm.int2CRID(connAppCrid(connection), appId);
        if (listFolderEntries(p->context, connSourcePath(connection), connSlot(connection), heap, &list,
                              &count))
            p->retObject = tableNamesArray(p->context, list, appId);
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
    vm.heapDestroyPrivate(heap);
}

void releaseHeldFiles(Context context, StorageFile* held, int32_t count) {
    TCObject pending = context->pendingException;
    for (int32_t i = 0; i < count; i++) normalFileOps.closeStorage(context, &held[i]);
    if (pending) context->pendingException = pending;
}

int32_t countTables(FileEntry* list, const char* appId) {
    char fileName[PATH_CAPACITY], name[NAME_BUFFER];
    int32_t count = 0;
    for (FileEntry* entry = list; entry; entry = entry->next)
        if (entryName(entry, fileName) && tableNameOf(fileName, appId, name)) count++;
    return count;
}

// Takes the .db file of every listed table of the application, so that none is dropped under another
// connection or process; the number held, or -1 with message 87 raised (nothing held then).
int32_t holdApplicationTables(Context context, FileEntry* list, const char* folder, const char* appId,
                              StorageFile* held) {
    char fileName[PATH_CAPACITY], name[NAME_BUFFER];
    JChar path[PATH_CAPACITY];
    int32_t count = 0;
    for (FileEntry* entry = list; entry; entry = entry->next) {
        if (!entryName(entry, fileName) || !tableNameOf(fileName, appId, name)) continue;
        makeFilePath(folder, fileName, path);
        if (!path[0] || !osExists(path, -1)) continue;  // gone since the listing
        if (!openOwnedDiskFile(context, fileName, false, folder, -1, &held[count], name)) {
            releaseHeldFiles(context, held, count);
            return -1;
        }
        count++;
    }
    return count;
}

// Deletes the application's files listed in `list`, the .db files of its tables last: all of them are held
// first, and a table that another connection or process holds refuses the whole drop (message 87) before
// anything is deleted. The number deleted, or -1 with the error raised.
int32_t deleteApplicationFiles(Context context, FileEntry* list, const char* folder, const char* appId,
                               Heap heap) {
    auto* held = static_cast<StorageFile*>(
        vm.heapAlloc(heap, sizeof(StorageFile) * std::max(countTables(list, appId), 1)));
    if (!held) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return -1;
    }
    int32_t heldCount = holdApplicationTables(context, list, folder, appId, held);
    if (heldCount < 0) return -1;
    int32_t deleted = 0;
    char fileName[PATH_CAPACITY], name[NAME_BUFFER];
    JChar path[PATH_CAPACITY];
    for (FileEntry* entry = list; entry; entry = entry->next) {
        if (!entryName(entry, fileName) || !belongsToApplication(fileName, appId)) continue;
        if (tableNameOf(fileName, appId, name)) continue;  // held: deleted below
        makeFilePath(folder, fileName, path);
        int32_t error = path[0] ? osDelete(INVALID_HANDLE, path, false) : ENAMETOOLONG;
        if (error != 0) {
            raiseFileError(context, error, fileName);
            releaseHeldFiles(context, held, heldCount);
            return -1;
        }
        deleted++;
    }
    for (int32_t i = 0; i < heldCount; i++) {
        if (!deleteDiskFile(context, &held[i], folder, -1)) {
            releaseHeldFiles(context, held + i + 1, heldCount - i - 1);
            return -1;
        }
        deleted++;
    }
    return deleted;
}

void dropDatabase(NativeParams* p) {
    TCObject appIdText = p->objArgs[0], folderText = p->objArgs[1];
    if (!appIdText) return vm.throwNullArgumentException(p->context, "crid");
    if (!folderText) return vm.throwNullArgumentException(p->context, "sourcePath");
    char folder[MAX_DROP_FOLDER_CHARS + 1] = {};
    if (stringLength(folderText) > MAX_DROP_FOLDER_CHARS) {
        char* shown = vm.JCharP2CharP(stringChars(folderText), stringLength(folderText));
        if (!shown) return vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
        raiseError(p->context, DRIVER_EXCEPTION, Message::INVALID_PATH, shown);
        return vm.privateXfree(shown);
    }
    vm.JCharP2CharPBuf(stringChars(folderText), stringLength(folderText), folder);
    char appId[APP_ID_CHARS + 1] = {};
    vm.JCharP2CharPBuf(stringChars(appIdText), std::min(stringLength(appIdText), APP_ID_CHARS), appId);
    Heap heap = createArmedHeap(p->context);
    if (!heap) return;
    try {
        FileEntry* list = nullptr;
        int32_t count = 0;
        if (listFolderEntries(p->context, folder, p->intArgs[0], heap, &list, &count)) {
            int32_t deleted = strlen(appId) == APP_ID_CHARS
                                  ? deleteApplicationFiles(p->context, list, folder, appId, heap)
                                  : 0;
            if (deleted == 0) raiseError(p->context, DRIVER_EXCEPTION, Message::DATABASE_NOT_FOUND);
        }
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
    vm.heapDestroyPrivate(heap);
}

// A table whose purge failed past its commit point leaves the registry and is closed (its files keep the
// purge's mark): the next statement that uses it opens it again, and that open completes the purge.
void closeHandedOverTable(Context context, TCObject connection, Table* table, const char* name) {
    TCObject pending = context->pendingException;
    context->pendingException = nullptr;
    vm.htRemove(connTables(connection), tableRegistryKey(name));
    noteTableRegistryChange();
    freeTable(context, table, false, true);
    context->pendingException = pending;
}

void purge(NativeParams* p) {
    char name[NAME_BUFFER] = {};
    if (!checkConnectionAndArgument(p, "tableName") || !readTableName(p, name)) return;
    if (!logCatalogueCommand(p->context, "purge", name, nullptr)) return;
    Table* table = getTable(p->context, tableSpaceOf(p->objArgs[0]), name);
    if (!table) return;
    bool handedOver = false;
    uint32_t purges = table->purgeCount;
    int32_t removed = purgeTable(p->context, table, &handedOver);
    if (handedOver) return closeHandedOverTable(p->context, p->objArgs[0], table, name);
    if (table->purgeCount != purges) {
        // Purged (even when a later step failed): bulk mode ends with it, back to the default growth step.
        TCObject pending = p->context->pendingException;
        p->context->pendingException = nullptr;
        applyRowInc(p->context, table, -1);
        // Flushes to the medium are back even when ending bulk mode failed part-way (a held change is
        // written back, and flushed, at the file's next write-back).
        table->store.textFile.skipOsFlush = table->store.rowsFile.skipOsFlush = false;
        markRowIteratorsPurged(table);
        if (pending) p->context->pendingException = pending;
    }
    if (removed >= 0 && !p->context->pendingException) p->retValue.asInt = removed;
}

}  // namespace

Table* tableForCommand(NativeParams* p, const char* command, const int32_t* number) {
    char name[NAME_BUFFER] = {};
    if (!checkConnectionAndArgument(p, "tableName") || !readTableName(p, name)) return nullptr;
    if (!logCatalogueCommand(p->context, command, name, number)) return nullptr;
    return getTable(p->context, tableSpaceOf(p->objArgs[0]), name);
}

bool listFolder(Context context, const char* folder, int32_t slot, Heap heap, FileEntry** list,
                int32_t* count) {
    return listFolderEntries(context, folder, slot, heap, list, count);
}

bool setTableRowInc(Context context, TCObject connection, const char* tableName, int32_t increment) {
    if (!validRowInc(context, increment)) return false;
    Table* table = getTable(context, tableSpaceOf(connection), tableName);
    if (!table) return false;
    applyRowInc(context, table, increment);
    return context->pendingException == nullptr;
}

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_exists_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        char name[NAME_BUFFER] = {}, diskName[DISK_NAME_CAPACITY] = {}, fileName[DISK_NAME_CAPACITY + 4];
        if (!checkConnectionAndArgument(p, "tableName") || !readTableName(p, name)) return;
        if (!makeDiskName(p->context, connAppCrid(p->objArgs[0]), name, diskName)) return;
        snprintf(fileName, sizeof fileName, "%s%s", diskName, TABLE_SUFFIX);
        JChar path[PATH_CAPACITY];
        makeFilePath(connSourcePath(p->objArgs[0]), fileName, path);
        p->retValue.asInt = path[0] && osExists(path, connSlot(p->objArgs[0]));
    });
}

VENDRAKE_EXPORT void vVC_getRowCount_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        if (Table* table = tableForCommand(p, "getRowCount", nullptr))
            p->retValue.asInt = table->store.rowCount - table->rowCountDeleted;
    });
}

VENDRAKE_EXPORT void vVC_getRowCountDeleted_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        if (Table* table = tableForCommand(p, "getRowCountDeleted", nullptr))
            p->retValue.asInt = table->rowCountDeleted;
    });
}

VENDRAKE_EXPORT void vVC_getCurrentRowId_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        if (Table* table = tableForCommand(p, "getCurrentRowId", nullptr))
            p->retValue.asInt = table->currentRowId;
    });
}

VENDRAKE_EXPORT void vVC_setRowInc_si(NativeParams* p) {
    runNative(p, [p] {
        int32_t increment = p->intArgs[0];
        if (!checkConnectionAndArgument(p, "tableName")) return;
        if (!validRowInc(p->context, increment)) return;
        if (Table* table = tableForCommand(p, "setRowInc", &increment))
            applyRowInc(p->context, table, increment);
    });
}

VENDRAKE_EXPORT void vVC_listAllTables(NativeParams* p) {
    runNative(p, [p] {
        p->retObject = nullptr;
        listAllTables(p);
    });
}

VENDRAKE_EXPORT void vVC_dropDatabase_ssi(NativeParams* p) {
    runNative(p, [p] { dropDatabase(p); });
}

VENDRAKE_EXPORT void vVC_purge_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        purge(p);
    });
}
