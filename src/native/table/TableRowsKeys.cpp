// The key changes of a row: the log through which INSERT, UPDATE and DELETE change indexes (with undo when
// a later change of the same row fails), and the deletion of a loaded row with its keys.
#include <algorithm>
#include <cassert>

#include "base/StatementInterrupt.h"
#include "index/IndexSweep.h"
#include "table/TableRowsInternal.h"

namespace vendrake::engine {

namespace {

constexpr uint8_t DELETED_STATE_BITS = 0xC0;  // both top bits of the row id word (its byte 3)

void widenSlot(const Table* table, int32_t column, int32_t slot, int32_t* capacity) {
    if (isTextType(table->colTypes[column]))
        capacity[slot] = std::max(capacity[slot], table->colSizes[column] + 1);
}

bool isNullIn(const uint8_t* nulls, int32_t column) {
    return (nulls[column / 8] >> (column % 8) & 1) != 0;
}

// The indexes a row has keys in, in the order they are changed: the one-column indexes from the last column
// to the first, then the composed indexes from the last to the first.
int32_t keyStepCount(const Table* table) {
    return table->colCount + table->composedCount;
}

int32_t keyColumnsOfStep(const Table* table, int32_t step) {
    return step < table->colCount ? 1 : table->composed[keyStepCount(table) - 1 - step]->colCount;
}

// Decodes column `column` of the loaded row into `value`; a text of a sized column goes into `chars`, which
// holds the column size.
bool decodeKeyPart(Context context, Table* table, int32_t column, FieldValue* value, JChar* chars,
                   Heap heap) {
    *value = FieldValue{};
    int32_t type = table->colTypes[column];
    int32_t maxLength = -1;
    if (isTextType(type) && table->colSizes[column] > 0) {
        value->chars = chars;
        maxLength = table->colSizes[column];
    }
    return decodeColumn(context, &table->store, value, table->colOffsets[column], type,
                        table->store.rowBuffer, DecodeFlags{}, maxLength, heap);
}

// Decodes the loaded row's key of index step `step` into keys->values[step]. *index is the index, or null
// when the step has no index or the row has a null in its key (and so no key in it).
bool decodeKeyOfStep(Context context, Table* table, int32_t step, RowKeys* keys, Heap heap, Index** index) {
    *index = nullptr;
    const uint8_t* nulls = table->store.rowBuffer + table->colOffsets[table->colCount];
    FieldValue* values = keys->values[step];
    JChar** chars = keys->chars[step];
    if (step < table->colCount) {
        int32_t column = table->colCount - 1 - step;
        Index* columnIndex = table->colIndexes[column];
        if (!columnIndex || isNullIn(nulls, column)) return true;
        if (!decodeKeyPart(context, table, column, values, chars[0], heap)) return false;
        *index = columnIndex;
        return true;
    }
    ComposedIndex* composed = table->composed[keyStepCount(table) - 1 - step];
    if (!composed->index) return true;
    for (int32_t i = 0; i < composed->colCount; i++)
        if (isNullIn(nulls, composed->columns[i])) return true;
    for (int32_t i = 0; i < composed->colCount; i++)
        if (!decodeKeyPart(context, table, composed->columns[i], &values[i], chars[i], heap)) return false;
    *index = composed->index;
    return true;
}

// Removes the loaded row's keys from every index through `log`.
// Marks the live rows of the set Deleted in slot order; the bits of rows not marked are cleared.
bool markRowSetDeleted(Context context, Table* table, RowBitset* rows, int32_t* count) {
    PlainDB* store = &table->store;
    for (int64_t row = nextSetBit(rows, 0); row >= 0; row = nextSetBit(rows, row + 1)) {
        int32_t slot = static_cast<int32_t>(row);
        bool loaded = continueStatement(context) && loadRow(context, store, slot);
        if (loaded && !rowIsLive(store->rowBuffer)) {
            changeRowBit(rows, row, false);
            continue;
        }
        uint8_t liveState = store->rowBuffer[3];
        if (loaded && markRowDeleted(context, table, slot)) {
            ++*count;
            continue;
        }
        store->rowBuffer[3] = liveState;
        for (int64_t rest = row; rest >= 0; rest = nextSetBit(rows, rest + 1))
            changeRowBit(rows, rest, false);
        return false;
    }
    return true;
}

bool removeRowSetKeys(Context context, Table* table, const RowBitset* rows) {
    for (int32_t c = 0; c < table->colCount; c++)
        if (table->colIndexes[c] && !removeRowsOfSet(context, table->colIndexes[c], rows)) return false;
    for (int32_t k = 0; k < table->composedCount; k++)
        if (table->composed[k]->index && !removeRowsOfSet(context, table->composed[k]->index, rows))
            return false;
    return true;
}

bool removeLoadedRowKeys(Context context, Table* table, RowKeys* keys, Heap heap, KeyChangeLog* log) {
    for (int32_t step = 0; step < keyStepCount(table); step++) {
        Index* index;
        if (!decodeKeyOfStep(context, table, step, keys, heap, &index)) return false;
        if (index && !log->remove(context, index, keys->values[step])) return false;
    }
    return true;
}

}  // namespace

bool KeyChangeLog::insert(Context context, Index* index, const FieldValue* values) {
    if (!insertKey(context, index, values, row)) {
        settleFailedKeyChange(context, table, index, values, row, true);
        return false;
    }
    assert(count < MAX_KEY_CHANGES);
    changes[count++] = KeyChange{index, values, true};
    return true;
}

bool KeyChangeLog::remove(Context context, Index* index, const FieldValue* values) {
    if (!removeRow(context, index, values, row)) {
        settleFailedKeyChange(context, table, index, values, row, false);
        return false;
    }
    assert(count < MAX_KEY_CHANGES);
    changes[count++] = KeyChange{index, values, false};
    return true;
}

void KeyChangeLog::undo(Context context) {
    TCObject pending = context->pendingException;
    for (int32_t i = count - 1; i >= 0; i--) {
        const KeyChange& change = changes[i];
        if (change.inserted)
            removeRow(context, change.index, change.values, row);
        else
            insertKey(context, change.index, change.values, row);
    }
    count = 0;
    if (pending) context->pendingException = pending;
}

RowKeys prepareRowKeys(const Table* table, Heap heap) {
    RowKeys keys{};
    int32_t steps = keyStepCount(table);
    keys.values = static_cast<FieldValue**>(vm.heapAlloc(heap, sizeof(FieldValue*) * std::max(steps, 1)));
    keys.chars = static_cast<JChar***>(vm.heapAlloc(heap, sizeof(JChar**) * std::max(steps, 1)));
    int32_t capacity[MAX_COLUMNS];
    for (int32_t step = 0; step < steps; step++) {
        int32_t columns = keyColumnsOfStep(table, step);
        std::fill(capacity, capacity + columns, 0);
        if (step < table->colCount) {
            int32_t column = table->colCount - 1 - step;
            if (!table->colIndexes[column]) continue;
            widenSlot(table, column, 0, capacity);
        } else {
            const ComposedIndex* composed = table->composed[steps - 1 - step];
            for (int32_t i = 0; i < composed->colCount; i++)
                widenSlot(table, composed->columns[i], i, capacity);
        }
        keys.values[step] = static_cast<FieldValue*>(vm.heapAlloc(heap, sizeof(FieldValue) * columns));
        keys.chars[step] = static_cast<JChar**>(vm.heapAlloc(heap, sizeof(JChar*) * columns));
        for (int32_t i = 0; i < columns; i++)
            if (capacity[i] > 0)
                keys.chars[step][i] = static_cast<JChar*>(vm.heapAlloc(heap, sizeof(JChar) * capacity[i]));
    }
    return keys;
}

bool markRowDeleted(Context context, Table* table, int32_t row) {
    assert(rowIsLive(table->store.rowBuffer));  // a row is deleted once; its keys go with it (invariant 1)
    table->store.rowBuffer[3] |= DELETED_STATE_BITS;
    return storeRow(context, &table->store, row);
}

bool deleteLoadedRow(Context context, Table* table, int32_t row, RowKeys* keys, Heap heap) {
    uint8_t* stateByte = &table->store.rowBuffer[3];
    uint8_t liveState = *stateByte;
    if (!markRowDeleted(context, table, row)) {
        *stateByte = liveState;
        return false;
    }
    KeyChangeLog log(table, row);
    if (removeLoadedRowKeys(context, table, keys, heap, &log)) return true;
    TCObject pending = context->pendingException;
    log.undo(context);
    *stateByte = liveState;
    storeRow(context, &table->store, row);
    if (pending) context->pendingException = pending;
    return false;
}

bool rowSetPassIsFaster(const Table* table, int32_t rows) {
    // A pass reads every node of every index once; a search per row reads a few nodes and compares keys
    // (loading their texts) at each. The pass wins from about a sixteenth of the rows on.
    constexpr int32_t SHARE = 16;
    constexpr int32_t FEWEST_ROWS = 32;
    return rows >= FEWEST_ROWS && static_cast<int64_t>(rows) * SHARE >= liveRowCount(table);
}

bool deleteRowSet(Context context, Table* table, RowBitset* rows, int32_t* count) {
    int32_t before = *count;
    bool marked = markRowSetDeleted(context, table, rows, count);
    if (*count == before) return marked;
    TCObject pending = context->pendingException;
    if (removeRowSetKeys(context, table, rows)) return marked;
    if (!pending) pending = context->pendingException;
    rebuildAllIndexes(context, table);
    context->pendingException = pending;
    return false;
}

}  // namespace vendrake::engine
