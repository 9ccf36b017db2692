// The cursor over one table: index searches of the conditions that index selection took out of the WHERE
// clause, combined into a bitset, and the walk over the rows that belong to it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Messages.h"
#include "base/StatementInterrupt.h"
#include "query/QueryCursor.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {

// For these operators searchIndexRows can work by exclusion: set the bits of the indexed rows,
// then clear those that the opposite search finds.
bool isNegatedOperator(int32_t op) {
    return op == static_cast<int32_t>(NodeKind::NotEqual) || op == static_cast<int32_t>(NodeKind::Less) ||
           op == static_cast<int32_t>(NodeKind::LessEqual) || op == static_cast<int32_t>(NodeKind::NotLike);
}

// The search that finds the rows a negated operator excludes: <> by =, < by >=, <= by >, NOT LIKE by LIKE.
int32_t searchOperatorOf(int32_t op) {
    switch (static_cast<NodeKind>(op)) {
        case NodeKind::Equal:
        case NodeKind::NotEqual:
            return OP_EQUAL;
        case NodeKind::Greater:
        case NodeKind::LessEqual:
            return OP_GREATER;
        case NodeKind::GreaterEqual:
        case NodeKind::Less:
            return OP_GREATER_EQUAL;
        default:
            return OP_LIKE_PREFIX;
    }
}

// Callback for the index walk that fills the bitset. The range test keeps a row number beyond the
// bitset from being written outside its words.
bool setRowBit(Context, void* argument, int32_t row) {
    auto* set = static_cast<RowBitset*>(argument);
    if (rowInBitset(set, row)) changeRowBit(set, row, true);
    return true;
}

// The first result is copied, not combined, because `into` holds nothing meaningful yet. After
// that, hits 0110 and 0011 give 0010 under AND and 0111 under OR. Both sets must have the same
// number of words, which holds for sets made for the same table.
void mergeBitset(RowBitset* into, const RowBitset* from, uint8_t connective, bool first) {
    for (int64_t w = 0; w < into->wordCount; w++) {
        if (first)
            into->words[w] = from->words[w];
        else if (connective == CONNECTIVE_OR)
            into->words[w] |= from->words[w];
        else
            into->words[w] &= from->words[w];
    }
}

bool isLikeKind(int32_t op) {
    return op == static_cast<int32_t>(NodeKind::Like) || op == static_cast<int32_t>(NodeKind::NotLike);
}

// The value a condition searches for: the operand's value, or the literal prefix of a LIKE pattern.
bool searchValueOf(Context context, WhereClause* clause, int32_t k, FieldValue* value, bool* isNull) {
    ExprNode* operand = clause->operands[k];
    // For LIKE the value points at the operand's own pattern text and covers its first likeLength
    // characters. Only a parameter without text counts as null here.
    if (isLikeKind(clause->operators[k])) {
        *value = FieldValue{};
        value->chars = operand->likePattern;
        value->setLength(operand->likeLength);
        *isNull = operand->isParameter && !operand->value.chars;
        return true;
    }
    // A null pointer means that reading failed with an exception; an SQL null comes back as a
    // value whose isNull() is true.
    const FieldValue* read = readOperandValue(context, operand);
    if (!read) return false;
    *value = *read;
    *isNull = read->isNull();
    return true;
}

// One search (a single condition, a range pair or a composed run) into `target`.
bool searchCondition(Context context, QueryCursor* cursor, Index* index, IndexSearchWork* work,
                     FieldValue* values, int32_t op, FieldValue* upper, int32_t upperOp, bool valueIsNull,
                     RowBitset* target) {
    // The target is often a scratch set used again for each search, so bits of the previous one
    // must go first.
    clearRowBitset(target);
    cursor->searchCount++;
    // Leaving before the search matters for <> and NOT LIKE as well: their search starts by
    // setting the bits of all indexed rows, whereas a null operand has to leave the set empty.
    if (valueIsNull) return true;  // a comparison with null holds for no row
    return searchIndexRows(context, index, work, values, op, upper, upperOp, target);
}

