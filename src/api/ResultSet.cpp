// vendrake::ResultSet: moves and getters through the vRS_ natives, holding the connection's lock.
#include "vendrake/ResultSet.hpp"

#include <algorithm>
#include <mutex>

#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "src/api/NativeResults.h"
#include "src/api/ResultSetState.h"
#include "src/native/Natives.h"

namespace vendrake {

using detail::asDouble;
using detail::asFloat;
using detail::asInt;
using detail::asLong;
using detail::asShort;

namespace {

// Every call reads or changes the result set's state (the engine's cursor and closed flag, the text
// buffers) only while it holds the connection's lock, and a call that runs several natives holds it
// across all of them, so calls from other threads on the same connection never come between.
using Serialised = std::lock_guard<std::mutex>;

// Runs a native on the result set object (objs[0]) with the connection's lock held by the caller; a name
// argument goes to objs[1].
void runLocked(const detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call) {
    call.objs[0] = state.object;
    call.run(native);
}

void runOn(const detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call) {
    Serialised serialised(state.connection->lock);
    runLocked(state, native, call);
}

bool closedFlag(const detail::ResultSetState& state) {
    return objInt(state.object, managed::resultSet::IS_CLOSED) != 0;
}

int32_t intResult(const detail::ResultSetState& state, detail::NativeFn native, int32_t argument = 0) {
    detail::NativeCall call;
    call.ints[0] = argument;
    runOn(state, native, call);
    return call.params().retValue.asInt;
}

// A move ends the views of the former row: buffers outgrown on it are freed.
int32_t moveResult(detail::ResultSetState& state, detail::NativeFn native, int32_t argument = 0) {
    detail::NativeCall call;
    call.ints[0] = argument;
    Serialised serialised(state.connection->lock);
    if (!state.outgrown.empty()) state.outgrown.clear();
    runLocked(state, native, call);
    return call.params().retValue.asInt;
}

// What the destructor and a move assignment do: close the result set unless it is closed already, checked
// and done under one hold of the lock.
void closeIfOpen(detail::ResultSetState& state) {
    detail::NativeCall call;
    Serialised serialised(state.connection->lock);
    if (closedFlag(state)) return;
    state.outgrown.clear();
    runLocked(state, vRS_close, call);
}

constexpr int64_t NO_TEXT = -1;  // the UTF-8 getter's answer for NULL and for a blob
constexpr size_t FIRST_TEXT_CAPACITY = 64;

// Runs a UTF-8 getter (the lock held) writing into `buffer`: the text's length, or NO_TEXT.
int64_t runUtf8Getter(const detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call,
                      char* buffer, size_t capacity) {
    call.wides[0] = static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer));
    call.ints[1] = static_cast<int32_t>(std::min<size_t>(capacity, INT32_MAX));
    runLocked(state, native, call);
    return call.params().retValue.asLong;
}

// A getter's text in the state's scratch buffer, grown when the text did not fit.
int64_t textInScratch(detail::ResultSetState& state, detail::NativeFn native, detail::NativeCall& call) {
    std::vector<char>& scratch = state.scratch;
    if (scratch.empty()) scratch.resize(FIRST_TEXT_CAPACITY);
    int64_t length = runUtf8Getter(state, native, call, scratch.data(), scratch.size());
    while (length > static_cast<int64_t>(scratch.size())) {
        scratch.resize(static_cast<size_t>(length));
        length = runUtf8Getter(state, native, call, scratch.data(), scratch.size());
    }
    return length;
}

std::optional<std::string> scratchText(const detail::ResultSetState& state, int64_t length) {
    if (length == NO_TEXT) return std::nullopt;
    return std::string(state.scratch.data(), static_cast<size_t>(length));
}

// A getter by number; `read` turns the call's result into the value.
template <typename T, typename Read>
std::optional<T> get(const detail::ResultSetState& state, detail::NativeFn native, int column, Read read) {
    detail::NativeCall call;
    call.ints[0] = column;
    runOn(state, native, call);
    return read(call.params());
}

