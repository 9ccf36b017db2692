// The nested-loop join: table order, index hits per table, join hits from an inner table's index per outer
// row, and the walk that decides the WHERE clause level by level.
#include "query/SQLSelectJoin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/StatementInterrupt.h"
#include "query/SQLBooleanClauseTreeInternal.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

constexpr int32_t VERDICT_NO_ROW = 0;
constexpr int32_t VERDICT_TRUE = 1;
constexpr int32_t VERDICT_FALSE = 2;
constexpr int32_t VERDICT_UNDECIDED = 3;
constexpr int32_t VERDICT_FAILED = -1;
constexpr int32_t MAX_DRIVERS = 64;

// ---------------------------------------------------------------------------------------------------------
// Table order

const SelectItem* boundRecord(const ExprNode* column) {
    return column && column->entry ? columnRecord(column->entry) : nullptr;
}

bool indexedColumn(const ExprNode* column) {
    const SelectItem* bound = boundRecord(column);
    if (!bound || !bound->table || hasDataFunction(column->entry)) return false;
    const Table* table = bound->table;
    return table->colIndexes && column->columnIndex < table->colCount &&
           table->colIndexes[column->columnIndex];
}

// Comparisons with a value on an indexed column pull their table outside (its rows are restricted early);
// comparisons between two tables on an indexed column pull that table inside (searched per outer row).
void addWeights(const ExprNode* node, int32_t* weights, int32_t count) {
    if (!node) return;
    if (isConnective(node) || node->kind == NodeKind::Not) {
        addWeights(node->left, weights, count);
        addWeights(node->right, weights, count);
        return;
    }
    if (!isComparison(node)) return;
    bool leftColumn = isColumn(node->left), rightColumn = isColumn(node->right);
    const ExprNode* sides[2] = {node->left, node->right};
    for (const ExprNode* side : sides) {
        if (!isColumn(side) || !indexedColumn(side)) continue;
        int32_t position = boundRecord(side)->tableIndex;
        if (position >= count) continue;
        weights[position] += leftColumn && rightColumn ? -1 : 2;
    }
}

// What the conditions of the top AND chain tell about the tables, for estimating the cost of an order.
constexpr int32_t MAX_COSTED_TABLES = 6;  // orders of more tables keep the weights' order

struct JoinEstimate {
    int32_t n;
    double rows[MAX_COSTED_TABLES];        // live rows
    double filtered[MAX_COSTED_TABLES];    // rows left by the comparisons with values
    bool indexedValue[MAX_COSTED_TABLES];  // a comparison with a value on an indexed column
    bool joined[MAX_COSTED_TABLES][MAX_COSTED_TABLES];
    bool probe[MAX_COSTED_TABLES][MAX_COSTED_TABLES];      // [t][u]: t reached from u through t's index
    double matches[MAX_COSTED_TABLES][MAX_COSTED_TABLES];  // [t][u]: rows of t per key its index holds
    double fanOut[MAX_COSTED_TABLES][MAX_COSTED_TABLES];   // [t][u]: rows of t paired with a row of u
};

// Distinct values of a column, estimated from its index; 0 when it has none.
double distinctValues(const ExprNode* column, double rows) {
    if (!indexedColumn(column)) return 0;
    const SelectItem* bound = boundRecord(column);
    return estimateKeyCount(bound->table->colIndexes[column->columnIndex], rows);
}

// Rows of a table of `rows` rows whose column equals a value, from the distinct values of the column.
double valueSelectivity(const ExprNode* node, double distinct) {
    if (node->kind == NodeKind::Equal) return distinct >= 1 ? 1 / distinct : 0.05;
    if (node->kind == NodeKind::NotEqual) return 0.9;
    return 0.3;
}

