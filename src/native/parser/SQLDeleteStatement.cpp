// DELETE: marks rows Deleted in place, removing their keys from every index, and counts them in the table
// header. Without a WHERE clause every index is emptied and every slot marked.
// A write failing part-way leaves every index in step with the row states: a row's state is written before
// its keys are removed, a failed removal puts the row's keys back and makes it live again, and a failed
// delete of everything refills the indexes from the rows still live. Rows deleted before the failure stay
// deleted and are counted in the header.
#include "parser/SQLDeleteStatement.h"

#include <algorithm>
#include <atomic>

#include "Index.h"
#include "NormalFile.h"
#include "QueryCursor.h"
#include "StatementInterrupt.h"
#include "Table.h"
#include "TableRows.h"
#include "parser/SQLUpdateDeleteCommon.h"
#include "parser/VendrakeParser.h"
#include "parser/VendrakeParserMessages.h"

namespace {

constexpr uint8_t DELETED_STATE_BITS = 0xC0;  // both top bits of the row id word (its byte 3)

std::atomic<bool> delayIndexWritesInWalk{true};

// Values the keys of one row are decoded into: one per column of the widest index, each with a character
// buffer for the largest text column it can receive, so deleting allocates nothing per row.
struct KeyBuffers {
    FieldValue* values;
    JChar** chars;      // per slot; null when no text column reaches it
    int32_t* capacity;  // characters of chars[i]
    int32_t count;
};

void widenSlot(const Table* table, int32_t column, int32_t slot, int32_t* capacity) {
    if (isTextType(table->colTypes[column]))
        capacity[slot] = std::max(capacity[slot], table->colSizes[column] + 1);
}

KeyBuffers prepareKeyBuffers(const Table* table, Heap heap) {
    KeyBuffers keys{};
    keys.count = 1;
    for (int32_t k = 0; k < table->composedCount; k++)
        keys.count = std::max<int32_t>(keys.count, table->composed[k]->colCount);
    keys.values = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * keys.count));
    keys.chars = static_cast<JChar**>(vm.heapAlloc(heap, sizeof(JChar*) * keys.count));
    keys.capacity = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * keys.count));
    for (int32_t c = 0; c < table->colCount; c++)
        if (table->colIndexes[c]) widenSlot(table, c, 0, keys.capacity);
    for (int32_t k = 0; k < table->composedCount; k++)
        for (int32_t i = 0; i < table->composed[k]->colCount; i++)
            widenSlot(table, table->composed[k]->columns[i], i, keys.capacity);
    for (int32_t i = 0; i < keys.count; i++)
        if (keys.capacity[i] > 0)
            keys.chars[i] = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * keys.capacity[i]));
    return keys;
}

