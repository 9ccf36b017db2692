// Evaluation of a prepared condition tree against the current rows of its tables: operand values read
// from the row bytes (with the data functions applied in place), comparisons in the text, number and
// datetime domains, LIKE, IS [NOT] NULL, and the values given to `?` parameters. Two-valued logic: a
// comparison or LIKE with a null operand is false. Nothing here allocates.
#include <cmath>
#include <limits>

#include "base/Messages.h"
#include "query/SQLBooleanClauseTreeInternal.h"
#include "storage/PlainDB.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Longest number text parsed when two number constants meet.
constexpr int32_t MAX_NUMBER_TEXT = 39;

// ---------------------------------------------------------------------------------------------------------
// Reading operands

template <typename T, typename U>
T absoluteValue(T value) {
    // Through the unsigned type, so that the most negative value stays itself instead of overflowing.
    return value < 0 ? static_cast<T>(static_cast<U>(0) - static_cast<U>(value)) : value;
}

// Works in place on the union member that matches the column type. Types outside the five numeric
// ones pass through unchanged, and the most negative integer of a type comes back as itself, so a
// result can still be below zero.
void applyAbs(FieldValue* value, int32_t type) {
    switch (type) {
        case SHORT:
            value->asShort = absoluteValue<int16_t, uint16_t>(value->asShort);
            break;
        case INT:
            value->asInt = absoluteValue<int32_t, uint32_t>(value->asInt);
            break;
        case LONG:
            value->asLong = absoluteValue<int64_t, uint64_t>(value->asLong);
            break;
        case FLOAT:
            value->asFloat = std::fabs(value->asFloat);
            break;
        case DOUBLE:
            value->asDouble = std::fabs(value->asDouble);
            break;
        default:
            break;
    }
}

// Replaces each character in the value's own buffer, one for one, so the length never changes. The
// value must own writable characters; readColumn passes a Column node's `current`.
void mapCharacters(FieldValue* value, JChar (*map)(JChar)) {
    uint32_t length = value->length();
    for (uint32_t i = 0; i < length; i++) value->chars[i] = map(value->chars[i]);
}

// Splits packed decimal numbers: a date is year * 10000 + month * 100 + day, a time has hours,
// minutes, seconds and three digits of milliseconds. Date 20240315 gives 2024, 3 and 15; time
// 134507250 gives 13, 45, 7 and, by the default case, 250. Every part of a four-digit-year date
// fits in 16 bits.
int16_t datePart(int32_t function, int32_t date, int32_t time) {
    switch (function) {
        case FUNCTION_YEAR:
            return static_cast<int16_t>(date / 10000);
        case FUNCTION_MONTH:
            return static_cast<int16_t>(date / 100 % 100);
        case FUNCTION_DAY:
            return static_cast<int16_t>(date % 100);
        case FUNCTION_HOUR:
            return static_cast<int16_t>(time / 10000000);
        case FUNCTION_MINUTE:
            return static_cast<int16_t>(time / 100000 % 100);
        case FUNCTION_SECOND:
            return static_cast<int16_t>(time / 1000 % 100);
        default:
            return static_cast<int16_t>(time % 1000);
    }
}

// Must not be called for a null value or for an entry without a data function: any function that
// is not ABS, UPPER or LOWER ends in the default case and is treated as a date part.
void applyDataFunction(const SelectItem* entry, int32_t columnType, FieldValue* value) {
    switch (entry->function) {
        case FUNCTION_ABS:
            applyAbs(value, columnType);
            break;
        case FUNCTION_UPPER:
            mapCharacters(value, vm.JCharToUpper);
            break;
        case FUNCTION_LOWER:
            mapCharacters(value, vm.JCharToLower);
            break;
        default: {
            int32_t date = value->asDate;
            // A DATE column has no time part, so its hour, minute, second and millisecond all come
            // out as 0.
            int32_t time = columnType == DATETIME ? value->asTime : 0;
            value->asShort = datePart(entry->function, date, time);
            break;
        }
    }
}

