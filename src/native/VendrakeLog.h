// Command logging: the connection class's current logger and shared log buffer, and the composing and
// sending of log lines. Every use of the logger holds logLock; with no logger set nothing is composed and
// no managed code is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Vendrake.h"

namespace vendrake::engine {

// Whether a logger is set: one atomic load of the connection class's logger field, without logLock, so that
// a command run without logging costs nothing more. The field is written under logLock, and read under it
// again before the logger is used.
inline bool loggingOn() {
    TCClass cls = connectionClass;
    if (!cls) return false;
    return std::atomic_ref<TCObject>(cls->staticObjs[managed::connection::STATIC_LOGGER])
               .load(std::memory_order_acquire) != nullptr;
}

// An object as the 8-byte argument or result slot of executeMethod, and back.
inline int64_t objectSlot(TCObject object) {
    int64_t bits = 0;
    std::memcpy(&bits, &object, sizeof object);
    return bits;
}
inline TCObject slotObject(int64_t bits) {
    TCObject object = nullptr;
    std::memcpy(&object, &bits, sizeof object);
    return object;
}

// One piece of a composed log line: 8-bit text, or 16-bit characters with their length.
struct LogPiece {
    const char* text = nullptr;
    const JChar* chars = nullptr;
    int32_t length = 0;
};
inline LogPiece logText(const char* text) {
    return LogPiece{text, nullptr, 0};
}
inline LogPiece logChars(const JChar* chars, int32_t length) {
    return LogPiece{nullptr, chars, length};
}

// Composes the pieces in the shared log buffer and sends it to the logger, under logLock. True when no
// logger is set or the logger returned without an exception; false with the exception pending.
bool logComposed(Context context, std::initializer_list<LogPiece> pieces);

// Writes a line into the (cleared) shared log buffer; false when an append failed.
using LogComposer = bool (*)(Context context, TCObject buffer, const void* subject);
// As logComposed, with the line written by `compose` from `subject`. The buffer keeps its capacity, so a
// line costs no allocation once the buffer has grown to it.
bool logComposedBy(Context context, LogComposer compose, const void* subject);

// Replaces the context's pending exception by a vendrake.DriverException with the same message (at most
// 1023 characters, "null" when it has none) whose first object field holds the first exception.
void wrapPendingAsDriverException(Context context);

}  // namespace vendrake::engine
