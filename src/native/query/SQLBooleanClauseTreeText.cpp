// Text comparisons between a column of a stored table and a constant or `?` parameter, made on the stored
// characters where the text file's cache holds them, without copying them into the Column node's buffer;
// the two comparisons of one column under an AND (a range) share one read of the row's text. An equality
// with a text of another length is decided from the stored length alone. The order is compareChars's (the
// first differing pair of characters, lower-cased for NOCASE, else the shorter text first), so answers are
// those of the decoded comparison; a text not held in memory in one piece is decoded as before.
#include <algorithm>

#include "base/Messages.h"
#include "query/SQLBooleanClauseTreeInternal.h"

namespace vendrake::engine {

namespace {

// The characters of a text as a comparison reads them.
struct OneByteChars {  // stored, one byte each
    const uint8_t* bytes;
    JChar operator[](int32_t i) const { return bytes[i]; }
};
struct TwoByteChars {  // stored, two bytes each, little-endian
    const uint8_t* bytes;
    JChar operator[](int32_t i) const { return getLE16(bytes + 2 * i); }
};
struct DecodedChars {
    const JChar* chars;
    JChar operator[](int32_t i) const { return chars[i]; }
};

// The sign of compareChars(a, b): with IgnoreCase both sides lower-cased, `b` already when Folded.
template <bool IgnoreCase, bool Folded, typename Chars>
int32_t orderOf(Chars a, int32_t lengthA, const JChar* b, int32_t lengthB) {
    int32_t common = std::min(lengthA, lengthB);
    for (int32_t i = 0; i < common; i++) {
        JChar ca = a[i], cb = b[i];
        if constexpr (IgnoreCase) {
            ca = lowerCased(ca);
            if constexpr (!Folded) cb = lowerCased(cb);
        }
        if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    }
    return lengthA - lengthB;
}

// Whether a and b (of one length) hold the same characters, lower-cased with IgnoreCase (`b` already when
// Folded). Every character is looked at, so the loop's branches do not depend on where the texts differ.
template <bool IgnoreCase, bool Folded, typename Chars>
bool sameText(Chars a, const JChar* b, int32_t length) {
    uint32_t difference = 0;
    for (int32_t i = 0; i < length; i++) {
        JChar ca = a[i], cb = b[i];
        if constexpr (IgnoreCase) {
            ca = lowerCased(ca);
            if constexpr (!Folded) cb = lowerCased(cb);
        }
        difference |= static_cast<uint32_t>(ca ^ cb);
    }
    return difference == 0;
}

// A column's text in the current row as read for a comparison.
struct TextSubject {
    bool isNull;
    bool lengthOnly;  // only the length was read: it differs from the length an equality wants
    int8_t width;     // 1 or 2: `bytes` are the stored characters; 0: `chars` were decoded
    const uint8_t* bytes;
    const JChar* chars;
    int32_t length;
};

// The order of the subject and b, its sign as compareChars gives it; an equality (`equalOnly`) of texts of
// one length gives 0 or 1 without looking for where they differ.
template <bool IgnoreCase, bool Folded, typename Chars>
int32_t orderOrDifference(Chars a, int32_t lengthA, const JChar* b, int32_t lengthB, bool equalOnly) {
    if (equalOnly && lengthA == lengthB) return sameText<IgnoreCase, Folded>(a, b, lengthA) ? 0 : 1;
    return orderOf<IgnoreCase, Folded>(a, lengthA, b, lengthB);
}

template <bool IgnoreCase, bool Folded>
int32_t subjectOrder(const TextSubject& subject, const JChar* b, int32_t lengthB, bool equalOnly) {
    switch (subject.width) {
        case 1:
            return orderOrDifference<IgnoreCase, Folded>(OneByteChars{subject.bytes}, subject.length, b,
                                                         lengthB, equalOnly);
        case 2:
            return orderOrDifference<IgnoreCase, Folded>(TwoByteChars{subject.bytes}, subject.length, b,
                                                         lengthB, equalOnly);
        default:
            return orderOrDifference<IgnoreCase, Folded>(DecodedChars{subject.chars}, subject.length, b,
                                                         lengthB, equalOnly);
    }
}

bool isEquality(NodeKind kind) {
    return kind == NodeKind::Equal || kind == NodeKind::NotEqual;
}

ExprNode* columnSide(const ExprNode* node) {
    return isColumn(node->left) ? node->left : node->right;
}
ExprNode* operandSide(const ExprNode* node) {
    return isColumn(node->left) ? node->right : node->left;
}

// Reads the text of `column` in its current row: in place when it can, else decoded into the node's buffer.
// With `wantedLength` (not -1), a text of another length is given by its length alone.
bool readTextSubject(Context context, ExprNode* column, int32_t wantedLength, TextSubject* subject) {
    const SelectItem* record = columnRecord(column->entry);
    Table* table = record->table;
    const uint8_t* row = rowOf(column->clause, record, table);
    int32_t index = column->columnIndex;
    subject->isNull = nullBitSet(table, row, index);
    if (subject->isNull) return true;
    StoredTextView view;
    auto position = static_cast<int32_t>(getLE32(row + table->colOffsets[index]));
    if (!viewStoredText(context, &table->store, position, column->currentCapacity - 1, wantedLength, &view))
        return false;
    subject->length = view.length;
    subject->lengthOnly = wantedLength != -1 && view.length != wantedLength;
    if (view.bytes || subject->lengthOnly) {
        subject->width = table->store.asciiStrings ? 1 : 2;
        subject->bytes = view.bytes;
        return true;
    }
    const FieldValue* value = readOperandValue(context, column);
    if (!value) return false;
    subject->width = 0;
    subject->chars = value->chars;
    subject->length = static_cast<int32_t>(value->length());
    return true;
}

// The comparison's outcome for the subject read from its column: 1 or 0.
int32_t decideText(const ExprNode* node, const TextSubject& subject) {
    const ExprNode* operand = operandSide(node);
    const FieldValue* literal = &operand->value;
    if (subject.isNull || literal->isNull()) return 0;
    auto length = static_cast<int32_t>(literal->length());
    bool equalOnly = isEquality(node->kind);
    int32_t order;
    if (subject.lengthOnly)
        order = subject.length - length;
    else if (node->valueType != CHARS_NOCASE)
        order = subjectOrder<false, false>(subject, literal->chars, length, equalOnly);
    else if (operand->foldedText)
        order = subjectOrder<true, true>(subject, operand->foldedText, length, equalOnly);
    else
        order = subjectOrder<true, false>(subject, literal->chars, length, equalOnly);
    // The order was taken from the column's side; a column on the right sees it reversed.
    if (!isColumn(node->left)) order = -order;
    return decideOrder(node->kind, order);
}

bool isStoredTextColumn(const ExprNode* node) {
    if (!isColumn(node) || !node->entry || hasDataFunction(node->entry) || node->currentCapacity <= 0)
        return false;
    const SelectItem* record = columnRecord(node->entry);
    return record->table && !isTemporaryTable(record->table) && isTextType(record->type);
}

bool sameColumn(const ExprNode* a, const ExprNode* b) {
    const SelectItem* x = columnRecord(a->entry);
    const SelectItem* y = columnRecord(b->entry);
    return x->table == y->table && x->tableIndex == y->tableIndex && x->columnIndex == y->columnIndex;
}

// The lower-cased copy of a NOCASE comparison's constant text, made once.
bool foldConstant(Context context, ExprNode* constant, Heap heap) {
    auto length = static_cast<int32_t>(constant->value.length());
    if (constant->foldedText || length == 0 || constant->value.isNull()) return true;
    auto* folded = static_cast<JChar*>(vm.heapAlloc(heap, static_cast<size_t>(length) * sizeof(JChar)));
    if (!folded) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    for (int32_t i = 0; i < length; i++) folded[i] = lowerCased(constant->value.chars[i]);
    constant->foldedText = folded;
    return true;
}

}  // namespace

bool markTextInPlace(Context context, ExprNode* node, Heap heap) {
    node->textInPlace = 0;
    if (!isComparison(node) || !isTextType(node->valueType) || node->joinPair) return true;
    bool columnLeft = isStoredTextColumn(node->left) && node->right->kind == NodeKind::Operand;
    bool columnRight = isStoredTextColumn(node->right) && node->left->kind == NodeKind::Operand;
    if (!columnLeft && !columnRight) return true;
    ExprNode* operand = operandSide(node);
    if (node->valueType == CHARS_NOCASE && isConstant(operand) && !foldConstant(context, operand, heap))
        return false;
    node->textInPlace = 1;
    return true;
}

void markSharedText(ExprNode* node) {
    node->sharesText = node->kind == NodeKind::And && node->left && node->right && node->left->textInPlace &&
                       node->right->textInPlace &&
                       sameColumn(columnSide(node->left), columnSide(node->right));
}

int32_t compareTextInPlace(Context context, ExprNode* node) {
    const FieldValue* literal = &operandSide(node)->value;
    int32_t wanted =
        isEquality(node->kind) && !literal->isNull() ? static_cast<int32_t>(literal->length()) : -1;
    TextSubject subject;
    if (!readTextSubject(context, columnSide(node), wanted, &subject)) return -1;
    return decideText(node, subject);
}

int32_t compareTextPairInPlace(Context context, ExprNode* node) {
    TextSubject subject;
    if (!readTextSubject(context, columnSide(node->left), -1, &subject)) return -1;
    int32_t first = decideText(node->left, subject);
    return first != 1 ? first : decideText(node->right, subject);
}

}  // namespace vendrake::engine
