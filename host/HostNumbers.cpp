// Numbers as text and the host's hashes.
//
// Parsing accepts an optional sign ('+' or '-') and then the digits of the kind, with nothing before or after
// (no spaces): integers are decimal digits; doubles are digits with an optional fraction and an optional
// exponent (e or E, optional sign, digits), where "1." and ".5" are accepted but "." is not, and
// "inf", "nan" and hexadecimal forms are refused. Empty text, other characters, trailing characters and
// values out of range set the error flag (a double too small to represent reads as zero).
//
// hashCodeFmt hashes the text of its values with h = 31*h + c: each value is written as text (i and x as a
// signed decimal int32, l as a signed decimal int64, s as the string's bytes or "null" for a null string),
// and values are separated by one '|'. Other format characters take no argument and are skipped.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "host/HostInternal.h"

namespace host {
namespace {

constexpr size_t DOUBLE_BUFFER = 400;

uint32_t hashBytes(uint32_t hash, const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) hash = 31 * hash + static_cast<unsigned char>(text[i]);
    return hash;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips a '+' that from_chars would refuse, leaving a '-' in place. False when no digit can follow.
const char* afterPlus(const char* text) {
    return *text == '+' && text[1] != '-' ? text + 1 : text;
}

template <typename T>
T parseInteger(const char* text, bool* error) {
    bool failed = true;
    T value = 0;
    if (text && *text) {
        const char* start = afterPlus(text);
        const char* end = start + std::strlen(start);
        auto [stop, code] = std::from_chars(start, end, value);
        failed = code != std::errc() || stop != end;
        if (failed) value = 0;
    }
    if (error) *error = failed;
    return value;
}

// Checks the shape of a decimal double: [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
bool wellFormedDouble(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (isDigit(*p)) p++, digits++;
    if (*p == '.') {
        p++;
        while (isDigit(*p)) p++, digits++;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!isDigit(*p)) return false;
        while (isDigit(*p)) p++;
    }
    return *p == '\0';
}

// True when a well-formed double is zero or its magnitude is below one, which tells underflow from overflow
// when from_chars reports a range error (both happen only far from 1).
bool belowOne(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    long magnitude = 0;  // decimal exponent of the first non-zero digit, before the written exponent
    bool seen = false;
    for (; isDigit(*p); p++) {
        if (seen || *p != '0') magnitude += seen ? 1 : 0, seen = true;
    }
    if (*p == '.') {
        for (long place = -1; isDigit(*++p); place--)
            if (!seen && *p != '0') magnitude = place, seen = true;
    }
    if (!seen) return true;
    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        bool negative = *++p == '-';
        if (*p == '+' || *p == '-') p++;
        for (; isDigit(*p); p++) exponent = exponent < 100000 ? exponent * 10 + (*p - '0') : exponent;
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent < 0;
}

}  // namespace

int32_t hashCode(const char* text) {
    return text ? static_cast<int32_t>(hashBytes(0, text, std::strlen(text))) : 0;
}

int32_t hashCodeFmt(const char* format, ...) {
    if (!format) return 0;
    va_list arguments;
    va_start(arguments, format);
    uint32_t hash = 0;
    bool first = true;
    for (const char* f = format; *f; f++) {
        char buffer[24];
        const char* text = nullptr;
        size_t length = 0;
        if (*f == 'i' || *f == 'x') {
            text = int2str(va_arg(arguments, int32_t), buffer);
        } else if (*f == 'l') {
            text = long2str(va_arg(arguments, int64_t), buffer);
        } else if (*f == 's') {
            text = va_arg(arguments, const char*);
            if (!text) text = "null";
        } else {
            continue;
        }
        length = std::strlen(text);
        if (!first) hash = 31 * hash + '|';
        hash = hashBytes(hash, text, length);
        first = false;
    }
    va_end(arguments);
    return static_cast<int32_t>(hash);
}

char* int2str(int32_t value, char* buffer) {
    auto result = std::to_chars(buffer, buffer + 11, value);
    *result.ptr = '\0';
    return buffer;
}

char* long2str(int64_t value, char* buffer) {
    auto result = std::to_chars(buffer, buffer + 20, value);
    *result.ptr = '\0';
    return buffer;
}

char* double2str(double value, int32_t decimals, char* buffer) {
    char* end = buffer + DOUBLE_BUFFER - 1;
    std::to_chars_result result;
    if (decimals < 0 || !std::isfinite(value))
        result = std::to_chars(buffer, end, value);
    else
        result = std::to_chars(buffer, end, value, std::chars_format::fixed, decimals > 40 ? 40 : decimals);
    *(result.ec == std::errc() ? result.ptr : buffer) = '\0';
    return buffer;
}

int32_t str2int(const char* text, bool* error) {
    return parseInteger<int32_t>(text, error);
}
int64_t str2long(const char* text, bool* error) {
    return parseInteger<int64_t>(text, error);
}

double str2double(const char* text, bool* error) {
    bool failed = !text || !wellFormedDouble(text);
    double value = 0;
    if (!failed) {
        const char* start = afterPlus(text);
        const char* end = start + std::strlen(start);
        auto [stop, code] = std::from_chars(start, end, value, std::chars_format::general);
        if (code == std::errc::result_out_of_range && belowOne(text))
            value = *text == '-' ? -0.0 : 0.0;
        else
            failed = code != std::errc() || stop != end;
    }
    if (error) *error = failed;
    return failed ? 0 : value;
}

char* int2CRID(int32_t crid, char* buffer) {
    uint32_t bits = static_cast<uint32_t>(crid);
    for (int i = 0; i < 4; i++) buffer[i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
    buffer[4] = '\0';
    return buffer;
}

}  // namespace host
