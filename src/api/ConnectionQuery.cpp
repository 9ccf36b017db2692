// vendrake::Connection::executeQuery: a SELECT through its native, wrapped as a ResultSet. Kept apart from
// the other statement calls so programs that run no query do not link the result-set classes.
#include "src/api/ApiInternal.h"
#include "src/api/ResultSetState.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

ResultSet Connection::executeQuery(std::string_view sql) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), sql);
    call.objs[1] = text.get();
    callNative(vVC_executeQuery_s, call);
    TCObject resultSet = call.params().retObject;  // unpinned: valid until the call ends
    if (!resultSet) throw OutOfMemoryError();
    return ResultSet(std::make_shared<detail::ResultSetState>(resultSet, state_));
}

}  // namespace vendrake
