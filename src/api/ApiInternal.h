// What the API's classes share: starting the library, running natives on the calling thread's context,
// host strings, turning pending exceptions into C++ exceptions, and the connections kept alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/Host.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"
#include "vendrake/Exception.hpp"

namespace vendrake::detail {

using NativeFn = void (*)(NativeParams*);

// Starts the host and the engine once per process (thread-safe); throws when the engine cannot start.
void ensureLibraryStarted();

// False once the host has stopped at exit; host objects must not be touched then.
bool hostRunning();

// Throws the C++ exception for the context's pending exception, which is taken and released.
[[noreturn]] void throwPendingException(Context context);
// Throws the C++ exception class that matches a managed class name (vendrake::Exception when none does).
[[noreturn]] void throwException(const std::string& className, const std::string& message);

// Natives run while objects are guarded from the host's sweep: objects a native returns unpinned stay valid
// until the NativeCall that ran it ends. A sweep may run (once enough unrooted objects wait, see
// host::sweepWhenDue) when the last NativeCall of any thread ends.
std::shared_mutex& objectGuard();

// One native call: the argument block on the stack, the calling thread's context, and the guard against
// sweeping. Read results before the call object goes out of scope. Do not nest NativeCalls on a thread.
class NativeCall {
  public:
    static constexpr int ARG_SLOTS = 8;
    NativeCall();
    ~NativeCall();
    NativeCall(const NativeCall&) = delete;
    NativeCall& operator=(const NativeCall&) = delete;

    // Runs the native; throws its pending exception.
    void run(NativeFn native);
    NativeParams& params() { return params_; }
    Context context() const { return params_.context; }

    int32_t ints[ARG_SLOTS] = {};
    TCObject objs[ARG_SLOTS] = {};
    int64_t wides[ARG_SLOTS] = {};

  private:
    std::shared_lock<std::shared_mutex> guard_;
    NativeParams params_{};
};

// A host string made from UTF-8 text, pinned for as long as this holder lives. Declare it after the
// NativeCall it serves.
class HostString {
  public:
    HostString(Context context, std::string_view utf8);
    ~HostString();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;
    TCObject get() const { return object_; }

  private:
    TCObject object_;
};

// UTF-8 text of a host string ("" for null).
std::string stringToUtf8(TCObject string);

// An engine object kept alive by the state behind API handles: retained at construction, released at
// destruction unless the host has stopped at exit (it has freed every object then; a handle in static
// storage may end after that).
struct RetainedObject {
    explicit RetainedObject(TCObject held) : object(held) { host::retain(object); }
    ~RetainedObject() {
        if (hostRunning()) host::release(object);
    }
    RetainedObject(const RetainedObject&) = delete;
    RetainedObject& operator=(const RetainedObject&) = delete;

    TCObject object;
};

// The shared state behind Connection handles: the engine's connection object and the lock that serialises
// calls on it.
struct ConnectionState : RetainedObject {
    explicit ConnectionState(TCObject connection) : RetainedObject(connection) {}

    std::mutex lock;
    // Set by Connection::interrupt (from any thread or a signal handler); cleared when a call starts and when
    // the engine stops a statement for it.
    std::atomic<bool> interruptRequested{false};
};

// The state of an open connection object, shared by every handle on it; kept alive until the connection is
// closed through closeAll or the library shuts down, so the engine's registry never holds a freed object.
std::shared_ptr<ConnectionState> adoptConnection(TCObject connection);
// Drops the keep-alive of a connection closed through closeAll.
void forgetConnection(TCObject connection);

// Installs the connection's interrupt flag for the statements the calling thread runs in this scope; a
// request made before the call began is dropped.
class InterruptScope {
  public:
    explicit InterruptScope(std::atomic<bool>& flag) {
        flag.store(false, std::memory_order_relaxed);
        previous_ = install(&flag);
    }
    ~InterruptScope() { install(previous_); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    static int64_t install(std::atomic<bool>* flag) { return install(reinterpret_cast<intptr_t>(flag)); }
    static int64_t install(int64_t flag) {
        int64_t wide = flag;
        NativeParams params{};
        params.wideArgs = &wide;
        vVC_setInterruptFlag(&params);
        return params.retValue.asLong;
    }

    int64_t previous_ = 0;
};

// The state behind the handles on an object of a connection (ResultSet, RowIterator, PreparedStatement):
// the engine object and the connection whose lock serialises every call on it.
struct HandleState : RetainedObject {
    HandleState(TCObject object, std::shared_ptr<ConnectionState> owner)
        : RetainedObject(object), connection(std::move(owner)) {}

    std::shared_ptr<ConnectionState> connection;
};

// The state of a handle in use; `handle` names the class in the std::logic_error thrown when the handle was
// moved from.
template <typename State>
State& stateInUse(const std::shared_ptr<State>& state, const char* handle) {
    if (!state) throw std::logic_error(std::string(handle) + " used after it was moved from");
    return *state;
}

// A handle letting go of its state, when it is destroyed or assigned over: `finish` (closing the engine
// object) runs unless the handle was moved from or the host has stopped at exit, and what it throws is
// dropped, as neither a destructor nor a move may throw.
template <typename State, typename Finish>
void letGoOfState(std::shared_ptr<State>& state, Finish finish) noexcept {
    if (state && hostRunning()) try {
            finish(*state);
        } catch (...) {
        }
    state.reset();
}

// A handle's move assignment: it lets go of its own state, then takes the other's.
template <typename State, typename Finish>
void moveState(std::shared_ptr<State>& to, std::shared_ptr<State>& from, Finish finish) noexcept {
    if (&to == &from) return;
    letGoOfState(to, finish);
    to = std::move(from);
}

// Access to a handle's engine object (for the API's own classes and for tests).
struct ConnectionAccess {
    static TCObject object(const Connection& connection) { return connection.state_->object; }
    static Connection wrap(std::shared_ptr<ConnectionState> state) { return Connection(std::move(state)); }
};

}  // namespace vendrake::detail