// A comparison between columns of tables a and b: rows of b per row of a are |b| / max(V(a), V(b)) for an
// equality (the values of the side with fewer distinct values taken to be among the other's), with the
// distinct values V known from the columns' indexes.
void estimateJoin(const ExprNode* node, const ExprNode* aColumn, const ExprNode* bColumn, int32_t a,
                  int32_t b, JoinEstimate* e) {
    double va = distinctValues(aColumn, e->rows[a]), vb = distinctValues(bColumn, e->rows[b]);
    double both = std::max(va, vb);
    if (both < 1 || node->kind != NodeKind::Equal) both = std::max(1.0, std::min(e->rows[a], e->rows[b]));
    double fan = e->rows[b] / both;
    e->fanOut[b][a] = e->joined[b][a] ? std::min(e->fanOut[b][a], fan) : fan;
    if (vb >= 1) {
        double matches = node->kind == NodeKind::Equal ? e->rows[b] / vb : e->rows[b] * 0.3;
        e->matches[b][a] = e->probe[b][a] ? std::min(e->matches[b][a], matches) : matches;
        e->probe[b][a] = true;
    }
}

void estimateConditions(const ExprNode* node, JoinEstimate* e) {
    if (!node) return;
    if (node->kind == NodeKind::And) {
        estimateConditions(node->left, e);
        estimateConditions(node->right, e);
        return;
    }
    if (!isComparison(node) && !isLikeTest(node)) return;
    bool leftColumn = isColumn(node->left), rightColumn = isColumn(node->right);
    const SelectItem* left = leftColumn ? boundRecord(node->left) : nullptr;
    const SelectItem* right = rightColumn ? boundRecord(node->right) : nullptr;
    if (left && right) {
        int32_t a = left->tableIndex, b = right->tableIndex;
        if (a == b || a >= e->n || b >= e->n) return;
        estimateJoin(node, node->left, node->right, a, b, e);
        estimateJoin(node, node->right, node->left, b, a, e);
        e->joined[a][b] = e->joined[b][a] = true;
        return;
    }
    const ExprNode* column = left ? node->left : right ? node->right : nullptr;
    if (!column) return;
    int32_t t = boundRecord(column)->tableIndex;
    if (t >= e->n) return;
    e->filtered[t] *= valueSelectivity(node, distinctValues(column, e->rows[t]));
    if (indexedColumn(column) && node->kind != NodeKind::NotEqual) e->indexedValue[t] = true;
}

// Estimated rows visited by the nested loops in this order, index searches counted as one row each: a
// level reached through its index from an earlier one visits the rows of the key searched per outer row,
// a level with an indexed value condition its index hits, any other level all its rows.
double orderCost(const JoinEstimate* e, const uint8_t* order) {
    double outer = 1, cost = 0;
    for (int32_t i = 0; i < e->n; i++) {
        int32_t t = order[i];
        double passing = e->filtered[t] / e->rows[t];
        double fanOut = e->filtered[t], visits = e->indexedValue[t] ? e->filtered[t] : e->rows[t];
        bool joined = false;
        for (int32_t j = 0; j < i; j++) {
            int32_t u = order[j];
            if (!e->joined[t][u]) continue;
            double pairs = e->fanOut[t][u] * passing;
            fanOut = joined ? std::min(fanOut, pairs) : pairs;
            joined = true;
            if (e->probe[t][u]) visits = std::min(visits, 1 + e->matches[t][u]);
        }
        cost += outer * visits;
        outer = std::max(1e-3, outer * fanOut);
    }
    return cost;
}

bool onlyAndConnectives(const ExprNode* node) {
    if (!node) return true;
    if (node->kind == NodeKind::Or || node->kind == NodeKind::Not) return false;
    if (node->kind != NodeKind::And) return true;
    return onlyAndConnectives(node->left) && onlyAndConnectives(node->right);
}

