// vendrake::Connection::getTableSchema: the statements that recreate a table.
#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

// The table name goes in objs[1], as callNative fills objs[0] with the connection.
std::vector<std::string> Connection::getTableSchema(std::string_view tableName) const {
    detail::NativeCall call;
    detail::HostString name(call.context(), tableName);
    call.objs[1] = name.get();
    callNative(vVC_getTableSchema_s, call);
    TCObject array = call.params().retObject;
    if (!array) throw OutOfMemoryError();
    std::vector<std::string> statements;
    // Copies the statements in array order while call still guards the unpinned array; a table
    // with no statements would give an empty vector.
    for (int32_t i = 0; i < arrayLength(array); i++)
        statements.push_back(detail::stringToUtf8(arrayStart<TCObject>(array)[i]));
    return statements;
}

}  // namespace vendrake
