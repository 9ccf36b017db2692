// The texts of a prepared statement: the parameter texts it keeps when a logger was set at its preparation
// (one per question mark of the SQL, "unfilled" until a setter replaces it) for the "PREP: " text of
// toString, and the line an execution logs, composed from the parameters' values at that moment.
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "PreparedStatement.h"
#include "parser/SQLBooleanClauseTree.h"
#include "query/SQLBooleanClauseTreeInternal.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

constexpr char UNFILLED[] = "unfilled";
constexpr uint16_t FIRST_CAPACITY = 8;
constexpr JChar PREFIX[] = u"PREP: ";
constexpr int32_t PREFIX_LENGTH = 6;

// Makes room for `length` characters (and a terminator) in text `index`; false when that fails.
bool reserve(TCObject statement, int32_t index, int32_t length) {
    uint16_t* sizes = preparedParamTextSizes(statement);
    if (length <= sizes[index]) return true;
    if (length > UINT16_MAX) return false;
    auto* grown = static_cast<JChar*>(
        vm.privateXrealloc(preparedParamTexts(statement)[index], sizeof(JChar) * (length + 1)));
    if (!grown) return false;
    preparedParamTexts(statement)[index] = grown;
    sizes[index] = static_cast<uint16_t>(length);
    return true;
}

bool validIndex(TCObject statement, int32_t index) {
    return index >= 0 && index < preparedTextCount(statement);
}

// ---------------------------------------------------------------------------------------------------------
// The logged line of an execution: every value written as the lexer reads it back.

constexpr int32_t LONGEST_NUMBER = 39;  // the longest number text the engine converts
constexpr int32_t NUMBER_CAPACITY = 400;
constexpr int32_t HEX_CHUNK = 256;

bool appendChars(Context context, TCObject buffer, const JChar* chars, int32_t length) {
    return length == 0 || vm.appendJCharP(context, buffer, chars, length);
}

// 7-bit text, without the host's conversion buffer.
bool appendAscii(Context context, TCObject buffer, const char* text, int32_t length) {
    JChar wide[NUMBER_CAPACITY];
    if (length > NUMBER_CAPACITY) return false;
    for (int32_t i = 0; i < length; i++) wide[i] = static_cast<uint8_t>(text[i]);
    return appendChars(context, buffer, wide, length);
}

bool appendWord(Context context, TCObject buffer, const char* word) {
    return appendAscii(context, buffer, word, static_cast<int32_t>(strlen(word)));
}

// Between apostrophes, every apostrophe and backslash preceded by a backslash.
bool appendQuoted(Context context, TCObject buffer, const JChar* text, int32_t length) {
    static const JChar QUOTE[] = u"'";
    static const JChar BACKSLASH[] = u"\\";
    if (!appendChars(context, buffer, QUOTE, 1)) return false;
    int32_t from = 0;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] != u'\'' && text[i] != u'\\') continue;
        if (!appendChars(context, buffer, text + from, i - from) ||
            !appendChars(context, buffer, BACKSLASH, 1))
            return false;
        from = i;
    }
    return appendChars(context, buffer, text + from, length - from) && appendChars(context, buffer, QUOTE, 1);
}

// x'...' with two lower-case hex digits per byte, which replay turns back into a BLOB parameter.
bool appendBlob(Context context, TCObject buffer, const uint8_t* bytes, int32_t length) {
    static const char HEX[] = "0123456789abcdef";
    JChar chunk[HEX_CHUNK];
    int32_t n = 0;
    chunk[n++] = u'x';
    chunk[n++] = u'\'';
    for (int32_t i = 0; i < length; i++) {
        if (n + 2 > HEX_CHUNK) {
            if (!appendChars(context, buffer, chunk, n)) return false;
            n = 0;
        }
        chunk[n++] = static_cast<JChar>(HEX[bytes[i] >> 4]);
        chunk[n++] = static_cast<JChar>(HEX[bytes[i] & 15]);
    }
    chunk[n++] = u'\'';
    return appendChars(context, buffer, chunk, n);
}

// The shortest text that reads back as the same number, plain or in fixed notation. The lexer reads
// neither exponents nor numbers longer than LONGEST_NUMBER, so a number that needs either is written as a
// text: quoted for an INSERT or SET value, which the engine converts to the column's type; n'...' for a
// WHERE or HAVING parameter, which replay binds as a text (a quoted text there would be compared as one).
struct NumberText {
    char chars[NUMBER_CAPACITY];
    int32_t length = 0;
    bool plain = false;  // readable by the lexer as a number
};

