// The values of result-set getters: data functions applied to a decoded value, and a value's getString
// text (dates and times by the host's settings, numbers by the column's decimal places) as a String or as
// UTF-8 in the caller's buffer.
#include "NativeMethodsResultSetValues.h"

#include <cstring>

#include "base/Utf8Text.h"

namespace vendrake::engine {

void applyDataFunction(const SelectItem* item, FieldValue* value, int32_t type) {
    int32_t d = value->asDate, t = value->asTime;
    switch (item->function) {
        case FUNCTION_YEAR:
            value->asShort = static_cast<int16_t>(d / 10000);
            break;
        case FUNCTION_MONTH:
            value->asShort = static_cast<int16_t>(d / 100 % 100);
            break;
        case FUNCTION_DAY:
            value->asShort = static_cast<int16_t>(d % 100);
            break;
        case FUNCTION_HOUR:
            value->asShort = static_cast<int16_t>(t / 10000000);
            break;
        case FUNCTION_MINUTE:
            value->asShort = static_cast<int16_t>(t / 100000 % 100);
            break;
        case FUNCTION_SECOND:
            value->asShort = static_cast<int16_t>(t / 1000 % 100);
            break;
        case FUNCTION_MILLIS:
            value->asShort = static_cast<int16_t>(t % 1000);
            break;
        case FUNCTION_ABS:
            if (type == SHORT && value->asShort < 0) value->asShort = static_cast<int16_t>(-value->asShort);
            // Unsigned negation: the smallest INT and LONG stay as they are instead of overflowing.
            if (type == INT && value->asInt < 0)
                value->asInt = static_cast<int32_t>(0u - static_cast<uint32_t>(value->asInt));
            if (type == LONG && value->asLong < 0)
                value->asLong = static_cast<int64_t>(0ull - static_cast<uint64_t>(value->asLong));
            if (type == FLOAT && value->asFloat < 0) value->asFloat = -value->asFloat;
            if (type == DOUBLE && value->asDouble < 0) value->asDouble = -value->asDouble;
            break;
        case FUNCTION_UPPER:
        case FUNCTION_LOWER:
            for (uint32_t i = 0; i < value->length(); i++)
                value->chars[i] = item->function == FUNCTION_UPPER ? vm.JCharToUpper(value->chars[i])
                                                                   : vm.JCharToLower(value->chars[i]);
            break;
        default:
            break;
    }
}

// The type a value has once the item's data function applied.
int32_t resultTypeOf(const SelectItem* item, int32_t columnType) {
    if (item->isDataFunction && item->function <= FUNCTION_MILLIS) return SHORT;
    return columnType;
}

namespace {

void writeDigits(char* out, int32_t value, int32_t width) {
    for (int32_t i = width - 1; i >= 0; i--, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// The DATE text by the host's date settings: 10 characters.
void formatDate(int32_t date, char* out) {
    const HostSettings* settings = vm.getSettingsPtr();
    int32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    char separator = settings->dateSeparator;
    if (settings->dateFormat == 3) {
        writeDigits(out, year, 4);
        out[4] = separator;
        writeDigits(out + 5, month, 2);
        out[7] = separator;
        writeDigits(out + 8, day, 2);
    } else {
        int32_t first = settings->dateFormat == 1 ? month : day,
                second = settings->dateFormat == 1 ? day : month;
        writeDigits(out, first, 2);
        out[2] = separator;
        writeDigits(out + 3, second, 2);
        out[5] = separator;
        writeDigits(out + 6, year, 4);
    }
    out[10] = 0;
}

void formatDateTime(int32_t date, int32_t time, char* out) {
    const HostSettings* settings = vm.getSettingsPtr();
    formatDate(date, out);
    int32_t hour = time / 10000000;
    bool pm = hour >= 12;
    if (!settings->is24Hour) hour = hour == 0 || hour == 12 ? 12 : hour % 12;
    char separator = settings->timeSeparator;
    out[10] = ' ';
    writeDigits(out + 11, hour, 2);
    out[13] = separator;
    writeDigits(out + 14, time / 100000 % 100, 2);
    out[16] = separator;
    writeDigits(out + 17, time / 1000 % 100, 2);
    out[19] = separator;
    writeDigits(out + 20, time % 1000, 3);
    out[23] = 0;
    if (!settings->is24Hour) {
        out[23] = ' ';
        out[24] = pm ? 'P' : 'A';
        out[25] = 'M';
        out[26] = 0;
    }
}

// getString's text of a decoded value that is no text (data function applied) in `text` (Latin-1, zero-ended,
// at most 400 bytes); false for a blob.
bool formatValue(const QueryCursor* cursor, int32_t column, int32_t type, const FieldValue* value,
                 char* text) {
    switch (type) {
        case SHORT:
            vm.int2str(value->asShort, text);
            return true;
        case INT:
            vm.int2str(value->asInt, text);
            return true;
        case LONG:
            vm.long2str(value->asLong, text);
            return true;
        case FLOAT:
            vm.double2str(value->asFloat, cursor->decimalPlaces[column], text);
            return true;
        case DOUBLE:
            vm.double2str(value->asDouble, cursor->decimalPlaces[column], text);
            return true;
        case DATE:
            formatDate(value->asDate, text);
            return true;
        case DATETIME:
            formatDateTime(value->asDate, value->asTime, text);
            return true;
        default:
            return false;
    }
}

}  // namespace

// getString's text of a decoded value (data function applied); null for a blob.
TCObject valueText(Context context, const QueryCursor* cursor, int32_t column, int32_t type,
                   FieldValue* value) {
    if (type == CHARS || type == CHARS_NOCASE)
        return vm.createStringObjectFromTCHARP(context, value->chars, static_cast<int32_t>(value->length()));
    char text[400];
    if (!formatValue(cursor, column, type, value, text)) return nullptr;
    return vm.createStringObjectFromCharP(context, text, -1);
}

// The getString text of a decoded value as UTF-8 in the caller's buffer: its full length in bytes (written
// only when it fits), RESULT_NO_TEXT for a blob.
int64_t valueUtf8(const QueryCursor* cursor, int32_t column, int32_t type, const FieldValue* value, char* out,
                  int64_t capacity) {
    Utf8Writer writer(out, capacity);
    if (type == CHARS || type == CHARS_NOCASE) {
        writeUtf16(writer, value->chars, static_cast<int32_t>(value->length()));
        return writer.length();
    }
    char text[400];
    if (!formatValue(cursor, column, type, value, text)) return RESULT_NO_TEXT;
    for (const char* c = text; *c; c++) writer.putCodePoint(static_cast<unsigned char>(*c));  // Latin-1
    return writer.length();
}

}  // namespace vendrake::engine
