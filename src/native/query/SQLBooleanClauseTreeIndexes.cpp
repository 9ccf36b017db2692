// Index selection: the comparisons of a WHERE clause that indexes answer are moved out of the tree into the
// clause's fixed list of conditions (at most MAX_INDEX_CONDITIONS; nothing is allocated), for one table
// (simple conditions and composed indexes) or for a join. Also the join preparation of the tree: node
// levels, operand order of comparisons between two tables, and the count of indexed conditions per table.
#include <algorithm>

#include "query/SQLBooleanClauseTreeInternal.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

bool hasColumnIndex(const Table* table, int32_t column) {
    return table && table->colIndexes && column >= 0 && column < table->colCount && table->colIndexes[column];
}

bool tableHasColumnIndexes(const Table* table) {
    for (int32_t c = 0; c < table->colCount; c++)
        if (hasColumnIndex(table, c)) return true;
    return false;
}

const SelectItem* boundColumn(const ExprNode* column) {
    return column->entry ? columnRecord(column->entry) : nullptr;
}

uint8_t fromPositionOf(const ExprNode* column) {
    const SelectItem* bound = boundColumn(column);
    return bound ? bound->tableIndex : NO_TABLE;
}

bool isFull(const WhereClause* clause) {
    return clause->indexCount >= MAX_INDEX_CONDITIONS;
}

// A comparison, or a LIKE / NOT LIKE whose pattern is a prefix (text followed by one trailing %).
bool isCandidate(const ExprNode* node) {
    if (isComparison(node)) return true;
    return isLikeTest(node) && node->right && node->right->kind == NodeKind::Operand &&
           node->right->likeKind == LIKE_PREFIX;
}

// The one column operand of a comparison with a value (constant or parameter), or null.
ExprNode* soleColumnOperand(const ExprNode* node) {
    bool leftColumn = isColumn(node->left), rightColumn = isColumn(node->right);
    if (leftColumn == rightColumn || !node->left || !node->right) return nullptr;
    return leftColumn ? node->left : node->right;
}

void appendCondition(WhereClause* clause, ExprNode* node, ExprNode* column, ComposedIndex* composed,
                     NodeKind kind) {
    int32_t k = clause->indexCount++;
    const SelectItem* bound = boundColumn(column);
    clause->columns[k] = column->columnIndex;
    clause->operands[k] = column == node->left ? node->right : node->left;
    clause->operators[k] = static_cast<uint8_t>(column == node->left ? kind : mirroredKind(kind));
    clause->tables[k] = bound->table;
    clause->composedIndexes[k] = composed;
    column->hasIndex = 1;
}

// Takes a candidate as one condition on a one-column index (of `onlyTable` when given): exactly one operand
// is a column, no occurrence applies a data function to that column, and the column has an index.
bool isSkipped(const SearchChoice* choice, const ExprNode* node) {
    for (int32_t i = 0; choice && i < choice->skippedCount; i++)
        if (choice->skipped[i] == node) return true;
    return false;
}

bool isSkippedComposed(const SearchChoice* choice, const ComposedIndex* composed) {
    for (int32_t i = 0; choice && i < choice->skippedComposedCount; i++)
        if (choice->skippedComposed[i] == composed) return true;
    return false;
}