// Replaces `order` by the cheapest order when it is clearly cheaper (under half the estimated cost): a
// conjunctive clause over a few tables only.
void chooseCheapestOrder(const SelectQuery* query, uint8_t* order, int32_t n) {
    if (n > MAX_COSTED_TABLES || !query->where || !onlyAndConnectives(query->where->root)) return;
    JoinEstimate e{};
    e.n = n;
    for (int32_t t = 0; t < n; t++) {
        const Table* table = query->selectList->fromList[t]->table;
        e.rows[t] = std::max(1.0, static_cast<double>(table->store.rowCount - table->rowCountDeleted));
        e.filtered[t] = e.rows[t];
    }
    estimateConditions(query->where->root, &e);
    uint8_t candidate[MAX_COSTED_TABLES];
    for (int32_t p = 0; p < n; p++) candidate[p] = static_cast<uint8_t>(p);
    double best = orderCost(&e, order);
    uint8_t chosen[MAX_COSTED_TABLES];
    memcpy(chosen, order, static_cast<size_t>(n));
    double cheapest = best;
    do {
        double cost = orderCost(&e, candidate);
        if (cost < cheapest) {
            cheapest = cost;
            memcpy(chosen, candidate, static_cast<size_t>(n));
        }
    } while (std::next_permutation(candidate, candidate + n));
    if (cheapest < best * 0.5) memcpy(order, chosen, static_cast<size_t>(n));
}

void renumberList(ColumnList* list, const uint8_t* newPositionOf) {
    for (int32_t k = 0; list && k < list->count; k++)
        if (list->columns[k]->tableIndex < MAX_LIST_ENTRIES)
            list->columns[k]->tableIndex = newPositionOf[list->columns[k]->tableIndex];
}

// ---------------------------------------------------------------------------------------------------------
// Index searches

// Rows of `index` whose key satisfies `column kind value` into `target` (all clear); none for a null value.
bool searchIndex(Context context, Index* index, FieldValue* value, bool valueIsNull, NodeKind kind,
                 RowBitset* target, IndexSearchWork* work) {
    if (valueIsNull) return true;
    return searchIndexRows(context, index, work, value, static_cast<int32_t>(kind), nullptr, 0, target);
}

// ---------------------------------------------------------------------------------------------------------
// The walk

struct JoinLevel {
    Table* table;
    int32_t position;   // current row slot; -1 before the first
    uint8_t* rowBytes;  // copy of this level's current row, read by the clause when copiesRow
    bool copiesRow;     // the table appears at another level too, so its row buffer is shared
    bool filtered;      // the clause is still undecided for the levels before
    bool hasIndexHits;
    RowBitset indexHits;
    bool searchedByJoin;  // a join comparison restricts this level to joinHits
    bool joinHitsReady;
    bool joinHitsClear;    // every bit of joinHits is clear
    int64_t firstJoinHit;  // the lowest bit of joinHits once computed
    int64_t lastJoinHit;   // its highest bit once known (from the search or a walk to the end); -1 before
    RowBitset joinHits;
    ExprNode* lefts[MAX_DRIVERS];  // left columns of join comparisons at this level, read per row taken
    int32_t leftCount;
};

struct JoinWalk {
    Context context;
    WhereClause* where;
    uint8_t connective;  // CONNECTIVE_AND or CONNECTIVE_OR for the index hits
    int32_t count;
    JoinLevel* levels;
    ExprNode* drivers[MAX_DRIVERS];  // join comparisons that restrict their right table per outer row
    int32_t driverCount;
    IndexSearchWork work;
    FieldValue searchValue;
    Heap heap;
};

bool isDriver(const JoinWalk* walk, const ExprNode* node) {
    for (int32_t i = 0; i < walk->driverCount; i++)
        if (walk->drivers[i] == node) return true;
    return false;
}

bool laterLevelHasIndexHits(const JoinWalk* walk, int32_t level) {
    for (int32_t l = level + 1; l < walk->count; l++)
        if (walk->levels[l].hasIndexHits) return true;
    return false;
}

