// vendrake::Connection: running SQL text through the statement natives.
#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

void Connection::execute(std::string_view sql) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), sql);
    call.objs[1] = text.get();
    callNative(vVC_execute_s, call);
}

int Connection::executeUpdate(std::string_view sql) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), sql);
    call.objs[1] = text.get();
    callNative(vVC_executeUpdate_s, call);
    return call.params().retValue.asInt;
}

}  // namespace vendrake