bool takeSimpleCondition(WhereClause* clause, ExprNode* node, const Table* onlyTable,
                         const SearchChoice* choice = nullptr) {
    if (isFull(clause) || node->joinPair || isSkipped(choice, node)) return false;
    ExprNode* column = soleColumnOperand(node);
    const SelectItem* bound = column ? boundColumn(column) : nullptr;
    if (!bound || (onlyTable && bound->table != onlyTable)) return false;
    if (columnHasDataFunction(clause, bound->table, column->columnIndex)) return false;
    if (!hasColumnIndex(bound->table, column->columnIndex)) return false;
    appendCondition(clause, node, column, nullptr, node->kind);
    removeFromTree(clause, node);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Composed indexes

// A link of a composed-index chain: an Equal between a column of `table` without a data function and a
// value.
ExprNode* composableColumn(const WhereClause* clause, const ExprNode* node, const Table* table) {
    if (!node || node->kind != NodeKind::Equal || node->joinPair) return nullptr;
    ExprNode* column = soleColumnOperand(node);
    const SelectItem* bound = column ? boundColumn(column) : nullptr;
    if (!bound || bound->table != table || hasDataFunction(column->entry)) return nullptr;
    (void)clause;
    return column;
}

struct ComposedChain {
    ExprNode* comparisons[MAX_INDEX_CONDITIONS];
    ExprNode* columns[MAX_INDEX_CONDITIONS];
    ExprNode* owners[MAX_INDEX_CONDITIONS];  // the AND whose left child the comparison is; null for the last
    int32_t count;
};

// The Equal comparisons along the AND chain that starts at `start`: its left child, the left child of each
// AND down the right spine, and the last right child; recording stops at the first link that is not one.
void recordChain(const WhereClause* clause, ExprNode* start, const Table* table, ComposedChain* chain) {
    chain->count = 0;
    ExprNode* current = start;
    while (current && current->kind == NodeKind::And && chain->count < MAX_INDEX_CONDITIONS) {
        ExprNode* column = composableColumn(clause, current->left, table);
        if (!column) return;
        chain->comparisons[chain->count] = current->left;
        chain->columns[chain->count] = column;
        chain->owners[chain->count++] = current;
        current = current->right;
    }
    if (chain->count >= MAX_INDEX_CONDITIONS) return;
    if (ExprNode* column = composableColumn(clause, current, table)) {
        chain->comparisons[chain->count] = current;
        chain->columns[chain->count] = column;
        chain->owners[chain->count++] = nullptr;
    }
}

ComposedIndex* matchingComposedIndex(const Table* table, const ComposedChain* chain,
                                     const SearchChoice* choice) {
    for (int32_t slot = MAX_COMPOSED_INDEXES - 1; slot >= 0; slot--) {
        ComposedIndex* composed = table->composed[slot];
        if (!composed || !composed->index || composed->colCount == 0 || composed->colCount > chain->count ||
            isSkippedComposed(choice, composed))
            continue;
        bool matches = true;
        for (int32_t i = 0; i < composed->colCount && matches; i++)
            matches = composed->columns[i] == chain->columns[i]->columnIndex;
        if (matches) return composed;
    }
    return nullptr;
}

// Consecutive conditions of one composed index make one search: a second run of the same index may not
// follow the first directly.
bool followsRunOf(const WhereClause* clause, const ComposedIndex* composed) {
    return clause->indexCount > 0 && clause->composedIndexes[clause->indexCount - 1] == composed;
}

// Tries a composed index at AND node `start`. When one applies, its comparisons leave the tree and `*rest`
// is what took the chain's place (null when the chain was used up: the AND is then taken out of its
// parent, which keeps evaluating its other child).
bool takeComposedIndex(WhereClause* clause, ExprNode* start, const Table* table, ExprNode** rest,
                       const SearchChoice* choice) {
    ComposedChain chain;
    recordChain(clause, start, table, &chain);
    if (chain.count < 2) return false;
    ComposedIndex* composed = matchingComposedIndex(table, &chain, choice);
    if (!composed || clause->indexCount + composed->colCount > MAX_INDEX_CONDITIONS) return false;
    if (followsRunOf(clause, composed)) return false;
    int32_t k = composed->colCount;
    for (int32_t i = 0; i < k; i++)
        appendCondition(clause, chain.comparisons[i], chain.columns[i], composed, NodeKind::Equal);
    ExprNode* lastOwner = chain.owners[k - 1];
    *rest = lastOwner ? lastOwner->right : nullptr;
    if (*rest)
        replaceInParent(clause, start, *rest);
    else
        removeFromTree(clause, start);
    for (int32_t i = 0; i < k; i++) chain.comparisons[i]->parent = nullptr;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Composed indexes by their leading columns: Equal on the first columns (in any order in the chain), then
// at most a lower and an upper bound on the next one.

bool isRangeKind(NodeKind kind) {
    return kind == NodeKind::Greater || kind == NodeKind::GreaterEqual || kind == NodeKind::Less ||
           kind == NodeKind::LessEqual;
}

// A comparison of a column of `table` with a value, the column without a data function anywhere in the
// clause; the column operand or null.
ExprNode* prefixColumn(const WhereClause* clause, const ExprNode* node, const Table* table) {
    if (!node || node->joinPair || (node->kind != NodeKind::Equal && !isRangeKind(node->kind)))
        return nullptr;
    ExprNode* column = soleColumnOperand(node);
    const SelectItem* bound = column ? boundColumn(column) : nullptr;
    if (!bound || bound->table != table || columnHasDataFunction(clause, table, column->columnIndex))
        return nullptr;
    return column;
}

// Every such comparison under `node` reached through AND nodes only (the parser builds chains left-deep,
// parentheses make other shapes).
void recordConjuncts(const WhereClause* clause, ExprNode* node, const Table* table, ComposedChain* chain) {
    if (!node || chain->count >= MAX_INDEX_CONDITIONS) return;
    if (node->kind == NodeKind::And) {
        recordConjuncts(clause, node->left, table, chain);
        recordConjuncts(clause, node->right, table, chain);
    } else if (ExprNode* column = prefixColumn(clause, node, table)) {
        chain->comparisons[chain->count] = node;
        chain->columns[chain->count++] = column;
    }
}

// The kind of a comparison as seen from its column (a value on the left mirrors it).
NodeKind kindFromColumn(const ExprNode* node, const ExprNode* column) {
    return column == node->left ? node->kind : mirroredKind(node->kind);
}

// The first recorded comparison on `column` whose kind (from the column) passes `test`, or -1.
template <typename Test>
int32_t findConjunct(const ComposedChain* chain, int32_t column, Test test) {
    for (int32_t i = 0; i < chain->count; i++)
        if (chain->columns[i]->columnIndex == column &&
            test(kindFromColumn(chain->comparisons[i], chain->columns[i])))
            return i;
    return -1;
}

// How a composed index would be searched: the chain's comparisons it takes, in key order.
struct PrefixPlan {
    ComposedIndex* composed = nullptr;
    int32_t taken[MAX_INDEX_CONDITIONS];
    int32_t count = 0;
    int32_t columnsUsed = 0;  // leading key columns the search narrows
};

bool neverNull(const Table* table, const ComposedIndex* composed, int32_t column) {
    if (table->pkComposedSlot >= 0 && table->composed[table->pkComposedSlot] == composed) return true;
    return table->colFlags && (table->colFlags[column] & COLUMN_NOT_NULL) != 0;
}

// The plan of one composed index; columnsUsed 0 when it cannot serve. The key columns after the narrowed
// ones must be NOT NULL: a row with a null there has no key, yet it may satisfy the conditions.
PrefixPlan planPrefix(const Table* table, ComposedIndex* composed, const ComposedChain* chain) {
    PrefixPlan plan;
    plan.composed = composed;
    int32_t n = composed->colCount, equal = 0;
    for (; equal < n; equal++) {
        int32_t i =
            findConjunct(chain, composed->columns[equal], [](NodeKind k) { return k == NodeKind::Equal; });
        if (i < 0) break;
        plan.taken[plan.count++] = i;
    }
    int32_t used = equal;
    if (equal < n) {
        int32_t column = composed->columns[equal];
        int32_t lower = findConjunct(
            chain, column, [](NodeKind k) { return k == NodeKind::Greater || k == NodeKind::GreaterEqual; });
        int32_t upper = findConjunct(
            chain, column, [](NodeKind k) { return k == NodeKind::Less || k == NodeKind::LessEqual; });
        if (lower >= 0) plan.taken[plan.count++] = lower;
        if (upper >= 0) plan.taken[plan.count++] = upper;
        if (lower >= 0 || upper >= 0) used++;
        if (equal == 0 && lower < 0) used = 0;  // a search starts at its lower values
        for (int32_t c = used; c < n && used > 0; c++)
            if (!neverNull(table, composed, composed->columns[c])) used = 0;
    }
    plan.columnsUsed = used;
    return plan;
}

// Tries the composed index that narrows the most leading columns by the AND chain at `start` (the last
// slot among equals). One narrowed column is left to a one-column index when the column has one: it gives
// the same rows for less work.
bool takePrefixComposedIndex(WhereClause* clause, ExprNode* start, const Table* table,
                             const SearchChoice* choice) {
    ComposedChain chain;
    chain.count = 0;
    recordConjuncts(clause, start, table, &chain);
    if (chain.count == 0) return false;
    PrefixPlan best;
    for (int32_t slot = MAX_COMPOSED_INDEXES - 1; slot >= 0; slot--) {
        ComposedIndex* composed = table->composed[slot];
        if (!composed || !composed->index || composed->colCount == 0 || isSkippedComposed(choice, composed))
            continue;
        PrefixPlan plan = planPrefix(table, composed, &chain);
        if (plan.columnsUsed == 1 && hasColumnIndex(table, composed->columns[0])) continue;
        if (plan.columnsUsed > best.columnsUsed) best = plan;
    }
    if (best.columnsUsed == 0 || clause->indexCount + best.count > MAX_INDEX_CONDITIONS) return false;
    if (followsRunOf(clause, best.composed)) return false;
    for (int32_t t = 0; t < best.count; t++) {
        ExprNode* node = chain.comparisons[best.taken[t]];
        appendCondition(clause, node, chain.columns[best.taken[t]], best.composed, node->kind);
    }
    for (int32_t t = 0; t < best.count; t++) removeFromTree(clause, chain.comparisons[best.taken[t]]);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Walks

bool enterConnective(WhereClause* clause, const ExprNode* node) {
    uint8_t kind = static_cast<uint8_t>(node->kind);
    if (clause->connective && clause->connective != kind) return false;
    clause->connective = kind;
    return true;
}

// First pass: candidates on the left of each connective (composed indexes first at an AND), walking down
// the right spine.
void walkLeftCandidates(WhereClause* clause, const Table* table, bool composedAllowed,
                        const SearchChoice* choice) {
    ExprNode* node = clause->root;
    while (node && !isFull(clause)) {
        if (isConnective(node)) {
            if (!enterConnective(clause, node)) return;
            ExprNode* next = node->right;
            if (node->kind == NodeKind::And && composedAllowed &&
                takePrefixComposedIndex(clause, node, table, choice)) {
                node = clause->root;
                continue;
            }
            if (isCandidate(node->left)) {
                ExprNode* rest = nullptr;
                if (node->kind == NodeKind::And && composedAllowed &&
                    takeComposedIndex(clause, node, table, &rest, choice)) {
                    node = rest ? rest : clause->root;
                    continue;
                }
                takeSimpleCondition(clause, node->left, table, choice);
            }
            node = next;
        } else if (isCandidate(node) &&
                   (takeSimpleCondition(clause, node, table, choice) ||
                    (composedAllowed && takePrefixComposedIndex(clause, node, table, choice)))) {
            node = clause->root;
        } else {
            return;
        }
    }
}

// Second pass: candidates on the right of each connective, walking down the left spine; no composed index.
void walkRightCandidates(WhereClause* clause, const Table* table, const SearchChoice* choice) {
    ExprNode* node = clause->root;
    while (node && !isFull(clause)) {
        if (isConnective(node)) {
            if (!enterConnective(clause, node)) return;
            ExprNode* next = node->left;
            if (isCandidate(node->right)) takeSimpleCondition(clause, node->right, table, choice);
            node = next;
        } else if (isCandidate(node) && takeSimpleCondition(clause, node, table, choice)) {
            node = clause->root;
        } else {
            return;
        }
    }
}

// A join candidate: a comparison between two tables marks its right column when that has an index; a
// comparison with a value is taken when its column has one.
bool offerJoinCondition(WhereClause* clause, ExprNode* node) {
    if (node->joinPair) {
        ExprNode* right = node->right;
        const SelectItem* bound = isColumn(right) ? boundColumn(right) : nullptr;
        if (bound && hasColumnIndex(bound->table, right->columnIndex)) right->hasIndex = 1;
        return false;
    }
    return takeSimpleCondition(clause, node, nullptr);
}

void markOperands(ExprNode* node) {
    ExprNode* left = node->left;
    ExprNode* right = node->right;
    node->joinPair = 0;
    if (isColumn(left)) left->tableIndex = fromPositionOf(left);
    if (isColumn(right)) right->tableIndex = fromPositionOf(right);
    if (isColumn(left) && isColumn(right)) {
        if (left->tableIndex == right->tableIndex) {
            node->tableIndex = left->tableIndex;
            return;
        }
        if (left->tableIndex > right->tableIndex) {
            node->left = right;
            node->right = left;
            node->kind = mirroredKind(node->kind);
        }
        node->tableIndex = node->right->tableIndex;
        node->joinPair = 1;
    } else if (isColumn(left)) {
        node->tableIndex = left->tableIndex;
    } else if (isColumn(right)) {
        node->tableIndex = right->tableIndex;
    } else {
        node->tableIndex = NO_TABLE;
    }
}

void countColumnOperand(const ExprNode* operand, uint16_t* weights) {
    if (!isColumn(operand)) return;
    const SelectItem* bound = boundColumn(operand);
    if (bound && bound->tableIndex != NO_TABLE && hasColumnIndex(bound->table, operand->columnIndex))
        weights[bound->tableIndex]++;
}

// ---------------------------------------------------------------------------------------------------------
// Estimated rows of the possible searches

bool onlyAndConnectives(const ExprNode* node) {
    if (!node || !isConnective(node)) return true;
    return node->kind == NodeKind::And && onlyAndConnectives(node->left) && onlyAndConnectives(node->right);
}

// A search costs a key walk per row it yields: one that yields over half the rows loses to a scan, and one
// that yields many times the rows of the best is better evaluated on the rows the best finds.
constexpr double SCAN_SHARE = 0.5;
constexpr double FAR_MORE = 8;
constexpr double FEW_ROWS = 64;
static_assert(MAX_COMPOSED_INDEXES <= MAX_INDEX_CONDITIONS, "SearchChoice holds every composed index");

struct SearchOption {
    double rows;
    int32_t column;                 // a one-column index's column, or -1
    const ComposedIndex* composed;  // or a composed index
};

// The value a comparison compares its column with; false (raised) when it cannot be read.
bool comparedValue(Context context, const ExprNode* node, const ExprNode* column, FieldValue* value) {
    const FieldValue* read = readOperandValue(context, column == node->left ? node->right : node->left);
    if (!read) return false;
    *value = *read;
    return true;
}

// Rows between the descents to `lower` and to `upper` (either null: the end of the index).
bool rowsBetween(Context context, Index* index, const FieldValue* lower, int32_t lowerColumns,
                 bool lowerIncluded, const FieldValue* upper, int32_t upperColumns, bool upperIncluded,
                 double rows, double* estimate) {
    double from = 0, to = 1;
    if (lower && !estimateKeyShare(context, index, lower, lowerColumns, !lowerIncluded, &from)) return false;
    if (upper && !estimateKeyShare(context, index, upper, upperColumns, upperIncluded, &to)) return false;
    *estimate = to > from ? (to - from) * rows : 0;
    return true;
}

// The rows the one-column index of `column` yields for its equality or its bounds among the conjuncts.
bool estimateColumnSearch(Context context, Table* table, const ComposedChain* chain, int32_t column,
                          double rows, double* estimate) {
    Index* index = table->colIndexes[column];
    auto is = [](NodeKind a, NodeKind b) { return [a, b](NodeKind k) { return k == a || k == b; }; };
    int32_t equal = findConjunct(chain, column, is(NodeKind::Equal, NodeKind::Equal));
    int32_t lower = findConjunct(chain, column, is(NodeKind::Greater, NodeKind::GreaterEqual));
    int32_t upper = findConjunct(chain, column, is(NodeKind::Less, NodeKind::LessEqual));
    FieldValue values[2] = {};
    if (equal >= 0) {
        if (!comparedValue(context, chain->comparisons[equal], chain->columns[equal], &values[0]))
            return false;
        *estimate = values[0].isNull() ? 0 : rows / std::max(1.0, estimateKeyCount(index, rows));
        return true;
    }
    for (int32_t i : {lower, upper}) {
        if (i < 0) continue;
        FieldValue* value = &values[i == lower ? 0 : 1];
        if (!comparedValue(context, chain->comparisons[i], chain->columns[i], value)) return false;
        if (value->isNull()) {
            *estimate = 0;
            return true;
        }
    }
    bool lowerIncluded = lower >= 0 && kindFromColumn(chain->comparisons[lower], chain->columns[lower]) ==
                                           NodeKind::GreaterEqual;
    bool upperIncluded =
        upper >= 0 && kindFromColumn(chain->comparisons[upper], chain->columns[upper]) == NodeKind::LessEqual;
    return rowsBetween(context, index, lower >= 0 ? &values[0] : nullptr, 1, lowerIncluded,
                       upper >= 0 ? &values[1] : nullptr, 1, upperIncluded, rows, estimate);
}

// The rows a composed index yields by the plan's equalities on its leading columns and bounds on the next.
bool estimateComposedSearch(Context context, const PrefixPlan* plan, const ComposedChain* chain, double rows,
                            double* estimate) {
    FieldValue lower[MAX_INDEX_CONDITIONS] = {}, upper[MAX_INDEX_CONDITIONS] = {};
    int32_t equal = 0;
    bool hasLower = false, hasUpper = false, lowerIncluded = true, upperIncluded = true;
    for (int32_t t = 0; t < plan->count; t++) {
        const ExprNode* node = chain->comparisons[plan->taken[t]];
        const ExprNode* column = chain->columns[plan->taken[t]];
        NodeKind kind = kindFromColumn(node, column);
        FieldValue value;
        if (!comparedValue(context, node, column, &value)) return false;
        if (value.isNull()) {
            *estimate = 0;
            return true;
        }
        if (kind == NodeKind::Equal) {
            lower[equal] = upper[equal] = value;
            equal++;
        } else if (kind == NodeKind::Greater || kind == NodeKind::GreaterEqual) {
            lower[equal] = value;
            hasLower = true;
            lowerIncluded = kind == NodeKind::GreaterEqual;
        } else {
            upper[equal] = value;
            hasUpper = true;
            upperIncluded = kind == NodeKind::LessEqual;
        }
    }
    int32_t lowerColumns = hasLower ? equal + 1 : equal, upperColumns = hasUpper ? equal + 1 : equal;
    return rowsBetween(context, plan->composed->index, lowerColumns ? lower : nullptr, lowerColumns,
                       lowerIncluded, upperColumns ? upper : nullptr, upperColumns, upperIncluded, rows,
                       estimate);
}

void skipColumnConditions(const ComposedChain* chain, int32_t column, SearchChoice* choice) {
    for (int32_t i = 0; i < chain->count && choice->skippedCount < MAX_INDEX_CONDITIONS; i++)
        if (chain->columns[i]->columnIndex == column)
            choice->skipped[choice->skippedCount++] = chain->comparisons[i];
}

}  // namespace

bool estimateIndexChoice(Context context, WhereClause* clause, Table* table, SearchChoice* choice) {
    choice->skippedCount = choice->skippedComposedCount = 0;
    if (!clause->hasCondition || !clause->root || !table || !onlyAndConnectives(clause->root)) return true;
    ComposedChain chain;
    chain.count = 0;
    recordConjuncts(clause, clause->root, table, &chain);
    double rows = std::max(1.0, static_cast<double>(table->store.rowCount - table->rowCountDeleted));
    SearchOption options[MAX_INDEX_CONDITIONS + MAX_COMPOSED_INDEXES];
    int32_t count = 0;
    for (int32_t i = 0; i < chain.count; i++) {
        int32_t column = chain.columns[i]->columnIndex;
        if (!hasColumnIndex(table, column) ||
            findConjunct(&chain, column, [](NodeKind) { return true; }) != i)
            continue;  // a column without an index, or one estimated already
        SearchOption& option = options[count++];
        option = SearchOption{0, column, nullptr};
        if (!estimateColumnSearch(context, table, &chain, column, rows, &option.rows)) return false;
    }
    for (int32_t slot = 0; slot < MAX_COMPOSED_INDEXES && chain.count > 0; slot++) {
        ComposedIndex* composed = table->composed[slot];
        if (!composed || !composed->index || composed->colCount == 0) continue;
        PrefixPlan plan = planPrefix(table, composed, &chain);
        if (plan.columnsUsed == 0) continue;
        SearchOption& option = options[count++];
        option = SearchOption{0, -1, composed};
        if (!estimateComposedSearch(context, &plan, &chain, rows, &option.rows)) return false;
    }
    double best = rows;
    for (int32_t o = 0; o < count; o++) best = std::min(best, options[o].rows);
    for (int32_t o = 0; o < count; o++) {
        const SearchOption& option = options[o];
        if (option.rows <= SCAN_SHARE * rows && option.rows <= FAR_MORE * best + FEW_ROWS) continue;
        if (option.composed)
            choice->skippedComposed[choice->skippedComposedCount++] = option.composed;
        else
            skipColumnConditions(&chain, option.column, choice);
    }
    return true;
}

bool columnHasDataFunction(const WhereClause* clause, const Table* table, int32_t column) {
    for (int32_t i = 0; i < clause->fieldCount; i++) {
        const SelectItem* entry = clause->fields[i];
        if (!hasDataFunction(entry)) continue;
        const SelectItem* bound = columnRecord(entry);
        if (bound->table == table && bound->columnIndex == column) return true;
    }
    return false;
}

bool chooseIndexes(WhereClause* clause, Table* table, bool composedAllowed, const SearchChoice* choice) {
    if (!clause->hasCondition || !clause->root || !table) return false;
    if (!composedAllowed && !tableHasColumnIndexes(table)) return false;
    clause->connective = 0;
    walkLeftCandidates(clause, table, composedAllowed, choice);
    if (clause->indexCount == 0) {
        clause->connective = 0;
        walkRightCandidates(clause, table, choice);
    }
    if (clause->indexCount == 0) clause->connective = 0;
    return clause->indexCount > 0;
}

bool chooseJoinIndexes(WhereClause* clause) {
    if (!clause->hasCondition) return false;
    ExprNode* node = clause->root;
    while (node && !isFull(clause)) {
        if (isConnective(node)) {
            if (!enterConnective(clause, node)) break;
            if (clause->firstTable == NO_TABLE && node->left) clause->firstTable = node->left->tableIndex;
            ExprNode* right = node->right;
            if (isCandidate(node->left)) offerJoinCondition(clause, node->left);
            if (right && right->tableIndex == clause->firstTable) {
                node = right;
                continue;
            }
            clause->stopConnective = node->kind == NodeKind::And ? 0 : 1;
            break;
        }
        if (!isCandidate(node) || !offerJoinCondition(clause, node)) break;
        node = clause->root;
    }
    return clause->indexCount > 0;
}

void markTables(ExprNode* node) {
    if (!node) return;
    if (isComparison(node) || isLikeTest(node) || isNullTest(node)) {
        markOperands(node);
        return;
    }
    node->tableIndex = NO_TABLE;
    markTables(node->left);
    markTables(node->right);
}

void countIndexedConditions(const ExprNode* node, uint16_t* weights) {
    if (!node) return;
    if (isComparison(node)) {
        countColumnOperand(node->left, weights);
        countColumnOperand(node->right, weights);
        return;
    }
    countIndexedConditions(node->left, weights);
    countIndexedConditions(node->right, weights);
}

void resetIndexSelection(WhereClause* clause) {
    clause->indexCount = 0;
    clause->connective = 0;
    clause->firstTable = NO_TABLE;
    clause->stopConnective = 255;
}

}  // namespace vendrake::engine