// Decodes the column into the node's own `current` and returns a pointer to it, so the next read
// of the same node overwrites the result. A null column is a valid pointer whose null flag is set;
// a null pointer means that an exception was raised. Callers have to test the two separately.
const FieldValue* readColumn(Context context, ExprNode* node) {
    const SelectItem* entry = node->entry;
    const SelectItem* column = entry ? columnRecord(entry) : nullptr;
    Table* table = column ? column->table : nullptr;
    if (!table) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::UNKNOWN_COLUMN, node->field ? node->field : "");
        return nullptr;
    }
    int32_t index = node->columnIndex;
    const uint8_t* row = rowOf(node->clause, column, table);
    FieldValue* value = &node->current;
    // The null bit is tested before decoding, so a null column costs no decode and no data
    // function ever sees a null value.
    if (nullBitSet(table, row, index)) {
        value->setNull(true);
        return value;
    }
    value->setNull(false);
    int8_t type = table->colTypes[index];
    // Text may fill the node's buffer except for its last character; -1 is passed for the types
    // that have no text limit.
    int32_t maxLength = isTextType(type) ? node->currentCapacity - 1 : -1;
    if (!decodeColumn(context, &table->store, value, table->colOffsets[index], type, row,
                      DecodeFlags{.isTemporary = isTemporaryTable(table), .followReference = true}, maxLength,
                      nullptr))
        return nullptr;
    if (hasDataFunction(entry)) applyDataFunction(entry, type, value);
    return value;
}

// The left operand of a join comparison was supplied by the join walk before the right table was read.
const FieldValue* leftOperandValue(Context context, ExprNode* node) {
    if (node->joinPair && isColumn(node->left)) return &node->left->current;
    return readOperandValue(context, node->left);
}

// ---------------------------------------------------------------------------------------------------------
// Comparisons

int64_t asInteger(const FieldValue* value, int32_t type) {
    switch (type) {
        case SHORT:
            return value->asShort;
        case INT:
            return value->asInt;
        case LONG:
            return value->asLong;
        case DATE:
        case DATETIME:
            return value->asDate;
        case FLOAT:
            return static_cast<int64_t>(value->asFloat);
        case DOUBLE:
            return static_cast<int64_t>(value->asDouble);
        default:
            return 0;
    }
}

// Dates take the default path too, so 15 March 2024 becomes 20240315.0 when it meets a
// floating-point operand.
double asReal(const FieldValue* value, int32_t type) {
    switch (type) {
        case FLOAT:
            return value->asFloat;
        case DOUBLE:
            return value->asDouble;
        default:
            return static_cast<double>(asInteger(value, type));
    }
}

int32_t compareText(Context context, ExprNode* node) {
    // With `textInPlace` set the whole comparison is handed over, before either operand is decoded
    // into its node.
    if (node->textInPlace) return compareTextInPlace(context, node);
    const FieldValue* a = leftOperandValue(context, node);
    if (!a) return -1;
    const FieldValue* b = readOperandValue(context, node->right);
    if (!b) return -1;
    // A null on either side gives false for every operator, NotEqual included. The -1 results
    // above are different: they report an exception already raised by the read.
    if (a->isNull() || b->isNull()) return 0;
    int32_t order = compareChars(a->chars, b->chars, static_cast<int32_t>(a->length()),
                                 static_cast<int32_t>(b->length()), node->valueType == CHARS_NOCASE);
    return decideOrder(node->kind, order);
}

// Picks one of three domains from what preparation stored in the node: date with time, double, or
// 64-bit integer. The operands keep their own types, so an INT column can meet a LONG constant
// without either being rewritten.
int32_t compareNumbers(Context context, ExprNode* node) {
    const FieldValue* a = leftOperandValue(context, node);
    if (!a) return -1;
    const FieldValue* b = readOperandValue(context, node->right);
    if (!b) return -1;
    if (a->isNull() || b->isNull()) return 0;
    int8_t typeA = node->left->valueType, typeB = node->right->valueType;
    if (node->valueType == DATETIME) {
        // A DATE operand counts as midnight. DATE 20240315 against DATETIME 20240315 with time
        // 93000000 has equal dates, then 0 < 93000000, so the order is -1: Less holds and Equal
        // does not.
        int32_t timeA = typeA == DATETIME ? a->asTime : 0;
        int32_t timeB = typeB == DATETIME ? b->asTime : 0;
        int32_t order =
            a->asDate != b->asDate ? (a->asDate < b->asDate ? -1 : 1) : (timeA > timeB) - (timeA < timeB);
        return decideOrder(node->kind, order);
    }
    if (node->floatCompare) return decide(node->kind, asReal(a, typeA), asReal(b, typeB));
    return decide(node->kind, asInteger(a, typeA), asInteger(b, typeB));
}

