// Radix sort of a temporary result table's row order when every sort column is numeric (SHORT, INT, LONG,
// FLOAT, DOUBLE, DATE, DATETIME). Each value becomes an unsigned 64-bit key whose order is compareValues'
// order; the columns are sorted least significant first, each by a stable byte-wise counting sort, so
// rows with equal keys keep the order they had in the table.
//
// Keys per type (ascending; a descending column takes the complement, which reverses every comparison):
//   | type                  | key                                                                       |
//   |-----------------------|---------------------------------------------------------------------------|
//   | SHORT, INT, DATE      | the 32-bit value with its sign bit flipped                                |
//   | LONG                  | the 64-bit value with its sign bit flipped                                |
//   | DATETIME              | date (sign flipped) in the high half, time (sign flipped) in the low half |
//   | FLOAT, DOUBLE         | the double's bits, all flipped when negative, else the sign bit set;      |
//   |                       | -0.0 as 0.0; every NaN the largest key (after +infinity, equal to each    |
//   |                       | other)                                                                    |
// Nulls have no key: they follow every value in an ascending column and precede every value in a
// descending one, as compareRecords orders them.
#pragma once

#include <cstdint>

#include "base/UtilsVK.h"

namespace vendrake::engine {

// True when a column of this type can be sorted by its radix key.
bool hasRadixKey(int32_t type);
// The ascending key of a non-null value of a type for which hasRadixKey holds.
uint64_t radixKeyOf(const FieldValue* value, int32_t type);

// Characters of a non-null text from `offset` on as an unsigned key, lower-cased when ignoring case: 4
// characters of 16 bits, or 8 of 8 bits when `narrow` (every text of the sort has only codes below 256
// there). Among texts that agree before `offset`, keys in order are texts in compareChars' order; texts with
// equal keys also agree on those characters (a text reading as padded with code 0 past its end) and need
// the characters after them, or compareChars, to tell them apart unless both are exact.
struct TextPrefix {
    uint64_t key;
    bool exact;  // the text ends within the key and has no code 0: equal exact keys mean equal texts
    bool wide;   // a character of the key has a code above 255
};
inline constexpr int32_t narrowPrefixChars(bool narrow) {
    return narrow ? 8 : 4;
}
// `lower` is null for a case-sensitive key, else the lower case of codes 0 to 255 (lowerCodes).
TextPrefix textPrefixOf(const FieldValue* value, const JChar* lower, bool narrow, int32_t offset);
// textPrefixOf(value, lower, true, 8 * w) for w in [0, words), in one pass over the text.
void narrowTextPrefixes(const FieldValue* value, const JChar* lower, int32_t words, TextPrefix* prefixes);
// The host's lower case of codes 0 to 255, for textPrefixOf.
void lowerCodes(JChar* lower);

// The keys of every row of the table being sorted, one entry per (row, sort column).
struct RadixKeys {
    const uint64_t* keys;  // keys[row * count + k]: the key of sort column k, complemented when descending
    const uint8_t* nulls;  // nulls[row * count + k]: 1 when the value is null
    const bool* ascending;
    int32_t count;  // sort columns
    int32_t rows;
};

// Sorts `order` (a permutation of the rows, order[p]: the row that goes to position p) stably by the keys.
// The scratch space comes from `heap` (an armed private heap). False (out of memory raised) on failure.
bool radixSortOrder(Context context, int32_t* order, const RadixKeys* keys, Heap heap);

}  // namespace vendrake::engine
