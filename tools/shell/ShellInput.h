// Standard input read through its descriptor, so that a signal can end a wait for input: Ctrl-C at the
// prompt drops what was typed, SIGTERM and SIGHUP end the input.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "ShellSession.h"

namespace vendrake::shell {

class DescriptorSource : public LineSource {
  public:
    // With `prompt`, writes the prompt to `promptOut` before each line.
    DescriptorSource(int fd, bool prompt, std::ostream& promptOut)
        : fd_(fd), prompt_(prompt), promptOut_(promptOut) {}
    ReadStatus readLine(std::string& line, bool continuation) override;

  private:
    bool takeLine(std::string& line);

    int fd_;
    bool prompt_;
    std::ostream& promptOut_;
    std::string buffer_;  // bytes read and not yet handed out
    bool atEnd_ = false;
};

// The source for standard input on a terminal: a line editor with history when the shell was built with
// one, else a DescriptorSource with a prompt.
std::unique_ptr<LineSource> terminalSource(std::ostream& promptOut);

}  // namespace vendrake::shell