bool isNullIn(const uint8_t* nulls, int32_t column) {
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

// Decodes column `column` of the loaded row into key slot `slot` (texts cut to the column size).
bool decodeKeyPart(Context context, Table* table, int32_t column, KeyBuffers* keys, int32_t slot, Heap heap) {
    FieldValue* value = &keys->values[slot];
    *value = FieldValue{};
    int32_t type = table->colTypes[column];
    int32_t maxLength = -1;
    if (isTextType(type) && table->colSizes[column] > 0) {
        value->chars = keys->chars[slot];
        maxLength = table->colSizes[column];
    }
    return decodeColumn(context, &table->store, value, table->colOffsets[column], type,
                        table->store.rowBuffer, false, false, false, maxLength, heap);
}

// The indexes a row has keys in, in the order they are changed: the one-column indexes from the last column
// to the first, then the composed indexes from the last to the first.
int32_t keyStepCount(const Table* table) {
    return table->colCount + table->composedCount;
}

// Decodes the loaded row's key of index step `step` into keys->values. *index is the index, or null when
// the step has no index or the row has a null in its key (and so no key in it).
bool decodeKeyOfStep(Context context, Table* table, int32_t step, KeyBuffers* keys, Heap heap,
                     Index** index) {
    *index = nullptr;
    const uint8_t* nulls = table->store.rowBuffer + table->colOffsets[table->colCount];
    if (step < table->colCount) {
        int32_t column = table->colCount - 1 - step;
        Index* columnIndex = table->colIndexes[column];
        if (!columnIndex || isNullIn(nulls, column)) return true;
        if (!decodeKeyPart(context, table, column, keys, 0, heap)) return false;
        *index = columnIndex;
        return true;
    }
    ComposedIndex* composed = table->composed[keyStepCount(table) - 1 - step];
    if (!composed->index) return true;
    for (int32_t i = 0; i < composed->colCount; i++)
        if (isNullIn(nulls, composed->columns[i])) return true;
    for (int32_t i = 0; i < composed->colCount; i++)
        if (!decodeKeyPart(context, table, composed->columns[i], keys, i, heap)) return false;
    *index = composed->index;
    return true;
}

// Removes the loaded row's keys from every index. On failure *failedStep is the step that failed and
// *removing tells whether its removal had started (a failed removal may have changed the index in memory).
bool removeKeysOfRow(Context context, Table* table, int32_t row, KeyBuffers* keys, Heap heap,
                     int32_t* failedStep, bool* removing) {
    for (int32_t step = 0; step < keyStepCount(table); step++) {
        Index* index;
        *failedStep = step;
        *removing = false;
        if (!decodeKeyOfStep(context, table, step, keys, heap, &index)) return false;
        *removing = index != nullptr;
        if (index && !removeRow(context, index, keys->values, row)) return false;
    }
    return true;
}

// Puts back the keys of the loaded row removed before step `failedStep`, and settles the failed removal.
void restoreKeysOfRow(Context context, Table* table, int32_t row, KeyBuffers* keys, Heap heap,
                      int32_t failedStep, bool removing) {
    for (int32_t step = 0; step <= failedStep; step++) {
        Index* index;
        if (!decodeKeyOfStep(context, table, step, keys, heap, &index) || !index) continue;
        if (step < failedStep)
            insertKey(context, index, keys->values, row);
        else if (removing)
            settleFailedKeyChange(context, table, index, keys->values, row, false);
    }
}

// Marks the row in the row buffer Deleted and writes it back to its slot. The checksum does not cover the
// state bits, so it stays valid.
bool storeDeleted(Context context, Table* table, int32_t row) {
    table->store.rowBuffer[3] |= DELETED_STATE_BITS;
    return storeRow(context, &table->store, row);
}

// Marks the loaded row Deleted in its slot, then removes its keys. The state is written first, so a row
// whose write fails keeps its keys; when a key removal fails, the keys already removed are put back and the
// row is made live again, keeping the exception of the failure.
bool deleteLoadedRow(Context context, Table* table, int32_t row, KeyBuffers* keys, Heap heap) {
    uint8_t* stateByte = &table->store.rowBuffer[3];
    uint8_t liveState = *stateByte;
    if (!storeDeleted(context, table, row)) {
        *stateByte = liveState;
        return false;
    }
    int32_t failedStep = 0;
    bool removing = false;
    if (removeKeysOfRow(context, table, row, keys, heap, &failedStep, &removing)) return true;
    TCObject pending = context->pendingException;
    restoreKeysOfRow(context, table, row, keys, heap, failedStep, removing);
    *stateByte = liveState;
    storeRow(context, &table->store, row);
    if (pending) context->pendingException = pending;
    return false;
}

// While the walk runs, changed index nodes wait in memory and the table file is not flushed to the medium
// at each move of its window; afterwards the nodes are written once and the flags restored, so the flush of
// the header write-back covers every row marked. Indexes already delaying (bulk mode) are left as they are.
struct WalkWrites {
    bool* delayed;  // per index slot (columns, then composed indexes): switched on for this walk
    bool skippedFlush;
};

Index* indexOfSlot(const Table* table, int32_t slot) {
    if (slot < table->colCount) return table->colIndexes[slot];
    ComposedIndex* composed = table->composed[slot - table->colCount];
    return composed ? composed->index : nullptr;
}

bool startWalkWrites(Context context, Table* table, WalkWrites* walk, Heap heap) {
    int32_t slots = table->colCount + table->composedCount;
    auto* delayed = static_cast<bool*>(vm.heapAlloc(heap, sizeof(bool) * std::max(slots, 1)));
    std::fill(delayed, delayed + slots, false);
    walk->delayed = delayed;
    for (int32_t slot = 0; slot < slots; slot++) {
        Index* index = indexOfSlot(table, slot);
        if (!index || index->delayWrites || !delayIndexWritesInWalk.load()) continue;
        if (!setDelayWrites(context, index, true)) return false;
        walk->delayed[slot] = true;
    }
    StorageFile* rows = &table->store.rowsFile;
    walk->skippedFlush = !rows->skipOsFlush;
    rows->skipOsFlush = true;
    return true;
}

// Writes the waiting nodes of every index switched on, also after a failure part-way; false if any fails.
bool endWalkWrites(Context context, Table* table, const WalkWrites* walk) {
    if (walk->skippedFlush) table->store.rowsFile.skipOsFlush = false;
    bool ok = true;
    if (!walk->delayed) return ok;
    for (int32_t slot = 0; slot < table->colCount + table->composedCount; slot++)
        if (walk->delayed[slot]) ok = setDelayWrites(context, indexOfSlot(table, slot), false) && ok;
    return ok;
}

// The walk with a WHERE clause, last row first; the rows deleted go to *count, also when a step fails
// part-way.
bool deleteMatchingRows(Context context, DeleteStatement* statement, Table* table, Heap heap,
                        int32_t* count) {
    QueryCursor* cursor = createStatementCursor(context, table, statement->where, heap);
    if (!cursor) return false;
    KeyBuffers keys = prepareKeyBuffers(table, heap);
    while (previousMatchingRow(context, cursor, heap)) {
        if (!deleteLoadedRow(context, table, cursor->position, &keys, heap)) return false;
        ++*count;
    }
    return context->pendingException == nullptr;
}

bool deleteWithWhere(Context context, DeleteStatement* statement, Table* table, int32_t* count) {
    Heap heap = createExecutionHeap(context);
    if (!heap) return false;
    bool done = false;
    WalkWrites walk{};
    try {
        done = startWalkWrites(context, table, &walk, heap) &&
               deleteMatchingRows(context, statement, table, heap, count);
    } catch (const HeapOutOfMemory&) {
        raiseOutOfMemoryCount(context);
    }
    if (!endWalkWrites(context, table, &walk)) done = false;
    table->rowCountDeleted += *count;
    vm.heapDestroyPrivate(heap);
    return done;
}

// Marks every live slot Deleted, first to last, so the rows file's window moves forward once per window of
// rows; the medium is flushed once by the header save that follows, not at each move of the window. The
// rows marked go to *count.
bool markEveryRowDeleted(Context context, Table* table, int32_t* count) {
    PlainDB* store = &table->store;
    bool flushWasSkipped = store->rowsFile.skipOsFlush;
    store->rowsFile.skipOsFlush = true;
    bool done = true;
    for (int32_t row = 0; row < store->rowCount && done; row++) {
        done = continueStatement(context) && loadRow(context, store, row);
        if (!done || !rowIsLive(store->rowBuffer)) continue;
        done = storeDeleted(context, table, row);
        if (done) ++*count;
    }
    store->rowsFile.skipOsFlush = flushWasSkipped;
    return done;
}

// Every index emptied, then every live slot marked. When a step fails part-way, the indexes are refilled
// from the rows that are still live, keeping the exception of the failure.
bool deleteEverything(Context context, Table* table, int32_t* count) {
    bool done = emptyAllIndexes(context, table) && markEveryRowDeleted(context, table, count);
    table->rowCountDeleted = done ? table->store.rowCount : table->rowCountDeleted + *count;
    if (done) return true;
    TCObject pending = context->pendingException;
    rebuildAllIndexes(context, table);
    if (pending) context->pendingException = pending;
    return false;
}

// The deleted-row count must reach the file: closing writes only the closed mark, so a stale count would be
// trusted at the next open. A failed save is tried once more; when that fails too, the table is not marked
// closed properly, so that the next open recovers it. False (first failure's exception) after a failure.
bool saveDeletedCount(Context context, Table* table) {
    if (saveHeader(context, table, SAVE_DELETED_COUNT)) return true;
    TCObject pending = context->pendingException;
    if (!saveHeader(context, table, SAVE_DELETED_COUNT)) table->store.keepNotClosed = true;
    if (pending) context->pendingException = pending;
    return false;
}

// With the default growth step every change reaches the medium at once.
bool writeBackIfDefault(Context context, PlainDB* store) {
    if (store->rowInc != DISK_ROW_INC) return true;
    return (!store->textFile.hasDirty || writeBackWindow(context, &store->textFile)) &&
           (!store->rowsFile.hasDirty || writeBackWindow(context, &store->rowsFile));
}

}  // namespace

