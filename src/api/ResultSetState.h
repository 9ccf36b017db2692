// The shared state behind a ResultSet handle (and the metadata taken from it): the engine's
// vendrake.ResultSet object, kept alive, and the connection it came from.
#pragma once

#include <memory>
#include <vector>

#include "src/api/ApiInternal.h"

namespace vendrake::detail {

// `object` is the vendrake.ResultSet.
struct ResultSetState : HandleState {
    using HandleState::HandleState;
    ~ResultSetState() {
        if (hostRunning()) host::release(metaData);
    }

    // vendrake.ResultSetMetaData bound to `object` (retained), made by the first metadata call and reused by
    // the later ones; changed only under the connection's lock.
    TCObject metaData = nullptr;

    // UTF-8 texts of the current row that getStringView hands out, one buffer per result column (index
    // column - 1) reused from row to row. A buffer that grows leaves its former bytes in `outgrown` until the
    // next move, so every view stays valid until then. Changed only under the connection's lock.
    std::vector<std::vector<char>> columnTexts;
    std::vector<std::vector<char>> outgrown;
    std::vector<char> scratch;  // getString's text before it is copied out
};

}  // namespace vendrake::detail
