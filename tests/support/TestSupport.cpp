#include "tests/support/TestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/HostApi.h"
#include "host/Host.h"
#include "src/api/ApiInternal.h"

using namespace vendrake::engine;

namespace testsupport {

void bindHost() {
    static std::once_flag once;
    std::call_once(once, [] {
        host::start();
        if (!bindHostFunctions(host::currentContext(), host::lookup))
            throw std::runtime_error("host function missing");
    });
}

void startEngine() {
    vendrake::detail::ensureLibraryStarted();
}

TempFolder::TempFolder() {
    std::string base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/vendrake-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