template <typename Number>
void writeNumber(Number number, NumberText* text) {
    char* end = text->chars + sizeof text->chars;
    text->length = static_cast<int32_t>(std::to_chars(text->chars, end, number).ptr - text->chars);
    text->plain =
        text->length <= LONGEST_NUMBER && !memchr(text->chars, 'e', static_cast<size_t>(text->length));
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(number)) {
            text->plain = false;  // "inf" and "nan" are no numbers to the lexer
            return;
        }
        if (text->plain) return;
        char fixed[NUMBER_CAPACITY];
        auto written = std::to_chars(fixed, fixed + sizeof fixed, number, std::chars_format::fixed);
        if (written.ec != std::errc() || written.ptr - fixed > LONGEST_NUMBER) return;
        text->length = static_cast<int32_t>(written.ptr - fixed);
        memcpy(text->chars, fixed, static_cast<size_t>(text->length));
        text->plain = true;
    }
}

bool appendNumber(Context context, TCObject buffer, int32_t type, const FieldValue& value, bool condition) {
    NumberText text;
    switch (type) {
        case SHORT:
            writeNumber(value.asShort, &text);
            break;
        case INT:
            writeNumber(value.asInt, &text);
            break;
        case LONG:
            writeNumber(value.asLong, &text);
            break;
        case FLOAT:
            writeNumber(value.asFloat, &text);
            break;
        default:
            writeNumber(value.asDouble, &text);
            break;
    }
    if (text.plain) return appendAscii(context, buffer, text.chars, text.length);
    JChar wide[NUMBER_CAPACITY];
    for (int32_t i = 0; i < text.length; i++) wide[i] = static_cast<uint8_t>(text.chars[i]);
    return (!condition || appendWord(context, buffer, "n")) &&
           appendQuoted(context, buffer, wide, text.length);
}

// An INSERT value or UPDATE SET value: "?" when it was never given (replay leaves it unset too).
bool appendSetValue(Context context, TCObject buffer, const PreparedRecord* record, int32_t n) {
    int32_t column = record->paramColumns[n];
    const FieldValue* value = record->values[column];
    if (!record->filled[n]) return appendWord(context, buffer, "?");
    if (record->explicitNulls[column] || value->isNull()) return appendWord(context, buffer, "null");
    int32_t type = record->setTable->colTypes[column];
    if (type == BLOB) return appendBlob(context, buffer, value->blob, static_cast<int32_t>(value->length()));
    if (record->fromText[n] || isTextType(type) || !isNumericType(type))
        return appendQuoted(context, buffer, value->chars, static_cast<int32_t>(value->length()));
    return appendNumber(context, buffer, type, *value, false);
}

// A WHERE or HAVING parameter: its number, or the text it was given.
bool appendConditionValue(Context context, TCObject buffer, const ExprNode* node) {
    if (!node->isDefined) return appendWord(context, buffer, "?");
    if (isNumericType(node->valueType))
        return appendNumber(context, buffer, node->valueType, node->value, true);
    return appendQuoted(context, buffer, node->value.chars, static_cast<int32_t>(node->value.length()));
}

bool appendParameterValue(Context context, TCObject buffer, const PreparedRecord* record, int32_t index) {
    if (index < record->setCount) return appendSetValue(context, buffer, record, index);
    int32_t n = index - record->setCount;
    if (n < record->whereCount) return appendConditionValue(context, buffer, record->where->params[n]);
    if (n < record->conditionCount)
        return appendConditionValue(context, buffer, record->having->params[n - record->whereCount]);
    return appendWord(context, buffer, "?");
}

}  // namespace

bool createParameterTexts(TCObject statement, int32_t questionMarks) {
    if (questionMarks == 0) return true;
    TCObject sql = preparedSql(statement);
    auto* texts = static_cast<JChar**>(vm.privateXmalloc(sizeof(JChar*) * questionMarks));
    auto* sizes = static_cast<uint16_t*>(vm.privateXmalloc(sizeof(uint16_t) * questionMarks));
    auto* positions = static_cast<uint16_t*>(vm.privateXmalloc(sizeof(uint16_t) * (questionMarks + 1)));
    preparedParamTexts(statement) = texts;
    preparedParamTextSizes(statement) = sizes;
    preparedParamPositions(statement) = positions;
    preparedTextCount(statement) = questionMarks;  // freeParameterTexts needs the count
    if (!texts || !sizes || !positions) return false;
    for (int32_t i = 0; i < questionMarks; i++) {
        texts[i] = static_cast<JChar*>(vm.privateXmalloc(sizeof(JChar) * (FIRST_CAPACITY + 1)));
        if (!texts[i]) return false;
        sizes[i] = FIRST_CAPACITY;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < stringLength(sql); i++)
        if (stringChars(sql)[i] == u'?') positions[n++] = static_cast<uint16_t>(i);
    positions[n] = static_cast<uint16_t>(stringLength(sql));
    resetParameterTexts(statement);
    return true;
}

void freeParameterTexts(TCObject statement) {
    JChar** texts = preparedParamTexts(statement);
    for (int32_t i = 0; texts && i < preparedTextCount(statement); i++) vm.privateXfree(texts[i]);
    vm.privateXfree(texts);
    vm.privateXfree(preparedParamTextSizes(statement));
    vm.privateXfree(preparedParamPositions(statement));
    preparedParamTexts(statement) = nullptr;
    preparedParamTextSizes(statement) = nullptr;
    preparedParamPositions(statement) = nullptr;
    preparedTextCount(statement) = 0;
}

