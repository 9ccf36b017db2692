/*
 * Turns a descriptor into lines: readLine keeps asking takeLine for a buffered line and, when
 * there is none, waits for input or a signal and appends one more chunk. Lines left over from a
 * chunk serve later calls without another read.
 */
#include "ShellInput.h"

#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "ShellSignals.h"

namespace vendrake::shell {

namespace {

constexpr size_t READ_CHUNK = 65536;

}  // namespace

bool DescriptorSource::takeLine(std::string& line) {
    size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
        if (!atEnd_ || buffer_.empty()) return false;
        end = buffer_.size();
    }
    line.assign(buffer_, 0, end);
    buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

ReadStatus DescriptorSource::readLine(std::string& line, bool continuation) {
    if (prompt_) promptOut_ << promptText(continuation) << std::flush;
    char chunk[READ_CHUNK];
    while (!takeLine(line)) {
        if (atEnd_) {
            if (prompt_) promptOut_ << '\n' << std::flush;
            return ReadStatus::End;
        }
        if (!waitForInput(fd_)) {
            if (terminationRequested()) return ReadStatus::End;
            takeInterrupt();
            // takeLine has just failed, so only an unfinished line is dropped here.
            buffer_.clear();
            if (prompt_) promptOut_ << "^C\n" << std::flush;
            return ReadStatus::Cleared;
        }
        ssize_t count = read(fd_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // A read error ends the input like a real end; the next takeLine still hands out an
            // unterminated last line.
            atEnd_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(count));
    }
    return ReadStatus::Line;
}

}  // namespace vendrake::shell
