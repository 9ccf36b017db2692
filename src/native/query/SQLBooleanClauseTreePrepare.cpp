// Preparation of a bound condition tree, done once per binding: NOT pushed down to the comparisons, every
// Column node tied to its occurrence record, the type of every comparison resolved and its constants
// converted. Also the copy of a prepared tree for one execution of a prepared statement.
#include <cstring>

#include "base/Messages.h"
#include "query/SQLBooleanClauseTreeInternal.h"
#include "storage/PlainDB.h"
#include "table/Table.h"

namespace vendrake::engine {

// A text column of size 20 needs 21 characters, and a negative size counts as 0 and still gives 1.
// DATE and DATETIME both get 24. Every other type gives 0, which allocateColumnBuffer takes as no
// buffer needed.
int32_t columnBufferChars(const SelectItem* entry) {
    const SelectItem* column = columnRecord(entry);
    if (isTextType(column->type)) return (column->size > 0 ? column->size : 0) + 1;
    if (isDateType(column->type)) return DATETIME_TEXT_CHARS + 1;
    return 0;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// NOT removal

// Not(And(a, b)) becomes Or(Not a, Not b) and the other way round; the old nodes are reused, one new Not
// node is made.
ExprNode* applyDeMorgan(WhereClause* clause, ExprNode* notNode, ExprNode* connective, Heap heap) {
    ExprNode* second = newExprNode(heap, NodeKind::Not, clause);
    second->right = connective->right;
    if (second->right) second->right->parent = second;
    notNode->right = connective->left;
    if (notNode->right) notNode->right->parent = notNode;
    connective->kind = connective->kind == NodeKind::And ? NodeKind::Or : NodeKind::And;
    // This must run while notNode->parent still names the outer parent. Two lines below, that link
    // is turned to the connective itself, and the connective could no longer be hung in the old
    // place.
    replaceInParent(clause, notNode, connective);
    connective->left = notNode;
    notNode->parent = connective;
    connective->right = second;
    second->parent = connective;
    return connective;
}

// Removes the NOT nodes at and below `node`; returns what now stands in its place.
ExprNode* pushNotDown(WhereClause* clause, ExprNode* node, Heap heap) {
    // Only a double negation goes round again. NOT NOT NOT a > 5 first loses two Nots, then the
    // second pass turns the remaining Not(a > 5) into a <= 5.
    while (node && node->kind == NodeKind::Not && node->right) {
        ExprNode* child = node->right;
        if (isConnective(child)) {
            node = applyDeMorgan(clause, node, child, heap);
        } else if (child->kind == NodeKind::Not) {
            ExprNode* grandchild = child->right;
            replaceInParent(clause, node, grandchild);
            node = grandchild;
            continue;
        } else if (isComparison(child) || isLikeTest(child) || isNullTest(child)) {
            child->kind = invertedKind(child->kind);
            replaceInParent(clause, node, child);
            node = child;
        }
        // A connective leaves here with fresh Nots as its children, which the recursion below
        // removes. A Not over any other kind of node is left standing.
        break;
    }
    // Dropping a double negation with nothing beneath it leaves no node here.
    if (!node) return nullptr;
    // The results can be ignored because replaceInParent has already linked each replacement into
    // the tree.
    pushNotDown(clause, node->left, heap);
    pushNotDown(clause, node->right, heap);
    return node;
}

// ---------------------------------------------------------------------------------------------------------
// Binding of Column nodes

bool raiseParse(Context context, Message message) {
    raiseError(context, SQL_PARSE_EXCEPTION, message);
    return false;
}

// The entry key is tried first and the name key only when that finds nothing. A position outside
// the clause's fields gives null, which bindColumnNode reports as an unknown column.
SelectItem* occurrenceOf(const WhereClause* clause, const ExprNode* node) {
    int32_t position = keyMapGet(clause->fieldMap, node->entryKey);
    if (position < 0) position = keyMapGet(clause->fieldMap, node->nameKey);
    if (position < 0 || position >= clause->fieldCount) return nullptr;
    return clause->fields[position];
}

// A buffer that is already large enough is kept, so preparing the same node again takes no more
// heap. After a failed allocation the capacity is 0, so it never claims room behind a null
// pointer.
bool allocateColumnBuffer(ExprNode* node, int32_t chars, Heap heap) {
    if (chars <= 0 || (node->current.chars && node->currentCapacity >= chars)) return true;
    node->current.chars = static_cast<JChar*>(vm.heapAlloc(heap, static_cast<size_t>(chars) * sizeof(JChar)));
    node->currentCapacity = node->current.chars ? chars : 0;
    return node->current.chars != nullptr;
}

bool bindColumnNode(Context context, WhereClause* clause, ExprNode* node, Heap heap) {
    SelectItem* entry = occurrenceOf(clause, node);
    if (!entry || !columnRecord(entry)->table) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::UNKNOWN_COLUMN, node->field ? node->field : "");
        return false;
    }
    // Whether a function is allowed depends on the column it is applied to, so its argument's type
    // is tested here and not the result type.
    int8_t columnType = columnTypeOf(entry);
    if (hasDataFunction(entry)) {
        if (!isDataFunctionAllowed(entry->function, columnType)) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::FUNCTION_NOT_ALLOWED,
                       dataFunctionName(entry->function));
            return false;
        }
        // ABS has the type of its argument: over a DOUBLE column the record becomes DOUBLE. This
        // must precede the type check and the copy into the node, which both read entry->type.
        if (entry->function == FUNCTION_ABS) entry->type = columnType;
    }
    // A node typed by an earlier preparation may be bound again only to a record of the same type.
    if (node->valueType != UNDEFINED && node->valueType != entry->type)
        return raiseParse(context, Message::INCOMPATIBLE_TYPES);
    node->entry = entry;
    node->columnIndex = columnRecord(entry)->columnIndex;
    node->valueType = entry->type;
    if (!allocateColumnBuffer(node, columnBufferChars(entry), heap)) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Type resolution

