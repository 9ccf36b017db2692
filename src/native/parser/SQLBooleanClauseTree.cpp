// Creation of WHERE/HAVING clauses and their nodes, and the analysis of LIKE patterns.
#include "parser/SQLBooleanClauseTree.h"

namespace vendrake::engine {

// Allocates condition nodes and clauses from the statement heap, and sorts a LIKE pattern into a
// kind by where its % signs stand. The creators set only the fields whose start value is not zero
// and rely on the heap's zero-filled records for the rest. The pattern analysis copies no text:
// likePattern points into the operand's own characters, which must outlive it.
ExprNode* newExprNode(Heap heap, NodeKind kind, WhereClause* clause) {
    auto* node = static_cast<ExprNode*>(vm.heapAlloc(heap, sizeof(ExprNode)));
    node->kind = kind;
    node->valueType = UNDEFINED;
    node->clause = clause;
    return node;
}

WhereClause* newWhereClause(Heap heap) {
    auto* clause = static_cast<WhereClause*>(vm.heapAlloc(heap, sizeof(WhereClause)));
    // Zero would name the first FROM position, so "no table" needs its own value.
    clause->firstTable = NO_TABLE;
    clause->stopConnective = 255;
    clause->fieldMap = newKeyMap(heap);
    clause->fields = static_cast<SelectItem**>(vm.heapAlloc(heap, MAX_CLAUSE_FIELDS * sizeof(SelectItem*)));
    clause->params = static_cast<ExprNode**>(vm.heapAlloc(heap, MAX_CLAUSE_PARAMS * sizeof(ExprNode*)));
    return clause;
}

namespace {

// Keeps a length within its one-byte field: 300 becomes 255, so 255 stands for 255 or more.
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
    // Must come before the next case: a lone % is both leading and trailing, and length - 2 would
    // wrap around.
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
        // Inner % signs are not looked for here: a%b% is a prefix pattern of 3 characters, a%b.
        node->likeKind = LIKE_PREFIX;
        node->likeLength = saturated(length - 1);
    } else if (int32_t percent = innerPercent(text, length); percent >= 0) {
        node->likeKind = LIKE_INNER;
        node->likePercent = saturated(static_cast<uint32_t>(percent));
        // Holds the full index where likePercent saturates; ab%cd gives 2 in both, and a
        // likeLength of 5.
        node->likeSplit = percent;
        node->likeLength = saturated(length);
    } else {
        node->likeKind = LIKE_EXACT;
        node->likeLength = saturated(length);
    }
}

}  // namespace vendrake::engine