bool isLowerBound(int32_t op) {
    return op == static_cast<int32_t>(NodeKind::Greater) ||
           op == static_cast<int32_t>(NodeKind::GreaterEqual);
}
bool isUpperBound(int32_t op) {
    return op == static_cast<int32_t>(NodeKind::Less) || op == static_cast<int32_t>(NodeKind::LessEqual);
}

// One search of a composed index by a run of conditions: Equal on its leading columns, then at most a
// lower and an upper bound on the next one. Lower values go in values[0..], upper ones in
// values[MAX_INDEX_CONDITIONS..]. `*used` gets the run's length.
bool searchComposedRun(Context context, QueryCursor* cursor, ComposedIndex* composed, int32_t k,
                       FieldValue* values, RowBitset* target, int32_t* used) {
    WhereClause* clause = cursor->where;
    int32_t count = clause->indexCount;
    // `run` counts the conditions used, `equal` the leading index columns fixed by Equal. On an
    // index over (a, b, c), a = 1 AND b >= 5 AND b < 9 ends with run 3 and equal 1, lower values
    // {1, 5}, upper values {1, 9}, two columns on both sides and OP_LESS at the upper end.
    int32_t run = 0, equal = 0;
    bool isNull = false, hasLower = false;
    int32_t lowerOp = static_cast<int32_t>(NodeKind::GreaterEqual), upperOp = 0;
    // The array has room for two sets of MAX_INDEX_CONDITIONS values, and the upper bounds use the
    // second half.
    FieldValue* upper = values + MAX_INDEX_CONDITIONS;
    while (k + run < count && clause->composedIndexes[k + run] == composed) {
        int32_t op = clause->operators[k + run];
        bool partNull = false;
        FieldValue* slot =
            op == static_cast<int32_t>(NodeKind::Equal) || isLowerBound(op) ? &values[equal] : &upper[equal];
        if (!searchValueOf(context, clause, k + run, slot, &partNull)) return false;
        // A null does not end the loop. The whole run still has to be counted, or the caller would
        // search its remaining conditions again as separate ones.
        isNull = isNull || partNull;
        if (op == static_cast<int32_t>(NodeKind::Equal)) {
            // A value fixed by Equal bounds the range on both sides. Without the copy, the range
            // for a = 1 AND b > 5 would have no end at a = 1 and would run on into a = 2.
            upper[equal] = values[equal];
            equal++;
        } else if (isLowerBound(op)) {
            lowerOp = op;
            hasLower = true;
        } else {
            upperOp = op;
        }
        run++;
    }
    *used = run;
    // Equal on each column of the index describes one complete key, so an exact search replaces
    // the range.
    if (equal == composed->colCount)
        return searchCondition(context, cursor, composed->index, cursor->searchWork, values,
                               static_cast<int32_t>(NodeKind::Equal), nullptr, 0, isNull, target);
    clearRowBitset(target);
    cursor->searchCount++;
    if (isNull) return true;  // a comparison with null holds for no row
    IndexSearchWork* work = cursor->searchWork;
    *work = IndexSearchWork{};
    // Without a lower bound the default GreaterEqual applies to the equal columns alone, so the
    // range starts at the first key that has those leading values.
    work->op = searchOperatorOf(lowerOp);
    work->values = values;
    work->columns = hasLower ? equal + 1 : equal;
    // The range stays open at the top only when there is neither an upper bound nor an equal
    // column.
    work->upperValues = upperOp || equal > 0 ? upper : nullptr;
    work->upperColumns = upperOp ? equal + 1 : equal;
    // Without an upper bound the limit consists of the equal columns and must include them. For a
    // = 1 AND b > 5 it is "up to and including a = 1"; OP_LESS would leave no rows.
    work->upperOp =
        !upperOp || upperOp == static_cast<int32_t>(NodeKind::LessEqual) ? OP_LESS_EQUAL : OP_LESS;
    work->bitset = target;
    work->setBits = true;
    return findRange(context, composed->index, work);
}

