// vendrake::PreparedStatement: the statement object of the engine, kept alive, and its natives. Indexes count
// from 1 here and from 0 in the natives.
#include "vendrake/PreparedStatement.hpp"

#include <cstring>

#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "src/api/ResultSetState.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

namespace detail {

// `object` is the vendrake.PreparedStatement.
struct PreparedStatementState : HandleState {
    using HandleState::HandleState;
};

}  // namespace detail

namespace {

// A host object made for one call, unpinned when the call is over (the call's guard keeps it until then).
class CallObject {
  public:
    explicit CallObject(TCObject object) : object_(object) {
        if (!object_) throw OutOfMemoryError();
    }
    ~CallObject() { host::setObjectLock(object_, 0); }
    CallObject(const CallObject&) = delete;
    CallObject& operator=(const CallObject&) = delete;
    TCObject get() const { return object_; }

  private:
    TCObject object_;
};

const detail::PreparedStatementState& stateOf(const std::shared_ptr<detail::PreparedStatementState>& state) {
    return detail::stateInUse(state, "vendrake::PreparedStatement");
}

// Runs a native on the statement with the parameter index already in ints[0]. Only executions can be
// interrupted: the setters, clearParameters and toString never run long, so they leave the connection's
// interrupt flag alone.
enum class Interruptible { NO, YES };

void run(const std::shared_ptr<detail::PreparedStatementState>& state, detail::NativeCall& call,
         detail::NativeFn native, Interruptible interruptible = Interruptible::NO) {
    const detail::PreparedStatementState& s = stateOf(state);
    std::lock_guard<std::mutex> serialised(s.connection->lock);
    call.objs[0] = s.object;
    if (interruptible == Interruptible::NO) return call.run(native);
    detail::InterruptScope scope(s.connection->interruptRequested);
    call.run(native);
}

TCObject hostDate(Context context, const Date& date) {
    TCObject object = host::createObject(context, managed::DATE_CLASS);
    if (!object) return nullptr;
    objInt(object, managed::date::DAY) = date.day;
    objInt(object, managed::date::MONTH) = date.month;
    objInt(object, managed::date::YEAR) = date.year;
    return object;
}

TCObject hostTime(Context context, const DateTime& time) {
    TCObject object = host::createObject(context, managed::TIME_CLASS);
    if (!object) return nullptr;
    using namespace managed::time;
    const int fields[] = {time.year, time.month, time.day, time.hour, time.minute, time.second, time.millis};
    const int slots[] = {YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MILLIS};
    for (int i = 0; i < 7; i++) objInt(object, slots[i]) = fields[i];
    return object;
}

bool isAscii(std::string_view text) {
    unsigned char bits = 0;
    for (unsigned char c : text) bits |= c;  // no early exit: the loop vectorises
    return bits < 0x80;
}

// The calling thread's UTF-16 copy of a setString text that is not all 7-bit, reused from call to call
// (the native copies it into the statement's own buffer).
thread_local std::u16string setterText;
constexpr size_t KEPT_TEXT_UNITS = size_t{1} << 16;

const std::u16string& utf16Of(std::string_view utf8) {
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) throw OutOfMemoryError();
    host::utf8ToUtf16(utf8, setterText);
    return setterText;
}

// A thread keeps the memory of texts up to KEPT_TEXT_UNITS between calls, not that of a huge one.
void releaseLargeText() {
    if (setterText.capacity() > KEPT_TEXT_UNITS) std::u16string().swap(setterText);
}

}  // namespace

PreparedStatement Connection::prepareStatement(std::string_view sql) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), sql);
    call.objs[1] = text.get();
    callNative(vVC_prepareStatement_s, call);
    TCObject statement = call.params().retObject;
    if (!statement) throw OutOfMemoryError();
    return PreparedStatement(std::make_shared<detail::PreparedStatementState>(statement, state_));
}

PreparedStatement::PreparedStatement(PreparedStatement&&) noexcept = default;
PreparedStatement& PreparedStatement::operator=(PreparedStatement&&) noexcept = default;
PreparedStatement::~PreparedStatement() = default;

