// An independent reader of the table and index files, written from the documented byte layout and not from
// the engine's headers: the file-bytes tests decode what the engine wrote with it and compare field by
// field. Everything here is little-endian except the 3-byte big-endian numbers of the duplicates file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace formataudit {

using Bytes = std::vector<uint8_t>;

// SQL type codes and their widths in a stored row.
enum Type : int8_t {
    T_CHARS = 0,
    T_SHORT = 1,
    T_INT = 2,
    T_LONG = 3,
    T_FLOAT = 4,
    T_DOUBLE = 5,
    T_NOCASE = 6,
    T_DATE = 8,
    T_DATETIME = 9,
    T_BLOB = 10
};
constexpr std::array<int, 11> kWidths = {4, 2, 4, 8, 4, 8, 4, 255, 4, 8, 4};
inline bool isString(int8_t type) {
    return type == T_CHARS || type == T_NOCASE;
}

constexpr uint32_t kStateNew = 0x40000000u;
constexpr uint32_t kStateUpdated = 0x80000000u;
constexpr uint32_t kStateDeleted = 0xC0000000u;
constexpr int32_t kNoRow = 0x0FFFFFFF;
constexpr uint32_t kListEnd = 0xFFFFFF;

inline Bytes readFile(const std::string& path) {
    return testsupport::readFileBytes(path);
}
inline bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline uint16_t u16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline uint32_t u32(const Bytes& b, size_t at) {
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}
inline int32_t i32(const Bytes& b, size_t at) {
    return static_cast<int32_t>(u32(b, at));
}
inline int64_t i64(const Bytes& b, size_t at) {
    return static_cast<int64_t>(u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32);
}
inline uint32_t be24(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 16 | static_cast<uint32_t>(b.at(at + 1)) << 8 | b.at(at + 2);
}