// Searches every chosen condition of the cursor's clause into its indexHits.
bool searchConditions(Context context, QueryCursor* cursor, Heap heap) {
    WhereClause* clause = cursor->where;
    Table* table = cursor->table;
    int32_t count = clause->indexCount;
    auto* values =
        static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * (2 * MAX_INDEX_CONDITIONS)));
    cursor->searchWork = static_cast<IndexSearchWork*>(vm.heapAlloc(heap, sizeof(IndexSearchWork)));
    if (!values || !cursor->searchWork) return queryOutOfMemory(context);
    if (!newRowBitset(context, table, &cursor->indexHits, heap)) return false;
    // With a single condition the search writes straight into indexHits. The scratch set is needed
    // only when several results have to be merged.
    RowBitset scratch{};
    if (count > 1 && !newRowBitset(context, table, &scratch, heap)) return false;
    uint8_t connective = clause->connective ? clause->connective : CONNECTIVE_AND;
    bool first = true;
    // The loop does not advance by itself: one search can use up several conditions, and `used`
    // says how many to step over.
    for (int32_t k = 0; k < count;) {
        RowBitset* target = count > 1 ? &scratch : &cursor->indexHits;
        bool isNull = false, otherNull = false;
        int32_t op = clause->operators[k];
        int32_t used = 1;
        bool ok;
        if (ComposedIndex* composed = clause->composedIndexes[k]) {
            ok = searchComposedRun(context, cursor, composed, k, values, target, &used);
        } else {
            Index* index = table->colIndexes[clause->columns[k]];
            if (!searchValueOf(context, clause, k, &values[0], &isNull)) return false;
            // A lower bound directly followed by an upper bound on the same column becomes one
            // range search: x > 5 AND x < 9 reads just the keys between them. Under OR the two
            // must stay separate, since their union is wanted. Bounds in the opposite order are
            // searched one by one and then intersected, which gives the same rows.
            bool pairs = k + 1 < count && connective == CONNECTIVE_AND && !clause->composedIndexes[k + 1] &&
                         clause->columns[k + 1] == clause->columns[k] && isLowerBound(op) &&
                         isUpperBound(clause->operators[k + 1]);
            FieldValue* upper = nullptr;
            int32_t upperOp = 0;
            if (pairs) {
                if (!searchValueOf(context, clause, k + 1, &values[1], &otherNull)) return false;
                upper = &values[1];
                upperOp = clause->operators[k + 1];
                used = 2;
            }
            ok = searchCondition(context, cursor, index, cursor->searchWork, values, op, upper, upperOp,
                                 isNull || otherNull, target);
        }
        if (!ok) return false;
        if (count > 1) mergeBitset(&cursor->indexHits, &scratch, connective, first);
        first = false;
        k += used;
    }
    return true;
}

bool isDeletedRow(const uint8_t* row) {
    return !rowIsLive(row);
}

// Bytes of rows a walk over every row reads at a time: small enough that the read never widens the row
// file's window.
constexpr int32_t SCAN_BATCH_BYTES = 512;

// The null flags follow the last column in the row, one bit per column rounded up to bytes, so 9
// columns take 2. They are taken from the row buffer, which therefore must already hold the row.
void copyNullFlags(Table* table) {
    memcpy(table->nullScratch, table->store.rowBuffer + table->colOffsets[table->colCount],
           (table->colCount + 7) / 8);
}

// Reads row slot `row` into the row buffer and its null flags into nullScratch.
bool readRow(Context context, Table* table, int32_t row) {
    if (!loadRow(context, &table->store, row)) return false;
    copyNullFlags(table);
    return true;
}

