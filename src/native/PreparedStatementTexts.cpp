// The parameter texts a prepared statement keeps when a logger was set at its preparation: one text per
// question mark of the SQL ("unfilled" until a setter replaces it), the question marks' positions, and the
// "PREP: " text that toString and the log show.
#include <cstring>

#include "PreparedStatement.h"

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

bool setQuotedParameterText(TCObject statement, int32_t index, const JChar* text, int32_t length) {
    if (!validIndex(statement, index)) return true;
    if (!reserve(statement, index, length + 2)) return false;
    JChar* target = preparedParamTexts(statement)[index];
    target[0] = u'\'';
    memcpy(target + 1, text, sizeof(JChar) * length);
    target[length + 1] = u'\'';
    target[length + 2] = 0;
    return true;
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
