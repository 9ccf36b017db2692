// Natives of vendrake.VendrakeConnection that look after a table's files outside the registry: whether it
// was closed properly, recovery, conversion from the previous format, and the read-only integrity check.
#include <cstdio>
#include <cstring>

#include "NativeMethods.h"
#include "NormalFile.h"
#include "Table.h"
#include "TableCheck.h"
#include "TableRecovery.h"
#include "VendrakeCatalogue.h"
#include "VendrakeRecovery.h"

namespace {

constexpr int32_t MESSAGE_TABLE_NOT_FOUND = 33;
constexpr int32_t MESSAGE_OPENED_TABLE = 77;
constexpr int32_t NAME_BUFFER = MAX_TABLE_NAME_LENGTH + 1;

// The table of this connection called `name`, when it is open.
Table* openTableNamed(TCObject connection, const char* name) {
    char lower[NAME_BUFFER] = {};
    strcpy(lower, name);
    vm.CharPToLower(lower);
    auto* open = static_cast<Table*>(vm.htGetPtr(connTables(connection), vm.hashCode(lower)));
    return open && isTableNamed(open, lower) ? open : nullptr;
}

// The connection check, the name argument and the table's place; false with the exception raised.
bool placeOfTable(NativeParams* p, char* name, char* diskName, TablePlace* place) {
    TCObject connection = p->objArgs[0];
    if (!checkConnectionAndArgument(p, "tableName") || !readTableName(p, name)) return false;
    if (!makeDiskName(p->context, connAppCrid(connection), name, diskName)) return false;
    *place =
        TablePlace{connSourcePath(connection), connSlot(connection), diskName, connIsAscii(connection) != 0};
    return true;
}

// Recovery and conversion rewrite files: never those of a table this connection has open.
bool refuseOpenTable(NativeParams* p, const char* name) {
    if (!openTableNamed(p->objArgs[0], name)) return false;
    raiseError(p->context, DRIVER_EXCEPTION, MESSAGE_OPENED_TABLE, name);
    return true;
}

// The problem lines as a String[] (an empty array for a sound table).
TCObject problemArray(Context context, const CheckReport& report) {
    int32_t count = report.count + (report.omitted ? 1 : 0);
    TCObject array = vm.createArrayObject(context, "[java.lang.String", count);
    if (!array) return nullptr;
    TCObject* items = arrayStart<TCObject>(array);
    char more[64];
    for (int32_t i = 0; i < count; i++) {
        const char* line = i < report.count ? report.lines[i] : more;
        if (i == report.count) snprintf(more, sizeof more, "and %d more problems", report.omitted);
        TCObject string = vm.createStringObjectFromCharP(context, line, -1);
        if (!string) {
            vm.setObjectLock(array, 0);
            return nullptr;
        }
        items[i] = string;
        vm.setObjectLock(string, 0);
    }
    vm.setObjectLock(array, 0);
    return array;
}

// Like every catalogue question, the check names a missing table by message 33.
bool tableFileFound(Context context, const TablePlace& place, const char* name) {
    char fileName[DISK_NAME_CAPACITY + 4];
    snprintf(fileName, sizeof fileName, "%s.db", place.diskName);
    JChar path[PATH_CAPACITY];
    if (!makeFullPath(context, place.sourcePath, fileName, path)) return false;
    if (osExists(path, place.slot)) return true;
    raiseError(context, DRIVER_EXCEPTION, MESSAGE_TABLE_NOT_FOUND, name);
    return false;
}

void checkTable(NativeParams* p) {
    char name[NAME_BUFFER] = {}, diskName[DISK_NAME_CAPACITY] = {};
    TablePlace place{};
    if (!placeOfTable(p, name, diskName, &place)) return;
    Table* open = openTableNamed(p->objArgs[0], name);
    if (!open && !tableFileFound(p->context, place, name)) return;
    Heap scratch = createArmedHeap(p->context);
    if (!scratch) return;
    try {
        CheckReport report{};
        report.heap = scratch;
        bool ok = open ? checkOpenTable(p->context, open, scratch, &report)
                       : checkTableFiles(p->context, place, scratch, &report);
        if (ok) p->retObject = problemArray(p->context, report);
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
    vm.heapDestroyPrivate(scratch);
}

}  // namespace

VENDRAKE_EXPORT void vVC_isTableProperlyClosed_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        char name[NAME_BUFFER] = {}, diskName[DISK_NAME_CAPACITY] = {};
        TablePlace place{};
        if (!placeOfTable(p, name, diskName, &place)) return;
        if (openTableNamed(p->objArgs[0], name)) {
            p->retValue.asInt = 1;
            return;
        }
        int32_t mark = tableClosedMark(p->context, place);
        if (mark >= 0) p->retValue.asInt = mark;
    });
}

VENDRAKE_EXPORT void vVC_recoverTable_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        char name[NAME_BUFFER] = {}, diskName[DISK_NAME_CAPACITY] = {};
        TablePlace place{};
        if (!placeOfTable(p, name, diskName, &place) || refuseOpenTable(p, name)) return;
        if (!logCatalogueCommand(p->context, "recover table", name, nullptr)) return;
        Heap scratch = createArmedHeap(p->context);
        if (!scratch) return;
        int32_t result = recoverTableFiles(p->context, place, scratch);
        vm.heapDestroyPrivate(scratch);
        if (result >= 0) p->retValue.asInt = result;
    });
}

VENDRAKE_EXPORT void vVC_convert_s(NativeParams* p) {
    runNative(p, [p] {
        char name[NAME_BUFFER] = {}, diskName[DISK_NAME_CAPACITY] = {};
        TablePlace place{};
        if (!placeOfTable(p, name, diskName, &place) || refuseOpenTable(p, name)) return;
        if (!logCatalogueCommand(p->context, "convert", name, nullptr)) return;
        Heap scratch = createArmedHeap(p->context);
        if (!scratch) return;
        convertTableFiles(p->context, place, scratch);
        vm.heapDestroyPrivate(scratch);
    });
}

VENDRAKE_EXPORT void vVC_checkTable_s(NativeParams* p) {
    runNative(p, [p] {
        p->retObject = nullptr;
        checkTable(p);
    });
}
