// The parameter setters of prepared statements and clearParameters. A set parameter (INSERT value, UPDATE
// SET value) fills its column's FieldValue and the statement's own NULL mark of that column; a condition
// parameter (WHERE, HAVING) is the shared `?` operand of the clause's tree.
#include <cstring>

#include "PreparedStatement.h"
#include "Vendrake.h"
#include "base/Messages.h"
#include "parser/SQLBooleanClauseTree.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

constexpr int32_t NUMBER_TEXT = 400;  // double2str's buffer

// Where a parameter index leads.
struct ParameterSlot {
    PreparedRecord* record;
    int32_t index;   // the statement's parameter index
    int32_t set;     // the set parameter's number, or -1
    ExprNode* node;  // the condition parameter, or null
    int32_t column;  // the set parameter's column
};

// The class of "Invalid parameter index." for each kind.
const char* indexExceptionOf(int32_t type) {
    switch (type) {
        case PREPARED_SELECT:
            return DRIVER_EXCEPTION;
        case PREPARED_INSERT:
            return ILLEGAL_ARGUMENT_EXCEPTION;
        default:
            return ILLEGAL_STATE_EXCEPTION;
    }
}

ExprNode* conditionParameter(const PreparedRecord* record, int32_t n) {
    if (n < record->whereCount) return record->where->params[n];
    return record->having->params[n - record->whereCount];
}

// False with message 41 when the index addresses no parameter of the statement.
bool locate(Context context, PreparedRecord* record, int32_t index, ParameterSlot* slot) {
    *slot = ParameterSlot{record, index, -1, nullptr, 0};
    if (index < 0 || index >= record->setCount + record->conditionCount) {
        raiseError(context, indexExceptionOf(record->type), Message::INVALID_PARAMETER_INDEX);
        return false;
    }
    if (index < record->setCount) {
        slot->set = index;
        slot->column = record->paramColumns[index];
    } else {
        slot->node = conditionParameter(record, index - record->setCount);
    }
    return true;
}

int32_t columnType(const ParameterSlot& slot) {
    return slot.record->setTable->colTypes[slot.column];
}

FieldValue* columnValue(const ParameterSlot& slot) {
    return slot.record->values[slot.column];
}

// The set parameter now has a value (or an explicit NULL).
void markFilled(const ParameterSlot& slot, bool null, bool fromText) {
    PreparedRecord* record = slot.record;
    record->filled[slot.set] = 1;
    record->explicitNulls[slot.column] = null ? 1 : 0;
    record->fromText[slot.set] = fromText ? 1 : 0;
    columnValue(slot)->setNull(null);
}

bool incompatible(Context context) {
    raiseError(context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_TYPES);
    return false;
}

// The statement's own copy of `bytes` (or room for `size` bytes when null), in the parameter's buffer
// (grown only when too small).
void* copyIntoBuffer(Context context, const ParameterSlot& slot, const void* bytes, size_t size) {
    ParameterBuffer* buffer = &slot.record->buffers[slot.index];
    if (buffer->capacity < size || !buffer->data) {
        void* grown = vm.privateXrealloc(buffer->data, size ? size : 1);
        if (!grown) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return nullptr;
        }
        buffer->data = grown;
        buffer->capacity = size ? size : 1;
    }
    if (size && bytes) memcpy(buffer->data, bytes, size);
    return buffer->data;
}

bool textsFailed(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

// The parameter's text for logging: the value as the host writes it.
bool noteNumberText(Context context, TCObject statement, int32_t index, int32_t type,
                    const FieldValue* value) {
    if (preparedTextCount(statement) == 0) return true;
    char text[NUMBER_TEXT];
    switch (type) {
        case SHORT:
        case INT:
            vm.int2str(type == SHORT ? value->asShort : value->asInt, text);
            break;
        case LONG:
            vm.long2str(value->asLong, text);
            break;
        default:
            vm.double2str(value->asDouble, -1, text);
            break;
    }
    return setParameterTextOf(statement, index, text) || textsFailed(context);
}

bool noteText(Context context, TCObject statement, int32_t index, const char* text) {
    return setParameterTextOf(statement, index, text) || textsFailed(context);
}

bool setTypedColumn(Context context, const ParameterSlot& slot, int32_t type, const FieldValue* given) {
    if (columnType(slot) != type) return incompatible(context);
    FieldValue* value = columnValue(slot);
    *value = FieldValue{};
    switch (type) {
        case SHORT:
            value->asShort = given->asShort;
            break;
        case INT:
            value->asInt = given->asInt;
            break;
        case LONG:
            value->asLong = given->asLong;
            break;
        case FLOAT:
            value->asFloat = static_cast<float>(given->asDouble);
            break;
        default:
            value->asDouble = given->asDouble;
            break;
    }
    markFilled(slot, false, false);
    return true;
}

// A text given to a setter: UTF-16 characters, or 7-bit characters one byte each (widened as they are
// copied), or null (`length` 0).
struct GivenText {
    const JChar* wide;
    const char* ascii;
    int32_t length;

    bool isNull() const { return !wide && !ascii; }
};

// The statement's own UTF-16 copy of the text, in the parameter's buffer.
JChar* copyText(Context context, const ParameterSlot& slot, const GivenText& text) {
    if (text.wide)
        return static_cast<JChar*>(copyIntoBuffer(context, slot, text.wide, sizeof(JChar) * text.length));
    auto* copy = static_cast<JChar*>(copyIntoBuffer(context, slot, nullptr, sizeof(JChar) * text.length));
    if (copy)
        for (int32_t i = 0; i < text.length; i++) copy[i] = static_cast<unsigned char>(text.ascii[i]);
    return copy;
}

// A text (its copy, or null) for a set parameter, converted at execution unless the column is textual.
void setTextColumn(const ParameterSlot& slot, const JChar* copy, int32_t length) {
    FieldValue* value = columnValue(slot);
    *value = FieldValue{};
    if (copy) {
        value->chars = const_cast<JChar*>(copy);
        value->setLength(static_cast<uint32_t>(length));
    }
    markFilled(slot, copy == nullptr, copy && !isTextType(columnType(slot)));
}

// setString and the date setters: a text (or null) for any parameter. A text refused before its copy
// (null in a condition, a BLOB column) leaves the parameter as it was.
bool setTextOf(Context context, TCObject statement, int32_t index, const GivenText& text) {
    ParameterSlot slot;
    if (!locate(context, preparedRecord(statement), index, &slot)) return false;
    if (slot.node && text.isNull()) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::NULL_PARAMETER);
        return false;
    }
    if (!slot.node && columnType(slot) == BLOB) return incompatible(context);
    const JChar* copy = nullptr;
    if (!text.isNull() && !(copy = copyText(context, slot, text))) return false;
    if (slot.node && !setParameterText(context, slot.node, copy, text.length)) return false;
    if (!slot.node) setTextColumn(slot, copy, text.length);
    if (preparedTextCount(statement) == 0) return true;
    bool noted = copy ? setQuotedParameterText(statement, index, copy, text.length)
                      : setParameterTextOf(statement, index, "null");
    return noted || textsFailed(context);
}