// IEEE 802.3 CRC-32, bitwise; chaining: crc32(b, crc32(a, 0)) is the CRC of a followed by b.
inline uint32_t crc32(const uint8_t* data, size_t count, uint32_t running) {
    uint32_t crc = ~running;
    for (size_t i = 0; i < count; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct Composed {
    int8_t number;
    bool hasDupFile;
    std::vector<uint8_t> columns;
};

// The header area of a .db file.
struct Header {
    uint16_t metaAreaSize = 0;
    uint8_t flags = 0;
    uint16_t version = 0;
    int32_t rowCountDeleted = 0;
    int32_t savedNextRowId = 0;
    int8_t pkColumn = 0;
    int8_t pkComposedSlot = 0;
    uint8_t reserved18 = 0xFF, reserved20 = 0xFF;
    uint16_t reservedAfterSizes = 0xFFFF;
    int n = 0;
    std::vector<uint8_t> colFlags;
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
    std::vector<std::string> names;
    std::vector<Bytes> defaults;  // per column: the stored default bytes, empty when flag bit 1 is clear
    std::vector<Composed> composed;
    std::vector<uint8_t> pkCols;
    size_t length = 0;  // bytes the header uses
    bool restIsZero = false;

    std::vector<int> offsets() const {
        std::vector<int> at(n + 1, 0);
        for (int i = 0; i < n; i++) at[i + 1] = at[i] + kWidths.at(types[i]);
        return at;
    }
    int nullBitmapAt() const { return offsets()[n]; }
    int recordLength() const { return nullBitmapAt() + (n + 7) / 8 + 4; }
};

inline size_t defaultWidth(const Bytes& b, size_t at, int8_t type) {
    return isString(type) ? 2 + 2 * size_t{u16(b, at)} : kWidths.at(type);
}

inline Header decodeHeader(const Bytes& b) {
    Header h;
    h.metaAreaSize = u16(b, 4);
    h.flags = b.at(6);
    h.version = u16(b, 7);
    h.rowCountDeleted = i32(b, 9);
    h.savedNextRowId = i32(b, 13);
    h.pkColumn = static_cast<int8_t>(b.at(17));
    h.reserved18 = b.at(18);
    h.pkComposedSlot = static_cast<int8_t>(b.at(19));
    h.reserved20 = b.at(20);
    h.n = u16(b, 21);
    const size_t n = h.n;
    for (size_t i = 0; i < n; i++) {
        h.colFlags.push_back(b.at(23 + i));
        h.types.push_back(static_cast<int8_t>(b.at(23 + n + i)));
        h.sizes.push_back(i32(b, 23 + 2 * n + 4 * i));
    }
    h.reservedAfterSizes = u16(b, 23 + 6 * n);
    size_t at = 25 + 6 * n;
    for (size_t i = 0; i < n; i++) {
        const uint16_t len = u16(b, at);
        h.names.emplace_back(reinterpret_cast<const char*>(&b.at(at + 2)), len);
        at += 2 + len;
    }
    h.defaults.resize(n);
    for (size_t i = 1; i < n; i++) {
        if (!(h.colFlags[i] & 2)) continue;
        const size_t width = defaultWidth(b, at, h.types[i]);
        h.defaults[i].assign(b.begin() + at, b.begin() + at + width);
        at += width;
    }
    const int composedCount = b.at(at++);
    for (int k = 0; k < composedCount; k++) {
        Composed c{static_cast<int8_t>(b.at(at)), b.at(at + 2) == 1, {}};
        const int m = b.at(at + 1);
        for (int j = 0; j < m; j++) c.columns.push_back(b.at(at + 3 + j));
        h.composed.push_back(c);
        at += 3 + m;
    }
    const int pkCount = b.at(at++);
    for (int j = 0; j < pkCount; j++) h.pkCols.push_back(b.at(at++));
    h.length = at;
    h.restIsZero = true;
    for (size_t i = at; i < h.metaAreaSize && i < b.size(); i++) h.restIsZero &= b[i] == 0;
    return h;
}

// Expected bytes of values as a row or a header stores them.
inline Bytes le(uint64_t value, int width) {
    Bytes out;
    for (int i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}
inline Bytes floatBytes(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le(bits, 4);
}
inline Bytes doubleBytes(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return le(bits, 8);
}
inline Bytes utf16Units(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        Bytes unit = le(c, 2);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}
inline Bytes utf16Text(const std::u16string& text) {
    Bytes out = le(text.size(), 2);
    Bytes units = utf16Units(text);
    out.insert(out.end(), units.begin(), units.end());
    return out;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One stored row, decoded with the header's layout and the table's .dbo file.
struct Row {
    uint32_t idWord = 0;
    std::vector<bool> nulls;
    std::vector<Bytes> raw;             // the column's bytes in the row
    std::vector<std::u16string> texts;  // string columns: the characters in .dbo (widened when one-byte)
    std::vector<uint32_t> textAt;       // string columns: the .dbo offset
    bool bitmapPaddingClear = false;    // bits past the last column
    uint32_t storedCrc = 0;
    uint32_t computedCrc = 0;
};

inline Row decodeRow(const Header& h, const Bytes& db, const Bytes& dbo, int slot) {
    const bool oneByte = h.flags & 2;
    const std::vector<int> at = h.offsets();
    const size_t base = h.metaAreaSize + size_t(slot) * h.recordLength();
    Bytes row(db.begin() + base, db.begin() + base + h.recordLength());
    Row r;
    r.idWord = u32(row, 0);
    r.nulls.resize(h.n);
    r.raw.resize(h.n);
    r.texts.resize(h.n);
    r.textAt.resize(h.n);
    for (int i = 0; i < h.n; i++) {
        r.nulls[i] = row.at(at[h.n] + i / 8) & (1 << (i % 8));
        r.raw[i].assign(row.begin() + at[i], row.begin() + at[i + 1]);
        if (!isString(h.types[i]) || r.nulls[i]) continue;
        const uint32_t p = u32(row, at[i]);
        r.textAt[i] = p;
        const uint16_t len = u16(dbo, p);
        for (int c = 0; c < len; c++)
            r.texts[i].push_back(oneByte ? dbo.at(p + 2 + c)
                                         : static_cast<char16_t>(u16(dbo, p + 2 + 2 * c)));
    }
    r.bitmapPaddingClear = true;
    for (int i = h.n; i < (h.n + 7) / 8 * 8; i++)
        r.bitmapPaddingClear &= !(row.at(at[h.n] + i / 8) & (1 << (i % 8)));
    r.storedCrc = u32(row, h.recordLength() - 4);
    Bytes covered(row.begin(), row.begin() + at[h.n] + (h.n + 7) / 8);
    covered[3] = 0;
    uint32_t crc = crc32(covered.data(), covered.size(), 0);
    for (int i = h.n - 1; i >= 1; i--) {
        if (r.nulls[i]) continue;
        Bytes extra;
        if (isString(h.types[i])) extra = utf16Units(r.texts[i]);
        if (h.types[i] == T_BLOB) extra = le(std::min<uint32_t>(u32(dbo, u32(row, at[i])), h.sizes[i]), 4);
        crc = crc32(extra.data(), extra.size(), crc);
    }
    r.computedCrc = crc;
    return r;
}

// The page journal of a row file (diskName.dbj): one record at offset 0, "VDPJ", the row length, the image
// count m, m entries of a 4-byte .db offset followed by the row's bytes, and the CRC-32 of all that. No
// images when the file is missing or its record is not whole.
struct JournalImage {
    size_t offset;
    Bytes row;
};
inline std::vector<JournalImage> decodePageJournal(const Bytes& j, size_t rowLength) {
    std::vector<JournalImage> images;
    if (j.size() < 16 || std::memcmp(j.data(), "VDPJ", 4) != 0 || u32(j, 4) != rowLength) return images;
    const size_t count = u32(j, 8), end = 12 + count * (4 + rowLength);
    if (end + 4 > j.size() || u32(j, end) != crc32(j.data(), end, 0)) return images;
    for (size_t i = 0, at = 12; i < count; i++, at += 4 + rowLength)
        images.push_back({u32(j, at), Bytes(j.begin() + at + 4, j.begin() + at + 4 + rowLength)});
    return images;
}

// A B-tree node of an .idk file.
struct Key {
    Bytes parts;  // the key columns' bytes (string columns: the 4-byte .dbo offset)
    int32_t rowRef;
};
struct Node {
    std::vector<Key> keys;
    std::vector<int16_t> children;
    bool tailIsZero = false;
};
struct IndexGeometry {
    int keyBytes, keysPerNode, nodeBytes;
};
inline IndexGeometry geometry(const std::vector<int8_t>& keyTypes) {
    int keyBytes = 4;
    for (int8_t t : keyTypes) keyBytes += kWidths.at(t);
    const int perNode = 507 / (keyBytes + 2);
    return {keyBytes, perNode, perNode * (keyBytes + 2) + 4};
}
inline Node decodeNode(const Bytes& idk, const IndexGeometry& g, int number) {
    const size_t base = size_t(number) * g.nodeBytes;
    Node node;
    const int count = u16(idk, base);
    for (int k = 0; k < count; k++) {
        const size_t at = base + 2 + size_t(k) * g.keyBytes;
        node.keys.push_back(
            {Bytes(idk.begin() + at, idk.begin() + at + g.keyBytes - 4), i32(idk, at + g.keyBytes - 4)});
    }
    size_t at = base + 2 + size_t(count) * g.keyBytes;
    for (int k = 0; k <= count; k++, at += 2) node.children.push_back(static_cast<int16_t>(u16(idk, at)));
    node.tailIsZero = true;
    for (; at < base + g.nodeBytes; at++) node.tailIsZero &= idk.at(at) == 0;
    return node;
}

// The rows of a list in an .idr file, in list order.
inline std::vector<uint32_t> dupList(const Bytes& idr, uint32_t entry) {
    std::vector<uint32_t> rows;
    while (entry != kListEnd && rows.size() <= idr.size() / 6) {
        rows.push_back(be24(idr, 6 * size_t(entry)));
        entry = be24(idr, 6 * size_t(entry) + 3);
    }
    return rows;
}

}  // namespace formataudit