// A join comparison on a conjunct of the clause (every ancestor an AND) whose right column has an index of
// its own: the rows of the right table that can pair with the left value are searched, not scanned.
void findDrivers(JoinWalk* walk, ExprNode* node) {
    if (!node) return;
    if (node->kind == NodeKind::And) {
        findDrivers(walk, node->left);
        findDrivers(walk, node->right);
        return;
    }
    if (!isComparison(node) || !node->joinPair || walk->driverCount >= MAX_DRIVERS) return;
    ExprNode* left = node->left;
    ExprNode* right = node->right;
    if (!isColumn(left) || !isColumn(right) || hasDataFunction(left->entry) || !indexedColumn(right)) return;
    if (columnTypeOf(left->entry) != columnTypeOf(right->entry)) return;
    if (right->tableIndex >= walk->count || left->tableIndex >= right->tableIndex) return;
    if (columnHasDataFunction(walk->where, boundRecord(right)->table, right->columnIndex)) return;
    walk->drivers[walk->driverCount++] = node;
    walk->levels[right->tableIndex].searchedByJoin = true;
}

// Every join comparison's left column is read when its level gets a new row.
void collectLefts(JoinWalk* walk, ExprNode* node) {
    if (!node) return;
    if (isConnective(node)) {
        collectLefts(walk, node->left);
        collectLefts(walk, node->right);
        return;
    }
    if (!node->joinPair || !isColumn(node->left) || node->left->tableIndex >= walk->count) return;
    JoinLevel* level = &walk->levels[node->left->tableIndex];
    if (level->leftCount < MAX_DRIVERS) level->lefts[level->leftCount++] = node->left;
}

// Keeps only the join hits (all within words firstWord .. endWord - 1) that are index hits too, and records
// the lowest and highest left (-1: none).
void intersectWithIndexHits(JoinLevel* target, int64_t firstWord, int64_t endWord) {
    target->firstJoinHit = target->lastJoinHit = -1;
    uint32_t* words = target->joinHits.words;
    const uint32_t* index = target->indexHits.words;
    for (int64_t w = firstWord; w < endWord; w++) {
        words[w] &= index[w];
        if (!words[w]) continue;
        if (target->firstJoinHit < 0) target->firstJoinHit = w * 32 + __builtin_ctz(words[w]);
        target->lastJoinHit = w * 32 + 31 - __builtin_clz(words[w]);
    }
}

// Clears the bits of the last join hits: only the words between the lowest and highest hit when both are
// known, else all.
void clearJoinHits(JoinLevel* target) {
    if (target->joinHitsClear) return;
    int64_t first = target->firstJoinHit, last = target->lastJoinHit;
    if (first >= 0 && last >= first)
        memset(target->joinHits.words + first / 32, 0, sizeof(uint32_t) * (last / 32 - first / 32 + 1));
    else
        clearRowBitset(&target->joinHits);
    target->joinHitsClear = true;
}

// The lowest and highest join hit after a search: the rows the search marked when it recorded them (a
// null value searches nothing), else found in the bits.
void recordJoinHitRange(const JoinWalk* walk, JoinLevel* target, bool searchedNothing) {
    const IndexSearchWork* work = &walk->work;
    bool intersect = target->hasIndexHits && walk->connective == CONNECTIVE_AND;
    if (searchedNothing) {
        target->firstJoinHit = target->lastJoinHit = -1;
    } else if (!work->setBits) {  // a negated search clears bits of a full set
        if (intersect)
            intersectWithIndexHits(target, 0, target->joinHits.wordCount);
        else
            target->firstJoinHit = nextSetBit(&target->joinHits, 0);
    } else if (work->markedEnd == 0) {
        target->firstJoinHit = target->lastJoinHit = -1;
    } else if (intersect) {
        intersectWithIndexHits(target, work->markedFrom / 32, (work->markedEnd - 1) / 32 + 1);
    } else {
        target->firstJoinHit = work->markedFrom;
        target->lastJoinHit = work->markedEnd - 1;
    }
}