// A number constant met by another number constant is read as a double once, at its first evaluation.
bool constantToDouble(Context context, ExprNode* operand) {
    if (!isConstant(operand) || operand->valueType != UNDEFINED) return true;
    int32_t length = static_cast<int32_t>(operand->value.length());
    const JChar* chars = operand->value.chars;
    // One suffix letter is dropped, so 42L is parsed as 42. A lone L leaves length 0, which is
    // reported as not a number.
    if (length > 0 && (chars[length - 1] == u'l' || chars[length - 1] == u'L')) length--;
    char text[MAX_NUMBER_TEXT + 1];
    int32_t used = length < MAX_NUMBER_TEXT ? length : MAX_NUMBER_TEXT;
    // Characters above 0xFF become '?' because plain narrowing could turn them into digits: U+0131
    // cut to eight bits is 0x31, the character '1'.
    for (int32_t i = 0; i < used; i++) text[i] = chars[i] <= 0xFF ? static_cast<char>(chars[i]) : '?';
    text[used] = 0;
    // Text over the limit is rejected without parsing, since only its first 39 characters were
    // copied; the message shows that shortened text.
    bool error = length > MAX_NUMBER_TEXT || length == 0;
    double number = error ? 0 : vm.str2double(text, &error);
    if (error) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::NOT_A_NUMBER, text, "double");
        return false;
    }
    operand->value.asDouble = number;
    operand->valueType = DOUBLE;
    return true;
}

bool isNumberLike(int8_t type) {
    return isNumericType(type) || isDateType(type);
}

// Reached while the comparison itself has no type. When neither side is an untyped constant, or
// when the other side is not a number or date, the result is false rather than an exception.
int32_t compareUntypedConstants(Context context, ExprNode* node) {
    bool untyped = (isConstant(node->left) && node->left->valueType == UNDEFINED) ||
                   (isConstant(node->right) && node->right->valueType == UNDEFINED);
    if (!untyped) return 0;
    if (!constantToDouble(context, node->left) || !constantToDouble(context, node->right)) return -1;
    if (!isNumberLike(node->left->valueType) || !isNumberLike(node->right->valueType)) return 0;
    // Storing the type in the node sends later evaluations straight from evaluateComparison to
    // compareNumbers, so this conversion path runs once per node.
    node->valueType = DOUBLE;
    node->floatCompare = 1;
    return compareNumbers(context, node);
}

