// Creation of WHERE/HAVING clauses and their nodes, the analysis of LIKE patterns, and the tree surgery
// shared by NOT removal and index selection.
#include "query/SQLBooleanClauseTreeInternal.h"

ExprNode* newExprNode(Heap heap, NodeKind kind, WhereClause* clause) {
    auto* node = static_cast<ExprNode*>(vm.heapAlloc(heap, sizeof(ExprNode)));
    node->kind = kind;
    node->valueType = UNDEFINED;
    node->clause = clause;
    return node;
}

WhereClause* newWhereClause(Heap heap) {
    auto* clause = static_cast<WhereClause*>(vm.heapAlloc(heap, sizeof(WhereClause)));
    clause->firstTable = NO_TABLE;
    clause->stopConnective = 255;
    clause->fieldMap = newKeyMap(heap);
    clause->fields = static_cast<SelectItem**>(vm.heapAlloc(heap, MAX_CLAUSE_FIELDS * sizeof(SelectItem*)));
    clause->params = static_cast<ExprNode**>(vm.heapAlloc(heap, MAX_CLAUSE_PARAMS * sizeof(ExprNode*)));
    return clause;
}

namespace {

uint8_t saturated(uint32_t value) {
    return value > 255 ? 255 : static_cast<uint8_t>(value);
}

// Index of the first % strictly between the first and the last character, or -1.
int32_t innerPercent(const JChar* text, uint32_t length) {
    for (uint32_t i = 1; i + 1 < length; i++)
        if (text[i] == u'%') return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

void analyzeLikePattern(ExprNode* node) {
    const JChar* text = node->value.chars;
    uint32_t length = node->value.length();
    node->likePercent = 0;
    node->likeSplit = 0;
    node->likePattern = const_cast<JChar*>(text);
    if (length == 0) {
        node->likeKind = LIKE_EMPTY;
        node->likeLength = 0;
        return;
    }
    bool leading = text[0] == u'%';
    bool trailing = text[length - 1] == u'%';
    if (length == 1 && leading) {
        node->likeKind = LIKE_ANY;
        node->likeLength = 0;
    } else if (leading && trailing) {
        node->likeKind = LIKE_CONTAINS;
        node->likePattern = const_cast<JChar*>(text + 1);
        node->likeLength = saturated(length - 2);
    } else if (leading) {
        node->likeKind = LIKE_SUFFIX;
        node->likePattern = const_cast<JChar*>(text + 1);
        node->likeLength = saturated(length - 1);
    } else if (trailing) {
        node->likeKind = LIKE_PREFIX;
        node->likeLength = saturated(length - 1);
    } else if (int32_t percent = innerPercent(text, length); percent >= 0) {
        node->likeKind = LIKE_INNER;
        node->likePercent = saturated(static_cast<uint32_t>(percent));
        node->likeSplit = percent;
        node->likeLength = saturated(length);
    } else {
        node->likeKind = LIKE_EXACT;
        node->likeLength = saturated(length);
    }
}

void replaceInParent(WhereClause* clause, ExprNode* old, ExprNode* replacement) {
    ExprNode* parent = old->parent;
    if (replacement) replacement->parent = parent;
    if (!parent)
        clause->root = replacement;
    else if (parent->left == old)
        parent->left = replacement;
    else
        parent->right = replacement;
    old->parent = nullptr;
}

void removeFromTree(WhereClause* clause, ExprNode* node) {
    ExprNode* parent = node->parent;
    if (!parent) {
        if (clause->root == node) clause->root = nullptr;
        return;
    }
    ExprNode* sibling = parent->left == node ? parent->right : parent->left;
    node->parent = nullptr;
    if (sibling) {
        replaceInParent(clause, parent, sibling);
    } else {
        parent->left = parent->right = nullptr;
        removeFromTree(clause, parent);
    }
}

NodeKind mirroredKind(NodeKind kind) {
    switch (kind) {
        case NodeKind::Greater:
            return NodeKind::Less;
        case NodeKind::Less:
            return NodeKind::Greater;
        case NodeKind::GreaterEqual:
            return NodeKind::LessEqual;
        case NodeKind::LessEqual:
            return NodeKind::GreaterEqual;
        default:
            return kind;
    }
}

NodeKind invertedKind(NodeKind kind) {
    switch (kind) {
        case NodeKind::Equal:
            return NodeKind::NotEqual;
        case NodeKind::NotEqual:
            return NodeKind::Equal;
        case NodeKind::Greater:
            return NodeKind::LessEqual;
        case NodeKind::LessEqual:
            return NodeKind::Greater;
        case NodeKind::Less:
            return NodeKind::GreaterEqual;
        case NodeKind::GreaterEqual:
            return NodeKind::Less;
        case NodeKind::Like:
            return NodeKind::NotLike;
        case NodeKind::NotLike:
            return NodeKind::Like;
        case NodeKind::IsNull:
            return NodeKind::IsNotNull;
        case NodeKind::IsNotNull:
            return NodeKind::IsNull;
        default:
            return kind;
    }
}
