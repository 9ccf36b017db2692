// vendrake::Connection: opening, inspecting and closing connections through the connection natives.
#include "vendrake/Connection.hpp"

#include "src/api/ApiInternal.h"
#include "src/native/Natives.h"

namespace vendrake {

namespace {

// The connection a static native returned (unpinned; alive until the call ends), kept alive and shared.
std::shared_ptr<detail::ConnectionState> adoptReturned(detail::NativeCall& call) {
    // The result is read while the caller's NativeCall still guards unpinned objects, and
    // adoptConnection retains it before that guard ends.
    TCObject connection = call.params().retObject;
    // run() has already thrown for a pending exception, so a null here means the native returned
    // nothing without saying why.
    if (!connection) throw OutOfMemoryError();
    return detail::adoptConnection(connection);
}

}  // namespace

Connection Connection::open(std::string_view appId, std::optional<std::string_view> params) {
    detail::NativeCall call;
    detail::HostString appIdString(call.context(), appId);
    // Declared at function scope so that the pinned text outlives run(). When params is absent,
    // objs[1] is null, which keeps "not given" distinct from an empty string.
    std::optional<detail::HostString> paramsString;
    if (params) paramsString.emplace(call.context(), *params);
    call.objs[0] = appIdString.get();
    call.objs[1] = paramsString ? paramsString->get() : nullptr;
    call.run(vVC_privateGetInstance_ss);
    return Connection(adoptReturned(call));
}

Connection Connection::openDefault() {
    detail::NativeCall call;
    call.run(vVC_privateGetInstance);
    return Connection(adoptReturned(call));
}

// Callers fill objs from index 1 on, because objs[0] is set here to the connection. The lock is
// taken before the interrupt scope clears the flag, so a call waiting its turn cannot wipe a
// request aimed at the running statement. Results stay in the caller's block after the lock is
// released.
void Connection::callNative(void (*native)(NativeParams*), detail::NativeCall& call) const {
    detail::ConnectionState& state = detail::stateInUse(state_, "vendrake::Connection");
    std::lock_guard<std::mutex> serialised(state.lock);
    detail::InterruptScope interruptible(state.interruptRequested);
    call.objs[0] = state.object;
    call.run(native);
}

// interrupt() may run in a signal handler, where an atomic that uses a lock could deadlock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Takes no lock, since callNative holds the state's lock for as long as the statement to be
// stopped runs. On a moved-from handle it does nothing.
void Connection::interrupt() const noexcept {
    if (state_) state_->interruptRequested.store(true, std::memory_order_relaxed);
}

std::string Connection::getSourcePath() const {
    detail::NativeCall call;
    callNative(vVC_getSourcePath, call);
    return detail::stringToUtf8(call.params().retObject);
}

int Connection::getSlot() const {
    detail::NativeCall call;
    callNative(vVC_getSlot, call);
    return call.params().retValue.asInt;
}

bool Connection::isOpen(std::string_view tableName) const {
    detail::NativeCall call;
    detail::HostString name(call.context(), tableName);
    call.objs[1] = name.get();
    callNative(vVC_isOpen_s, call);
    return call.params().retValue.asInt != 0;
}

void Connection::closeAll() {
    detail::NativeCall call;
    callNative(vVC_closeAll, call);
    // Reached only when the native did not throw, so a failed close keeps the connection in the
    // keep-alive map. This handle still holds the state, so the object outlives the call.
    detail::forgetConnection(state_->object);
}

}  // namespace vendrake