// Join hits of the right table of `node` for the left value of the current row. They stay set while the
// walk visits them, as often as the levels between enter the table's level again.
int32_t computeJoinHits(JoinWalk* walk, ExprNode* node) {
    Context context = walk->context;
    ExprNode* right = node->right;
    JoinLevel* target = &walk->levels[right->tableIndex];
    Table* table = boundRecord(right)->table;
    const FieldValue* left = readOperandValue(context, node->left);
    if (!left) return VERDICT_FAILED;
    walk->searchValue = *left;
    NodeKind fromRight = mirroredKind(node->kind);
    clearJoinHits(target);
    target->joinHitsClear = false;
    target->lastJoinHit = -1;
    if (!searchIndex(context, table->colIndexes[right->columnIndex], &walk->searchValue, left->isNull(),
                     fromRight, &target->joinHits, &walk->work))
        return VERDICT_FAILED;
    recordJoinHitRange(walk, target, left->isNull());
    target->joinHitsReady = true;
    if (target->firstJoinHit >= 0) return VERDICT_UNDECIDED;
    target->joinHitsClear = true;
    return VERDICT_FALSE;
}

// True when `node` is a join comparison whose evaluation at `level` searches the index of a later level.
bool searchesAtLevel(const JoinWalk* walk, const ExprNode* node, int32_t level) {
    return node && node->kind != NodeKind::And && node->kind != NodeKind::Or && node->joinPair &&
           isColumn(node->left) && node->left->tableIndex == level && node->tableIndex > level &&
           isDriver(walk, node);
}

// `conjunct`: every ancestor of the node is an AND. Under AND-combined index hits, such a node of an earlier
// level was true when that level took its row (a false one ends the row there), so it is not evaluated
// again.
int32_t evaluateAtLevel(JoinWalk* walk, ExprNode* node, int32_t level, bool conjunct = true) {
    if (!node) return VERDICT_TRUE;
    if (node->kind == NodeKind::And) {
        // The cheap side first: a row the other side rejects needs no index search.
        ExprNode* first = node->left;
        ExprNode* second = node->right;
        if (searchesAtLevel(walk, first, level) && !searchesAtLevel(walk, second, level))
            std::swap(first, second);
        int32_t left = evaluateAtLevel(walk, first, level, conjunct);
        if (left == VERDICT_FAILED || left == VERDICT_FALSE) return left;
        int32_t right = evaluateAtLevel(walk, second, level, conjunct);
        if (right == VERDICT_FAILED || right == VERDICT_FALSE) return right;
        return left == VERDICT_TRUE && right == VERDICT_TRUE ? VERDICT_TRUE : VERDICT_UNDECIDED;
    }
    if (node->kind == NodeKind::Or) {
        if (!node->left || !node->right)
            return evaluateAtLevel(walk, node->left ? node->left : node->right, level, false);
        int32_t left = evaluateAtLevel(walk, node->left, level, false);
        if (left == VERDICT_FAILED || left == VERDICT_TRUE) return left;
        int32_t right = evaluateAtLevel(walk, node->right, level, false);
        if (right == VERDICT_FAILED || right == VERDICT_TRUE) return right;
        return left == VERDICT_FALSE && right == VERDICT_FALSE ? VERDICT_FALSE : VERDICT_UNDECIDED;
    }
    uint8_t nodeLevel = node->tableIndex;
    if (conjunct && walk->connective == CONNECTIVE_AND && nodeLevel < level) return VERDICT_TRUE;
    if (nodeLevel == NO_TABLE || nodeLevel <= level) {
        // This level's node, or an earlier level's on the row that level holds now.
        int32_t verdict = evaluateTree(walk->context, node);
        return verdict < 0 ? VERDICT_FAILED : verdict ? VERDICT_TRUE : VERDICT_FALSE;
    }
    if (node->joinPair && isColumn(node->left) && node->left->tableIndex == level && isDriver(walk, node))
        return computeJoinHits(walk, node);
    return VERDICT_UNDECIDED;
}