// Dispatches on the comparison's type, not on those of its operands. A missing operand or an
// unlisted type is false; only BLOB is refused with an exception.
int32_t evaluateComparison(Context context, ExprNode* node) {
    if (!node->left || !node->right) return 0;
    switch (node->valueType) {
        case CHARS:
        case CHARS_NOCASE:
            return compareText(context, node);
        case UNDEFINED:
            return compareUntypedConstants(context, node);
        case BLOB:
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_COMPARISON);
            return -1;
        case SHORT:
        case INT:
        case LONG:
        case FLOAT:
        case DOUBLE:
        case DATE:
        case DATETIME:
            return compareNumbers(context, node);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// LIKE

bool likeMatches(const JChar* subject, int32_t length, const ExprNode* pattern, bool ignoreCase) {
    const JChar* text = pattern->value.chars;
    int32_t size = static_cast<int32_t>(pattern->value.length());
    switch (pattern->likeKind) {
        case LIKE_ANY:
            return true;
        case LIKE_PREFIX:
            return matchesAt(subject, text, length, size - 1, 0, ignoreCase);
        case LIKE_SUFFIX:
            return matchesAt(subject, text + 1, length, size - 1, length - (size - 1), ignoreCase);
        case LIKE_CONTAINS:
            return indexOfChars(subject, text + 1, length, size - 2, ignoreCase) >= 0;
        case LIKE_INNER: {
            // The text before the % starts the subject and the text after it ends it, the two not
            // overlapping.
            int32_t before = pattern->likeSplit, after = size - pattern->likeSplit - 1;
            // The length test keeps the two parts from sharing characters. For "ab%bc", before and
            // after are both 2, so the subject "abc" fails with 3 < 4 although it starts with "ab"
            // and ends with "bc".
            return length >= before + after && matchesAt(subject, text, length, before, 0, ignoreCase) &&
                   matchesAt(subject, text + before + 1, length, after, length - after, ignoreCase);
        }
        case LIKE_EXACT:
            return ignoreCase ? vm.JCharPEqualsIgnoreCaseJCharP(subject, text, length, size)
                              : vm.JCharPEqualsJCharP(subject, text, length, size);
        default:
            return false;
    }
}

// A DATE or DATETIME subject is matched as its text, written into the Column node's buffer.
int32_t subjectAsDateText(ExprNode* operand, const FieldValue* value, int8_t type, JChar** chars) {
    // The buffer must hold the longer DATETIME text even when the subject is a DATE. The -1 here
    // raises no exception: evaluateLike turns it into false, for NOT LIKE as well.
    if (!isColumn(operand) || operand->currentCapacity < DATETIME_TEXT_CHARS) return -1;
    int32_t date = value->asDate;
    int32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    *chars = operand->current.chars;
    if (type == DATE) {
        dateToText(year, month, day, *chars);
        return DATE_TEXT_CHARS;
    }
    int32_t time = value->asTime;
    dateTimeToText(year, month, day, time / 10000000, time / 100000 % 100, time / 1000 % 100, time % 1000,
                   *chars);
    return DATETIME_TEXT_CHARS;
}

// The subject is read anew for each row, while the pattern is taken directly from the right node's
// `value` and is never read as a column.
int32_t evaluateLike(Context context, ExprNode* node) {
    ExprNode* pattern = node->right;
    if (!node->left || !pattern) return 0;
    const FieldValue* subject = readOperandValue(context, node->left);
    if (!subject) return -1;
    // A null subject or pattern is false for LIKE and NOT LIKE alike, so this test must come
    // before the negation at the end.
    if (subject->isNull() || pattern->value.isNull()) return 0;
    JChar* chars = subject->chars;
    int32_t length = static_cast<int32_t>(subject->length());
    int8_t type = node->left->valueType;
    if (isDateType(type)) {
        length = subjectAsDateText(node->left, subject, type, &chars);
        if (length < 0) return 0;
    }
    bool matched = likeMatches(chars, length, pattern, node->valueType == CHARS_NOCASE);
    // Equality of the two flags applies the negation: for NotLike the left side is false, so the
    // result is 1 exactly when the pattern did not match.
    return (node->kind == NodeKind::Like) == matched;
}

// For a column only the null bit is looked at. Nothing is decoded and no data function runs, which
// gives the same answer because readColumn leaves nulls untouched by functions.
int32_t evaluateNullTest(Context context, ExprNode* node) {
    ExprNode* operand = node->left;
    if (!operand) return 0;
    bool isNull;
    if (isColumn(operand)) {
        const SelectItem* column = operand->entry ? columnRecord(operand->entry) : nullptr;
        Table* table = column ? column->table : nullptr;
        if (!table) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::UNKNOWN_COLUMN,
                       operand->field ? operand->field : "");
            return -1;
        }
        isNull = nullBitSet(table, rowOf(operand->clause, column, table), operand->columnIndex);
    } else {
        isNull = operand->value.isNull();
    }
    // The same flag comparison as for LIKE: IsNotNull makes the left side false, so a value that
    // is not null gives 1.
    return (node->kind == NodeKind::IsNull) == isNull;
}

// ---------------------------------------------------------------------------------------------------------
// Parameters

float narrowedToFloat(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool isLikePattern(const ExprNode* node) {
    return node->parent && isLikeTest(node->parent) && node->parent->right == node;
}

}  // namespace

