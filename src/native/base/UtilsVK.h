// Utilities shared by every module: SQL type codes, the FieldValue holder, value conversion and ordering,
// dates and times, and the string primitives over 16-bit character arrays.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

// ---------------------------------------------------------------------------------------------------------
// SQL types (signed 8-bit codes)

namespace vendrake::engine {

enum SqlType : int8_t {
    UNDEFINED = -1,
    CHARS = 0,
    SHORT = 1,
    INT = 2,
    LONG = 3,
    FLOAT = 4,
    DOUBLE = 5,
    CHARS_NOCASE = 6,
    BOOLEAN = 7,
    DATE = 8,
    DATETIME = 9,
    BLOB = 10,
};

// Width of each type in a stored row, indexed by type code (BOOLEAN is never stored).
inline constexpr uint8_t typeWidths[11] = {4, 2, 4, 8, 4, 8, 4, 255, 4, 8, 4};

inline bool isTextType(int32_t type) {
    return type == CHARS || type == CHARS_NOCASE;
}

// ---------------------------------------------------------------------------------------------------------
// FieldValue: one value outside a stored row. The type always comes from the owner of the holder.

struct FieldValue {
    JChar* chars;   // CHARS / CHARS_NOCASE: the characters, not terminated
    uint8_t* blob;  // BLOB bytes; for a not-yet-loaded string of a temporary table: the source row store
    uint32_t lengthWord;  // bits 0-30 length (characters or bytes), bit 31 the null bit
    uint8_t isParameter;  // a `?` of a statement's value list, until the statement takes its values
    union {
        int16_t asShort;
        int32_t asInt;
        int64_t asLong;
        float asFloat;
        double asDouble;
        int32_t position;  // offset of a string's or blob's data in the .dbo file
        struct {
            int32_t asDate;  // DATE number yyyymmdd
            int32_t asTime;  // time-of-day number hhmmssmmm (DATETIME only)
        };
    };

    uint32_t length() const { return lengthWord & 0x7FFFFFFFu; }
    void setLength(uint32_t n) { lengthWord = (lengthWord & 0x80000000u) | (n & 0x7FFFFFFFu); }
    bool isNull() const { return (lengthWord & 0x80000000u) != 0; }
    void setNull(bool null) { lengthWord = null ? (lengthWord | 0x80000000u) : (lengthWord & 0x7FFFFFFFu); }
};

inline bool isParameterValue(const FieldValue* value) {
    return value && value->isParameter;
}

// One column of an ordering for compareRecords.
struct SortColumn {
    int32_t index;  // column index in the row
    int8_t type;
    bool ascending;
};

// ---------------------------------------------------------------------------------------------------------
// Values and conversions

// Converts number, date or datetime text into `value`'s payload for `type`. Text types are not converted.
// Raises vendrake.SQLParseException (messages 21, 56, 57) and returns false on bad text.
bool textToValue(Context context, const JChar* text, int32_t length, FieldValue* value, int32_t type);
int16_t parseShort(const char* text, bool* error);
float parseFloat(const char* text, bool* error);
int32_t compareValues(const FieldValue* a, const FieldValue* b, int32_t type, bool aIsNull, bool bIsNull);
int32_t compareRecords(FieldValue* const* rowA, FieldValue* const* rowB, const uint8_t* nullsA,
                       const uint8_t* nullsB, const SortColumn* columns, int32_t count);

// ---------------------------------------------------------------------------------------------------------
// Pivots of the quicksorts (index builds, ORDER BY): a small xorshift generator of our own, seeded by the
// sort, so that a sort is repeatable. The state starts at PIVOT_SEED, or PIVOT_SEED mixed with something of
// the input, and is never 0.

inline constexpr uint32_t PIVOT_SEED = 0x9E3779B9u;
inline uint32_t nextPivotRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// ---------------------------------------------------------------------------------------------------------
// Dates and times

int32_t checkDate(int32_t year, int32_t month, int32_t day);  // DATE number or -1
int32_t textToDate(const char* text);                         // DATE number or -1
// The DATE number of a text of the fixed form yyyy/mm/dd (any printable 7-bit non-digit as separator),
// read in place; -1 for any other text, which the general rules then read (or refuse).
int32_t canonicalTextToDate(const JChar* text, int32_t length);
int32_t textToTime(const char* text);  // time-of-day number or -1
bool textToDateValue(Context context, FieldValue* value, const char* text, int32_t type);
void dateToText(int32_t year, int32_t month, int32_t day, JChar* buffer);  // 10 characters
void dateTimeToText(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                    int32_t millis, JChar* buffer);  // 23 characters
TCObject dateToHostDate(Context context, int32_t date);
TCObject dateTimeToHostTime(Context context, int32_t date, int32_t time);
int64_t timestampNumber(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second);

// ---------------------------------------------------------------------------------------------------------
// String primitives

// A character lower-cased as the host's JCharToLower does; ASCII letters without a call.
inline JChar lowerCased(JChar c) {
    if (c < 0x80) return static_cast<JChar>(c | (static_cast<uint32_t>(c - u'A') < 26u ? 0x20u : 0u));
    return vm.JCharToLower(c);
}
int32_t compareChars(const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB, bool ignoreCase);
// The first four characters of a text (folded when ignoring case), 16 bits each from the top, 0 for those
// past its end: texts whose prefixes differ compare (compareChars) as their prefixes do.
uint64_t textOrderPrefix(const JChar* chars, int32_t length, bool ignoreCase);
bool matchesAt(const JChar* subject, const JChar* pattern, int32_t subjectLength, int32_t patternLength,
               int32_t offset, bool ignoreCase);
int32_t indexOfChars(const JChar* subject, const JChar* pattern, int32_t subjectLength, int32_t patternLength,
                     bool ignoreCase);
bool startsWithAscii(const JChar* subject, const char* prefix, int32_t subjectLength, int32_t prefixLength,
                     bool ignoreCase);
char* trimSpaces(char* text);
const JChar* skipSpaces(const JChar* text);
void makeFilePath(const char* folder, const char* name, JChar* buffer);
void getDataFolder(char* buffer);

}  // namespace vendrake::engine