int8_t widestNumeric(int8_t a, int8_t b) {
    // Ordered from widest to narrowest, so the first type found on either side wins: SHORT with
    // LONG gives LONG, and LONG with FLOAT gives FLOAT.
    static constexpr int8_t order[] = {DOUBLE, FLOAT, LONG, INT, SHORT};
    for (int8_t type : order)
        if (a == type || b == type) return type;
    return UNDEFINED;
}

// DATE takes precedence over DATETIME when both occur. Case is ignored only between two columns of
// which neither is CHARS; a single CHARS column, or a pair of constants, makes the comparison
// CHARS.
int8_t textualType(const ExprNode* left, const ExprNode* right) {
    int8_t a = left->valueType, b = right->valueType;
    if (a == DATE || b == DATE) return DATE;
    if (a == DATETIME || b == DATETIME) return DATETIME;
    if (isColumn(left) && isColumn(right) && a != CHARS && b != CHARS) return CHARS_NOCASE;
    return CHARS;
}

// Longest constant text a date message shows.
constexpr int32_t SHOWN_TEXT_CHARS = 255;
// Longest text accepted as a date or datetime constant.
constexpr int32_t MAX_DATE_TEXT = 26;

// A date or datetime constant compared with a date column is parsed once, here.
bool parseDateConstant(Context context, ExprNode* constant, int8_t type) {
    int32_t length = static_cast<int32_t>(constant->value.length());
    char text[SHOWN_TEXT_CHARS + 1];
    int32_t shown = length < SHOWN_TEXT_CHARS ? length : SHOWN_TEXT_CHARS;
    // The narrow copy is made before the length check because the error message shows it.
    // Characters above 0xFF become question marks. A text cut at 255 characters never reaches the
    // parser, since anything over 26 is refused first.
    for (int32_t i = 0; i < shown; i++)
        text[i] = constant->value.chars[i] <= 0xFF ? static_cast<char>(constant->value.chars[i]) : '?';
    text[shown] = 0;
    if (length == 0 || length > MAX_DATE_TEXT) {
        raiseError(context, SQL_PARSE_EXCEPTION, type == DATE ? Message::NOT_A_DATE : Message::NOT_A_DATETIME,
                   text);
        return false;
    }
    if (!textToDateValue(context, &constant->value, text, type)) return false;
    // Set only after a successful parse. The matching type also keeps convertDateConstants from
    // parsing the constant a second time.
    constant->valueType = type;
    return true;
}

