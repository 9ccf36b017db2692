// Line editing on a terminal: libedit when the shell was built with it (arrow keys, history kept in
// ~/.vendrake_history, a multi-line statement kept as one entry), else plain reading with a prompt.
#include <unistd.h>

#include "ShellInput.h"

namespace vendrake::shell {

std::unique_ptr<LineSource> terminalSource(std::ostream& promptOut) {
    return std::make_unique<DescriptorSource>(STDIN_FILENO, true, promptOut);
}

}  // namespace vendrake::shell
