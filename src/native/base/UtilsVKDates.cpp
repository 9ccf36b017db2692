// Dates and times: a DATE is the number yyyymmdd, a time of day the number hhmmssmmm, a DATETIME the pair.
// This module validates and parses their texts, writes their fixed text forms and builds the host's date and
// time objects.
//
// Text rules: the parts of a date (year, month, day) or of a time (hour, minute, second, millisecond) are
// runs of digits split by any one non-digit character. An empty run (two separators in a row, a leading or
// trailing separator) is a conversion error. A time has at most four parts; a fifth makes it invalid. Every
// run, the last one included, holds digits only, so a sign can never sneak into a part.
#include <cstring>

#include "base/Messages.h"
#include "base/UtilsVK.h"
#include "host/ManagedClasses.h"

namespace vendrake::engine {

namespace {

constexpr int32_t DATE_MIN_LENGTH = 5, DATE_MAX_LENGTH = 10;
constexpr int32_t TIME_MIN_LENGTH = 1, TIME_MAX_LENGTH = 13;
constexpr int32_t DATE_PARTS = 3, TIME_PARTS = 4;
constexpr int32_t DATE_TEXT_LENGTH = 10;

constexpr int32_t daysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t monthLength(int32_t year, int32_t month) {
    if (month == 2) return isLeapYear(year) ? 29 : 28;
    return daysPerMonth[month - 1];
}

// Converts the run text[start, end) (digits only, at most 13) with the host's str2int; false when the run is
// empty or the number does not fit.
bool convertRun(const char* text, int32_t start, int32_t end, int32_t* part) {
    if (end <= start || end - start > TIME_MAX_LENGTH) return false;
    char run[TIME_MAX_LENGTH + 1];
    std::memcpy(run, text + start, static_cast<size_t>(end - start));
    run[end - start] = 0;
    bool error = false;
    *part = vm.str2int(run, &error);
    return !error;
}

// Splits text[0, length) into at most `maxParts` runs of digits separated by single non-digits. Returns the
// number of parts, or -1 when a run is empty, a number does not fit or there are more than `maxParts` parts.
int32_t splitParts(const char* text, int32_t length, int32_t* parts, int32_t maxParts) {
    int32_t count = 0;
    int32_t runStart = 0;
    for (int32_t i = 0; i <= length; i++) {
        if (i < length && isDigit(text[i])) continue;
        if (count == maxParts) return -1;
        if (!convertRun(text, runStart, i, &parts[count])) return -1;
        count++;
        runStart = i + 1;
    }
    return count;
}

// Writes the lowest `width` decimal digits of a nonnegative value, or a minus sign and width - 1 digits of a
// negative one, so a field never outgrows its place in the fixed-length text.
JChar* writeDigits(JChar* out, int32_t value, int32_t width) {
    int64_t magnitude = value;
    if (magnitude < 0) {
        *out++ = u'-';
        magnitude = -magnitude;
        width--;
    }
    for (int32_t i = width - 1; i >= 0; i--) {
        out[i] = static_cast<JChar>(u'0' + magnitude % 10);
        magnitude /= 10;
    }
    return out + width;
}

struct TextRange {
    const char* begin;
    const char* end;
};

TextRange trimRange(const char* begin, const char* end) {
    while (begin < end && *begin == ' ') begin++;
    while (end > begin && end[-1] == ' ') end--;
    return {begin, end};
}

// Runs `parser` over a copy of the range; ranges longer than the parser accepts are invalid (-1).
int32_t parseRange(TextRange range, int32_t maxLength, int32_t (*parser)(const char*)) {
    auto length = range.end - range.begin;
    if (length > maxLength) return -1;
    char copy[TIME_MAX_LENGTH + 1];
    std::memcpy(copy, range.begin, static_cast<size_t>(length));
    copy[length] = 0;
    return parser(copy);
}

// Raises a date message naming the trimmed text.
void raiseNotADate(Context context, Message message, TextRange text) {
    auto length = static_cast<size_t>(text.end - text.begin);
    char* copy = static_cast<char*>(vm.privateXmalloc(length + 1));
    if (!copy) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return;
    }
    std::memcpy(copy, text.begin, length);
    copy[length] = 0;
    raiseError(context, SQL_PARSE_EXCEPTION, message, copy);
    vm.privateXfree(copy);
}

bool parseDateTime(FieldValue* value, TextRange text) {
    const char* space = static_cast<const char*>(std::memchr(text.begin, ' ', text.end - text.begin));
    if (!space) {
        value->asDate = parseRange(text, DATE_MAX_LENGTH, textToDate);
        value->asTime = 0;
    } else {
        value->asDate = parseRange(trimRange(text.begin, space), DATE_MAX_LENGTH, textToDate);
        value->asTime = parseRange(trimRange(space + 1, text.end), TIME_MAX_LENGTH, textToTime);
    }
    return value->asDate != -1 && value->asTime != -1;
}

}  // namespace