bool readLevelRow(JoinWalk* walk, JoinLevel* level, int32_t row, bool* live) {
    Context context = walk->context;
    Table* table = level->table;
    PlainDB* store = &table->store;
    if (!loadRow(context, store, row)) return false;
    *live = rowIsLive(store->rowBuffer);
    if (!*live) return true;
    memcpy(table->nullScratch, store->rowBuffer + table->colOffsets[table->colCount],
           (table->colCount + 7) / 8);
    if (level->copiesRow) memcpy(level->rowBytes, store->rowBuffer, store->recordLength);
    return true;
}

// The left columns of the level's join comparisons, read once its row is taken, for the later levels.
bool readLevelLefts(JoinWalk* walk, const JoinLevel* level) {
    for (int32_t i = 0; i < level->leftCount; i++)
        if (!readOperandValue(walk->context, level->lefts[i])) return false;
    return true;
}

// The verdict of a row the level takes, once its left columns are read.
int32_t takeRow(JoinWalk* walk, const JoinLevel* level, int32_t verdict) {
    return readLevelLefts(walk, level) ? verdict : VERDICT_FAILED;
}

// The join hit after the level's position (the first one when the level starts), or -1; the walk that
// reaches the end records the highest hit, so that later walks stop there.
int64_t nextJoinHit(JoinLevel* level) {
    if (level->position < 0) return level->firstJoinHit;
    if (level->lastJoinHit >= 0 && level->position >= level->lastJoinHit) return -1;
    int64_t next = nextSetBit(&level->joinHits, level->position + 1);
    if (next < 0) level->lastJoinHit = level->position;
    return next;
}

// The next row of the level and its verdict; VERDICT_NO_ROW when the level is exhausted.
int32_t fetchAtLevel(JoinWalk* walk, int32_t index) {
    JoinLevel* level = &walk->levels[index];
    int32_t rows = level->table->store.rowCount;
    bool filtered = level->filtered && walk->where;
    bool byOr = walk->connective == CONNECTIVE_OR;
    // Under AND the index conditions left the tree but still constrain their table: a level with index
    // hits visits only those, even when the earlier levels already satisfied what remains of the clause.
    const RowBitset* candidates = nullptr;
    if (!byOr) {
        if (filtered && level->searchedByJoin && level->joinHitsReady)
            candidates = &level->joinHits;
        else if (level->hasIndexHits)
            candidates = &level->indexHits;
    }
    bool byJoinHits = candidates == &level->joinHits;
    while (true) {
        if (!continueStatement(walk->context)) return VERDICT_FAILED;
        int64_t next = level->position + 1;
        if (byJoinHits)
            next = nextJoinHit(level);
        else if (candidates)
            next = nextSetBit(candidates, next);
        if (next < 0 || next >= rows) {
            level->position = rows;
            return VERDICT_NO_ROW;
        }
        level->position = static_cast<int32_t>(next);
        bool live;
        if (!readLevelRow(walk, level, level->position, &live)) return VERDICT_FAILED;
        if (!live) continue;
        if (!filtered) return takeRow(walk, level, VERDICT_TRUE);
        if (byOr && level->hasIndexHits && rowBitIsSet(&level->indexHits, level->position))
            return takeRow(walk, level, VERDICT_TRUE);
        WhereClause* where = walk->where;
        int32_t verdict;
        if (where->root)
            verdict = evaluateAtLevel(walk, where->root, index);
        else
            verdict = byOr ? VERDICT_FALSE : VERDICT_TRUE;  // everything went to the index searches
        if (verdict == VERDICT_FALSE && byOr && laterLevelHasIndexHits(walk, index))
            verdict = VERDICT_UNDECIDED;
        if (verdict == VERDICT_UNDECIDED && index == walk->count - 1) verdict = VERDICT_FALSE;
        if (verdict == VERDICT_FAILED) return verdict;
        if (verdict != VERDICT_FALSE) return takeRow(walk, level, verdict);
    }
}