// A walk over every row starts: its read-ahead buffer, from `heap`.
bool startScan(Context context, QueryCursor* cursor, Heap heap) {
    const PlainDB* store = &cursor->table->store;
    // A batch is as many whole rows as fit in SCAN_BATCH_BYTES: 60-byte rows give 512 / 60 = 8. A
    // row longer than the batch would give 0 and is raised to 1. The upper limit is also kept at 1
    // or more, because std::clamp needs limits in ascending order.
    int32_t capacity = std::clamp(SCAN_BATCH_BYTES / std::max<int32_t>(store->recordLength, 1), 1,
                                  std::max(store->rowCount, 1));
    // An empty batch makes the first scannedRow call read from the file, whatever scanFirst holds.
    cursor->scanCount = 0;
    cursor->scanCapacity = capacity;
    cursor->scanRows = static_cast<uint8_t*>(
        vm.heapAlloc(heap, static_cast<size_t>(capacity) * std::max<int32_t>(store->recordLength, 1)));
    return cursor->scanRows || queryOutOfMemory(context);
}

// Row slot `row` of a walk over every row, where it was read ahead (a single read per batch); null when it
// cannot be read.
const uint8_t* scannedRow(Context context, QueryCursor* cursor, int32_t row) {
    PlainDB* store = &cursor->table->store;
    int32_t length = store->recordLength;
    // The returned pointer leads into the batch buffer and is good only until a row outside the
    // batch is asked for, which overwrites it.
    if (row < cursor->scanFirst || row >= cursor->scanFirst + cursor->scanCount) {
        // The last batch may be short: with 20 rows and a capacity of 8, asking for row 16 reads 4
        // rows.
        int32_t count = std::min(cursor->scanCapacity, store->rowCount - row);
        // Emptied before the read, so that after a failure the half-overwritten buffer is not
        // taken for a valid batch.
        cursor->scanCount = 0;
        if (count <= 0 || !positionAtRow(context, store, row) ||
            !store->fileOps.readNext(context, &store->rowsFile, cursor->scanRows, count * length))
            return nullptr;
        cursor->scanFirst = row;
        cursor->scanCount = count;
    }
    return cursor->scanRows + static_cast<size_t>(row - cursor->scanFirst) * length;
}

// The clause evaluated on row bytes other than the row buffer (a clause over one FROM position reads them
// through its row source).
int32_t evaluateOnBytes(Context context, QueryCursor* cursor, const uint8_t* bytes, Heap heap) {
    WhereClause* clause = cursor->where;
    const uint8_t* saved = clause->rowSources[0];
    clause->rowSources[0] = bytes;
    int32_t verdict = evaluateForRow(context, clause, cursor, heap);
    // Put back after a failed evaluation too. Otherwise the clause would go on reading batch
    // memory when a later row is tested from its usual source.
    clause->rowSources[0] = saved;
    return verdict;
}

// Leaves the table in the state readRow would: row bytes in the row buffer, null flags in
// nullScratch. Code that reads the current row need not know which kind of walk found it.
void copyToRowBuffer(Table* table, const uint8_t* bytes) {
    memcpy(table->store.rowBuffer, bytes, table->store.recordLength);
    copyNullFlags(table);
}

// rowQualifies for a walk over every row: the row is tested where it was read ahead, and goes to the row
// buffer only when it belongs.
int32_t scannedRowQualifies(Context context, QueryCursor* cursor, int32_t row, bool evaluate, Heap heap) {
    const uint8_t* bytes = scannedRow(context, cursor, row);
    if (!bytes) return -1;
    Table* table = cursor->table;
    // The live mark is tested for ordinary tables only; rows of a temporary table are not tested
    // for deletion.
    if (!isTemporaryTable(table) && isDeletedRow(bytes)) return 0;
    WhereClause* clause = cursor->where;
    if (!evaluate || !clause) {
        copyToRowBuffer(table, bytes);
        return 1;
    }
    // Testing in place works by swapping the clause's single row source. A clause with no row
    // sources or with several has to find the row in the row buffer, so it is copied there before
    // the evaluation.
    if (clause->rowSourceCount != 1 || !clause->rowSources) {
        copyToRowBuffer(table, bytes);
        return evaluateForRow(context, clause, cursor, heap);
    }
    int32_t verdict = evaluateOnBytes(context, cursor, bytes, heap);
    // A rejected row is never copied, which saves the work and leaves the previous contents of the
    // row buffer in place.
    if (verdict == 1) copyToRowBuffer(table, bytes);
    return verdict;
}

