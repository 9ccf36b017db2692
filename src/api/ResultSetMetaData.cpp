// vendrake::ResultSetMetaData: column descriptions through the vRSMD_ natives.
#include "vendrake/ResultSetMetaData.hpp"

#include <mutex>

#include "src/api/ApiInternal.h"
#include "src/api/ResultSetState.h"
#include "src/native/Natives.h"

namespace vendrake {

namespace {

// Runs a metadata native on the result set's metadata object, made by the first call (each native checks
// that the result set is still usable).
void runMeta(detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call) {
    // Taken before metaData is tested, so two threads cannot both find it null and each make an
    // object. The caller's NativeCall already holds the guard against sweeping, which keeps the
    // order guard first, then lock.
    std::lock_guard<std::mutex> serialised(state.connection->lock);
    if (!state.metaData) {
        // Both natives share one argument block, and a lookup by name has its string in objs[1]
        // already. The slots are saved here and put back after the extra call, so the name still
        // reaches the native the caller asked for. If the extra call throws, metaData stays null
        // and the next call tries again.
        TCObject arguments[2] = {call.objs[0], call.objs[1]};
        call.objs[0] = state.object;
        call.run(vRS_getResultSetMetaData);
        state.metaData = call.params().retObject;  // unpinned, alive until the call ends: kept from here on
        host::retain(state.metaData);
        call.params().retObject = nullptr;
        call.objs[0] = arguments[0];
        call.objs[1] = arguments[1];
    }
    call.objs[0] = state.metaData;
    call.run(native);
}

// The reference points into `call`, so it is good only while `call` lives. The column goes to the
// native unchanged, without the index - 1 of the statement's setters.
NativeParams& byNumber(detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call,
                       int column) {
    call.ints[0] = column;
    runMeta(state, native, call);
    return call.params();
}

// Keeps null apart from empty text: stringToUtf8 alone would turn both into an empty string.
std::optional<std::string> optionalText(TCObject text) {
    if (!text) return std::nullopt;
    return detail::stringToUtf8(text);
}

}  // namespace

int ResultSetMetaData::getColumnCount() const {
    detail::NativeCall call;
    // The count concerns no single column, so the 0 merely fills ints[0].
    return byNumber(*resultSet_, vRSMD_getColumnCount, call, 0).retValue.asInt;
}

int ResultSetMetaData::getColumnDisplaySize(int column) const {
    detail::NativeCall call;
    return byNumber(*resultSet_, vRSMD_getColumnDisplaySize_i, call, column).retValue.asInt;
}

std::string ResultSetMetaData::getColumnLabel(int column) const {
    detail::NativeCall call;
    // A null label comes back as an empty string.
    return detail::stringToUtf8(byNumber(*resultSet_, vRSMD_getColumnLabel_i, call, column).retObject);
}

int ResultSetMetaData::getColumnType(int column) const {
    detail::NativeCall call;
    return byNumber(*resultSet_, vRSMD_getColumnType_i, call, column).retValue.asInt;
}

SqlType ResultSetMetaData::getColumnSqlType(int column) const {
    // Converts without a lookup, so the enumerators must carry the numbers getColumnType returns.
    return static_cast<SqlType>(getColumnType(column));
}

std::string ResultSetMetaData::getColumnTypeName(int column) const {
    detail::NativeCall call;
    return detail::stringToUtf8(byNumber(*resultSet_, vRSMD_getColumnTypeName_i, call, column).retObject);
}

std::optional<std::string> ResultSetMetaData::getColumnTableName(int column) const {
    detail::NativeCall call;
    return optionalText(byNumber(*resultSet_, vRSMD_getColumnTableName_i, call, column).retObject);
}

std::optional<std::string> ResultSetMetaData::getColumnTableName(std::string_view columnName) const {
    detail::NativeCall call;
    // Declared after `call` and so destroyed before it: the string is unpinned while the guard is
    // still held.
    detail::HostString name(call.context(), columnName);
    call.objs[1] = name.get();
    runMeta(*resultSet_, vRSMD_getColumnTableName_s, call);
    return optionalText(call.params().retObject);
}

bool ResultSetMetaData::hasDefaultValue(int column) const {
    detail::NativeCall call;
    return byNumber(*resultSet_, vRSMD_hasDefaultValue_i, call, column).retValue.asInt != 0;
}

bool ResultSetMetaData::hasDefaultValue(std::string_view columnName) const {
    detail::NativeCall call;
    detail::HostString name(call.context(), columnName);
    call.objs[1] = name.get();
    // The column is picked by the string in objs[1]; ints[0] is not set on this path.
    runMeta(*resultSet_, vRSMD_hasDefaultValue_s, call);
    return call.params().retValue.asInt != 0;
}

bool ResultSetMetaData::isNotNull(int column) const {
    detail::NativeCall call;
    return byNumber(*resultSet_, vRSMD_isNotNull_i, call, column).retValue.asInt != 0;
}

bool ResultSetMetaData::isNotNull(std::string_view columnName) const {
    detail::NativeCall call;
    detail::HostString name(call.context(), columnName);
    call.objs[1] = name.get();
    runMeta(*resultSet_, vRSMD_isNotNull_s, call);
    return call.params().retValue.asInt != 0;
}

}  // namespace vendrake
