// Least-significant-column-first radix sort of a row order: per sort column, the rows with a value are
// sorted by a stable least-significant-byte-first counting sort of (key, row) pairs, skipping the bytes
// that are the same in every key, and the rows with a null go after them (ascending) or before them
// (descending), in the order they had.
#include "query/SQLSelectOrderingRadix.h"

#include <cmath>
#include <cstring>

#include "query/QueryCursor.h"

namespace vendrake::engine {

namespace {

constexpr uint64_t SIGN_64 = 0x8000000000000000ull;
constexpr uint32_t SIGN_32 = 0x80000000u;
constexpr int32_t KEY_BYTES = 8;
constexpr int32_t BUCKETS = 256;

struct KeyedRow {
    uint64_t key;
    int32_t row;
};

uint64_t keyOf32(int32_t value) {
    return static_cast<uint32_t>(value) ^ SIGN_32;
}

uint64_t keyOfDouble(double value) {
    if (std::isnan(value)) return ~0ull;
    if (value == 0) value = 0;  // -0.0 equals 0.0
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return (bits & SIGN_64) ? ~bits : bits | SIGN_64;
}

// Scratch of one sort: the pairs of the rows with a value (twice, for the passes) and the null rows.
struct RadixWork {
    KeyedRow* pairs;
    KeyedRow* spare;
    int32_t* nullRows;
    uint32_t (*counts)[BUCKETS];  // counts[b][v]: keys whose byte b is v
};

int32_t byteOf(uint64_t key, int32_t b) {
    return static_cast<int32_t>((key >> (8 * b)) & 0xFF);
}

void countBytes(const KeyedRow* pairs, int32_t n, uint32_t (*counts)[BUCKETS]) {
    memset(counts, 0, sizeof(uint32_t) * BUCKETS * KEY_BYTES);
    for (int32_t i = 0; i < n; i++) {
        uint64_t key = pairs[i].key;
        for (int32_t b = 0; b < KEY_BYTES; b++) counts[b][byteOf(key, b)]++;
    }
}

// One stable counting pass over byte b, from `from` into `to`.
void distributeByByte(const KeyedRow* from, KeyedRow* to, int32_t n, int32_t b, const uint32_t* count) {
    uint32_t start[BUCKETS];
    uint32_t offset = 0;
    for (int32_t v = 0; v < BUCKETS; v++) {
        start[v] = offset;
        offset += count[v];
    }
    for (int32_t i = 0; i < n; i++) to[start[byteOf(from[i].key, b)]++] = from[i];
}

// Sorts work->pairs[0, n) stably by key; the result ends in work->pairs.
void sortPairs(RadixWork* work, int32_t n) {
    countBytes(work->pairs, n, work->counts);
    KeyedRow* from = work->pairs;
    KeyedRow* to = work->spare;
    for (int32_t b = 0; b < KEY_BYTES; b++) {
        const uint32_t* count = work->counts[b];
        if (n == 0 || count[byteOf(from[0].key, b)] == static_cast<uint32_t>(n)) continue;  // one value
        distributeByByte(from, to, n, b, count);
        KeyedRow* swap = from;
        from = to;
        to = swap;
    }
    if (from != work->pairs) memcpy(work->pairs, from, sizeof(KeyedRow) * n);
}

// One stable pass of the order by sort column k.
void sortByColumn(RadixWork* work, int32_t* order, const RadixKeys* keys, int32_t k) {
    int32_t valued = 0, nulls = 0;
    for (int32_t p = 0; p < keys->rows; p++) {
        int32_t row = order[p];
        int64_t entry = static_cast<int64_t>(row) * keys->count + k;
        if (keys->nulls[entry])
            work->nullRows[nulls++] = row;
        else
            work->pairs[valued++] = KeyedRow{keys->keys[entry], row};
    }
    sortPairs(work, valued);
    int32_t at = 0;
    if (!keys->ascending[k])
        for (int32_t i = 0; i < nulls; i++) order[at++] = work->nullRows[i];
    for (int32_t i = 0; i < valued; i++) order[at++] = work->pairs[i].row;
    if (keys->ascending[k])
        for (int32_t i = 0; i < nulls; i++) order[at++] = work->nullRows[i];
}

bool newRadixWork(Context context, RadixWork* work, int32_t rows, Heap heap) {
    size_t pairBytes = sizeof(KeyedRow) * static_cast<size_t>(rows);
    work->pairs = static_cast<KeyedRow*>(vm.heapAlloc(heap, pairBytes));
    work->spare = static_cast<KeyedRow*>(vm.heapAlloc(heap, pairBytes));
    work->nullRows = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * static_cast<size_t>(rows)));
    work->counts =
        static_cast<uint32_t(*)[BUCKETS]>(vm.heapAlloc(heap, sizeof(uint32_t) * BUCKETS * KEY_BYTES));
    if (!work->pairs || !work->spare || !work->nullRows || !work->counts) return queryOutOfMemory(context);
    return true;
}

}  // namespace