// 1 the row belongs, 0 it does not, -1 after an exception.
int32_t rowQualifies(Context context, QueryCursor* cursor, int32_t row, bool evaluate, Heap heap) {
    // Unlike scannedRowQualifies, this loads each row into the row buffer before testing it, so a
    // rejected row replaces the previous contents.
    if (!readRow(context, cursor->table, row)) return -1;
    if (!isTemporaryTable(cursor->table) && isDeletedRow(cursor->table->store.rowBuffer)) return 0;
    if (!evaluate || !cursor->where) return 1;
    return evaluateForRow(context, cursor->where, cursor, heap);
}

}  // namespace

bool newRowBitset(Context context, const Table* table, RowBitset* set, Heap heap) {
    // One bit per row plus a spare word: 64 rows give 3 words, an empty table 1. The count is thus
    // never 0 for a created set, and the row walks rely on that, taking wordCount > 0 as the sign
    // that index searches were made.
    int64_t words = static_cast<int64_t>(table->store.rowCount) / 32 + 1;
    set->words = static_cast<uint32_t*>(vm.heapAlloc(heap, sizeof(uint32_t) * static_cast<size_t>(words)));
    if (!set->words) return queryOutOfMemory(context);
    set->wordCount = words;
    return true;
}

void clearRowBitset(RowBitset* set) {
    memset(set->words, 0, sizeof(uint32_t) * static_cast<size_t>(set->wordCount));
}

bool searchIndexRows(Context context, Index* index, IndexSearchWork* work, FieldValue* values, int32_t op,
                     FieldValue* upper, int32_t upperOp, RowBitset* target) {
    *work = IndexSearchWork{};
    // Must come before the test for negated operators, which would otherwise also catch < and <=.
    // No lower values are set, so only the upper end limits the range.
    if (!upper && isUpperBound(op)) {  // the keys from the first one up to the bound
        work->op = OP_GREATER_EQUAL;
        work->upperValues = values;
        work->upperOp = op == static_cast<int32_t>(NodeKind::LessEqual) ? OP_LESS_EQUAL : OP_LESS;
        work->bitset = target;
        work->setBits = true;
        return findRange(context, index, work);
    }
    bool negated = isNegatedOperator(op);
    // A negated search starts from all indexed rows and clears the matches. If rows 0 to 3 hold 5,
    // 7, 5, 9, then x <> 5 first sets bits 0 to 3, and the search for = 5 clears 0 and 2, leaving
    // 1 and 3. A row without an entry in the index stays unset.
    if (negated && !walkAscending(context, index, nullptr, setRowBit, target)) return false;
    work->op = searchOperatorOf(op);
    work->values = values;
    work->upperValues = upper;
    work->upperOp = upperOp == static_cast<int32_t>(NodeKind::LessEqual) ? OP_LESS_EQUAL : OP_LESS;
    work->bitset = target;
    work->setBits = !negated;
    // A plain equality needs no range, so it goes to the exact lookup; every other case here is a
    // range search.
    if (work->op == OP_EQUAL && !upper) return findExact(context, index, values, work);
    return findRange(context, index, work);
}

QueryCursor* createCursor(Context context, Table* table, WhereClause* where, Heap heap) {
    auto* cursor = static_cast<QueryCursor*>(vm.heapAlloc(heap, sizeof(QueryCursor)));
    if (!cursor) {
        queryOutOfMemory(context);
        return nullptr;
    }
    // Position -1 stands before the first row, so the first nextMatchingRow call begins at row 0.
    cursor->position = cursor->answerCount = -1;
    cursor->tableIndex = RESULT_SET_TABLE_INDEX;
    cursor->ownsTable = isTemporaryTable(table);
    cursor->table = table;
    cursor->where = where;
    cursor->heap = nullptr;
    if (where) {
        where->cursor = cursor;
        QueryCursor* cursors[1] = {cursor};
        // The index searches run while the cursor is being created. They may set cursor->where to
        // null, so the clause passed in and the one left in the cursor can differ afterwards.
        if (!computeIndexHits(context, cursors, 1, heap)) return nullptr;
    }
    return cursor;
}

