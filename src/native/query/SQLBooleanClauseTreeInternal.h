// Helpers shared by the files of the clause module: node classification, the occurrence record of a
// Column node and the messages the module raises.
#pragma once

#include <cstdint>

#include "query/SQLBooleanClauseTreeExecution.h"
#include "table/Table.h"

namespace vendrake::engine {

// Characters of a DATETIME text (the longest text a Column buffer must hold for LIKE).
inline constexpr int32_t DATETIME_TEXT_CHARS = 23;
inline constexpr int32_t DATE_TEXT_CHARS = 10;

inline bool isConnective(const ExprNode* node) {
    return node && (node->kind == NodeKind::And || node->kind == NodeKind::Or);
}
inline bool isComparison(const ExprNode* node) {
    return node && node->kind >= NodeKind::Equal && node->kind <= NodeKind::LessEqual;
}
inline bool isLikeTest(const ExprNode* node) {
    return node && (node->kind == NodeKind::Like || node->kind == NodeKind::NotLike);
}
inline bool isNullTest(const ExprNode* node) {
    return node && (node->kind == NodeKind::IsNull || node->kind == NodeKind::IsNotNull);
}
inline bool isColumn(const ExprNode* node) {
    return node && node->kind == NodeKind::Column;
}
// A number or string constant (not a parameter).
inline bool isConstant(const ExprNode* node) {
    return node && node->kind == NodeKind::Operand && !node->isParameter;
}
inline bool isParameter(const ExprNode* node) {
    return node && node->kind == NodeKind::Operand && node->isParameter;
}
inline bool isDateType(int32_t type) {
    return type == DATE || type == DATETIME;
}
inline bool isNumericType(int32_t type) {
    return type >= SHORT && type <= DOUBLE;
}

// The column an occurrence record names: the argument of a data function, else the record itself.
inline const SelectItem* columnRecord(const SelectItem* entry) {
    return entry->isDataFunction && entry->argument ? entry->argument : entry;
}
// The column's own type (for a data function, the argument's type, not the result type).
inline int8_t columnTypeOf(const SelectItem* entry) {
    return columnRecord(entry)->type;
}
inline bool hasDataFunction(const SelectItem* entry) {
    return entry->isDataFunction && entry->function != FUNCTION_NONE;
}

// The row bytes a column of `table` bound at the record's FROM position is read from.
inline const uint8_t* rowOf(const WhereClause* clause, const SelectItem* column, Table* table) {
    uint8_t position = column->tableIndex;
    if (clause && clause->rowSources && position < clause->rowSourceCount && clause->rowSources[position])
        return clause->rowSources[position];
    return table->store.rowBuffer;
}
inline bool nullBitSet(const Table* table, const uint8_t* row, int32_t column) {
    const uint8_t* nulls = row + table->colOffsets[table->colCount];
    return (nulls[column >> 3] >> (column & 7) & 1u) != 0;
}

// The outcome of comparison `kind` between a and b.
template <typename T>
bool decide(NodeKind kind, T a, T b) {
    switch (kind) {
        case NodeKind::Equal:
            return a == b;
        case NodeKind::NotEqual:
            return !(a == b);
        case NodeKind::Greater:
            return a > b;
        case NodeKind::Less:
            return a < b;
        case NodeKind::GreaterEqual:
            return !(a < b);
        case NodeKind::LessEqual:
            return !(a > b);
        default:
            return false;
    }
}
// The outcome of comparison `kind` of two values whose order (negative, zero, positive) is `order`.
inline bool decideOrder(NodeKind kind, int32_t order) {
    return decide(kind, order, 0);
}

// Text comparisons made on the stored characters (SQLBooleanClauseTreeText.cpp). At preparation: sets
// textInPlace of a resolved comparison between a stored text column and a constant or parameter (with the
// lower-cased copy of a NOCASE constant from `heap`), and sharesText of an And over two such comparisons of
// one column. False with an exception raised.
bool markTextInPlace(Context context, ExprNode* node, Heap heap);
void markSharedText(ExprNode* node);
// Evaluation of a textInPlace comparison, and of a sharesText And: 1, 0 or -1.
int32_t compareTextInPlace(Context context, ExprNode* node);
int32_t compareTextPairInPlace(Context context, ExprNode* node);

// The comparison as seen from the other operand: Greater <-> Less, GreaterEqual <-> LessEqual.
NodeKind mirroredKind(NodeKind kind);
// Equal <-> NotEqual, Greater <-> LessEqual, Less <-> GreaterEqual, Like <-> NotLike, IsNull <-> IsNotNull.
NodeKind invertedKind(NodeKind kind);
// Characters a Column node's buffer needs for the column of `entry`.
int32_t columnBufferChars(const SelectItem* entry);

// Puts `replacement` (possibly null) where `old` hangs: in its parent, or as the clause's root.
void replaceInParent(WhereClause* clause, ExprNode* old, ExprNode* replacement);
// Takes `node` out of the tree: its parent connective is replaced by the node's sibling (and a parent left
// without a sibling is taken out in turn); a root node leaves the tree empty.
void removeFromTree(WhereClause* clause, ExprNode* node);

}  // namespace vendrake::engine