// The FROM position of a chosen condition: the table's only position (conditions are not chosen when a
// table appears twice).
int32_t positionOfTable(const JoinWalk* walk, const Table* table) {
    for (int32_t l = 0; l < walk->count; l++)
        if (walk->levels[l].table == table) return l;
    return -1;
}

bool searchJoinConditions(JoinWalk* walk) {
    Context context = walk->context;
    WhereClause* where = walk->where;
    RowBitset scratch[MAX_INDEX_CONDITIONS];
    for (int32_t k = 0; k < where->indexCount; k++) {
        int32_t at = positionOfTable(walk, where->tables[k]);
        if (at < 0) continue;
        JoinLevel* level = &walk->levels[at];
        Table* table = level->table;
        NodeKind kind = static_cast<NodeKind>(where->operators[k]);
        ExprNode* operand = where->operands[k];
        FieldValue value{};
        bool isNull;
        if (kind == NodeKind::Like || kind == NodeKind::NotLike) {
            value.chars = operand->likePattern;
            value.setLength(operand->likeLength);
            isNull = operand->isParameter && !operand->value.chars;
        } else {
            const FieldValue* read = readOperandValue(context, operand);
            if (!read) return false;
            value = *read;
            isNull = read->isNull();
        }
        if (!newRowBitset(context, table, &scratch[k], walk->heap)) return false;  // zero-filled
        if (!searchIndex(context, table->colIndexes[where->columns[k]], &value, isNull, kind, &scratch[k],
                         &walk->work))
            return false;
        if (!level->hasIndexHits) {
            level->indexHits = scratch[k];
            level->hasIndexHits = true;
            continue;
        }
        for (int64_t w = 0; w < level->indexHits.wordCount; w++)
            level->indexHits.words[w] = walk->connective == CONNECTIVE_OR
                                            ? level->indexHits.words[w] | scratch[k].words[w]
                                            : level->indexHits.words[w] & scratch[k].words[w];
    }
    return true;
}

bool tableAppearsTwice(const JoinWalk* walk) {
    for (int32_t a = 0; a < walk->count; a++)
        for (int32_t b = a + 1; b < walk->count; b++)
            if (walk->levels[a].table == walk->levels[b].table) return true;
    return false;
}

bool prepareWalk(JoinWalk* walk, SelectQuery* query) {
    Context context = walk->context;
    SelectList* list = query->selectList;
    walk->count = list->tableCount;
    walk->levels = static_cast<JoinLevel*>(vm.heapAlloc(walk->heap, sizeof(JoinLevel) * walk->count));
    if (!walk->levels) return queryOutOfMemory(context);
    for (int32_t l = 0; l < walk->count; l++) {
        JoinLevel* level = &walk->levels[l];
        level->table = list->fromList[l]->table;
        level->position = -1;
        level->filtered = true;
        level->rowBytes =
            static_cast<uint8_t*>(vm.heapAlloc(walk->heap, level->table->store.recordLength + 1u));
        if (!level->rowBytes) return queryOutOfMemory(context);
    }
    WhereClause* where = query->where;
    if (!where || !where->hasCondition) {
        walk->where = nullptr;
        return true;
    }
    if (!checkParametersSet(context, where)) return false;
    walk->where = where;
    bool shared = tableAppearsTwice(walk);
    for (int32_t l = 0; l < walk->count; l++) {
        JoinLevel* level = &walk->levels[l];
        level->copiesRow = shared;
        setClauseRow(where, l, shared ? level->rowBytes : nullptr);  // null: the table's own row buffer
    }
    markTables(where->root);
    if (where->indexCount == 0 && !shared) chooseJoinIndexes(where);
    walk->connective =
        where->connective == CONNECTIVE_OR && where->indexCount > 0 ? CONNECTIVE_OR : CONNECTIVE_AND;
    if (!searchJoinConditions(walk)) return false;
    if (walk->connective == CONNECTIVE_AND) findDrivers(walk, where->root);
    collectLefts(walk, where->root);
    for (int32_t l = 0; l < walk->count; l++) {
        JoinLevel* level = &walk->levels[l];
        if (level->searchedByJoin && !newRowBitset(context, level->table, &level->joinHits, walk->heap))
            return false;
    }
    return true;
}

}  // namespace

