// Start-up and shutdown of the library for C++ programs, the message language, and the connections kept
// alive for the engine's registry.
#include "vendrake/Library.hpp"

#include <atomic>
#include <cstdlib>
#include <map>

#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"

namespace vendrake::detail {
namespace {

// Where both locks are needed, startLock is taken before connectionsLock, as shutdownLibrary does.
struct LibraryState {
    std::mutex startLock;  // serialises start-up and shutdown
    std::atomic<bool> started{false};
    // Stays true across shutdown(), so a later restart does not register the exit handler twice.
    bool exitHandlerSet = false;
    std::mutex connectionsLock;
    // Keyed by the engine's object, so one connection object has one state and one lock.
    std::map<TCObject, std::shared_ptr<ConnectionState>> openConnections;
};

LibraryState& library() {
    static LibraryState state;
    return state;
}

// The map is swapped out under the lock and destroyed after it is released, so objects are not
// released with connectionsLock held. States that handles still share live on.
void dropOpenConnections() {
    std::map<TCObject, std::shared_ptr<ConnectionState>> dropped;
    {
        std::lock_guard<std::mutex> guard(library().connectionsLock);
        dropped.swap(library().openConnections);
    }
}

void shutdownLibrary() {
    LibraryState& state = library();
    std::lock_guard<std::mutex> guard(state.startLock);
    if (!state.started) return;
    {
        // Exclusive ownership waits for running NativeCalls to finish and holds off new ones while
        // the engine closes. The connections are dropped only after LibClose, so its registry does
        // not point at freed objects meanwhile.
        std::unique_lock<std::shared_mutex> noNativeRunning(objectGuard());
        LibClose();
        state.started = false;
    }
    dropOpenConnections();
    host::sweep();
}

std::atomic<bool> hostStopped{false};

// At exit the library closes, then the host it started stops (freeing its classes, objects and contexts).
void shutdownAtExit() {
    shutdownLibrary();
    // Set before the host stops, so handles destroyed later skip releasing objects that are
    // already freed.
    hostStopped = true;
    host::stop();
}

// Runs with startLock held. When LibOpen fails, started stays false and the next call tries again.
void startLibrary(LibraryState& state) {
    host::start();
    Context context = host::currentContext();
    StartupRecord startup{nullptr, host::lookup, nullptr, context};
    if (LibOpen(&startup) != 1) {
        if (host::hasPendingException(context)) throwPendingException(context);
        throw OutOfMemoryError();
    }
    if (!state.exitHandlerSet) {  // registered after the host started, so it runs before the host's teardown
        std::atexit(shutdownAtExit);
        state.exitHandlerSet = true;
    }
    state.started = true;
}

}  // namespace

void ensureLibraryStarted() {
    LibraryState& state = library();
    if (state.started.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(state.startLock);
    // Checked again under the lock, because another thread may have finished starting the library
    // while this one waited. After shutdown() the flag is false, so the next use starts it anew.
    if (!state.started) startLibrary(state);
}

bool hostRunning() {
    return !hostStopped.load();
}

std::shared_mutex& objectGuard() {
    static std::shared_mutex guard;
    return guard;
}

std::shared_ptr<ConnectionState> adoptConnection(TCObject connection) {
    std::lock_guard<std::mutex> guard(library().connectionsLock);
    // Creates an empty entry when the object is new. Adopting the same object twice returns the
    // same state, so handles from both calls are serialised by one mutex.
    auto& slot = library().openConnections[connection];
    if (!slot) slot = std::make_shared<ConnectionState>(connection);
    return slot;
}

void forgetConnection(TCObject connection) {
    // Declared before the guard so that it is destroyed after the lock is released; the last
    // reference may release the engine object.
    std::shared_ptr<ConnectionState> dropped;
    std::lock_guard<std::mutex> guard(library().connectionsLock);
    auto found = library().openConnections.find(connection);
    if (found == library().openConnections.end()) return;
    dropped = std::move(found->second);
    library().openConnections.erase(found);
}

}  // namespace vendrake::detail

namespace vendrake {

namespace {
// Starts the library first, since the class must exist in the host before its static field can be
// reached. The reference leads straight to the engine's own field.
int32_t& languageField() {
    detail::ensureLibraryStarted();
    TCClass connectionClass = host::findClass(managed::CONNECTION_CLASS);
    return connectionClass->staticInts[managed::connection::STATIC_LANGUAGE];
}
}  // namespace

void setLanguage(int language) {
    languageField() = language;
}

int getLanguage() {
    return languageField();
}

void shutdown() {
    detail::shutdownLibrary();
}

}  // namespace vendrake
