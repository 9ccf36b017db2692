// The tree surgery shared by NOT removal and index selection, and the kinds of a comparison seen from the
// other operand or negated.
#include "query/SQLBooleanClauseTreeInternal.h"

namespace vendrake::engine {

// Puts replacement, with its subtree, where old stood; null leaves that place empty. An old node
// that is not its parent's left child is taken to be the right one.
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

// Takes a node out together with the connective above it, which makes no sense with one operand.
// Removing a from (a AND b) OR c puts b in the AND's place, leaving b OR c.
void removeFromTree(WhereClause* clause, ExprNode* node) {
    ExprNode* parent = node->parent;
    if (!parent) {
        // A parentless node that is not the root is already detached, so the tree stays as it is.
        if (clause->root == node) clause->root = nullptr;
        return;
    }
    ExprNode* sibling = parent->left == node ? parent->right : parent->left;
    node->parent = nullptr;
    if (sibling) {
        replaceInParent(clause, parent, sibling);
    } else {
        parent->left = parent->right = nullptr;
        // The connective has no operand left, so it is removed in turn, up to the root if need be.
        removeFromTree(clause, parent);
    }
}

// For swapped operands: 5 < x becomes x > 5. Symmetric kinds such as Equal stay the same.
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

// NOT (x > 5) becomes x <= 5. Inverting twice gives back the first kind, and a kind without an
// opposite here is returned unchanged.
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

}  // namespace vendrake::engine
