// Values: conversion of number, date and datetime text into FieldValue payloads, and the ordering of values
// and of rows used by sorting, grouping and comparisons.
#include <cmath>
#include <limits>

#include "base/Messages.h"
#include "base/UtilsVK.h"

namespace vendrake::engine {

namespace {

// Longest number text that is parsed; longer texts are refused before any conversion.
constexpr int32_t MAX_NUMBER_TEXT = 39;

// Smallest and largest magnitudes of a nonzero FLOAT.
constexpr double FLOAT_MIN_MAGNITUDE = 1.4E-45;
constexpr double FLOAT_MAX_MAGNITUDE = 3.4028235E38;
// Doubles of this magnitude or more round to infinity when narrowed to float (halfway past the largest
// float, ties going to the even neighbour, which is infinity).
constexpr double FLOAT_OVERFLOW_THRESHOLD = 0x1.ffffffp+127;

// Narrows a double to float the way the hardware rounds, without the undefined behaviour of converting a
// value outside float's range: such values become the largest float or infinity.
float narrowToFloat(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    double magnitude = std::fabs(d);
    float narrowed;
    if (magnitude >= FLOAT_OVERFLOW_THRESHOLD)
        narrowed = std::numeric_limits<float>::infinity();
    else if (magnitude > std::numeric_limits<float>::max())
        narrowed = std::numeric_limits<float>::max();
    else
        narrowed = static_cast<float>(magnitude);
    return d < 0 ? -narrowed : narrowed;
}

// Narrows 16-bit characters to 8 bits and terminates the text. A character beyond 8 bits becomes '?' rather
// than its low byte, so that a letter such as U+0431 can never turn into the digit '1'.
void narrowText(const JChar* text, int32_t length, char* out) {
    for (int32_t i = 0; i < length; i++) out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    out[length] = 0;
}

// Raises message 21 naming the whole 16-bit text, narrowed to 8 bits.
void raiseLongNumberText(Context context, const JChar* text, int32_t length) {
    char* narrowed = static_cast<char*>(vm.privateXmalloc(static_cast<size_t>(length) + 1));
    if (!narrowed) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return;
    }
    narrowText(text, length, narrowed);
    raiseError(context, SQL_PARSE_EXCEPTION, Message::NOT_A_NUMBER, narrowed, "number");
    vm.privateXfree(narrowed);
}

// Converts zero-terminated 8-bit number text into the payload; false when the text is not valid for `type`.
bool convertNumber(const char* text, FieldValue* value, int32_t type) {
    bool error = false;
    switch (type) {
        case SHORT:
            value->asShort = parseShort(text, &error);
            break;
        case INT:
            value->asInt = vm.str2int(text, &error);
            break;
        case LONG:
            value->asLong = vm.str2long(text, &error);
            break;
        case FLOAT:
            value->asFloat = parseFloat(text, &error);
            break;
        case DOUBLE:
            value->asDouble = vm.str2double(text, &error);
            break;
        default:
            break;
    }
    return !error;
}

template <typename T>
int32_t compareNumbers(T a, T b) {
    return (a > b) - (a < b);
}

// Floating-point order: by the sign of a - b, with infinities equal to themselves and NaN after every number,
// so that sorting always sees a consistent order.
template <typename T>
int32_t compareFloating(T a, T b) {
    bool aIsNan = std::isnan(a), bIsNan = std::isnan(b);
    if (aIsNan || bIsNan) return aIsNan - bIsNan;
    return compareNumbers(a, b);
}

bool isNullBit(const uint8_t* nulls, int32_t index) {
    return nulls && (nulls[index >> 3] & (1u << (index & 7))) != 0;
}

}  // namespace

bool textToValue(Context context, const JChar* text, int32_t length, FieldValue* value, int32_t type) {
    if (type == CHARS || type == CHARS_NOCASE || type == BLOB) return true;
    if (length < 0) length = vm.JCharPLen(text);
    if (type == DATE && (value->asDate = canonicalTextToDate(text, length)) != -1) return true;
    if (length > MAX_NUMBER_TEXT) {
        raiseLongNumberText(context, text, length);
        return false;
    }
    char narrowed[MAX_NUMBER_TEXT + 1];
    narrowText(text, length, narrowed);
    if (type == DATE || type == DATETIME) return textToDateValue(context, value, narrowed, type);
    if (!convertNumber(narrowed, value, type)) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::NOT_A_NUMBER, narrowed, "number");
        return false;
    }
    return true;
}

int16_t parseShort(const char* text, bool* error) {
    bool invalid = false;
    int32_t number = vm.str2int(text, &invalid);
    if (invalid || number < std::numeric_limits<int16_t>::min() ||
        number > std::numeric_limits<int16_t>::max()) {
        *error = true;
        return 0;
    }
    return static_cast<int16_t>(number);
}

float parseFloat(const char* text, bool* error) {
    bool invalid = false;
    double number = vm.str2double(text, &invalid);
    if (invalid) {
        *error = true;
        return 0;
    }
    float narrowed = narrowToFloat(number);
    if (narrowed != 0) {
        double magnitude = std::fabs(static_cast<double>(narrowed));
        // Written so that NaN fails too.
        if (!(magnitude >= FLOAT_MIN_MAGNITUDE && magnitude <= FLOAT_MAX_MAGNITUDE)) *error = true;
    }
    return narrowed;
}

int32_t compareValues(const FieldValue* a, const FieldValue* b, int32_t type, bool aIsNull, bool bIsNull) {
    if (aIsNull) return bIsNull ? 0 : 1;
    if (bIsNull) return -1;
    switch (type) {
        case CHARS:
        case CHARS_NOCASE:
            return compareChars(a->chars, b->chars, static_cast<int32_t>(a->length()),
                                static_cast<int32_t>(b->length()), type == CHARS_NOCASE);
        case SHORT:
            return compareNumbers(a->asShort, b->asShort);
        case INT:
            return compareNumbers(a->asInt, b->asInt);
        case LONG:
            return compareNumbers(a->asLong, b->asLong);
        case DATE:
            return compareNumbers(a->asDate, b->asDate);
        case FLOAT:
            return compareFloating(a->asFloat, b->asFloat);
        case DOUBLE:
            return compareFloating(a->asDouble, b->asDouble);
        case DATETIME:
            if (a->asDate != b->asDate) return compareNumbers(a->asDate, b->asDate);
            return compareNumbers(a->asTime, b->asTime);
        default:
            return 0;
    }
}

int32_t compareRecords(FieldValue* const* rowA, FieldValue* const* rowB, const uint8_t* nullsA,
                       const uint8_t* nullsB, const SortColumn* columns, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const SortColumn& column = columns[i];
        int32_t result = compareValues(rowA[column.index], rowB[column.index], column.type,
                                       isNullBit(nullsA, column.index), isNullBit(nullsB, column.index));
        if (result != 0) {
            // Flip the sign without negating, which would overflow on the most negative int.
            if (!column.ascending) return result > 0 ? -1 : 1;
            return result;
        }
    }
    return 0;
}

}  // namespace vendrake::engine
