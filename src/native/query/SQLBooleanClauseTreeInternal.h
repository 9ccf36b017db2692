// Helpers shared by the files of the clause module: node classification, the occurrence record of a
// Column node and the messages the module raises.
#pragma once

#include <cstdint>

#include "query/SQLBooleanClauseTreeExecution.h"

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
