// Shared steps of UPDATE and DELETE.
#include "query/SQLUpdateDeleteCommon.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "base/Messages.h"
#include "index/Index.h"
#include "parser/VendrakeParser.h"
#include "query/QueryCursor.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "storage/NormalFile.h"
#include "table/Table.h"

namespace vendrake::engine {

namespace {

// Supports UPDATE and DELETE from parse to final flush. It takes the table entry and WHERE clause
// from the parse, copying into the given heap what a prepared statement needs, then supplies the
// cursor, scratch heap and row list for the walk. Around the rewriting, two pairs of calls defer
// disk work: holdFlushes with releaseFlushes, and startWalkWrites with endWalkWrites. Both pairs
// work through skipOsFlush on the rows file, and each records what it switched on so that its
// closing call undoes only that.
template <typename T>
T** copyArray(T* const* from, int32_t capacity, Heap heap) {
    auto* copy = static_cast<T**>(vm.heapAlloc(heap, sizeof(T*) * static_cast<size_t>(capacity)));
    memcpy(copy, from, sizeof(T*) * static_cast<size_t>(capacity));
    return copy;
}

}  // namespace

FromEntry* statementTableEntry(ParserState* state, bool prepared, Heap heap) {
    FromEntry* entry = state->fromList[0];
    if (!prepared) return entry;
    auto* copy = static_cast<FromEntry*>(vm.heapAlloc(heap, sizeof(FromEntry)));
    *copy = *entry;
    copy->tableName = vm.hstrdup(entry->tableName, heap);
    // The comparison is of pointers: an alias that is the table name itself stays shared with the
    // copied name, and only a separate alias gets its own duplicate.
    copy->alias = entry->alias == entry->tableName ? copy->tableName : vm.hstrdup(entry->alias, heap);
    return copy;
}

// Only the two arrays are duplicated, at their full fixed capacity. The clause object stays the
// parse's own and is repointed at the copies.
WhereClause* statementWhere(ParserState* state, bool prepared, Heap heap) {
    WhereClause* where = state->where;
    if (!where || !where->hasCondition || !where->root) return nullptr;
    if (prepared) {
        where->fields = copyArray(where->fields, MAX_CLAUSE_FIELDS, heap);
        where->params = copyArray(where->params, MAX_CLAUSE_PARAMS, heap);
    }
    return where;
}

QueryCursor* createStatementCursor(Context context, Table* table, WhereClause* where, Heap heap) {
    QueryCursor* cursor = createCursor(context, table, where, heap);
    // Nothing left to evaluate: only the rows the searches found belong, an OR of searches included.
    if (cursor && !cursor->where && cursor->indexHits.wordCount > 0) cursor->connective = CONNECTIVE_AND;
    return cursor;
}

Table* tableOfEntry(Context context, FromEntry* entry) {
    if (!entry->table) raiseError(context, DRIVER_EXCEPTION, Message::CANT_READ_TABLE, entry->tableName);
    return entry->table;
}

Heap createExecutionHeap(Context context) {
    Heap heap = vm.privateHeapCreate();
    // Arming must return 0 for the heap to be handed out; otherwise the heap is destroyed before
    // the error is raised.
    if (heap && vm.privateHeapSetJump(heap) == 0) return heap;
    if (heap) vm.heapDestroyPrivate(heap);
    raiseOutOfMemoryCount(context);
    return nullptr;
}

int32_t raiseOutOfMemoryCount(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return -1;
}

namespace {

std::atomic<bool> delayIndexWritesInWalk{true};

// Slots number the columns first, then the composed indexes: with 5 columns, slot 7 is
// composed[2]. Null means the slot has no index.
Index* indexOfSlot(const Table* table, int32_t slot) {
    if (slot < table->colCount) return table->colIndexes[slot];
    ComposedIndex* composed = table->composed[slot - table->colCount];
    return composed ? composed->index : nullptr;
}

// Writes back the file's window and flushes the file to the medium (a file with nothing unflushed needs
// no flush).
bool flushToMedium(Context context, StorageFile* file) {
    // releaseFlushes clears skipOsFlush before it gets here, so this write-back runs under the
    // file's normal flush rule.
    if (file->hasDirty) return writeBackWindow(context, file);
    if (!file->unflushed) return true;
    int32_t error = osFlush(file);
    if (error == 0) return true;
    raiseFileError(context, error, file->fileName);
    return false;
}

}  // namespace

HeldFlushes holdFlushes(Table* table) {
    HeldFlushes held{};
    PlainDB* store = &table->store;
    if (isTemporaryTable(table) || store->rowInc != DISK_ROW_INC) return held;
    // The text file first: its texts reach the system before the rows that point at them (releaseFlushes
    // writes and flushes them in this order).
    for (StorageFile* file : {&store->textFile, &store->rowsFile}) {
        // A file already skipping flushes is not recorded, so releaseFlushes leaves its flag to
        // whoever set it. The count can therefore be 0, 1 or 2.
        if (file->skipOsFlush || file->osHandle == INVALID_HANDLE) continue;
        file->skipOsFlush = true;
        held.files[held.count++] = file;
    }
    return held;
}

bool releaseFlushes(Context context, HeldFlushes* held, bool changed) {
    TCObject pending = context->pendingException;
    for (int32_t i = 0; i < held->count; i++) held->files[i]->skipOsFlush = false;
    bool ok = true;
    if (changed && held->count == 2) {
        // Texts, then rows: the texts reach the system before the rows that point at them, which is the
        // order a killed process leaves. Both were written to the system before either flush started, so
        // flushing one after the other kept no order on the medium either: side by side, the statement
        // waits about one flush instead of two.
        ok = flushPairToMedium(context, held->files[0], held->files[1]);
    } else if (changed) {
        for (int32_t i = 0; i < held->count; i++)
            if (!flushToMedium(context, held->files[i])) ok = false;
    }
    held->count = 0;
    // An exception raised before the release outranks one raised by flushing, though the result
    // still reports the flush failure.
    if (pending) context->pendingException = pending;
    return ok;
}

bool writeBackTableFiles(Context context, PlainDB* store) {
    if (store->rowInc != DISK_ROW_INC) return true;
    // The && stops at a failed text write, so rows are not written pointing at texts that never
    // reached the file.
    return (!store->textFile.hasDirty || writeBackWindow(context, &store->textFile)) &&
           (!store->rowsFile.hasDirty || writeBackWindow(context, &store->rowsFile));
}

void addMatchedRow(MatchedRows* matched, int32_t row, Heap heap) {
    if (matched->count == matched->capacity) {
        // Capacity goes 0, 256, 512 and so on; row 257 moves 256 entries to a new array. The old
        // array is not freed here but stays in the heap.
        int32_t grown = matched->capacity < 256 ? 256 : matched->capacity * 2;
        auto* more = static_cast<int32_t*>(vm.heapAlloc(heap, sizeof(int32_t) * static_cast<size_t>(grown)));
        std::copy(matched->rows, matched->rows + matched->count, more);
        matched->rows = more;
        matched->capacity = grown;
    }
    matched->rows[matched->count++] = row;
}

RowBitset matchedRowSet(const Table* table, const MatchedRows* matched, Heap heap) {
    // The extra word covers the division's remainder: 100 rows give 100 / 32 + 1 = 4 words, or 128
    // bits. An empty table still gets one word.
    int64_t words = table->store.rowCount / 32 + 1;
    auto* bits = static_cast<uint32_t*>(vm.heapAlloc(heap, sizeof(uint32_t) * static_cast<size_t>(words)));
    std::fill(bits, bits + words, 0u);
    RowBitset rows{bits, words};
    for (int32_t i = 0; i < matched->count; i++) changeRowBit(&rows, matched->rows[i], true);
    return rows;
}

// Affects only indexes not yet switched: endWalkWrites goes by the marks in walk->delayed, so a
// change during a walk cannot leave an index delaying.
void setWalksDelayIndexWrites(bool on) {
    delayIndexWritesInWalk.store(on);
}

bool startWalkWrites(Context context, Table* table, WalkWrites* walk, Heap heap, bool holdIndexWrites) {
    int32_t slots = table->colCount + table->composedCount;
    auto* delayed = static_cast<bool*>(vm.heapAlloc(heap, sizeof(bool) * std::max(slots, 1)));
    std::fill(delayed, delayed + slots, false);
    // Published before any index is switched, so that after a failure part-way endWalkWrites still
    // finds the ones to restore.
    walk->delayed = delayed;
    for (int32_t slot = 0; slot < slots; slot++) {
        Index* index = indexOfSlot(table, slot);
        if (!holdIndexWrites || !index || index->delayWrites || !delayIndexWritesInWalk.load()) continue;
        // This return comes before skippedFlush is set, so the caller must pass a zeroed
        // WalkWrites for endWalkWrites to read.
        if (!setDelayWrites(context, index, true)) return false;
        walk->delayed[slot] = true;
    }
    StorageFile* rows = &table->store.rowsFile;
    // When holdFlushes has already set the flag this is false, and endWalkWrites leaves the flag
    // on for releaseFlushes to clear.
    walk->skippedFlush = !rows->skipOsFlush;
    rows->skipOsFlush = true;
    return true;
}

bool endWalkWrites(Context context, Table* table, const WalkWrites* walk) {
    if (walk->skippedFlush) table->store.rowsFile.skipOsFlush = false;
    bool ok = true;
    // A null array means the walk's writes were never started, as in an UPDATE of a few rows, so
    // there is no index to restore.
    if (!walk->delayed) return ok;
    // setDelayWrites stands left of the &&, so it still runs for the remaining indexes once one
    // has failed.
    for (int32_t slot = 0; slot < table->colCount + table->composedCount; slot++)
        if (walk->delayed[slot]) ok = setDelayWrites(context, indexOfSlot(table, slot), false) && ok;
    return ok;
}

}  // namespace vendrake::engine
