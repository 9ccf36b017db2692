// vendrake::RowIterator: moves, sync marks and getters through the vRI_ natives, holding the connection's
// lock; and Connection::getRowIterator.
#include "vendrake/RowIterator.hpp"

#include <algorithm>
#include <mutex>

#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "src/api/NativeResults.h"
#include "src/native/Natives.h"
#include "vendrake/Connection.hpp"

namespace vendrake {

using detail::asDouble;
using detail::asFloat;
using detail::asInt;
using detail::asLong;
using detail::asShort;

namespace detail {

// The engine's vendrake.RowIterator and the connection it came from. The buffers hold the current row's
// texts and blobs, one per column, reused from row to row: they only grow on a new row, when the views
// handed out for the former row have ended.
struct RowIteratorState : HandleState {
    using HandleState::HandleState;

    std::vector<std::vector<char>> texts;
    std::vector<std::vector<uint8_t>> blobs;
};

}  // namespace detail

namespace {

namespace ri = managed::rowIterator;
constexpr int64_t NO_VALUE = -1;  // the buffer getters' answer for NULL
constexpr size_t FIRST_BUFFER_CAPACITY = 64;

// Every call reads or changes the iterator's state (the engine object's fields, the value buffers) only
// while it holds the connection's lock, across all the natives it runs.
using Serialised = std::lock_guard<std::mutex>;

// Runs a native on the iterator object (objs[0]) with the connection's lock held by the caller.
NativeParams& runLocked(const detail::RowIteratorState& state, detail::NativeFn native,
                        detail::NativeCall& call, int32_t argument = 0) {
    call.objs[0] = state.object;
    call.ints[0] = argument;
    call.run(native);
    return call.params();
}

int32_t intResult(const detail::RowIteratorState& state, detail::NativeFn native, int32_t argument = 0) {
    detail::NativeCall call;
    Serialised serialised(state.connection->lock);
    return runLocked(state, native, call, argument).retValue.asInt;
}

int32_t field(const detail::RowIteratorState& state, int index) {
    Serialised serialised(state.connection->lock);
    return objInt(state.object, index);
}

bool closedFlag(const detail::RowIteratorState& state) {
    return objWide(state.object, ri::TABLE) == 0;
}

// What the destructor and a move assignment do: close the iterator unless it is closed already, checked and
// done under one hold of the lock.
void closeIfOpen(const detail::RowIteratorState& state) {
    detail::NativeCall call;
    Serialised serialised(state.connection->lock);
    if (!closedFlag(state)) runLocked(state, vRI_close, call);
}

// Number getters give 0 for NULL, so only a 0 is checked through isNull.
template <typename T>
std::optional<T> numeric(const detail::RowIteratorState& state, detail::NativeFn native, int column,
                         T (*convert)(const NativeParams&)) {
    detail::NativeCall call;
    Serialised serialised(state.connection->lock);
    T value = convert(runLocked(state, native, call, column));
    if (value != 0) return value;
    if (runLocked(state, vRI_isNull_i, call, column).retValue.asInt != 0) return std::nullopt;
    return value;
}

// Runs a buffer getter into the column's buffer, growing it until the value fits; the value's length, or
// NO_VALUE for NULL. The buffer of column c is buffers[c].
// Runs a buffer getter into the column's buffer (the lock held by the caller, taken after the call was
// made), growing it until the value fits; the value's length, or NO_VALUE for NULL. The buffer of column c
// is buffers[c].
template <typename Byte>
int64_t intoColumnBuffer(const detail::RowIteratorState& state, detail::NativeCall& call,
                         std::vector<std::vector<Byte>>& buffers, detail::NativeFn native, int column) {
    auto read = [&](std::vector<Byte>* buffer) {
        call.wides[0] = buffer ? static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer->data())) : 0;
        call.ints[1] = buffer ? static_cast<int32_t>(std::min<size_t>(buffer->size(), INT32_MAX)) : 0;
        return runLocked(state, native, call, column).retValue.asLong;
    };
    bool known = column >= 0 && static_cast<size_t>(column) < buffers.size();
    int64_t length = read(known ? &buffers[column] : nullptr);
    if (length == NO_VALUE || (known && length <= static_cast<int64_t>(buffers[column].size())))
        return length;
    // The column exists (the native answered): make its buffer, as large as the value, and read again.
    if (buffers.size() <= static_cast<size_t>(column)) buffers.resize(column + 1);
    std::vector<Byte>& buffer = buffers[column];
    buffer.resize(std::max({static_cast<size_t>(length), 2 * buffer.size(), FIRST_BUFFER_CAPACITY}));
    return read(&buffer);
}

// A text or blob of the current row as a view into the column's buffer, or nullopt for NULL.
template <typename View, typename Byte>
std::optional<View> viewOf(const detail::RowIteratorState& state, detail::NativeCall& call,
                           std::vector<std::vector<Byte>>& buffers, detail::NativeFn native, int column) {
    int64_t length = intoColumnBuffer(state, call, buffers, native, column);
    if (length == NO_VALUE) return std::nullopt;
    return View(buffers[column].data(), static_cast<size_t>(length));
}

}  // namespace

