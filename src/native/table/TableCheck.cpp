// The read-only integrity check of a table (what it verifies in TableCheck.h).
#include "table/TableCheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Messages.h"
#include "table/TableRows.h"
#include "table/TableRowsInternal.h"

namespace vendrake::engine {

namespace {

// Verifies a table against itself and gathers what disagrees as lines of text. Both entry points
// at the end lead to checkDescriptor, which runs the row pass first and the index pass second: the
// row pass leaves a state for every slot in a RowMap, and the index pass reads it to know which
// rows an index must hold. Both passes decode rows from the store's one row buffer, so its content
// lasts only until the next loadRow. Damage in the data becomes a report line and the check goes
// on, while false from an entry point means that the check was given up.
constexpr int32_t LINE_CAPACITY = 256;
constexpr int32_t LABEL_CAPACITY = 128;
constexpr int32_t FIRST_CAPACITY = 16;

void noteProblem(CheckReport* report, const char* format, ...) {
    // Past the limit only the omitted counter grows, so a badly damaged table cannot fill the heap
    // with lines.
    if (report->count >= MAX_REPORTED_PROBLEMS) {
        report->omitted++;
        return;
    }
    if (report->count == report->capacity) {
        // Doubling from 16 ends at 1024 entries, since the count stops at 1000. The outgrown array
        // stays in the report's heap.
        int32_t capacity = report->capacity ? 2 * report->capacity : FIRST_CAPACITY;
        auto** lines = static_cast<char**>(vm.heapAlloc(report->heap, sizeof(char*) * capacity));
        if (report->count) memcpy(lines, report->lines, sizeof(char*) * report->count);
        report->lines = lines;
        report->capacity = capacity;
    }
    auto* line = static_cast<char*>(vm.heapAlloc(report->heap, LINE_CAPACITY));
    va_list arguments;
    va_start(arguments, format);
    // A line longer than 255 characters is cut and still terminated, so long column names shorten
    // the text and cannot overrun it.
    vsnprintf(line, LINE_CAPACITY, format, arguments);
    va_end(arguments);
    report->lines[report->count++] = line;
}

// Takes back an exception that a reading step raised: the check reports the fault as a problem instead.
void dropPending(Context context) {
    context->pendingException = nullptr;
}

// "index on a" or "index on a, b".
void indexLabel(const Table* table, const uint8_t* columns, int32_t count, char* out) {
    int32_t used = snprintf(out, LABEL_CAPACITY, "index on ");
    // snprintf returns the length it wanted, not what it wrote, so `used` can pass the capacity
    // when long names are cut. The loop test then stops before the remaining size would turn
    // negative.
    for (int32_t i = 0; i < count && used < LABEL_CAPACITY; i++)
        used +=
            snprintf(out + used, LABEL_CAPACITY - used, "%s%s", i ? ", " : "", table->colNames[columns[i]]);
}

// What the row pass leaves for the index checks.
struct RowMap {
    int32_t slots;
    // An entry of 0 is a deleted row. The index pass needs all three states: a key for 0 is a
    // fault, 1 is compared in full, and 2 is counted but not decoded.
    uint8_t* live;  // 1 for a live row that passed its check, 2 for a live row that failed it
};

const char* faultText(RowFault fault) {
    switch (fault) {
        case RowFault::CHECKSUM:
            return "checksum mismatch";
        case RowFault::TEXT_OUTSIDE:
            return "lies outside the .dbo file";
        case RowFault::TEXT_TOO_LONG:
            return "is longer than its column";
        default:
            return "";
    }
}

// A checksum covers the row as a whole, so that message names no column. The other faults do, as
// in "row 4 (id 9): the text of column name is longer than its column".
void noteRowFault(CheckReport* report, const Table* table, int32_t row, int32_t id,
                  const RowVerdict& verdict) {
    if (verdict.fault == RowFault::CHECKSUM)
        noteProblem(report, "row %d (id %d): checksum mismatch (stored %08x, computed %08x)", row, id,
                    verdict.stored, verdict.computed);
    else
        noteProblem(report, "row %d (id %d): the text of column %s %s", row, id,
                    table->colNames[verdict.column], faultText(verdict.fault));
}

bool checkRows(Context context, Table* table, RowMap* map, Heap scratch, CheckReport* report) {
    PlainDB* store = &table->store;
    RowTextScratch texts = makeRowTextScratch(table, scratch);
    // A table not closed properly may hold a row that a write cut between two pages left damaged, which
    // recovery takes back from the page journal.
    JournalImages journal{};
    // For a properly closed table the journal is not read, its count stays 0, and the lookup of a
    // row image below is skipped.
    if (store->keepNotClosed && !readPageJournal(context, store, scratch, &journal)) return false;
    // The loop writes entries for live rows only, so deleted ones depend on the array starting at
    // zero. The minimum of 1 gives an empty table an allocation too.
    map->live = static_cast<uint8_t*>(vm.heapAlloc(scratch, std::max(map->slots, 1)));
    int32_t deleted = 0, previousId = 0, highestId = 0;
    for (int32_t r = 0; r < map->slots; r++) {
        if (!loadRow(context, store, r)) return false;
        auto id = static_cast<int32_t>(getLE32(store->rowBuffer) & ROW_ID_MASK);
        // Deleted rows are only counted. Their content is not verified and their ids take no part
        // in the order test.
        if (!rowIsLive(store->rowBuffer)) {
            deleted++;
            continue;
        }
        RowVerdict verdict{};
        if (!verifyStoredRow(context, table, store->rowBuffer, &texts, &verdict)) return false;
        map->live[r] = verdict.fault == RowFault::NONE ? 1 : 2;
        if (verdict.fault != RowFault::NONE) {
            // Stays null unless the journal holds a sound image of this row. That changes only the
            // message: the row in the file is still damaged and keeps state 2.
            const uint8_t* image = nullptr;
            if (journal.count > 0 && !soundJournalImage(context, table, journal, r, &texts, &image))
                return false;
            if (image)
                noteProblem(report,
                            "row %d (id %d): cut by a crash; recovery restores it from the page journal", r,
                            id);
            else
                noteRowFault(report, table, r, id, verdict);
            // The id of a damaged row may be wrong itself, so it must not become the previous or
            // the highest id.
            continue;
        }
        if (id <= previousId)
            noteProblem(report, "row %d (id %d): row id not above the previous row's %d", r, id, previousId);
        // Taken over even after a fault, so one bad step gives one line. With ids 5, 3, 4 only 3
        // is reported, while highestId stays 5 for the header test below.
        previousId = id;
        highestId = std::max(highestId, id);
    }
    if (deleted != table->rowCountDeleted)
        noteProblem(report, "header: deleted count is %d, but %d rows are marked deleted",
                    table->rowCountDeleted, deleted);
    // -1 means that the header holds no next id. Otherwise it must lie above every sound live row:
    // with highest id 7, a saved 7 is reported and 8 passes.
    if (table->savedNextRowId != -1 && table->savedNextRowId <= highestId)
        noteProblem(report, "header: next row id %d is not above row id %d", table->savedNextRowId,
                    highestId);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Indexes

struct IndexCheck {
    // State of the check of one index. It travels through walkAscending as the untyped argument of
    // visitListedRow, and checkRowsListed then reads what the walk counted.
    Table* table;
    Index* index;
    const uint8_t* columns;
    int32_t count;
    const char* label;
    const RowMap* map;
    CheckReport* report;
    uint16_t* listed;  // times each row was met in the walk
    int64_t visits;
    // Set when the visitor ends the walk itself, which tells that case from a node or row that
    // could not be read.
    bool stopped;
    bool havePrevious;
    // Two scratches, one for each key slot, so that decoding the next key leaves the texts of the
    // previous one intact for the comparison.
    KeyScratch* texts[2];
    FieldValue keys[2][MAX_COLUMNS];
    // The slot of `keys` with the last key compared. It means something only once havePrevious is
    // set.
    int32_t current;
};

// Returns true so that checkShape can report a fault and go on with the rest of the tree in one
// statement.
bool noteShape(IndexCheck* check, const char* what, int32_t node) {
    noteProblem(check->report, "%s: node %d %s", check->label, node, what);
    return true;
}

// Walks the tree's nodes: numbers in the file, each met once, every leaf at one depth, inner nodes with
// every child. False only when a node cannot be read (exception raised).
bool checkShape(Context context, IndexCheck* check, int32_t nodeNo, int32_t depth, int32_t* leafDepth,
                uint8_t* seen) {
    Index* index = check->index;
    // Must come before the use of `seen`, which has exactly nodesInFile entries.
    if (nodeNo < 0 || nodeNo >= index->nodesInFile) return noteShape(check, "is outside the file", nodeNo);
    // Also ends cycles: a child number that leads back to an ancestor stops here instead of
    // recursing on.
    if (seen[nodeNo]) return noteShape(check, "is reached twice", nodeNo);
    if (depth >= MAX_TREE_DEPTH) return noteShape(check, "is too deep", nodeNo);
    seen[nodeNo] = 1;
    IndexNode* node = fetchNode(context, index, nodeNo);
    if (!node) return false;
    int32_t count = node->keyCount;
    int16_t children[NODE_BUFFER_BYTES / 2 + 1];
    // The recursion below fetches other nodes, so the loop works on its own copy and does not
    // depend on this node staying loaded.
    memcpy(children, node->children, sizeof(int16_t) * (count + 1));
    // A node without keys is no fault: a build in append order leaves the last split's right node empty.
    if (children[0] == -1) {
        // The first leaf reached sets the depth for all. If it lies at depth 2, a later leaf at
        // depth 1 is reported.
        if (*leafDepth == -1) *leafDepth = depth;
        if (*leafDepth != depth) noteShape(check, "is a leaf at another depth than the others", nodeNo);
        return true;
    }
    // An inner node with `count` keys has count + 1 children, hence the inclusive bound.
    for (int32_t i = 0; i <= count; i++) {
        if (children[i] == -1) {
            noteShape(check, "misses a child", nodeNo);
            continue;
        }
        if (!checkShape(context, check, children[i], depth + 1, leafDepth, seen)) return false;
    }
    return true;
}

// Decodes the key of the stored row in the row buffer into keys[slot]; *hasNull when a column is null.
bool decodeRowKey(Context context, IndexCheck* check, int32_t slot, bool* hasNull) {
    check->texts[slot]->reset();
    return decodeStoredKeyInto(context, check->table, check->columns, check->count,
                               check->table->store.rowBuffer, check->keys[slot], check->texts[slot], hasNull);
}

int32_t compareKeyValues(const IndexCheck* check, const FieldValue* a, const FieldValue* b) {
    // The first column that differs decides, so (1, 5) comes before (2, 0). Zero means that all
    // columns are equal.
    for (int32_t i = 0; i < check->count; i++) {
        int32_t order = compareValues(&a[i], &b[i], check->table->colTypes[check->columns[i]], false, false);
        if (order != 0) return order;
    }
    return 0;
}

bool visitListedRow(Context context, void* argument, int32_t row) {
    auto* check = static_cast<IndexCheck*>(argument);
    const RowMap* map = check->map;
    // A damaged duplicates list could lead in a circle, so the walk is bounded. With 10 slots, 11
    // visits pass and the 12th stops it.
    if (++check->visits > static_cast<int64_t>(map->slots) + 1) {
        noteProblem(check->report, "%s: lists more rows than the table holds", check->label);
        check->stopped = true;
        return false;
    }
    // Guards the two arrays indexed by row below. The walk goes on, as the other entries may still
    // be good.
    if (row < 0 || row >= map->slots) {
        noteProblem(check->report, "%s: lists row %d, past the last row", check->label, row);
        return true;
    }
    // Stops at the maximum instead of wrapping to 0, which checkRowsListed would take for a
    // missing key.
    if (check->listed[row] < UINT16_MAX) check->listed[row]++;
    if (map->live[row] == 0) {
        noteProblem(check->report, "%s: holds a key for deleted row %d", check->label, row);
        return true;
    }
    // A damaged row counts as listed, but its bytes are not decoded, since a key taken from them
    // would prove nothing about the index.
    if (map->live[row] != 1) return true;
    if (!loadRow(context, &check->table->store, row)) return false;
    // Decodes into the slot not in use. If slot 0 holds the last key, the new one goes to slot 1,
    // is compared with slot 0, and slot 1 then becomes current.
    int32_t slot = 1 - check->current;
    bool hasNull = false;
    if (!decodeRowKey(context, check, slot, &hasNull)) return false;
    if (hasNull) {
        noteProblem(check->report, "%s: holds a key for row %d, whose key has a null", check->label, row);
        return true;
    }
    // Equal keys are in order, as duplicates follow each other. The new key becomes the previous
    // one even after a fault, so keys 1, 9, 3, 4 give one line, for 3.
    if (check->havePrevious && compareKeyValues(check, check->keys[check->current], check->keys[slot]) > 0)
        noteProblem(check->report, "%s: keys out of order at row %d", check->label, row);
    check->current = slot;
    check->havePrevious = true;
    return true;
}

// Every sound live row with a key: listed once, and found under its own key.
bool checkRowsListed(Context context, IndexCheck* check, Heap scratch) {
    const RowMap* map = check->map;
    RowBitset found{};
    // Rounds up with at least one word: 64 slots take 3 words and 0 slots take 1.
    found.wordCount = map->slots / 32 + 1;
    found.words = static_cast<uint32_t*>(vm.heapAlloc(scratch, sizeof(uint32_t) * found.wordCount));
    for (int32_t r = 0; r < map->slots; r++) {
        if (map->live[r] != 1) continue;
        if (!loadRow(context, &check->table->store, r)) return false;
        bool hasNull = false;
        // The walk is over, so slot 0 no longer has to keep a previous key.
        if (!decodeRowKey(context, check, 0, &hasNull)) return false;
        if (hasNull) {
            if (check->listed[r])
                noteProblem(check->report, "%s: holds a key for row %d, whose key has a null", check->label,
                            r);
            continue;
        }
        if (check->listed[r] == 0) {
            noteProblem(check->report, "%s: the key of row %d is missing", check->label, r);
            continue;
        }
        if (check->listed[r] > 1)
            noteProblem(check->report, "%s: row %d is listed %d times", check->label, r, check->listed[r]);
        // The walk alone does not show that a search arrives at the row, because a wrong key in an
        // inner node can send the descent elsewhere. The search marks every row with this key, so
        // only the bit of row r is tested.
        IndexSearchWork work{};
        work.op = OP_EQUAL;
        work.values = check->keys[0];
        work.bitset = &found;
        work.setBits = true;
        if (!findExact(context, check->index, check->keys[0], &work)) return false;
        if (!rowBitIsSet(&found, r))
            noteProblem(check->report, "%s: row %d is not found under its key", check->label, r);
        // Clears just the words that the search touched, not the whole set for each row. Marks
        // from 40 up to but excluding 70 clear words 1 and 2, and an end of 0 means that nothing
        // was marked.
        for (int32_t w = work.markedFrom / 32; work.markedEnd > 0 && w <= (work.markedEnd - 1) / 32; w++)
            if (w < found.wordCount) found.words[w] = 0;
    }
    return true;
}

void checkIndex(Context context, Table* table, Index* index, const uint8_t* columns, int32_t count,
                const RowMap* map, Heap scratch, CheckReport* report) {
    char label[LABEL_CAPACITY];
    indexLabel(table, columns, count, label);
    // The fields not assigned below (visits, stopped, havePrevious, current) must start at zero.
    auto* check = static_cast<IndexCheck*>(vm.heapAlloc(scratch, sizeof(IndexCheck)));
    check->table = table;
    check->index = index;
    check->columns = columns;
    check->count = count;
    check->label = label;
    check->map = map;
    check->report = report;
    check->listed = static_cast<uint16_t*>(vm.heapAlloc(scratch, sizeof(uint16_t) * std::max(map->slots, 1)));
    for (KeyScratch*& texts : check->texts) {
        texts = static_cast<KeyScratch*>(vm.heapAlloc(scratch, sizeof(KeyScratch)));
        // heapAlloc returns plain bytes, so the constructor has to run in place before the first
        // reset.
        new (texts) KeyScratch(scratch);
    }
    bool ok = true;
    // Without nodes the walk is skipped and `listed` stays at zero, so checkRowsListed reports
    // each sound row with a key as missing.
    if (index->nodesInFile > 0) {
        auto* seen = static_cast<uint8_t*>(vm.heapAlloc(scratch, index->nodesInFile));
        int32_t leafDepth = -1;
        // Shape faults do not prevent the walk, which the visit limit bounds. A walk that the
        // visitor stopped is no read failure.
        ok = checkShape(context, check, 0, 0, &leafDepth, seen) &&
             (walkAscending(context, index, nullptr, visitListedRow, check) || check->stopped);
    }
    // After a stopped walk the counts in `listed` are incomplete and would yield false reports.
    if (ok && !check->stopped) ok = checkRowsListed(context, check, scratch);
    // A read failure ends the check of this index only. Its exception becomes a line, and the next
    // index is checked as usual.
    if (!ok) {
        dropPending(context);
        noteProblem(report, "%s: a node or row list cannot be read", label);
    }
}

void checkIndexes(Context context, Table* table, const RowMap* map, Heap scratch, CheckReport* report) {
    for (int32_t c = 0; c < table->colCount; c++) {
        if (!table->colIndexes[c]) continue;
        uint8_t column = static_cast<uint8_t>(c);
        checkIndex(context, table, table->colIndexes[c], &column, 1, map, scratch, report);
    }
    for (int32_t k = 0; k < table->composedCount; k++) {
        ComposedIndex* composed = table->composed[k];
        if (composed->index)
            checkIndex(context, table, composed->index, composed->columns, composed->colCount, map, scratch,
                       report);
    }
}

bool checkDescriptor(Context context, Table* table, int32_t slots, Heap scratch, CheckReport* report) {
    PlainDB* store = &table->store;
    // What follows the header area should be whole rows. With 100 bytes and a record length of 40,
    // the last 20 are reported as a partial row.
    int32_t rowBytes = store->rowsFile.byteSize - store->metaAreaSize;
    if (rowBytes % store->recordLength != 0)
        noteProblem(report, "header: the .db file ends in %d bytes of a partial row",
                    rowBytes % store->recordLength);
    RowMap map{slots, nullptr};
    if (!checkRows(context, table, &map, scratch, report)) return false;
    checkIndexes(context, table, &map, scratch, report);
    return true;
}

// Opens the indexes the header lists from their files, read-only; one that cannot be opened is a problem.
void openIndexesReadOnly(Context context, Table* table, CheckReport* report) {
    char name[FILE_NAME_CAPACITY + 16], label[LABEL_CAPACITY];
    for (int32_t c = 0; c < table->colCount; c++) {
        if (!(table->colFlags[c] & COLUMN_HAS_INDEX)) continue;
        Heap heap = vm.privateHeapCreate();
        bool hasDupFile = (table->colFlags[c] & COLUMN_HAS_DUP_FILE) != 0;
        if (heap && openColumnIndex(context, table, table->diskName, c, hasDupFile, true, heap)) continue;
        // The next index must be opened without the exception of this one still pending.
        dropPending(context);
        uint8_t column = static_cast<uint8_t>(c);
        indexLabel(table, &column, 1, label);
        snprintf(name, sizeof name, "%s$%d", table->diskName, c);
        noteProblem(report, "%s: its files (%s.idk%s) cannot be opened", label, name,
                    hasDupFile ? ", .idr" : "");
    }
    for (int32_t k = 0; k < table->composedCount; k++) {
        ComposedIndex* composed = table->composed[k];
        int8_t types[MAX_COLUMNS];
        int32_t sizes[MAX_COLUMNS];
        for (int32_t i = 0; i < composed->colCount; i++) {
            // Gathered in the order of the key's columns, not the table's: for columns {3, 1} the
            // first entry is the type of column 3.
            types[i] = table->colTypes[composed->columns[i]];
            sizes[i] = table->colSizes[composed->columns[i]];
        }
        Heap heap = vm.privateHeapCreate();
        if (heap && openComposedIndex(context, table, table->diskName, composed->columns, sizes, types,
                                      composed->colCount, k + 1, false, composed->hasDupFile, true, heap))
            continue;
        dropPending(context);
        indexLabel(table, composed->columns, composed->colCount, label);
        // Composed indexes are numbered from 1 in file names, while the "$" names above use the
        // column number from 0.
        snprintf(name, sizeof name, "%s&%d", table->diskName, k + 1);
        noteProblem(report, "%s: its files (%s.idk%s) cannot be opened", label, name,
                    composed->hasDupFile ? ", .idr" : "");
    }
}

}  // namespace

bool checkTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch,
                     CheckReport* report) {
    TablePlace place;
    if (!placeOfTable(context, space, tableName, &place)) return false;
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    Table* table =
        openTableFiles(context, place.diskName, place.sourcePath, place.slot, place.asciiStrings, true, heap);
    if (!table) return false;
    bool ok = false;
    try {
        // The size is tested first so that no header is read from an empty file. That case raises
        // its own exception below.
        if (table->store.rowsFile.byteSize == 0 || !loadHeaderDescriptor(context, table, false)) {
            if (table->store.rowsFile.byteSize == 0)
                raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED,
                           place.diskName + APP_PREFIX_LENGTH);
        } else {
            openIndexesReadOnly(context, table, report);
            // The row count taken from the file's size serves a properly closed table. For one not
            // closed, countWrittenSlots supplies the number instead.
            int32_t slots = table->store.rowCount;
            ok = (!table->store.keepNotClosed || countWrittenSlots(context, &table->store, &slots)) &&
                 checkDescriptor(context, table, slots, scratch, report);
        }
    } catch (const HeapOutOfMemory&) {
        // Turns an exhausted heap into a pending exception, so that the C++ exception does not
        // leave this method and the release below still runs.
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        ok = false;
    }
    releaseTableFiles(context, table);
    return ok;
}

// The indexes are already open here, so they are checked as they are. HeapOutOfMemory is not
// caught, so the caller must be ready for it.
bool checkOpenTable(Context context, Table* table, Heap scratch, CheckReport* report) {
    return checkDescriptor(context, table, table->store.rowCount, scratch, report);
}

}  // namespace vendrake::engine