// The result points into the node and is not a copy. For constants and parameters it is their
// stored `value` and cannot fail; only columns touch the row.
const FieldValue* readOperandValue(Context context, ExprNode* node) {
    if (isColumn(node)) return readColumn(context, node);
    return &node->value;
}

int32_t evaluateTree(Context context, ExprNode* node) {
    // A null node is false here. A caller for which an empty condition means true has to decide
    // that before calling.
    if (!node) return 0;
    switch (node->kind) {
        case NodeKind::And: {
            if (!node->left || !node->right) return 0;
            // A pair marked `sharesText` is answered by one call for both comparisons, so neither
            // child is evaluated separately.
            if (node->sharesText) return compareTextPairInPlace(context, node);
            int32_t left = evaluateTree(context, node->left);
            // Only 1 goes on to the right side. Both 0 and -1 are returned as they are, so an
            // exception on the left stops the walk with no further reads.
            return left != 1 ? left : evaluateTree(context, node->right);
        }
        case NodeKind::Or: {
            if (!node->left || !node->right) return 0;
            int32_t left = evaluateTree(context, node->left);
            // Here only 0 goes on. Returning -1 at once matters: evaluating the right side after
            // an exception could yield 1 and hide it.
            return left != 0 ? left : evaluateTree(context, node->right);
        }
        case NodeKind::Equal:
        case NodeKind::NotEqual:
        case NodeKind::Greater:
        case NodeKind::Less:
        case NodeKind::GreaterEqual:
        case NodeKind::LessEqual:
            return evaluateComparison(context, node);
        case NodeKind::Like:
        case NodeKind::NotLike:
            return evaluateLike(context, node);
        case NodeKind::IsNull:
        case NodeKind::IsNotNull:
            return evaluateNullTest(context, node);
        // There is no case for NOT, as prepareTree has pushed it down into the comparisons; any
        // other kind of node is false.
        default:
            return 0;
    }
}

bool setParameterValue(Context context, ExprNode* node, int32_t type, const FieldValue* value) {
    // The type must match exactly, with no widening: an INT value for a LONG node is refused. A
    // type taken by an UNDEFINED node stays with it, so later values must have that type too. The
    // node is unchanged when this fails.
    if ((node->valueType != UNDEFINED && node->valueType != type) || !isNumericType(type)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INCOMPATIBLE_TYPES);
        return false;
    }
    node->valueType = static_cast<int8_t>(type);
    switch (type) {
        case SHORT:
            node->value.asShort = value->asShort;
            break;
        case INT:
            node->value.asInt = value->asInt;
            break;
        case LONG:
            node->value.asLong = value->asLong;
            break;
        case FLOAT:
            node->value.asFloat = narrowedToFloat(value->asDouble);
            break;
        default:
            node->value.asDouble = value->asDouble;
            break;
    }
    // Clears a null flag that the value may carry from before; with it set, comparisons with this
    // parameter would be false.
    node->value.setNull(false);
    node->isDefined = 1;
    return true;
}

bool setParameterText(Context context, ExprNode* node, const JChar* text, int32_t length) {
    node->isDefined = 1;
    // The caller's characters are referenced through a cast that drops const, so nothing may write
    // through this pointer.
    node->value.chars = const_cast<JChar*>(text);
    node->value.lengthWord = static_cast<uint32_t>(length) & 0x7FFFFFFFu;
    if (node->valueType == UNDEFINED) node->valueType = CHARS;
    int8_t type = node->valueType;
    // A LIKE pattern on a date column stays text: it is matched against the date's text.
    bool convert = isNumericType(type) || (isDateType(type) && !isLikePattern(node));
    // Conversion overwrites `value` with the typed result. If it fails, the parameter is marked
    // undefined again, so a half-set value does not count as given.
    if (convert && !textToValue(context, text, length, &node->value, type)) {
        node->isDefined = 0;
        return false;
    }
    // Runs for each new text, because likeMatches relies on the wildcard kind and split position
    // stored in the node, and those of an earlier text would not fit this one.
    analyzeLikePattern(node);
    return true;
}

}  // namespace vendrake::engine