bool convertDateConstants(Context context, ExprNode* node) {
    // The operand of LIKE is a pattern, so it stays text even beside a date column.
    if (isLikeTest(node)) return true;
    ExprNode* left = node->left;
    ExprNode* right = node->right;
    if (isDateType(left->valueType) && isConstant(right) && right->valueType != left->valueType)
        return parseDateConstant(context, right, left->valueType);
    // A constant written before its date column is read as a date too, so that '2005/01/01' < d works.
    if (isDateType(right->valueType) && isColumn(right) && isConstant(left) &&
        left->valueType != right->valueType)
        return parseDateConstant(context, left, right->valueType);
    return true;
}

bool isTextualLike(int8_t type) {
    return isTextType(type) || isDateType(type);
}

// The parameter takes the type of the other operand, and so does the comparison: with an INT
// column qty, qty > ? makes both INT. A parameter that already has a type must agree with it, and
// LIKE accepts only text and date operands.
bool resolveParameterSide(Context context, ExprNode* node, ExprNode* parameter, ExprNode* other) {
    if (isParameter(other)) return true;  // ? = ?: nothing to resolve against
    int8_t type = other->valueType;
    if (parameter->valueType != UNDEFINED && parameter->valueType != type)
        return raiseParse(context, Message::INCOMPATIBLE_TYPES);
    if (isLikeTest(node) && !isTextualLike(type)) return raiseParse(context, Message::INCOMPATIBLE_TYPES);
    parameter->valueType = type;
    node->valueType = type;
    return true;
}

// The column decides the type of the comparison. A constant beside a numeric column is read again
// from its text in that type, so with a DOUBLE column price, price > 5 compares against 5 as a
// DOUBLE.
bool resolveOneColumn(Context context, ExprNode* node, ExprNode* column, ExprNode* other) {
    int8_t type = column->valueType;
    if (isNumericType(type) && isConstant(other)) {
        if (!textToValue(context, other->value.chars, static_cast<int32_t>(other->value.length()),
                         &other->value, type))
            return false;
        other->valueType = type;
    }
    node->valueType = type;
    return true;
}

bool resolveComparison(Context context, ExprNode* node) {
    ExprNode* left = node->left;
    ExprNode* right = node->right;
    int8_t a = left->valueType, b = right->valueType;
    if (a == BLOB || b == BLOB) return raiseParse(context, Message::BLOB_COMPARISON);
    // Parameters are settled before the checks below, which would judge a parameter by a type it
    // may not have yet. Swapping the arguments only changes their roles; the operands keep their
    // places in the tree.
    if (isParameter(left) || isParameter(right))
        return isParameter(left) ? resolveParameterSide(context, node, left, right)
                                 : resolveParameterSide(context, node, right, left);
    // A date on either side sets both flags, so a date against a number passes this test. A
    // constant is then parsed as a date by convertDateConstants, while a numeric column is refused
    // further down. An INT column against a text constant gives false and true and fails here.
    bool leftTextual = isTextualLike(a) || isDateType(b);
    bool rightTextual = isTextType(b) || isDateType(a) || isDateType(b);
    if (leftTextual != rightTextual) return raiseParse(context, Message::INCOMPATIBLE_TYPES);
    if (isLikeTest(node) && !leftTextual) return raiseParse(context, Message::INCOMPATIBLE_TYPES);
    bool leftColumn = isColumn(left), rightColumn = isColumn(right);
    if (leftColumn != rightColumn) {
        if (!(leftColumn ? resolveOneColumn(context, node, left, right)
                         : resolveOneColumn(context, node, right, left)))
            return false;
    } else if (leftTextual) {
        // Two columns of which one holds dates and the other text have no common domain.
        if (leftColumn && isDateType(a) != isDateType(b))
            return raiseParse(context, Message::INCOMPATIBLE_TYPES);
        node->valueType = textualType(left, right);
    } else {
        node->valueType = widestNumeric(a, b);
    }
    // This comes last because it needs the operand pairing already accepted.
    return convertDateConstants(context, node);
}