void setDeleteDelaysIndexWrites(bool on) {
    delayIndexWritesInWalk.store(on);
}

DeleteStatement* makeDelete(ParserState* state, bool prepared) {
    Heap heap = state->heap;
    auto* statement = static_cast<DeleteStatement*>(vm.heapAlloc(heap, sizeof(DeleteStatement)));
    statement->kind = DELETE_KIND;
    statement->heap = heap;
    statement->tableEntry = statementTableEntry(state, prepared, heap);
    statement->where = statementWhere(state, prepared, heap);
    return statement;
}

bool bindDelete(Context context, TCObject connection, DeleteStatement* statement) {
    FromEntry* entry = statement->tableEntry;
    entry->table = getTable(context, connection, entry->tableName);
    if (!entry->table) return false;
    return !statement->where || bindToTable(context, statement->where, entry, statement->heap);
}

int32_t executeDelete(Context context, DeleteStatement* statement) {
    Table* table = tableOfEntry(context, statement->tableEntry);
    if (!table) return -1;
    // A '?' without a value would be searched as whatever its node holds: refuse it as UPDATE does.
    if (statement->where && !checkParametersSet(context, statement->where)) return -1;
    if (!markChanged(context, table)) return -1;
    int32_t count = 0;
    bool done = statement->where ? deleteWithWhere(context, statement, table, &count)
                                 : deleteEverything(context, table, &count);
    // The rows marked so far stay deleted: their number reaches the header even when a step failed.
    if (count > 0 && !saveDeletedCount(context, table)) done = false;
    if (!writeBackIfDefault(context, &table->store)) done = false;
    return done && !context->pendingException ? count : -1;
}

int32_t runDeleteStatement(Context context, TCObject connection, ParserState* state, Heap) {
    DeleteStatement* statement = makeDelete(state, false);
    if (!bindDelete(context, connection, statement)) return -1;
    return executeDelete(context, statement);
}