bool hasRadixKey(int32_t type) {
    switch (type) {
        case SHORT:
        case INT:
        case LONG:
        case FLOAT:
        case DOUBLE:
        case DATE:
        case DATETIME:
            return true;
        default:
            return false;
    }
}

uint64_t radixKeyOf(const FieldValue* value, int32_t type) {
    switch (type) {
        case SHORT:
            return keyOf32(value->asShort);
        case INT:
            return keyOf32(value->asInt);
        case DATE:
            return keyOf32(value->asDate);
        case LONG:
            return static_cast<uint64_t>(value->asLong) ^ SIGN_64;
        case DATETIME:
            return keyOf32(value->asDate) << 32 | keyOf32(value->asTime);
        case FLOAT:
            return keyOfDouble(value->asFloat);
        case DOUBLE:
            return keyOfDouble(value->asDouble);
        default:
            return 0;
    }
}

void lowerCodes(JChar* lower) {
    for (int32_t c = 0; c < 256; c++) lower[c] = vm.JCharToLower(static_cast<JChar>(c));
}

TextPrefix textPrefixOf(const FieldValue* value, const JChar* lower, bool narrow, int32_t offset) {
    int32_t chars = narrowPrefixChars(narrow), bits = narrow ? 8 : 16;
    int32_t length = static_cast<int32_t>(value->length());
    TextPrefix prefix{0, length <= offset + chars, false};
    for (int32_t i = offset; i < offset + chars; i++) {
        JChar c = 0;
        if (i < length) {
            c = value->chars[i];
            if (lower) c = c < 256 ? lower[c] : vm.JCharToLower(c);
            if (c > 0xFF) prefix.wide = true;
        }
        prefix.key = prefix.key << bits | c;
    }
    // A code 0 anywhere reads as the padding past a shorter text.
    for (int32_t i = 0; prefix.exact && i < length; i++)
        if (value->chars[i] == 0) prefix.exact = false;
    return prefix;
}

void narrowTextPrefixes(const FieldValue* value, const JChar* lower, int32_t words, TextPrefix* prefixes) {
    constexpr int32_t chars = narrowPrefixChars(true);
    int32_t length = static_cast<int32_t>(value->length());
    bool noZero = true;  // a code 0 anywhere reads as the padding past a shorter text
    for (int32_t i = 0; i < length; i++) noZero = noZero && value->chars[i] != 0;
    for (int32_t w = 0; w < words; w++) {
        TextPrefix& prefix = prefixes[w];
        prefix = TextPrefix{0, noZero && length <= (w + 1) * chars, false};
        for (int32_t i = w * chars; i < (w + 1) * chars; i++) {
            JChar c = 0;
            if (i < length) {
                c = value->chars[i];
                if (lower) c = c < 256 ? lower[c] : vm.JCharToLower(c);
                prefix.wide = prefix.wide || c > 0xFF;
            }
            prefix.key = prefix.key << 8 | c;
        }
    }
}

bool radixSortOrder(Context context, int32_t* order, const RadixKeys* keys, Heap heap) {
    if (keys->rows < 2) return true;
    RadixWork work{};
    if (!newRadixWork(context, &work, keys->rows, heap)) return false;
    for (int32_t k = keys->count - 1; k >= 0; k--) sortByColumn(&work, order, keys, k);
    return true;
}

}  // namespace vendrake::engine
