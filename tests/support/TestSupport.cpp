/*
 * Gives the test programs a started host or engine, scratch folders, whole-file reads and forked
 * children. bindHost starts the host itself and binds the engine's functions to it, while
 * startEngine leaves start-up to the library's own lazy start. Set-up failures are thrown as
 * runtime_error, whereas an unreadable file gives an empty vector and a child that cannot be
 * forked or awaited gives -1.
 */
#include "tests/support/TestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "base/HostApi.h"
#include "host/Host.h"
#include "src/api/ApiInternal.h"

using namespace vendrake::engine;

namespace testsupport {

void bindHost() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        host::start();
        if (!bindHostFunctions(host::currentContext(), host::lookup))
            throw std::runtime_error("host function missing");
    });
}

void startEngine() {
    vendrake::detail::ensureLibraryStarted();
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    // Opened at the end, so tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

TempFolder::TempFolder() {
    std::string base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    // mkdtemp overwrites the six X in place, so the string must be writable.
    std::string pattern = base + "/vendrake-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int exitStatusOfChild(const std::function<int()>& body) {
    // Output still buffered at the fork would otherwise be written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int status = 3;
        try {
            status = body();
        } catch (...) {
        }
        // Skips the exit handlers and static destructors copied from the parent.
        _exit(status);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
