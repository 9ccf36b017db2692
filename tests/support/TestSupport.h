// Helpers shared by the test programs: engine start-up, temporary folders and child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Starts the host and binds the engine's host functions (idempotent). Engine modules that need more
// start-up (messages, keywords) are started by startEngine().
void bindHost();
// Starts the host and runs the engine's LibOpen once per process (idempotent), through the same lazy start
// as the public API, so tests may mix direct native calls with API calls.
void startEngine();

// A fresh folder under /dev/shm (or the system's temporary folder), removed with its contents on destruction.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The bytes of a file in one read (empty when it cannot be opened): a byte at a time took seconds for the
// files of some tests under the sanitizers.
std::vector<uint8_t> readFileBytes(const std::string& path);

// Runs `body` in a forked child that ends with its result as exit status (3 when it threw): the status, or
// -1 when the child did not exit (killed).
int exitStatusOfChild(const std::function<int()>& body);

}  // namespace testsupport