bool resolveNode(Context context, ExprNode* node) {
    // A null test has no second value to compare, so no type is resolved. Reading node->right is
    // possible because prepareNode calls this only when both operands exist.
    if (node->right->kind == NodeKind::NullMark) return true;
    if (isConnective(node)) {
        node->valueType = BOOLEAN;
        return true;
    }
    if (!resolveComparison(context, node)) return false;
    node->floatCompare = node->valueType == FLOAT || node->valueType == DOUBLE;
    return true;
}

// Works from the leaves up: resolveComparison reads the operand types that binding has set, and
// markSharedText on an And relies on its two comparisons having been marked already. The first
// failure stops the walk.
bool prepareNode(Context context, WhereClause* clause, ExprNode* node, Heap heap) {
    if (!node) return true;
    if (isColumn(node)) return bindColumnNode(context, clause, node, heap);
    if (!prepareNode(context, clause, node->left, heap) || !prepareNode(context, clause, node->right, heap))
        return false;
    // Constants, parameters and nodes with a single operand have nothing to resolve.
    if (!node->left || !node->right) return true;
    if (!resolveNode(context, node) || !markTextInPlace(context, node, heap)) return false;
    markSharedText(node);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Copies

ExprNode* copyNode(ExprNode* node, ExprNode* parent, bool reuse, Heap heap) {
    if (!node) return nullptr;
    // Parameter nodes are shared with the copy, so a value stored in one is seen by both trees.
    // Their parent link then leads into the latest copy, no longer into the prepared tree.
    if (isParameter(node)) {
        node->parent = parent;
        return node;
    }
    ExprNode* copy = reuse ? node->lastCopy : nullptr;
    // The old copy's buffer and capacity are saved before the whole-node assignment below
    // overwrites them.
    JChar* buffer = copy ? copy->current.chars : nullptr;
    int32_t capacity = copy ? copy->currentCapacity : 0;
    if (!copy) copy = static_cast<ExprNode*>(vm.heapAlloc(heap, sizeof(ExprNode)));
    if (!copy) return nullptr;
    *copy = *node;
    // The assignment also copied the pointer to the original's column buffer. Clearing it keeps
    // the two trees from writing into the same characters.
    copy->current = FieldValue{};
    copy->currentCapacity = 0;
    copy->lastCopy = nullptr;
    copy->parent = parent;
    if (isColumn(node) && node->currentCapacity > 0) {
        // A reused buffer is replaced only when too small: 21 characters serve a node that needs
        // 11, but not one that needs 24.
        if (capacity < node->currentCapacity) {
            capacity = node->currentCapacity;
            buffer = static_cast<JChar*>(vm.heapAlloc(heap, static_cast<size_t>(capacity) * sizeof(JChar)));
            if (!buffer) return nullptr;
        }
        copy->current.chars = buffer;
        copy->currentCapacity = capacity;
    }
    copy->left = copyNode(node->left, copy, reuse, heap);
    copy->right = copyNode(node->right, copy, reuse, heap);
    // A null result means failure only where the original has a child; otherwise the child is
    // simply absent.
    if ((node->left && !copy->left) || (node->right && !copy->right)) return nullptr;
    // Recorded only once the whole subtree is copied, so a newly allocated node whose children
    // failed is not offered for reuse.
    node->lastCopy = copy;
    return copy;
}

}  // namespace

bool prepareTree(Context context, WhereClause* clause, Heap heap) {
    if (!clause->root) return true;
    // With no parent, replaceInParent treats this node as the clause's root and can exchange it
    // when a NOT at the top is removed.
    clause->root->parent = nullptr;
    pushNotDown(clause, clause->root, heap);
    // The root is read again because removing NOT may have replaced it, or left the tree empty,
    // which prepareNode accepts.
    return prepareNode(context, clause, clause->root, heap);
}

// previousCopy serves only as a switch; the nodes to reuse come from each node's lastCopy. Reuse
// overwrites that copy, so it must no longer be in use. Null comes back for an empty tree as well
// as for a failed allocation.
ExprNode* copyTree(ExprNode* node, ExprNode* previousCopy, Heap heap) {
    return copyNode(node, nullptr, previousCopy != nullptr, heap);
}

}  // namespace vendrake::engine