// There is no WHERE clause here, so the cursor walks all rows of the table.
QueryCursor* createResultCursor(Context context, Table* table, Heap heap) {
    QueryCursor* cursor = createCursor(context, table, nullptr, heap);
    if (!cursor) return nullptr;
    cursor->columnCount = table->colCount;
    cursor->decimalPlaces = static_cast<int8_t*>(vm.heapAlloc(heap, table->colCount));
    if (!cursor->decimalPlaces) {
        queryOutOfMemory(context);
        return nullptr;
    }
    // Filling the bytes with -1 gives each int8_t entry the value -1.
    memset(cursor->decimalPlaces, -1, table->colCount);
    return cursor;
}

bool computeIndexHits(Context context, QueryCursor** cursors, int32_t count, Heap heap) {
    if (count != 1) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "Queries over several tables are not supported yet.");
        return false;
    }
    QueryCursor* cursor = cursors[0];
    WhereClause* clause = cursor->where;
    // With no condition to search for, no bitset is built, and the row walks then evaluate the
    // clause, if there is one, on each row.
    if (!clause || !clause->hasCondition) return true;
    // Indexes are chosen only if the clause has none yet; conditions already taken out of it are
    // searched as they are, with the present operand values.
    if (clause->indexCount == 0) {
        SearchChoice choice;
        if (!estimateIndexChoice(context, clause, cursor->table, &choice)) return false;
        if (!chooseIndexes(clause, cursor->table, true, &choice)) return true;
    }
    if (clause->indexCount == 0) return true;
    if (!searchConditions(context, cursor, heap)) return false;
    cursor->connective = clause->connective ? clause->connective : CONNECTIVE_AND;
    // When the searches have used up the whole clause, nothing is left to evaluate. A null where
    // tells the row walks that the bitset is the complete answer, for OR as well.
    if (!clause->root) cursor->where = nullptr;
    return true;
}

bool nextMatchingRow(Context context, QueryCursor* cursor, Heap heap) {
    int32_t rows = cursor->table->store.rowCount;
    const RowBitset* hits = &cursor->indexHits;
    bool useHits = hits->wordCount > 0;
    // Hits alone are enough under AND, or when no clause is left. Under OR with a remaining
    // clause, rows outside the bitset can still match, so the walk over all rows below is needed.
    if (useHits && (cursor->connective != CONNECTIVE_OR || !cursor->where)) {
        // Only the rows found by the searches; what is left of the clause (AND) is evaluated on each.
        for (int64_t row = nextSetBit(hits, cursor->position + 1); row >= 0 && row < rows;
             row = nextSetBit(hits, row + 1)) {
            if (!continueStatement(context)) return false;
            cursor->position = static_cast<int32_t>(row);
            int32_t verdict = rowQualifies(context, cursor, cursor->position, true, heap);
            // False covers both the end of the rows and a failure, so a caller that must tell them
            // apart has to look at the pending exception, as markSelectedRows does.
            if (verdict != 0) return verdict > 0;
        }
        // Past the last row, so that a following previousMatchingRow starts again with the last
        // hit.
        cursor->position = rows;
        return false;
    }
    // The read-ahead buffer is allocated when the walk begins before the first row, or when the
    // cursor stands further on but has no buffer yet. It is skipped when no rows remain.
    if ((cursor->position < 0 || !cursor->scanRows) && cursor->position + 1 < rows &&
        !startScan(context, cursor, heap))
        return false;
    while (cursor->position + 1 < rows) {
        if (!continueStatement(context)) return false;
        cursor->position++;
        // For x = 5 OR y = 2 with only x searched, a row with its bit set already belongs and is
        // not evaluated, while the others are tested with what is left of the clause. The test for
        // deleted rows still applies to both.
        bool found = useHits && rowBitIsSet(hits, cursor->position);
        int32_t verdict = scannedRowQualifies(context, cursor, cursor->position, !found, heap);
        if (verdict != 0) return verdict > 0;
    }
    return false;
}

