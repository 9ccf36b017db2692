// UTF-8 text of the engine's UTF-16 characters, written into a caller's buffer of fixed size: the getters
// that hand text to the C++ API without creating a String.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/HostApi.h"

namespace vendrake::engine {

// Writes UTF-8 bytes into a buffer of fixed size while they fit and counts all of them, so a caller whose
// buffer was too small learns the size it needs.
class Utf8Writer {
  public:
    Utf8Writer(char* out, int64_t capacity) : out_(out), capacity_(capacity) {}
    int64_t length() const { return length_; }

    void putAscii(const JChar* chars, int32_t count) {
        if (length_ + count <= capacity_)
            for (int32_t i = 0; i < count; i++) out_[length_ + i] = static_cast<char>(chars[i]);
        length_ += count;
    }
    void putBytes(const uint8_t* bytes, int32_t count) {
        if (length_ + count <= capacity_) memcpy(out_ + length_, bytes, count);
        length_ += count;
    }
    // Characters below 0x80 given as little-endian pairs of bytes: their low bytes.
    void putLowBytes(const uint8_t* pairs, int32_t count) {
        if (length_ + count <= capacity_)
            for (int32_t i = 0; i < count; i++) out_[length_ + i] = static_cast<char>(pairs[2 * i]);
        length_ += count;
    }
    void putCodePoint(uint32_t c) {
        char bytes[4];
        int32_t n = encode(c, bytes);
        if (length_ + n <= capacity_) memcpy(out_ + length_, bytes, n);
        length_ += n;
    }

  private:
    static int32_t encode(uint32_t c, char* bytes) {
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            return 1;
        }
        if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | c >> 6);
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | c >> 12);
            bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            return 3;
        }
        bytes[0] = static_cast<char>(0xF0 | c >> 18);
        bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }

    char* out_;
    int64_t capacity_;
    int64_t length_ = 0;
};

inline bool isHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool isLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-16 units (unitAt(i) for i in [0, count)) as the host converts a String to UTF-8: a pair of surrogates
// is one code point, a lone surrogate becomes U+FFFD; each run of units below 0x80 goes to putRun(first, n).
template <typename UnitAt, typename PutRun>
inline void writeUtf16Units(Utf8Writer& out, int32_t count, UnitAt unitAt, PutRun putRun) {
    int32_t i = 0;
    while (i < count) {
        int32_t run = i;
        while (run < count && unitAt(run) < 0x80) run++;
        putRun(i, run - i);
        if (run == count) return;
        uint32_t unit = unitAt(run);
        i = run + 1;
        if (isHighSurrogate(unit) && i < count && isLowSurrogate(unitAt(i))) {
            out.putCodePoint(0x10000 + ((unit - 0xD800) << 10) + (unitAt(i++) - 0xDC00u));
        } else {
            out.putCodePoint(isHighSurrogate(unit) || isLowSurrogate(unit) ? 0xFFFD : unit);
        }
    }
}

inline void writeUtf16(Utf8Writer& out, const JChar* chars, int32_t count) {
    writeUtf16Units(
        out, count, [chars](int32_t i) -> uint32_t { return chars[i]; },
        [&out, chars](int32_t first, int32_t n) { out.putAscii(chars + first, n); });
}

// Little-endian UTF-16 bytes, as writeUtf16 writes their characters.
inline void writeUtf16Bytes(Utf8Writer& out, const uint8_t* bytes, int32_t count) {
    writeUtf16Units(
        out, count,
        [bytes](int32_t i) { return static_cast<uint32_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); },
        [&out, bytes](int32_t first, int32_t n) { out.putLowBytes(bytes + 2 * first, n); });
}

// Characters kept one byte each (codes 0 to 255): runs below 0x80 are copied as they are.
inline void writeLatin1(Utf8Writer& out, const uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    while (i < count) {
        int32_t run = i;
        while (run < count && bytes[run] < 0x80) run++;
        out.putBytes(bytes + i, run - i);
        if (run == count) return;
        out.putCodePoint(bytes[run]);
        i = run + 1;
    }
}

}  // namespace vendrake::engine