std::string utf8OfChars(TCObject chars) {
    std::string out;
    const JChar* data = arrayStart<JChar>(chars);
    for (int32_t i = 0; i < arrayLength(chars); i++) {
        uint32_t c = data[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < arrayLength(chars)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&& other) noexcept {
    detail::moveState(state_, other.state_, closeIfOpen);
    return *this;
}

ResultSet::~ResultSet() {
    detail::letGoOfState(state_, closeIfOpen);
}

detail::ResultSetState& ResultSet::state() const {
    return detail::stateInUse(state_, "vendrake::ResultSet");
}

int ResultSet::columnOf(std::string_view name) const {
    detail::NativeCall call;
    detail::HostString text(call.context(), name);
    call.objs[1] = text.get();
    runOn(state(), vRS_columnOfName_s, call);
    return call.params().retValue.asInt;
}

std::optional<std::string_view> ResultSet::getStringView(std::string_view columnName) const {
    return getStringView(columnOf(columnName));
}

void ResultSet::close() {
    moveResult(state(), vRS_close);
}

bool ResultSet::isClosed() const {
    Serialised serialised(state().connection->lock);
    return closedFlag(state());
}

ResultSetMetaData ResultSet::getMetaData() const {
    detail::NativeCall call;
    runOn(state(), vRS_getResultSetMetaData, call);
    return ResultSetMetaData(state_);
}

bool ResultSet::next() {
    return moveResult(state(), vRS_next) != 0;
}
bool ResultSet::prev() {
    return moveResult(state(), vRS_prev) != 0;
}
bool ResultSet::first() {
    return moveResult(state(), vRS_first) != 0;
}
bool ResultSet::last() {
    return moveResult(state(), vRS_last) != 0;
}
void ResultSet::beforeFirst() {
    moveResult(state(), vRS_beforeFirst);
}
void ResultSet::afterLast() {
    moveResult(state(), vRS_afterLast);
}
bool ResultSet::absolute(int row) {
    return moveResult(state(), vRS_absolute_i, row) != 0;
}
bool ResultSet::relative(int rows) {
    return moveResult(state(), vRS_relative_i, rows) != 0;
}
int ResultSet::getRow() const {
    return intResult(state(), vRS_getRow);
}
int ResultSet::getRowCount() const {
    return intResult(state(), vRS_getRowCount);
}

void ResultSet::setDecimalPlaces(int column, int places) {
    detail::NativeCall call;
    call.ints[0] = column;
    call.ints[1] = places;
    runOn(state(), vRS_setDecimalPlaces_ii, call);
}

namespace {

// Numeric getters leave the object slot null and give 0 for NULL, so a 0 is checked through isNull (any
// other value is never NULL). The quick getter answers first, under the lock alone; when it cannot, the full
// getter runs as a native call (taking the lock again, after the guard against sweeping).
template <typename T>
std::optional<T> numeric(const detail::ResultSetState& state, detail::NativeFn native,
                         detail::NativeFn nullCheck, int column, QuickNumber kind,
                         T (*convert)(const NativeParams&)) {
    {
        NativeParams quick{};
        Serialised serialised(state.connection->lock);
        int32_t answer = vRS_quickNumber(state.object, column, kind, &quick);
        if (answer == QUICK_NULL) return std::nullopt;
        if (answer == QUICK_VALUE) return convert(quick);
    }
    detail::NativeCall call;
    call.ints[0] = column;
    Serialised serialised(state.connection->lock);
    runLocked(state, native, call);
    T value = convert(call.params());
    if (value != 0) return value;
    runLocked(state, nullCheck, call);
    if (call.params().retValue.asInt != 0) return std::nullopt;
    return value;
}

std::optional<std::string> asChars(NativeParams& p) {
    if (!p.retObject) return std::nullopt;
    return utf8OfChars(p.retObject);
}
std::optional<std::vector<uint8_t>> asBlob(NativeParams& p) {
    if (!p.retObject) return std::nullopt;
    const uint8_t* bytes = arrayStart<uint8_t>(p.retObject);
    return std::vector<uint8_t>(bytes, bytes + arrayLength(p.retObject));
}
std::optional<DateTime> asDateTime(NativeParams& p) {
    if (!p.retObject) return std::nullopt;
    TCObject t = p.retObject;
    using namespace managed::time;
    return DateTime{objInt(t, YEAR),   objInt(t, MONTH),  objInt(t, DAY),   objInt(t, HOUR),
                    objInt(t, MINUTE), objInt(t, SECOND), objInt(t, MILLIS)};
}

}  // namespace

bool ResultSet::isNull(int column) const {
    return intResult(state(), vRS_isNull_i, column) != 0;
}
bool ResultSet::isNull(std::string_view columnName) const {
    return isNull(columnOf(columnName));
}

std::optional<int16_t> ResultSet::getShort(int c) const {
    return numeric(state(), vRS_getShort_i, vRS_isNull_i, c, QUICK_SHORT, asShort);
}
std::optional<int16_t> ResultSet::getShort(std::string_view n) const {
    return getShort(columnOf(n));
}
std::optional<int32_t> ResultSet::getInt(int c) const {
    return numeric(state(), vRS_getInt_i, vRS_isNull_i, c, QUICK_INT, asInt);
}
std::optional<int32_t> ResultSet::getInt(std::string_view n) const {
    return getInt(columnOf(n));
}
std::optional<int64_t> ResultSet::getLong(int c) const {
    return numeric(state(), vRS_getLong_i, vRS_isNull_i, c, QUICK_LONG, asLong);
}
std::optional<int64_t> ResultSet::getLong(std::string_view n) const {
    return getLong(columnOf(n));
}
std::optional<float> ResultSet::getFloat(int c) const {
    return numeric(state(), vRS_getFloat_i, vRS_isNull_i, c, QUICK_FLOAT, asFloat);
}
std::optional<float> ResultSet::getFloat(std::string_view n) const {
    return getFloat(columnOf(n));
}
std::optional<double> ResultSet::getDouble(int c) const {
    return numeric(state(), vRS_getDouble_i, vRS_isNull_i, c, QUICK_DOUBLE, asDouble);
}
std::optional<double> ResultSet::getDouble(std::string_view n) const {
    return getDouble(columnOf(n));
}
std::optional<std::string> ResultSet::getChars(int c) const {
    return get<std::string>(state(), vRS_getChars_i, c, asChars);
}
std::optional<std::string> ResultSet::getChars(std::string_view n) const {
    return getChars(columnOf(n));
}
std::optional<std::string> ResultSet::getString(int c) const {
    detail::NativeCall call;
    call.ints[0] = c;
    Serialised serialised(state().connection->lock);
    return scratchText(state(), textInScratch(state(), vRS_getStringUtf8_i, call));
}
std::optional<std::string> ResultSet::getString(std::string_view n) const {
    return getString(columnOf(n));
}

namespace {

// Gives column c's buffer room for `length` bytes; the former bytes wait in `outgrown` until the next move.
std::vector<char>& growColumnText(detail::ResultSetState& state, int c, int64_t length) {
    std::vector<char>& buffer = state.columnTexts[c - 1];
    size_t capacity = std::max({static_cast<size_t>(length), 2 * buffer.size(), FIRST_TEXT_CAPACITY});
    if (!buffer.empty()) state.outgrown.push_back(std::move(buffer));
    buffer = std::vector<char>(capacity);
    return buffer;
}

// A column met for the first time is read into the scratch buffer: only a read that succeeded shows the
// column exists, and only then is its buffer made.
int64_t readUnseenColumn(detail::ResultSetState& state, int c, detail::NativeCall& call) {
    int64_t length = textInScratch(state, vRS_getStringUtf8_i, call);
    if (state.columnTexts.size() < static_cast<size_t>(c)) state.columnTexts.resize(c);
    std::vector<char>& buffer = state.columnTexts[c - 1];
    buffer.resize(std::max(static_cast<size_t>(std::max<int64_t>(length, 0)), FIRST_TEXT_CAPACITY));
    if (length > 0) std::copy_n(state.scratch.data(), length, buffer.data());
    return length;
}

int64_t readSeenColumn(detail::ResultSetState& state, int c, detail::NativeCall& call) {
    std::vector<char>* buffer = &state.columnTexts[c - 1];
    int64_t length = runUtf8Getter(state, vRS_getStringUtf8_i, call, buffer->data(), buffer->size());
    while (length > static_cast<int64_t>(buffer->size())) {
        buffer = &growColumnText(state, c, length);
        length = runUtf8Getter(state, vRS_getStringUtf8_i, call, buffer->data(), buffer->size());
    }
    return length;
}

bool columnSeen(const detail::ResultSetState& state, int c) {
    return c >= 1 && static_cast<size_t>(c) <= state.columnTexts.size() && !state.columnTexts[c - 1].empty();
}

// The text of a column read before, through the quick getter into its buffer (grown when too small); false
// when the full getter must run.
bool quickText(detail::ResultSetState& state, int c, std::optional<std::string_view>* text) {
    Serialised serialised(state.connection->lock);
    if (!columnSeen(state, c)) return false;
    std::vector<char>* buffer = &state.columnTexts[c - 1];
    int64_t length = 0;
    int32_t answer =
        vRS_quickUtf8(state.object, c, buffer->data(), static_cast<int64_t>(buffer->size()), &length);
    if (answer == QUICK_VALUE && length > static_cast<int64_t>(buffer->size())) {
        buffer = &growColumnText(state, c, length);
        answer =
            vRS_quickUtf8(state.object, c, buffer->data(), static_cast<int64_t>(buffer->size()), &length);
    }
    if (answer == QUICK_NULL) {
        *text = std::nullopt;
        return true;
    }
    if (answer != QUICK_VALUE || length > static_cast<int64_t>(buffer->size())) return false;
    *text = std::string_view(buffer->data(), static_cast<size_t>(length));
    return true;
}

}  // namespace

std::optional<std::string_view> ResultSet::getStringView(int c) const {
    detail::ResultSetState& state = this->state();
    if (std::optional<std::string_view> text; quickText(state, c, &text)) return text;
    detail::NativeCall call;
    call.ints[0] = c;
    Serialised serialised(state.connection->lock);
    int64_t length = columnSeen(state, c) ? readSeenColumn(state, c, call) : readUnseenColumn(state, c, call);
    if (length == NO_TEXT) return std::nullopt;
    return std::string_view(state.columnTexts[c - 1].data(), static_cast<size_t>(length));
}
namespace {

// getDateNumber's word of column c: through the quick getter when it answers, else the full one.
int64_t quickDateWord(const detail::ResultSetState& state, int c) {
    {
        NativeParams quick{};
        Serialised serialised(state.connection->lock);
        int32_t answer = vRS_quickNumber(state.object, c, QUICK_DATE, &quick);
        if (answer == QUICK_NULL) return 0;
        if (answer == QUICK_VALUE) return quick.retValue.asLong;
    }
    detail::NativeCall call;
    call.ints[0] = c;
    runOn(state, vRS_getDateNumber_i, call);
    return call.params().retValue.asLong;
}

}  // namespace

std::optional<std::vector<uint8_t>> ResultSet::getBlob(int c) const {
    return get<std::vector<uint8_t>>(state(), vRS_getBlob_i, c, asBlob);
}
std::optional<std::vector<uint8_t>> ResultSet::getBlob(std::string_view n) const {
    return getBlob(columnOf(n));
}
std::optional<Date> ResultSet::getDate(int c) const {
    int64_t word = quickDateWord(state(), c);
    if (word == 0) return std::nullopt;
    auto number = static_cast<int32_t>(static_cast<uint32_t>(word));
    return Date{number / 10000, number / 100 % 100, number % 100};
}
std::optional<Date> ResultSet::getDate(std::string_view n) const {
    return getDate(columnOf(n));
}
std::optional<DateTime> ResultSet::getDateTime(int c) const {
    return get<DateTime>(state(), vRS_getDateTime_i, c, asDateTime);
}
std::optional<DateTime> ResultSet::getDateTime(std::string_view n) const {
    return getDateTime(columnOf(n));
}

std::vector<std::vector<std::optional<std::string>>> ResultSet::getStrings(int count) {
    detail::NativeCall call;
    call.ints[0] = count;
    {
        Serialised serialised(state().connection->lock);
        if (!state().outgrown.empty()) state().outgrown.clear();
        runLocked(state(), vRS_getStrings_i, call);
    }
    std::vector<std::vector<std::optional<std::string>>> rows;
    TCObject all = call.params().retObject;
    for (int32_t r = 0; all && r < arrayLength(all); r++) {
        TCObject row = arrayStart<TCObject>(all)[r];
        std::vector<std::optional<std::string>> texts;
        for (int32_t c = 0; row && c < arrayLength(row); c++) {
            TCObject text = arrayStart<TCObject>(row)[c];
            texts.push_back(text ? std::optional<std::string>(detail::stringToUtf8(text)) : std::nullopt);
        }
        rows.push_back(std::move(texts));
    }
    return rows;
}

}  // namespace vendrake