namespace {

// The highest set bit at or below `from`, or -1.
int64_t previousSetBit(const RowBitset* set, int64_t from) {
    if (from < 0) return -1;
    // A start beyond the bitset is moved to the last bit of the last word, so the words array is
    // not read past its end.
    int64_t word = std::min(from / 32, set->wordCount - 1);
    if (word < from / 32) from = word * 32 + 31;
    // Masks off the bits above `from`: for bit 5 the shift is 26, which leaves 0x3F, bits 0 to 5.
    uint32_t bits = set->words[word] & (0xFFFFFFFFu >> (31 - from % 32));
    while (bits == 0) {
        if (--word < 0) return -1;
        bits = set->words[word];
    }
    // Turns the leading zeros into a row number: word 1 with bits 0x14 has 27 of them, giving 32 +
    // 31 - 27 = 36.
    return word * 32 + 31 - std::countl_zero(bits);
}

}  // namespace

bool previousMatchingRow(Context context, QueryCursor* cursor, Heap heap) {
    // A cursor that has not moved yet, at -1, starts from behind the last row, so going backwards
    // first delivers the last matching row.
    if (cursor->position < 0 || cursor->position > cursor->table->store.rowCount)
        cursor->position = cursor->table->store.rowCount;
    const RowBitset* hits = &cursor->indexHits;
    bool useHits = hits->wordCount > 0;
    if (useHits && (cursor->connective != CONNECTIVE_OR || !cursor->where)) {
        for (int64_t row = previousSetBit(hits, cursor->position - 1); row >= 0;
             row = previousSetBit(hits, row - 1)) {
            if (!continueStatement(context)) return false;
            cursor->position = static_cast<int32_t>(row);
            int32_t verdict = rowQualifies(context, cursor, cursor->position, true, heap);
            if (verdict != 0) return verdict > 0;
        }
        cursor->position = 0;
        return false;
    }
    while (cursor->position > 0) {
        if (!continueStatement(context)) return false;
        cursor->position--;
        bool found = useHits && rowBitIsSet(hits, cursor->position);
        // Going backwards, each row is read singly, because the read-ahead batches start at the
        // requested row and extend forwards.
        int32_t verdict = rowQualifies(context, cursor, cursor->position, !found, heap);
        if (verdict != 0) return verdict > 0;
    }
    return false;
}

// Runs the whole selection once and returns one bit per row slot, with the number of set bits in
// *count. It moves the cursor, so a position held before the call is lost.
uint8_t* markSelectedRows(Context context, QueryCursor* cursor, Heap heap, int32_t* count) {
    Table* table = cursor->table;
    int32_t rows = table->store.rowCount;
    auto* bitmap = static_cast<uint8_t*>(vm.heapAlloc(heap, static_cast<size_t>(rows) / 8 + 1));
    if (!bitmap) {
        queryOutOfMemory(context);
        return nullptr;
    }
    *count = 0;
    // With no clause, no index hits and no deleted rows, all slots belong, and the bitmap is
    // filled without reading a row. Row 10 becomes bit 2 of byte 1.
    if (!cursor->where && cursor->indexHits.wordCount == 0 && table->rowCountDeleted == 0) {
        for (int32_t row = 0; row < rows; row++) bitmap[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
        *count = rows;
        return bitmap;
    }
    // Starts from before the first row, wherever the cursor stood, so that no earlier rows are
    // missed.
    cursor->position = -1;
    while (nextMatchingRow(context, cursor, heap)) {
        bitmap[cursor->position / 8] |= static_cast<uint8_t>(1u << (cursor->position % 8));
        ++*count;
    }
    // The loop ends in the same way after the last row and after a failure, so the pending
    // exception decides whether the bitmap is complete.
    return context->pendingException ? nullptr : bitmap;
}

}  // namespace vendrake::engine
