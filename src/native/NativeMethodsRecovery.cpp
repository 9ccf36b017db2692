// Natives of vendrake.VendrakeConnection that look after a table's files outside the registry: whether it
// was closed properly, recovery, conversion from the previous format, and the read-only integrity check.
#include <cstdio>
#include <cstring>

#include "NativeMethods.h"
#include "VendrakeCatalogue.h"
#include "query/QueryConnection.h"
#include "storage/NormalFile.h"
#include "table/Table.h"
#include "table/TableCheck.h"
#include "table/TableRecovery.h"

namespace vendrake::engine {

namespace {

// One more than the longest table name, for the closing zero.
constexpr int32_t NAME_BUFFER = MAX_TABLE_NAME_LENGTH + 1;

// The connection check and the name argument; false with the exception raised.
bool tableArgument(NativeParams* p, char* name) {
    // The order matters: the name is read only after the connection and the argument have passed
    // their check.
    return checkConnectionAndArgument(p, "tableName") && readTableName(p, name);
}

// Recovery and conversion rewrite files: never those of a table this connection has open.
bool refuseOpenTable(NativeParams* p, const char* name) {
    // Takes the table space from the connection, so it may be called only after tableArgument has
    // succeeded.
    if (!findOpenTable(tableSpaceOf(p->objArgs[0]), name)) return false;
    raiseError(p->context, DRIVER_EXCEPTION, Message::OPEN_TABLE_NOT_RECOVERABLE, name);
    return true;
}

// Like every catalogue question, the check names a missing table by message 33.
bool tableFileFound(Context context, const TableSpace& space, const char* name) {
    TablePlace place;
    if (!placeOfTable(context, space, name, &place)) return false;
    char fileName[DISK_NAME_CAPACITY + 4];
    // The file on disk goes by the name placeOfTable gives, which need not equal the table name;
    // the error below uses the name the caller passed.
    snprintf(fileName, sizeof fileName, "%s.db", place.diskName);
    JChar path[PATH_CAPACITY];
    if (!makeFullPath(context, space.folder, fileName, path)) return false;
    if (osExists(path, space.slot)) return true;
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NOT_FOUND, name);
    return false;
}

// The problem lines as a String[] (an empty array for a sound table).
TCObject problemArray(Context context, const CheckReport& report) {
    // Problems that were counted but not kept share one closing line: 3 lines with 2 omitted give
    // 4 strings, the last being "and 2 more problems".
    int32_t count = report.count + (report.omitted ? 1 : 0);
    TCObject array = vm.createArrayObject(context, "[java.lang.String", count);
    if (!array) return nullptr;
    TCObject* items = arrayStart<TCObject>(array);
    char more[64];
    for (int32_t i = 0; i < count; i++) {
        // The pointer may be set to the buffer before the buffer is filled, because the text is
        // read only when the string is created below.
        const char* line = i < report.count ? report.lines[i] : more;
        if (i == report.count) snprintf(more, sizeof more, "and %d more problems", report.omitted);
        TCObject string = vm.createStringObjectFromCharP(context, line, -1);
        if (!string) {
            vm.setObjectLock(array, 0);
            return nullptr;
        }
        // The string is stored in the still locked array before its own lock is dropped, so it is
        // reachable throughout. The array keeps its lock until the loop ends, as each further
        // string is another allocation.
        items[i] = string;
        vm.setObjectLock(string, 0);
    }
    vm.setObjectLock(array, 0);
    return array;
}

void checkTable(NativeParams* p) {
    char name[NAME_BUFFER] = {};
    if (!tableArgument(p, name)) return;
    TableSpace space = tableSpaceOf(p->objArgs[0]);
    Table* open = findOpenTable(space, name);
    // An open table needs no search for its file, because it is checked through its Table object.
    if (!open && !tableFileFound(p->context, space, name)) return;
    Heap scratch = createArmedHeap(p->context);
    if (!scratch) return;
    try {
        CheckReport report{};
        report.heap = scratch;
        bool ok = open ? checkOpenTable(p->context, open, scratch, &report)
                       : checkTableFiles(p->context, space, name, scratch, &report);
        // The report works on the scratch heap, so its lines are turned into managed strings
        // before that heap is destroyed. If the check could not be carried out, the result stays
        // null, which differs from the empty array of a sound table.
        if (ok) p->retObject = problemArray(p->context, report);
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
    vm.heapDestroyPrivate(scratch);
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_isTableProperlyClosed_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        char name[NAME_BUFFER] = {};
        if (!tableArgument(p, name)) return;
        TableSpace space = tableSpaceOf(p->objArgs[0]);
        // A table this connection has open is answered with 1 straight away, without asking for
        // the mark in its files.
        if (findOpenTable(space, name)) {
            p->retValue.asInt = 1;
            return;
        }
        int32_t mark = tableClosedMark(p->context, space, name);
        // A negative mark is not an answer, so the result stays 0.
        if (mark >= 0) p->retValue.asInt = mark;
    });
}

VENDRAKE_EXPORT void vVC_recoverTable_s(NativeParams* p) {
    runNative(p, [p] {
        p->retValue.asInt = 0;
        char name[NAME_BUFFER] = {};
        // An open table is refused before anything is logged, and the command is logged before any
        // file is touched. If logging fails, the files stay as they were.
        if (!tableArgument(p, name) || refuseOpenTable(p, name)) return;
        if (!logCatalogueCommand(p->context, "recover table", name, nullptr)) return;
        Heap scratch = createArmedHeap(p->context);
        if (!scratch) return;
        int32_t result = recoverTableFiles(p->context, tableSpaceOf(p->objArgs[0]), name, scratch);
        // Destroyed before the result is looked at, so a failed recovery frees the heap too. A
        // negative result leaves the 0 set at the start.
        vm.heapDestroyPrivate(scratch);
        if (result >= 0) p->retValue.asInt = result;
    });
}

VENDRAKE_EXPORT void vVC_convert_s(NativeParams* p) {
    runNative(p, [p] {
        char name[NAME_BUFFER] = {};
        // The same order as in vVC_recoverTable_s: refuse an open table, log, then rewrite. There
        // is no value to return, so none is preset.
        if (!tableArgument(p, name) || refuseOpenTable(p, name)) return;
        if (!logCatalogueCommand(p->context, "convert", name, nullptr)) return;
        Heap scratch = createArmedHeap(p->context);
        if (!scratch) return;
        convertTableFiles(p->context, tableSpaceOf(p->objArgs[0]), name, scratch);
        vm.heapDestroyPrivate(scratch);
    });
}

VENDRAKE_EXPORT void vVC_checkTable_s(NativeParams* p) {
    runNative(p, [p] {
        // checkTable sets the result only when it succeeds, so it has to be null beforehand.
        p->retObject = nullptr;
        checkTable(p);
    });
}
