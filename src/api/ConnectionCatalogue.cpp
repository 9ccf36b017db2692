// vendrake::Connection: the catalogue calls (existence, row counts, growth step, table list, dropping an
// application's files) through the catalogue natives.
#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

namespace {

// A table-name native's argument block: the name in objs[1], held for as long as the call lives.
struct TableNameCall {
    // Fills objs[1] only; callNative puts the connection in objs[0] later.
    explicit TableNameCall(std::string_view tableName) : name(call.context(), tableName) {
        call.objs[1] = name.get();
    }
    // Must stay declared before name: the string is built on this call's context, and reverse
    // destruction unpins it before the call's guard ends.
    detail::NativeCall call;
    detail::HostString name;
};

// A String[] a native returned, as UTF-8 texts.
std::vector<std::string> stringArray(TCObject array) {
    // A native that failed with an exception never gets here, as run() throws first; null is
    // therefore reported as out of memory.
    if (!array) throw OutOfMemoryError();
    std::vector<std::string> texts;
    texts.reserve(arrayLength(array));
    // Each text is copied into a std::string, so the result no longer depends on the host array. A
    // null element becomes "", and an array of length 0 gives an empty vector.
    for (int32_t i = 0; i < arrayLength(array); i++)
        texts.push_back(detail::stringToUtf8(arrayStart<TCObject>(array)[i]));
    return texts;
}

}  // namespace

bool Connection::exists(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_exists_s, named.call);
    // Natives answer a boolean as an int, where anything but 0 counts as true.
    return named.call.params().retValue.asInt != 0;
}

int Connection::getRowCount(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_getRowCount_s, named.call);
    return named.call.params().retValue.asInt;
}

int Connection::getRowCountDeleted(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_getRowCountDeleted_s, named.call);
    return named.call.params().retValue.asInt;
}

int Connection::getCurrentRowId(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_getCurrentRowId_s, named.call);
    return named.call.params().retValue.asInt;
}

void Connection::setRowInc(std::string_view tableName, int increment) const {
    TableNameCall named(tableName);
    // Integer arguments have their own array, so the increment goes in ints[0] while the table
    // name keeps its place in objs[1].
    named.call.ints[0] = increment;
    callNative(vVC_setRowInc_si, named.call);
}

std::vector<std::string> Connection::listAllTables() const {
    detail::NativeCall call;
    callNative(vVC_listAllTables, call);
    // The array comes back unpinned, so its texts must be copied before call goes out of scope.
    return stringArray(call.params().retObject);
}

bool Connection::isTableProperlyClosed(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_isTableProperlyClosed_s, named.call);
    return named.call.params().retValue.asInt != 0;
}

int Connection::recoverTable(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_recoverTable_s, named.call);
    return named.call.params().retValue.asInt;
}

void Connection::convert(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_convert_s, named.call);
}

std::vector<std::string> Connection::checkTable(std::string_view tableName) const {
    TableNameCall named(tableName);
    callNative(vVC_checkTable_s, named.call);
    // named lives to the end of the function, so the returned array stays valid while it is
    // copied.
    return stringArray(named.call.params().retObject);
}

// Works without a connection object: the native is run directly instead of through callNative, so
// no connection lock or interrupt flag is involved and objs[0] holds the application id.
void Connection::dropDatabase(std::string_view appId, std::string_view folder, int slot) {
    detail::NativeCall call;
    detail::HostString appIdString(call.context(), appId);
    detail::HostString folderString(call.context(), folder);
    call.objs[0] = appIdString.get();
    call.objs[1] = folderString.get();
    call.ints[0] = slot;
    call.run(vVC_dropDatabase_ssi);
}

}  // namespace vendrake