void PreparedStatement::setShort(int index, int16_t value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    call.ints[1] = value;
    run(state_, call, vPS_setShort_is);
}

void PreparedStatement::setInt(int index, int32_t value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    call.ints[1] = value;
    run(state_, call, vPS_setInt_ii);
}

void PreparedStatement::setLong(int index, int64_t value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    call.wides[0] = value;
    run(state_, call, vPS_setLong_il);
}

void PreparedStatement::setFloat(int index, float value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    double wide = value;
    std::memcpy(&call.wides[0], &wide, sizeof wide);
    run(state_, call, vPS_setFloat_id);
}

void PreparedStatement::setDouble(int index, double value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    std::memcpy(&call.wides[0], &value, sizeof value);
    run(state_, call, vPS_setDouble_id);
}

void PreparedStatement::setString(int index, std::optional<std::string_view> value) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    call.ints[1] = -1;  // NULL
    if (value && value->size() > static_cast<size_t>(INT32_MAX)) throw OutOfMemoryError();
    if (!value || isAscii(*value)) {  // 7-bit text goes as it is: the native widens it into its own copy
        if (value) {
            call.wides[0] = static_cast<int64_t>(reinterpret_cast<intptr_t>(value->data()));
            call.ints[1] = static_cast<int32_t>(value->size());
        }
        return run(state_, call, vPS_setStringAscii_i);
    }
    const std::u16string& text = utf16Of(*value);
    call.wides[0] = static_cast<int64_t>(reinterpret_cast<intptr_t>(text.data()));
    call.ints[1] = static_cast<int32_t>(text.size());
    run(state_, call, vPS_setStringChars_i);
    releaseLargeText();
}

void PreparedStatement::setBlob(int index, std::span<const std::byte> value) {
    detail::NativeCall call;
    CallObject bytes(host::createArrayObject(call.context(), "[B", static_cast<int32_t>(value.size())));
    if (!value.empty()) std::memcpy(arrayStart<uint8_t>(bytes.get()), value.data(), value.size());
    call.ints[0] = index - 1;
    call.objs[1] = bytes.get();
    run(state_, call, vPS_setBlob_iB);
}

void PreparedStatement::setDate(int index, std::optional<Date> value) {
    detail::NativeCall call;
    std::optional<CallObject> date;
    if (value) date.emplace(hostDate(call.context(), *value));
    call.ints[0] = index - 1;
    call.objs[1] = date ? date->get() : nullptr;
    run(state_, call, vPS_setDate_id);
}

void PreparedStatement::setDateTime(int index, std::optional<DateTime> value) {
    detail::NativeCall call;
    std::optional<CallObject> time;
    if (value) time.emplace(hostTime(call.context(), *value));
    call.ints[0] = index - 1;
    call.objs[1] = time ? time->get() : nullptr;
    run(state_, call, vPS_setDateTime_it);
}

void PreparedStatement::setNull(int index) {
    detail::NativeCall call;
    call.ints[0] = index - 1;
    run(state_, call, vPS_setNull_i);
}

void PreparedStatement::clearParameters() {
    detail::NativeCall call;
    run(state_, call, vPS_clearParameters);
}

ResultSet PreparedStatement::executeQuery() {
    detail::NativeCall call;
    run(state_, call, vPS_executeQuery, Interruptible::YES);
    TCObject resultSet = call.params().retObject;  // unpinned: valid until the call ends
    if (!resultSet) throw OutOfMemoryError();
    return ResultSet(std::make_shared<detail::ResultSetState>(resultSet, stateOf(state_).connection));
}

int PreparedStatement::executeUpdate() {
    detail::NativeCall call;
    run(state_, call, vPS_executeUpdate, Interruptible::YES);
    return call.params().retValue.asInt;
}

std::string PreparedStatement::toString() const {
    detail::NativeCall call;
    run(state_, call, vPS_toString);
    return detail::stringToUtf8(call.params().retObject);
}

}  // namespace vendrake