void resetParameterTexts(TCObject statement) {
    for (int32_t i = 0; i < preparedTextCount(statement); i++) setParameterTextOf(statement, i, UNFILLED);
}

bool setParameterTextOf(TCObject statement, int32_t index, const char* text) {
    if (!validIndex(statement, index)) return true;
    int32_t length = static_cast<int32_t>(strlen(text));
    if (!reserve(statement, index, length)) return false;
    JChar* target = preparedParamTexts(statement)[index];
    for (int32_t i = 0; i < length; i++) target[i] = static_cast<uint8_t>(text[i]);
    target[length] = 0;
    return true;
}

// Between apostrophes, with every apostrophe and backslash preceded by a backslash, as the lexer reads a
// string literal back.
bool setQuotedParameterText(TCObject statement, int32_t index, const JChar* text, int32_t length) {
    if (!validIndex(statement, index)) return true;
    int32_t escapes = 0;
    for (int32_t i = 0; i < length; i++) escapes += text[i] == u'\'' || text[i] == u'\\';
    if (!reserve(statement, index, length + escapes + 2)) return false;
    JChar* target = preparedParamTexts(statement)[index];
    int32_t n = 0;
    target[n++] = u'\'';
    for (int32_t i = 0; i < length; i++) {
        if (text[i] == u'\'' || text[i] == u'\\') target[n++] = u'\\';
        target[n++] = text[i];
    }
    target[n++] = u'\'';
    target[n] = 0;
    return true;
}

bool setBlobParameterText(TCObject statement, int32_t index, const uint8_t* bytes, int32_t length) {
    static const char HEX[] = "0123456789abcdef";
    if (!validIndex(statement, index)) return true;
    if (length > (UINT16_MAX - 3) / 2 || !reserve(statement, index, 2 * length + 3)) return false;
    JChar* target = preparedParamTexts(statement)[index];
    int32_t n = 0;
    target[n++] = u'x';
    target[n++] = u'\'';
    for (int32_t i = 0; i < length; i++) {
        target[n++] = static_cast<JChar>(HEX[bytes[i] >> 4]);
        target[n++] = static_cast<JChar>(HEX[bytes[i] & 15]);
    }
    target[n++] = u'\'';
    target[n] = 0;
    return true;
}

bool hasParameterValues(TCObject statement) {
    const PreparedRecord* record = preparedRecord(statement);
    return record && record->heap && record->setCount + record->conditionCount > 0;
}

bool composeExecutedLine(Context context, TCObject buffer, TCObject statement) {
    const PreparedRecord* record = preparedRecord(statement);
    TCObject sql = preparedSql(statement);
    const JChar* chars = stringChars(sql);
    int32_t length = stringLength(sql);
    if (!appendChars(context, buffer, PREFIX, PREFIX_LENGTH)) return false;
    int32_t from = 0;
    int32_t parameter = 0;
    bool quoted = false;
    for (int32_t i = 0; i < length; i++) {
        JChar c = chars[i];
        if (quoted) {
            if (c == u'\\')
                i++;
            else if (c == u'\'')
                quoted = false;
            continue;
        }
        quoted = c == u'\'';
        if (c != u'?') continue;
        if (!appendChars(context, buffer, chars + from, i - from) ||
            !appendParameterValue(context, buffer, record, parameter++))
            return false;
        from = i + 1;
    }
    return appendChars(context, buffer, chars + from, length - from);
}

TCObject preparedText(Context context, TCObject statement) {
    TCObject sql = preparedSql(statement);
    int32_t count = preparedTextCount(statement);
    if (count == 0) return sql;
    JChar** texts = preparedParamTexts(statement);
    const uint16_t* positions = preparedParamPositions(statement);
    int32_t length = PREFIX_LENGTH + stringLength(sql) - count;
    for (int32_t i = 0; i < count; i++) length += vm.JCharPLen(texts[i]);
    TCObject result = vm.createStringObjectWithLen(context, length);
    if (!result) return nullptr;
    JChar* out = stringChars(result);
    memcpy(out, PREFIX, sizeof(JChar) * PREFIX_LENGTH);
    out += PREFIX_LENGTH;
    const JChar* in = stringChars(sql);
    int32_t from = 0;
    for (int32_t i = 0; i <= count; i++) {
        int32_t to = positions[i];
        memcpy(out, in + from, sizeof(JChar) * (to - from));
        out += to - from;
        if (i == count) break;
        int32_t textLength = vm.JCharPLen(texts[i]);
        memcpy(out, texts[i], sizeof(JChar) * textLength);
        out += textLength;
        from = to + 1;
    }
    return result;
}

}  // namespace vendrake::engine
