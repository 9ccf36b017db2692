// vendrake::Connection: running SQL text through the statement natives.
#include <string>

#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

namespace {

// The first word of a statement, upper-cased (letters only; blanks before it skipped).
std::string firstWord(std::string_view sql) {
    size_t start = sql.find_first_not_of(" \t\r\n\f\v(");
    std::string word;
    for (size_t i = start; i < sql.size(); i++) {
        char c = sql[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        word += c;
    }
    return word;
}

}  // namespace

void Connection::execute(std::string_view sql) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), sql);
    call.objs[1] = text.get();
    callNative(vVC_execute_s, call);
}

int Connection::executeUpdate(std::string_view sql) const {
    int changes;
    {
        detail::NativeCall call;
        detail::HostString text(call.context(), sql);
        call.objs[1] = text.get();
        callNative(vVC_executeUpdate_s, call);
        changes = call.params().retValue.asInt;
    }
    // The native answers -1, changing nothing, for the statements it does not run.
    if (changes == -1) {
        std::string word = firstWord(sql);
        if (word == "SELECT") throw DriverException("executeUpdate does not run a SELECT: use executeQuery.");
        if (word == "CREATE") throw DriverException("executeUpdate does not run a CREATE: use execute.");
    }
    return changes;
}

int Connection::exec(std::string_view sql) const {
    std::string word = firstWord(sql);
    if (word == "CREATE") {
        execute(sql);
        return -1;
    }
    if (word == "SELECT") throw DriverException("exec does not run a SELECT: use executeQuery.");
    return executeUpdate(sql);
}

}  // namespace vendrake