void orderJoinTables(SelectQuery* query) {
    SelectList* list = query->selectList;
    int32_t n = list->tableCount;
    if (n < 2) return;
    int32_t weights[MAX_LIST_ENTRIES] = {};
    if (query->where) addWeights(query->where->root, weights, n);
    uint8_t order[MAX_LIST_ENTRIES];  // order[p]: the old position now at p
    for (int32_t p = 0; p < n; p++) order[p] = static_cast<uint8_t>(p);
    for (int32_t i = n - 1; i >= 0; i--) {
        int32_t t = order[i];
        int32_t rowsT = list->fromList[t]->table->store.rowCount;
        for (int32_t j = 0; j < i; j++) {
            int32_t u = order[j];
            int32_t rowsU = list->fromList[u]->table->store.rowCount;
            if (weights[u] < weights[t] || (weights[u] == weights[t] && rowsU < rowsT)) {
                order[i] = static_cast<uint8_t>(u);
                order[j] = static_cast<uint8_t>(t);
                break;
            }
        }
    }
    chooseCheapestOrder(query, order, n);
    uint8_t newPositionOf[MAX_LIST_ENTRIES];
    FromEntry* entries[MAX_LIST_ENTRIES];
    bool moved = false;
    for (int32_t p = 0; p < n; p++) {
        newPositionOf[order[p]] = static_cast<uint8_t>(p);
        entries[p] = list->fromList[order[p]];
        moved = moved || order[p] != p;
    }
    if (!moved) return;
    for (int32_t p = 0; p < n; p++) list->fromList[p] = entries[p];
    for (int32_t i = 0; i < list->itemCount; i++) {
        SelectItem* item = list->items[i];
        if (item->tableIndex < n) item->tableIndex = newPositionOf[item->tableIndex];
        if (item->argument && item->argument->tableIndex < n)
            item->argument->tableIndex = newPositionOf[item->argument->tableIndex];
    }
    renumberList(query->groupBy, newPositionOf);
    renumberList(query->orderBy, newPositionOf);
    if (query->where) renumberClauseTables(query->where, newPositionOf);
}

int64_t joinRows(Context context, SelectQuery* query, Table* resultTable, const ResultPlan* plan, Heap heap) {
    JoinWalk walk{};
    walk.context = context;
    walk.heap = heap;
    walk.connective = CONNECTIVE_AND;
    if (!prepareWalk(&walk, query)) return -1;
    FieldValue** values = resultTable ? newPlanValues(context, plan, heap) : nullptr;
    if (resultTable && !values) return -1;
    if (resultTable) memset(resultTable->nullScratch, 0, (resultTable->colCount + 7) / 8);
    int64_t count = 0;
    int32_t last = walk.count - 1;
    int32_t index = 0;
    while (index >= 0) {
        JoinLevel* level = &walk.levels[index];
        int32_t verdict = fetchAtLevel(&walk, index);
        if (verdict == VERDICT_FAILED) return -1;
        if (verdict == VERDICT_NO_ROW) {
            level->position = -1;
            index--;
            continue;
        }
        if (resultTable && !copyPlanColumns(context, level->table, static_cast<uint8_t>(index), resultTable,
                                            plan, values, heap))
            return -1;
        if (index == last) {
            if (resultTable && !appendResultRow(context, resultTable, values)) return -1;
            count++;
            continue;
        }
        walk.levels[index + 1].filtered = verdict == VERDICT_UNDECIDED;
        index++;
    }
    if (walk.where)
        for (int32_t l = 0; l < walk.count; l++) setClauseRow(walk.where, l, nullptr);
    return count;
}

}  // namespace vendrake::engine
