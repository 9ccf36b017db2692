// Logging of connection commands through the managed logger. The logger is not built yet (the connection
// class's logger field stays null), so these seams have nothing to send and report success.
#include "Vendrake.h"

namespace vendrake::engine {

bool logNewConnection(Context, int32_t, TCObject) {
    return true;
}

bool logCloseAll(Context, TCObject) {
    return true;
}

}  // namespace vendrake::engine