RowIterator Connection::getRowIterator(std::string_view tableName) const {
    detail::NativeCall call;
    detail::HostString name(call.context(), tableName);
    call.objs[1] = name.get();
    callNative(vVC_getRowIterator_s, call);
    TCObject iterator = call.params().retObject;  // unpinned: valid until the call ends
    if (!iterator) throw OutOfMemoryError();
    return RowIterator(std::make_shared<detail::RowIteratorState>(iterator, state_));
}

RowIterator::RowIterator(RowIterator&&) noexcept = default;

RowIterator& RowIterator::operator=(RowIterator&& other) noexcept {
    detail::moveState(state_, other.state_, closeIfOpen);
    return *this;
}

RowIterator::~RowIterator() {
    detail::letGoOfState(state_, closeIfOpen);
}

detail::RowIteratorState& RowIterator::state() const {
    return detail::stateInUse(state_, "vendrake::RowIterator");
}

bool RowIterator::next() {
    return intResult(state(), vRI_next) != 0;
}
bool RowIterator::nextNotSynced() {
    return intResult(state(), vRI_nextNotSynced) != 0;
}
bool RowIterator::setSynced() {
    return intResult(state(), vRI_setSynced) != 0;
}
void RowIterator::reset() {
    intResult(state(), vRI_reset);
}
void RowIterator::close() {
    intResult(state(), vRI_close);
}
bool RowIterator::isClosed() const {
    Serialised serialised(state().connection->lock);
    return closedFlag(state());
}

int RowIterator::rowId() const {
    return field(state(), ri::ROW_ID);
}
RowAttribute RowIterator::rowAttribute() const {
    return static_cast<RowAttribute>(field(state(), ri::ROW_ATTRIBUTE));
}
int RowIterator::rowNumber() const {
    return field(state(), ri::ROW_NUMBER);
}

int RowIterator::columnCount() const {
    return intResult(state(), vRI_getColumnCount);
}
SqlType RowIterator::columnType(int column) const {
    return static_cast<SqlType>(intResult(state(), vRI_getColumnType_i, column));
}

bool RowIterator::isNull(int column) const {
    return intResult(state(), vRI_isNull_i, column) != 0;
}
std::optional<int16_t> RowIterator::getShort(int column) const {
    return numeric(state(), vRI_getShort_i, column, asShort);
}
std::optional<int32_t> RowIterator::getInt(int column) const {
    return numeric(state(), vRI_getInt_i, column, asInt);
}
std::optional<int64_t> RowIterator::getLong(int column) const {
    return numeric(state(), vRI_getLong_i, column, asLong);
}
std::optional<float> RowIterator::getFloat(int column) const {
    return numeric(state(), vRI_getFloat_i, column, asFloat);
}
std::optional<double> RowIterator::getDouble(int column) const {
    return numeric(state(), vRI_getDouble_i, column, asDouble);
}

std::optional<std::string_view> RowIterator::getStringView(int column) const {
    detail::NativeCall call;
    Serialised serialised(state().connection->lock);
    return viewOf<std::string_view>(state(), call, state().texts, vRI_getStringUtf8_i, column);
}
std::optional<std::string> RowIterator::getString(int column) const {
    detail::NativeCall call;
    Serialised serialised(state().connection->lock);
    auto text = viewOf<std::string_view>(state(), call, state().texts, vRI_getStringUtf8_i, column);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::span<const uint8_t>> RowIterator::getBlobView(int column) const {
    detail::NativeCall call;
    Serialised serialised(state().connection->lock);
    return viewOf<std::span<const uint8_t>>(state(), call, state().blobs, vRI_getBlobBytes_i, column);
}
std::optional<std::vector<uint8_t>> RowIterator::getBlob(int column) const {
    detail::NativeCall call;
    Serialised serialised(state().connection->lock);
    auto bytes = viewOf<std::span<const uint8_t>>(state(), call, state().blobs, vRI_getBlobBytes_i, column);
    return bytes ? std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(bytes->begin(), bytes->end()))
                 : std::nullopt;
}

std::optional<Date> RowIterator::getDate(int column) const {
    std::optional<int64_t> number = numeric(state(), vRI_getDateNumber_i, column, asLong);
    if (!number) return std::nullopt;
    auto date = static_cast<int32_t>(*number);
    return Date{date / 10000, date / 100 % 100, date % 100};
}
std::optional<DateTime> RowIterator::getDateTime(int column) const {
    std::optional<int64_t> numbers = numeric(state(), vRI_getDateTimeNumbers_i, column, asLong);
    if (!numbers) return std::nullopt;
    auto date = static_cast<int32_t>(static_cast<uint64_t>(*numbers) >> 32);
    auto time = static_cast<int32_t>(static_cast<uint32_t>(*numbers));
    return DateTime{date / 10000,        date / 100 % 100,  date % 100, time / 10000000,
                    time / 100000 % 100, time / 1000 % 100, time % 1000};
}

}  // namespace vendrake