// Kinds 0 and 1 have no parameters: their setters do nothing.
bool hasParameters(TCObject statement) {
    return preparedRecord(statement)->heap != nullptr;
}

void keepObject(TCObject statement, int32_t index, TCObject object) {
    TCObject objects = preparedParamObjects(statement);
    if (objects && index < arrayLength(objects)) arrayStart<TCObject>(objects)[index] = object;
}

}  // namespace

bool setTypedParameter(Context context, TCObject statement, int32_t index, int32_t type,
                       const FieldValue* value) {
    if (!hasParameters(statement)) return true;
    ParameterSlot slot;
    if (!locate(context, preparedRecord(statement), index, &slot)) return false;
    bool ok = slot.node ? setParameterValue(context, slot.node, type, value)
                        : setTypedColumn(context, slot, type, value);
    return ok && noteNumberText(context, statement, index, type, value);
}

bool setTextParameter(Context context, TCObject statement, int32_t index, TCObject string) {
    if (!hasParameters(statement)) return true;
    GivenText text{string ? stringChars(string) : nullptr, nullptr, string ? stringLength(string) : 0};
    if (!setTextOf(context, statement, index, text)) return false;
    keepObject(statement, index, string);
    return true;
}

bool setCharsParameter(Context context, TCObject statement, int32_t index, const JChar* text,
                       int32_t length) {
    if (!hasParameters(statement)) return true;
    if (!setTextOf(context, statement, index, GivenText{text, nullptr, text ? length : 0})) return false;
    keepObject(statement, index, nullptr);
    return true;
}

bool setAsciiParameter(Context context, TCObject statement, int32_t index, const char* text, int32_t length) {
    if (!hasParameters(statement)) return true;
    if (!setTextOf(context, statement, index, GivenText{nullptr, text, text ? length : 0})) return false;
    keepObject(statement, index, nullptr);
    return true;
}

bool setBlobParameter(Context context, TCObject statement, int32_t index, TCObject bytes) {
    if (!hasParameters(statement)) return true;
    ParameterSlot slot;
    if (!locate(context, preparedRecord(statement), index, &slot)) return false;
    if (slot.node) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_IN_WHERE);
        return false;
    }
    if (columnType(slot) != BLOB) return incompatible(context);
    FieldValue* value = columnValue(slot);
    *value = FieldValue{};
    if (bytes) {
        int32_t length = arrayLength(bytes);
        auto* copy = static_cast<uint8_t*>(copyIntoBuffer(context, slot, arrayStart<uint8_t>(bytes), length));
        if (!copy) return false;
        value->blob = copy;
        value->setLength(static_cast<uint32_t>(length));
    }
    markFilled(slot, bytes == nullptr, false);
    keepObject(statement, index, bytes);
    if (preparedTextCount(statement) == 0) return true;
    if (!bytes) return noteText(context, statement, index, "null");
    return setBlobParameterText(statement, index, arrayStart<uint8_t>(bytes), arrayLength(bytes)) ||
           textsFailed(context);
}

bool setNullParameter(Context context, TCObject statement, int32_t index) {
    if (!hasParameters(statement)) return true;
    ParameterSlot slot;
    if (!locate(context, preparedRecord(statement), index, &slot)) return false;
    if (slot.node) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::NULL_PARAMETER);
        return false;
    }
    *columnValue(slot) = FieldValue{};
    markFilled(slot, true, false);
    return preparedTextCount(statement) == 0 || noteText(context, statement, index, "null");
}

void clearPreparedParameters(TCObject statement) {
    resetParameterTexts(statement);
    PreparedRecord* record = preparedRecord(statement);
    if (!record || !record->heap) return;
    for (int32_t n = 0; n < record->conditionCount; n++) {
        ExprNode* node = conditionParameter(record, n);
        node->isDefined = 0;
        node->valueType = record->conditionTypes[n];
    }
    for (int32_t n = 0; n < record->setCount; n++) {
        int32_t column = record->paramColumns[n];
        *record->values[column] = FieldValue{};
        record->values[column]->setNull(true);
        record->filled[n] = 0;
        record->fromText[n] = 0;
        record->explicitNulls[column] = 0;
    }
}

}  // namespace vendrake::engine