int32_t checkDate(int32_t year, int32_t month, int32_t day) {
    // Negative years have no text form that reads back, so they are refused with the three-digit ones.
    if (year < 0 || (year >= 100 && year <= 999)) return -1;
    if (year <= 19)
        year += 2000;
    else if (year <= 99)
        year += 1900;
    if (day <= 0 || month < 1 || month > 12) return -1;
    if (day > monthLength(year, month) || year >= 3000) return -1;
    return (year * 100 + month) * 100 + day;
}

int32_t textToDate(const char* text) {
    auto length = static_cast<int32_t>(strnlen(text, DATE_MAX_LENGTH + 1));
    if (length < DATE_MIN_LENGTH || length > DATE_MAX_LENGTH) return -1;
    int32_t parts[DATE_PARTS];
    if (splitParts(text, length, parts, DATE_PARTS) != DATE_PARTS) return -1;
    return checkDate(parts[0], parts[1], parts[2]);
}

int32_t textToTime(const char* text) {
    auto length = static_cast<int32_t>(strnlen(text, TIME_MAX_LENGTH + 1));
    if (length < TIME_MIN_LENGTH || length > TIME_MAX_LENGTH) return -1;
    int32_t parts[TIME_PARTS] = {0, 0, 0, 0};
    if (splitParts(text, length, parts, TIME_PARTS) < 0) return -1;
    int32_t hour = parts[0], minute = parts[1], second = parts[2], millis = parts[3];
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millis < 0 ||
        millis > 999)
        return -1;
    return ((hour * 100 + minute) * 100 + second) * 1000 + millis;
}

int32_t canonicalTextToDate(const JChar* text, int32_t length) {
    if (length != DATE_TEXT_LENGTH) return -1;
    int32_t number[3] = {0, 0, 0};
    for (int32_t i = 0, part = 0; i < DATE_TEXT_LENGTH; i++) {
        JChar c = text[i];
        if (i == 4 || i == 7) {  // a separator: any printable 7-bit non-digit, as the general rules read it
            if (c < u' ' || c > u'~' || (c >= u'0' && c <= u'9')) return -1;
            part++;
        } else if (c >= u'0' && c <= u'9') {
            number[part] = number[part] * 10 + (c - u'0');
        } else {
            return -1;
        }
    }
    return checkDate(number[0], number[1], number[2]);
}

bool textToDateValue(Context context, FieldValue* value, const char* text, int32_t type) {
    TextRange trimmed = trimRange(text, text + std::strlen(text));
    if (type == DATE) {
        value->asDate = parseRange(trimmed, DATE_MAX_LENGTH, textToDate);
        if (value->asDate != -1) return true;
        raiseNotADate(context, Message::NOT_A_DATE, trimmed);
        return false;
    }
    if (parseDateTime(value, trimmed)) return true;
    raiseNotADate(context, Message::NOT_A_DATETIME, trimmed);
    return false;
}

void dateToText(int32_t year, int32_t month, int32_t day, JChar* buffer) {
    buffer = writeDigits(buffer, year, 4);
    *buffer++ = u'/';
    buffer = writeDigits(buffer, month, 2);
    *buffer++ = u'/';
    writeDigits(buffer, day, 2);
}

void dateTimeToText(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                    int32_t millis, JChar* buffer) {
    dateToText(year, month, day, buffer);
    buffer += DATE_TEXT_LENGTH;
    *buffer++ = u' ';
    buffer = writeDigits(buffer, hour, 2);
    *buffer++ = u':';
    buffer = writeDigits(buffer, minute, 2);
    *buffer++ = u':';
    buffer = writeDigits(buffer, second, 2);
    *buffer++ = u':';
    writeDigits(buffer, millis, 3);
}

TCObject dateToHostDate(Context context, int32_t date) {
    TCObject object = vm.createObject(context, managed::DATE_CLASS);
    if (!object) return nullptr;
    objInt(object, managed::date::DAY) = date % 100;
    objInt(object, managed::date::MONTH) = (date / 100) % 100;
    objInt(object, managed::date::YEAR) = date / 10000;
    vm.setObjectLock(object, 0);
    return object;
}

TCObject dateTimeToHostTime(Context context, int32_t date, int32_t time) {
    TCObject object = vm.createObject(context, managed::TIME_CLASS);
    if (!object) return nullptr;
    objInt(object, managed::time::YEAR) = date / 10000;
    objInt(object, managed::time::MONTH) = (date / 100) % 100;
    objInt(object, managed::time::DAY) = date % 100;
    objInt(object, managed::time::HOUR) = time / 10000000;
    objInt(object, managed::time::MINUTE) = (time / 100000) % 100;
    objInt(object, managed::time::SECOND) = (time / 1000) % 100;
    objInt(object, managed::time::MILLIS) = time % 1000;
    vm.setObjectLock(object, 0);
    return object;
}

int64_t timestampNumber(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second) {
    return year * 10000000000LL + month * 100000000LL + day * 1000000LL + hour * 10000LL + minute * 100LL +
           second;
}

}  // namespace vendrake::engine
