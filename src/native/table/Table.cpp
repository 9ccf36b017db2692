// Table descriptor: file names, creation, opening through the connection's registry, column layout,
// renames and closing (header layout and invariants in Table.h).
#include "table/Table.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "base/Messages.h"
#include "table/TableInternal.h"
#include "table/TablePurge.h"

namespace vendrake::engine {

namespace {

constexpr int32_t LOWER_BUFFER = 1024;
constexpr int32_t PREPARED_USERS_START = 4;

bool raiseNameTooBig(Context context) {
    raiseError(context, DRIVER_EXCEPTION,
               Message::TABLE_NAME_TOO_BIG);  // "Table name too big: must be <= 23."
    return false;
}

// Writes as many bytes as the name has, plus the null; `out` must have that room, as nothing is
// checked. The cast to unsigned char keeps bytes above 127 from reaching toLower as negative
// numbers.
void lowerInto(const char* name, char* out) {
    size_t i = 0;
    for (; name[i]; i++) out[i] = static_cast<char>(vm.toLower(static_cast<unsigned char>(name[i])));
    out[i] = 0;
}

// The one place that defines the registry's key. It ignores letter case, so "Orders" and "ORDERS"
// reach the same entry.
int32_t tableNameHash(const char* name) {
    return lowerCaseHash(name);
}

// Only the characters are copied: the terminating null is the byte already in the block, so this
// depends on tableAlloc giving zeroed memory.
char* copyText(Context context, Table* table, const char* text) {
    size_t length = strlen(text);
    auto* copy = static_cast<char*>(tableAlloc(context, table, length + 1));
    if (copy) memcpy(copy, text, length);
    return copy;
}

// Makes a copy of a default that shares no memory with the caller's value, so it lives as long as
// the table. Null means that memory ran out, with the exception raised.
FieldValue* copyDefault(Context context, Table* table, const FieldValue* from, int32_t type) {
    auto* value = static_cast<FieldValue*>(tableAlloc(context, table, sizeof(FieldValue)));
    if (!value) return nullptr;
    *value = *from;
    // The pointers taken over by the plain copy belong to the caller. They are cleared at once,
    // and only text gets characters of its own; a default of empty text keeps null chars with
    // length 0.
    value->blob = nullptr;
    value->chars = nullptr;
    if (isTextType(type) && from->length() > 0) {
        value->chars =
            static_cast<JChar*>(tableAlloc(context, table, 2 * static_cast<size_t>(from->length())));
        if (!value->chars) return nullptr;
        memcpy(value->chars, from->chars, 2 * static_cast<size_t>(from->length()));
    }
    return value;
}

// Closes the files of a table whose open failed, writing nothing into them, and destroys its heap.
void releaseUnopened(Context context, Table* table) {
    PlainDB* store = &table->store;
    store->rowsFile.logicalEnd = 0;
    store->textFile.logicalEnd = 0;
    TCObject pending = context->pendingException;
    // Opening may have stopped before either file was ready, so each is closed only if it has a
    // handle or a memory buffer.
    if (store->rowsFile.osHandle != INVALID_HANDLE || store->rowsFile.memBuf)
        store->fileOps.closeStorage(context, &store->rowsFile);
    if (store->textFile.osHandle != INVALID_HANDLE || store->textFile.memBuf)
        store->fileOps.closeStorage(context, &store->textFile);
    closePageJournal(store);
    if (pending) context->pendingException = pending;  // the reason of the failure stays the one reported
    // The header may have been read only in part, so the arrays and their entries can still be
    // null.
    for (int32_t i = 0; table->colIndexes && i < table->colCount; i++)
        if (table->colIndexes[i]) closeIndex(context, table->colIndexes[i]);
    for (int32_t k = 0; k < table->composedCount; k++)
        if (table->composed[k] && table->composed[k]->index) closeIndex(context, table->composed[k]->index);
    if (table->nameToColumn.impl) vm.htFree(&table->nameToColumn, nullptr);
    // Comes last, because the descriptor itself lies in this heap: after this call `table` points
    // to nothing.
    vm.heapDestroyPrivate(table->heap);
}

// Works out the header's size from the arguments alone, before a table or file exists. Columns
// named "rowid", "id" and "name" without defaults need 25 + 18 + 2 bytes and then 7 + 4 + 6 for
// the names, 62 in all; a composed key of two columns adds 7. It must agree with what saveHeader
// writes.
int32_t argumentsHeaderLength(char** names, const int8_t* types, const uint8_t* flags, FieldValue** defaults,
                              int32_t count, int32_t composedPkCount) {
    int64_t length = 25 + 6 * static_cast<int64_t>(count) + 1 + 1;
    for (int32_t i = 0; i < count; i++) {
        length += 2 + static_cast<int64_t>(strlen(names[i]));
        // Column 0 is never counted with a default, matching setColumns, which drops one given for
        // it.
        if (i == 0 || !flags || !(flags[i] & COLUMN_HAS_DEFAULT) || !defaults || !defaults[i]) continue;
        // A text default counts two bytes a character even if the table stores one-byte strings. A
        // blob default adds nothing.
        if (isTextType(types[i]))
            length += 2 + 2 * static_cast<int64_t>(defaults[i]->length());
        else if (types[i] != BLOB)
            length += typeWidths[types[i]];
    }
    if (composedPkCount > 0) length += 3 + 2 * static_cast<int64_t>(composedPkCount);
    // The sum is kept in 64 bits and held at INT32_MAX, so a huge definition can't wrap round to a
    // small size that seems to fit.
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// Every column of a named table has a size its file can hold (a temporary table has no file).
bool checkColumnSizes(Context context, const char* tableName, char** names, const int8_t* types,
                      const int32_t* sizes, int32_t count) {
    // Without a table name or without sizes the loop doesn't run and the definition passes.
    for (int32_t i = 0; tableName && sizes && i < count; i++) {
        if (columnSizeFits(types[i], sizes[i])) continue;
        // Serves only the message: 0 is reported for a type that is neither text nor blob.
        int32_t limit = isTextType(types[i]) ? MAX_TEXT_COLUMN_SIZE : types[i] == BLOB ? MAX_BLOB_SIZE : 0;
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "Column size too large: %s has size %d, at most %d: %s.", names[i], sizes[i],
                               limit, tableName);
        return false;
    }
    return true;
}

bool checkDefinitionFits(Context context, const char* tableName, char** names, const int8_t* types,
                         const int32_t* sizes, const uint8_t* flags, FieldValue** defaults, int32_t count,
                         int32_t composedPkCount) {
    // The count includes column 0, while both numbers in the message leave it out. It is tested
    // first, before any code walks the column arrays.
    if (count < 1 || count > MAX_COLUMNS) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "Too many columns: %d, at most %d: %s.", count - 1,
                               MAX_COLUMNS - 1, tableName ? tableName : "");
        return false;
    }
    if (!checkColumnSizes(context, tableName, names, types, sizes, count)) return false;
    int32_t length = argumentsHeaderLength(names, types, flags, defaults, count, composedPkCount);
    if (length <= MAX_HEADER_LENGTH) return true;
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                           "Table definition too large: its header needs %d bytes, at most %d fit: %s.",
                           length, MAX_HEADER_LENGTH, tableName ? tableName : "");
    return false;
}

// Callback that tableIndexOwner hands to the indexes: they keep the offset of a text and get its
// characters from the table's text file through this.
bool loadTableText(Context context, Table* table, int32_t position, JChar* buffer, int32_t capacity,
                   int32_t* length) {
    return readTextAt(context, &table->store, position, buffer, capacity, length);
}

// The second callback in IndexOwner, with which an index can have the table's whole header written
// again.
bool rewriteHeaderForDuplicates(Context context, Table* table) {
    return saveHeader(context, table, SAVE_ALL);
}

// The registry is keyed by the hash of the name: a table whose name shares the hash of another open table
// is refused, never allowed to replace it or to be answered by it.
bool raiseNameHashConflict(Context context, const char* name, const Table* open) {
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                           "Table %s can't be used while table %s is open: their names have the same hash.",
                           name, tableDisplayName(open));
    return false;
}

bool registerTable(Context context, const TableSpace& space, Table* table, int32_t hash) {
    auto* present = static_cast<Table*>(vm.htGetPtr(space.openTables, hash));
    // Finding the table itself under the key is fine, as when renameTable changes only the case of
    // a name. Another table is refused before the put, which would push it out of the registry.
    if (present && present != table) return raiseNameHashConflict(context, tableDisplayName(table), present);
    if (vm.htPutPtr(space.openTables, hash, table)) return true;
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

bool tableFilePath(Context context, const char* sourcePath, const char* diskName, JChar* path) {
    // The four extra bytes take ".db" and its null.
    char name[DISK_NAME_CAPACITY + 4];
    strcpy(name, diskName);
    strcat(name, ".db");
    return makeFullPath(context, sourcePath, name, path);
}

// Names each index after the table's current diskName, so that must be the new one already. A
// single-column index adds "$" and its column number, a composed one "&" and its slot plus one:
// for the table "x-orders", column 2 gives "x-orders$2" and slot 0 gives "x-orders&1". It stops at
// the first failure, with the earlier indexes already renamed.
bool renameIndexes(Context context, Table* table) {
    char name[FILE_NAME_CAPACITY];
    char number[12];
    for (int32_t c = 0; c < table->colCount; c++) {
        if (!table->colIndexes || !table->colIndexes[c]) continue;
        strcpy(name, table->diskName);
        strcat(name, "$");
        strcat(name, vm.int2str(c, number));
        if (!renameIndex(context, table->colIndexes[c], name)) return false;
    }
    for (int32_t k = 0; k < table->composedCount; k++) {
        if (!table->composed[k]->index) continue;
        strcpy(name, table->diskName);
        strcat(name, "&");
        strcat(name, vm.int2str(k + 1, number));
        if (!renameIndex(context, table->composed[k]->index, name)) return false;
    }
    return true;
}

// Releasing a user removes it from its list, so they are taken from the end.
void releaseUsers(Context context, PreparedUsers* users, void (*release)(Context, TCObject)) {
    while (users->count > 0) {
        // The count drops before the hook runs. If the hook calls removeUser for the same object,
        // it is no longer found and nothing else in the list is moved.
        TCObject user = users->items[--users->count];
        if (release) release(context, user);
    }
    // The array is freed and the list reset to empty, so it can take new users afterwards.
    vm.privateXfree(users->items);
    *users = PreparedUsers{};
}

// Adding an object that is already listed succeeds without a second entry, so a single removal is
// enough. False means only that the list could not grow; no exception is raised here.
bool addUser(PreparedUsers* users, TCObject user) {
    for (int32_t i = 0; i < users->count; i++)
        if (users->items[i] == user) return true;
    if (users->count == users->capacity) {
        // The capacity goes 4, 8, 16 and so on.
        int32_t capacity = users->capacity ? 2 * users->capacity : PREPARED_USERS_START;
        // The new address is kept apart until it is known to be good: if growing fails, the list
        // still has its old array and count.
        auto* items = static_cast<TCObject*>(vm.privateXrealloc(users->items, sizeof(TCObject) * capacity));
        if (!items) return false;
        users->items = items;
        users->capacity = capacity;
    }
    users->items[users->count++] = user;
    return true;
}

// Fills the gap with the last entry, so the order isn't kept: taking B out of A, B, C, D leaves A,
// D, C. An object that isn't listed is ignored.
void removeUser(PreparedUsers* users, TCObject user) {
    for (int32_t i = 0; i < users->count; i++) {
        if (users->items[i] != user) continue;
        users->items[i] = users->items[--users->count];
        return;
    }
}

// The first table gets 1, so 0 can stand for no table. The atomic add gives each opening its own
// number across threads; relaxed order is enough because no other data is published with it.
uint64_t nextOpenSerial() {
    static std::atomic<uint64_t> lastSerial{0};
    return lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// Gives code outside this file the same key that openTables uses here.
int32_t tableRegistryKey(const char* name) {
    return tableNameHash(name);
}

// Equal hashes don't prove equal names, so a table found by its key is confirmed with this
// comparison, which ignores case.
bool isTableNamed(const Table* table, const char* name) {
    const char* own = tableDisplayName(table);
    for (; *own && *name; own++, name++)
        if (vm.toLower(static_cast<uint8_t>(*own)) != vm.toLower(static_cast<uint8_t>(*name))) return false;
    // The loop ends where the shorter name does, and the names match only if both ended there:
    // "item" against "items" compares the null with 's' and fails.
    return *own == *name;
}

// Hook run by releaseUsers for each statement still listed when the table is freed or its
// statements are released. While it is null, the statements are only dropped from the list.
void (*releasePreparedUser)(Context context, TCObject statement) = nullptr;
// The same kind of hook for row iterators, run when freeTable empties their list.
void (*releaseRowIteratorUser)(Context context, TCObject iterator) = nullptr;

// Takes memory from the table's own heap, where it stays until the whole heap is destroyed;
// nothing is freed singly. Callers count on zeroed blocks: copyText writes no terminator, and
// setColumns leaves the entry of a column without a default unset. The exception is raised here,
// so callers just return.
void* tableAlloc(Context context, Table* table, size_t size) {
    // A size of 0 becomes 1, so a null result can only mean that memory ran out.
    void* block = vm.heapAlloc(table->heap, size ? size : 1);
    if (!block) vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return block;
}

int32_t lowerCaseHash(const char* name) {
    char buffer[LOWER_BUFFER];
    size_t length = strlen(name);
    // Names of up to 1023 bytes are lowered on the stack; only longer ones need an allocation,
    // which is freed below.
    char* lower = length < sizeof buffer ? buffer : static_cast<char*>(vm.privateXmalloc(length + 1));
    if (!lower) return vm.hashCode(name);
    lowerInto(name, lower);
    int32_t hash = vm.hashCode(lower);
    if (lower != buffer) vm.privateXfree(lower);
    return hash;
}

// Joins the application's id, a dash and the name in lower case: the id "AbCd" and the table
// "Orders" give "AbCd-orders". The id keeps its case. `diskName` must have DISK_NAME_CAPACITY
// bytes, which is why the length is tested before anything is copied.
bool makeDiskName(Context context, int32_t appCrid, const char* tableName, char* diskName) {
    if (strlen(tableName) > static_cast<size_t>(TABLE_NAME_MAX)) return raiseNameTooBig(context);
    // Starts zeroed, so the text is terminated after the characters int2CRID puts in.
    char crid[8] = {};
    vm.int2CRID(appCrid, crid);
    strcpy(diskName, crid);
    strcat(diskName, "-");
    lowerInto(tableName, diskName + strlen(diskName));
    return true;
}

// True means stop, with an exception pending: either the file is there, or its path could not be
// built. Only false lets the caller go on.
bool tableFileExists(Context context, const TableSpace& space, const char* tableName) {
    char diskName[DISK_NAME_CAPACITY];
    JChar path[PATH_CAPACITY];
    if (!makeDiskName(context, space.appCrid, tableName, diskName)) return true;
    if (!tableFilePath(context, space.folder, diskName, path)) return true;
    if (!osExists(path, space.slot)) return false;
    raiseError(context, ALREADY_CREATED_EXCEPTION, Message::TABLE_ALREADY_CREATED,
               tableName);  // "Table already created: %s."
    return true;
}

namespace {

// The descriptor with its row store open (mode as openRowStoreIn: createNew, read-only or plain), before any
// header is read.
Table* openTableStore(Context context, const char* diskName, const char* sourcePath, int32_t slot,
                      bool createNew, bool readOnly, Heap heap) {
    // The descriptor is placed in the heap it will own. From here on the heap belongs to this
    // function: it is destroyed on every failure, and the caller must not touch it again.
    auto* table = static_cast<Table*>(vm.heapAlloc(heap, sizeof(Table)));
    if (!table) {
        vm.heapDestroyPrivate(heap);
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    table->heap = heap;
    table->openSerial = nextOpenSerial();
    table->currentRowId = 1;
    table->savedNextRowId = -1;
    // No key yet: 0 would name a real column or slot.
    table->pkColumn = -1;
    table->pkComposedSlot = -1;
    table->slot = static_cast<int8_t>(slot);
    // The pointer is kept, not the text, so the folder's path must outlive the table.
    table->sourcePath = sourcePath;
    table->formatVersion = FORMAT_VERSION;
    bool opened = readOnly ? openRowStoreReadOnly(context, &table->store, diskName, sourcePath, slot)
                           : openRowStore(context, &table->store, diskName, createNew, sourcePath, slot);
    if (!opened) {
        vm.heapDestroyPrivate(heap);
        return nullptr;
    }
    if (diskName) strcpy(table->diskName, diskName);
    return table;
}

}  // namespace

// Opens the store and, for a named table, reads its header. An empty rows file is accepted and
// leaves colCount at 0: createTable then fills in the columns, while getTable refuses such a
// table. The heap is taken over whatever the outcome, so a caller must not destroy it after a null
// result.
Table* openTable(Context context, const char* diskName, const char* sourcePath, int32_t slot, bool createNew,
                 bool asciiStrings, bool throwIfNotClosed, Heap heap) {
    Table* table = openTableStore(context, diskName, sourcePath, slot, createNew, false, heap);
    // A temporary table has no file behind it, so there is no purge to complete and no header to
    // load.
    if (!table || !diskName) return table;
    // Set before the steps below, because everything that reads the text file takes the width of a
    // character from it.
    table->store.asciiStrings = asciiStrings ? 1 : 0;
    // A purge interrupted past its commit point is completed before anything else is read.
    bool opened =
        completeInterruptedPurge(context, table, true) &&
        (table->store.rowsFile.byteSize == 0 || loadHeader(context, table, throwIfNotClosed)) &&
        (!(table->store.keptFlags & HEADER_PURGE_COMMITTED) || finishCompletedPurge(context, table));
    if (!opened) {
        releaseUnopened(context, table);
        return nullptr;
    }
    return table;
}

// Opens only the files: no header is read, so the columns are unknown until the caller loads them.
// Completing a purge changes the files, so it is left out for a read-only opening.
Table* openTableFiles(Context context, const char* diskName, const char* sourcePath, int32_t slot,
                      bool asciiStrings, bool readOnly, Heap heap) {
    Table* table = openTableStore(context, diskName, sourcePath, slot, false, readOnly, heap);
    if (table) table->store.asciiStrings = asciiStrings ? 1 : 0;
    // A purge interrupted past its commit point is completed first; the table stays not closed properly, and
    // its recovery clears the purge's mark once the indexes are rebuilt (clearCompletedPurge).
    if (table && !readOnly && !completeInterruptedPurge(context, table, false)) {
        releaseUnopened(context, table);
        return nullptr;
    }
    return table;
}

// Ends what openTableFiles began. The heap goes too, so the table pointer is dead afterwards.
void releaseTableFiles(Context context, Table* table) {
    releaseUnopened(context, table);
}

// Looks only among the open tables and raises nothing. A different table under the same hash gives
// null here, where getTable raises an error.
Table* findOpenTable(const TableSpace& space, const char* tableName) {
    auto* open = static_cast<Table*>(vm.htGetPtr(space.openTables, tableNameHash(tableName)));
    return open && isTableNamed(open, tableName) ? open : nullptr;
}

// Returns the open table of this name, or opens its files and registers it. The registry is asked
// first, so a table in use isn't opened twice through the same space. Null always comes with an
// exception.
Table* getTable(Context context, const TableSpace& space, const char* tableName) {
    if (strlen(tableName) > static_cast<size_t>(TABLE_NAME_MAX)) {
        raiseNameTooBig(context);
        return nullptr;
    }
    int32_t hash = tableNameHash(tableName);
    if (auto* open = static_cast<Table*>(vm.htGetPtr(space.openTables, hash))) {
        // The entry may belong to another name with the same hash, and that table must not be
        // handed out.
        if (isTableNamed(open, tableName)) return open;
        raiseNameHashConflict(context, tableName, open);
        return nullptr;
    }
    char diskName[DISK_NAME_CAPACITY];
    JChar path[PATH_CAPACITY];
    if (!makeDiskName(context, space.appCrid, tableName, diskName) ||
        !tableFilePath(context, space.folder, diskName, path))
        return nullptr;
    if (!osExists(path, space.slot)) {
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NOT_FOUND,
                   tableName);  // "Table name not found: %s."
        return nullptr;
    }
    // Each table has a heap of its own. openTable takes it over, so nothing is destroyed here when
    // that call fails.
    Heap heap = vm.privateHeapCreate();
    if (!heap) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return nullptr;
    }
    Table* table = openTable(context, diskName, space.folder, space.slot, false, space.isAscii, true, heap);
    if (!table) return nullptr;
    if (table->colCount == 0) {  // an empty .db file, left by a CREATE TABLE that failed
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, tableName);
        releaseUnopened(context, table);
        return nullptr;
    }
    if (!registerTable(context, space, table, hash)) {
        // The table is fully open by now, so it goes through the regular closing, which keeps the
        // files.
        freeTable(context, table, false, false);
        return nullptr;
    }
    return table;
}

// Works out each column's place in the row and, the first time, the map from name hash to column.
// When called again for a table that has its offsets, it reuses that array, so colCount must not
// have grown; it makes a new row buffer and keeps the name map.
bool layoutTableColumns(Context context, Table* table, bool fromDisk) {
    int32_t n = table->colCount;
    bool relayout = table->colOffsets != nullptr;
    if (!relayout) {
        table->colOffsets = static_cast<uint16_t*>(tableAlloc(context, table, sizeof(uint16_t) * (n + 1)));
        if (!table->colOffsets) return false;
    }
    table->colOffsets[0] = 0;
    // Each offset is the sum of the widths before it. Widths of 4, 2 and 8 give the offsets 0, 4,
    // 6 and 14; the extra last one is where the columns end.
    for (int32_t i = 0; i < n; i++)
        table->colOffsets[i + 1] =
            static_cast<uint16_t>(table->colOffsets[i] + typeWidths[table->colTypes[i]]);
    // After the columns come one bit for each, rounded up to whole bytes, and four more bytes. For
    // three columns ending at 14 that is 14 + 1 + 4 = 19.
    int32_t length = table->colOffsets[n] + (n + 7) / 8 + 4;
    auto* row = static_cast<uint8_t*>(tableAlloc(context, table, length));
    if (!row) return false;
    setRecordLength(&table->store, length, row);
    if (relayout) return true;
    table->nameToColumn = vm.htNew(n + 1);
    if (!table->nameToColumn.impl) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        // The map knows columns by hash alone, and -1 means the hash is free. A temporary table
        // may repeat a name, and the first column then keeps it.
        bool duplicated = vm.htGet32Inv(&table->nameToColumn, table->colNameHashes[i]) != -1;
        if (duplicated && !isTemporaryTable(table)) {
            // A repeated name in a stored header means damage, and the files are left alone. In a
            // new definition it is the statement's mistake, and the row files just made for it are
            // deleted.
            if (fromDisk) {
                raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, tableDisplayName(table));
                return false;
            }
            deleteRowStore(context, &table->store, table->sourcePath, table->slot);
            raiseError(context, SQL_PARSE_EXCEPTION, Message::DUPLICATED_COLUMN,
                       table->colNames[i]);  // "Duplicated column name: %s."
            return false;
        }
        if (!duplicated && !vm.htPut32(&table->nameToColumn, table->colNameHashes[i], i)) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
    }
    return true;
}

// For a table being defined, not loaded: a repeated column name is reported as an error in the
// statement.
bool layoutColumns(Context context, Table* table) {
    return layoutTableColumns(context, table, false);
}

// Copies the definition into the table's heap, lays out the rows and, for a named table, writes
// the first header. Nothing of the caller's arrays is kept. On failure the blocks made so far are
// left to go with the heap, which the caller frees together with the table.
bool setColumns(Context context, Table* table, char** names, const int32_t* hashes, const int8_t* types,
                const int32_t* sizes, const uint8_t* flags, FieldValue** defaults, int32_t columnCount,
                const uint8_t* pkColumns, int32_t pkCount) {
    // Bytes in the rows file mean that a table is already stored there, so it is refused before
    // anything is changed.
    if (!isTemporaryTable(table) && table->store.rowsFile.byteSize > 0) {
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::TABLE_ALREADY_CREATED, table->diskName);
        return false;
    }
    int32_t n = columnCount;
    table->colCount = static_cast<uint8_t>(n);
    table->colNames = static_cast<char**>(tableAlloc(context, table, sizeof(char*) * n));
    table->colNameHashes = static_cast<int32_t*>(tableAlloc(context, table, sizeof(int32_t) * n));
    table->colTypes = static_cast<int8_t*>(tableAlloc(context, table, n));
    table->colSizes = static_cast<int32_t*>(tableAlloc(context, table, sizeof(int32_t) * n));
    table->colFlags = static_cast<uint8_t*>(tableAlloc(context, table, n));
    table->colDefaults = static_cast<FieldValue**>(tableAlloc(context, table, sizeof(FieldValue*) * n));
    table->explicitNulls = static_cast<uint8_t*>(tableAlloc(context, table, n));
    table->nullScratch = static_cast<uint8_t*>(tableAlloc(context, table, (n + 7) / 8));
    table->colIndexes = static_cast<Index**>(tableAlloc(context, table, sizeof(Index*) * n));
    if (!table->colNames || !table->colNameHashes || !table->colTypes || !table->colSizes ||
        !table->colFlags || !table->colDefaults || !table->explicitNulls || !table->nullScratch ||
        !table->colIndexes)
        return false;
    for (int32_t i = 0; i < n; i++) {
        if (!(table->colNames[i] = copyText(context, table, names[i]))) return false;
        // Hashes brought by the caller must equal those of lowerCaseHash, because renameColumn
        // looks columns up with it.
        table->colNameHashes[i] = hashes ? hashes[i] : lowerCaseHash(names[i]);
        table->colTypes[i] = types[i];
        table->colSizes[i] = sizes ? sizes[i] : 0;
        table->colFlags[i] = flags ? flags[i] : 0;
        // Column 0 and blobs can't have a default. Where none is stored the flag is cleared, so
        // COLUMN_HAS_DEFAULT never promises a value that colDefaults lacks.
        if (defaults && defaults[i] && i > 0 && types[i] != BLOB) {
            if (!(table->colDefaults[i] = copyDefault(context, table, defaults[i], types[i]))) return false;
        } else {
            table->colFlags[i] &= static_cast<uint8_t>(~COLUMN_HAS_DEFAULT);
        }
    }
    if (pkCount > 0) {
        table->pkCols = static_cast<uint8_t*>(tableAlloc(context, table, pkCount));
        if (!table->pkCols) return false;
        memcpy(table->pkCols, pkColumns, pkCount);
        table->pkColsCount = static_cast<uint8_t>(pkCount);
    }
    if (!layoutColumns(context, table)) return false;
    // A temporary table is complete here, as it has no header to save.
    if (isTemporaryTable(table)) return true;
    table->formatVersion = FORMAT_VERSION;
    return saveHeader(context, table, SAVE_ALL);
}

// Creates a table and takes over `heap` in every outcome. Without a name the table is temporary
// and isn't entered in the registry. A named one gets its files, header and key indexes first and
// is registered last, so nobody can find it half made.
Table* createTable(Context context, const TableSpace* space, const char* tableName,
                   const ColumnArrays& columns, const PrimaryKeyDef& key, Heap heap) {
    char** columnNames = columns.names;
    const int32_t* columnHashes = columns.hashes;
    const int8_t* columnTypes = columns.types;
    const int32_t* columnSizes = columns.sizes;
    const uint8_t* columnFlags = columns.flags;
    FieldValue** columnDefaults = columns.defaults;
    int32_t columnCount = columns.count;
    int32_t pkColumn = key.column, composedPkSlot = key.composedSlot, composedPkCount = key.composedCount;
    const uint8_t* composedPkColumns = key.composedColumns;
    // Tested before any file is made, so a definition that is too large leaves nothing to clean
    // up.
    if (!checkDefinitionFits(context, tableName, columnNames, columnTypes, columnSizes, columnFlags,
                             columnDefaults, columnCount, composedPkCount)) {
        vm.heapDestroyPrivate(heap);
        return nullptr;
    }
    if (!tableName) {
        Table* table = openTable(context, nullptr, nullptr, -1, true, false, false, heap);
        if (!table) return nullptr;
        // A temporary table stores no header, so no area is set aside for one.
        table->store.metaAreaSize = 0;
        table->changedSinceOpen = true;
        if (!setColumns(context, table, columnNames, columnHashes, columnTypes, columnSizes, columnFlags,
                        columnDefaults, columnCount, composedPkColumns, composedPkCount)) {
            freeTable(context, table, true, false);
            return nullptr;
        }
        return table;
    }
    assert(space);
    int32_t hash = tableNameHash(tableName);
    if (auto* registered = static_cast<Table*>(vm.htGetPtr(space->openTables, hash))) {
        if (isTableNamed(registered, tableName))
            raiseError(context, ALREADY_CREATED_EXCEPTION, Message::TABLE_ALREADY_CREATED,
                       registered->diskName);
        else
            raiseNameHashConflict(context, tableName, registered);
        // openTable has not been reached yet, so the heap is still ours to destroy; after that
        // call it no longer is.
        vm.heapDestroyPrivate(heap);
        return nullptr;
    }
    char diskName[DISK_NAME_CAPACITY];
    if (!makeDiskName(context, space->appCrid, tableName, diskName)) {
        vm.heapDestroyPrivate(heap);
        return nullptr;
    }
    Table* table =
        openTable(context, diskName, space->folder, space->slot, true, space->isAscii, false, heap);
    if (!table) return nullptr;
    table->pkColumn = static_cast<int8_t>(pkColumn);
    bool ok = setColumns(context, table, columnNames, columnHashes, columnTypes, columnSizes, columnFlags,
                         columnDefaults, columnCount, composedPkColumns, composedPkCount) &&
              createTableKeyIndexes(context, table);
    // The composed key's slot is recorded only if it hasn't been set yet and names an existing
    // composed index. The header is then written again, since the one from setColumns was saved
    // without it.
    if (ok && composedPkCount > 0 && table->pkComposedSlot == -1 && composedPkSlot >= 0 &&
        composedPkSlot < table->composedCount) {
        table->pkComposedSlot = static_cast<int8_t>(composedPkSlot);
        ok = saveHeader(context, table, SAVE_ALL);
    }
    if (ok) ok = registerTable(context, *space, table, hash);
    if (!ok) {
        // A failed CREATE leaves no files behind: its indexes and row files are deleted.
        for (int32_t i = 0; table->colIndexes && i < table->colCount; i++)
            if (table->colIndexes[i]) {
                deleteIndexFiles(context, table->colIndexes[i]);
                // Cleared so that freeTable below doesn't close an index that is already gone.
                table->colIndexes[i] = nullptr;
            }
        for (int32_t k = 0; k < table->composedCount; k++)
            if (table->composed[k]->index) {
                deleteIndexFiles(context, table->composed[k]->index);
                table->composed[k]->index = nullptr;
            }
        freeTable(context, table, true, false);
        return nullptr;
    }
    return table;
}

// Renames the row files, then the indexes, then the registry's entry. The indexes take their names
// from table->diskName, so it is changed between the first two steps.
bool renameTable(Context context, const TableSpace& space, Table* table, const char* newName) {
    if (strlen(newName) > static_cast<size_t>(TABLE_NAME_MAX)) return raiseNameTooBig(context);
    // Taken now, while the table still answers to its old name.
    int32_t oldHash = tableNameHash(tableDisplayName(table));
    char diskName[DISK_NAME_CAPACITY];
    // The prefix with the application's id and the dash is kept, so the table stays with its
    // application.
    memcpy(diskName, table->diskName, APP_PREFIX_LENGTH);
    lowerInto(newName, diskName + APP_PREFIX_LENGTH);
    if (!renameRowStore(context, &table->store, diskName, table->sourcePath, table->slot)) return false;
    strcpy(table->diskName, diskName);
    if (!renameIndexes(context, table)) return false;
    int32_t newHash = tableNameHash(newName);
    if (!registerTable(context, space, table, newHash)) return false;
    // If only the case changed, both hashes are the same entry, and removing it would take the
    // table itself out of the registry.
    if (newHash != oldHash) {
        vm.htRemove(space.openTables, oldHash);
        noteTableRegistryChange();
    }
    return true;
}

// Changes the name in the map, in the column arrays and in the stored header. `copyIntoOld` allows
// the old name's memory to be written over when the new name fits in it.
bool renameColumn(Context context, Table* table, const char* oldName, const char* newName, bool copyIntoOld) {
    int32_t oldHash = lowerCaseHash(oldName);
    int32_t newHash = lowerCaseHash(newName);
    int32_t column = vm.htGet32Inv(&table->nameToColumn, oldHash);
    if (column < 0) {
        raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, oldName);  // "Column not found %s."
        return false;
    }
    // The map ignores case, so renaming "Name" to "NAME" finds the column itself and is refused as
    // well.
    if (vm.htGet32Inv(&table->nameToColumn, newHash) != -1) {
        raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_EXISTS,
                   newName);  // "Column already exists: %s."
        return false;
    }
    // Check the longer header still fits before anything changes.
    int32_t grown = headerLength(table) + static_cast<int32_t>(strlen(newName)) -
                    static_cast<int32_t>(strlen(table->colNames[column]));
    // The header's area can be made larger only while the table has no rows, in use or spare, and
    // never beyond MAX_HEADER_LENGTH.
    bool canRegrow = table->store.rowCount == 0 && table->store.spareRows <= 0;
    if (!isTemporaryTable(table) && grown > table->store.metaAreaSize &&
        (!canRegrow || grown > MAX_HEADER_LENGTH)) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "The table header no longer fits its area of %d bytes (%d needed): %s.",
                               static_cast<int32_t>(table->store.metaAreaSize), grown,
                               tableDisplayName(table));
        return false;
    }
    // The name always lives in the table's heap: a caller's text may not outlive the statement.
    char* stored = table->colNames[column];
    // A new copy is made when reuse isn't allowed or the new name is longer. The old text then
    // stays in the heap until the table goes.
    if (!copyIntoOld || strlen(newName) > strlen(stored)) {
        stored = copyText(context, table, newName);
        if (!stored) return false;
    } else {
        strcpy(stored, newName);
    }
    // The new key goes in before the old one comes out, so if there is no memory for it the column
    // is still found under its old hash.
    if (!vm.htPut32(&table->nameToColumn, newHash, column)) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    vm.htRemove(&table->nameToColumn, oldHash);
    table->colNameHashes[column] = newHash;
    table->colNames[column] = stored;
    return saveHeader(context, table, SAVE_ALL);
}

namespace {
std::atomic<uint32_t> registryGeneration{0};
}  // namespace

// Lets code that remembers a table found by name check it cheaply: if the number is still the one
// it noted, no table has been freed or moved to another key since, and the lookup need not be
// repeated.
uint32_t tableRegistryGeneration() {
    return registryGeneration.load(std::memory_order_acquire);
}

// Must be called whenever a remembered table pointer or name may stop being valid, as freeTable
// and renameTable do. Its release order pairs with the acquire in tableRegistryGeneration.
void noteTableRegistryChange() {
    registryGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Closes or deletes everything the table holds and destroys it. It carries on after a failure and
// reports it in the result, so the table is gone even when this returns false. The registry isn't
// touched here. A null table counts as success.
bool freeTable(Context context, Table* table, bool deleteFiles, bool updateEnd) {
    if (!table) return true;
    // Announced first, while the table's memory is still there.
    noteTableRegistryChange();
    bool ok = true;
    if (table->nameToColumn.impl) vm.htFree(&table->nameToColumn, nullptr);
    // closeIndex stands before `&& ok` so that it runs for each index; the other way round, one
    // failure would leave the rest open.
    for (int32_t i = 0; table->colIndexes && i < table->colCount; i++)
        if (table->colIndexes[i]) ok = closeIndex(context, table->colIndexes[i]) && ok;
    if (!isTemporaryTable(table))
        for (int32_t k = 0; k < table->composedCount; k++)
            if (table->composed[k] && table->composed[k]->index)
                ok = closeIndex(context, table->composed[k]->index) && ok;
    // An index that could not be written whole must not be trusted at the next open: the table then stays
    // marked not closed properly, and recovery rebuilds its indexes.
    if (!ok) table->store.keepNotClosed = true;
    // Comes after the indexes, because their outcome decides whether the store is marked as closed
    // properly. updateEnd matters only when the files are kept.
    if (deleteFiles)
        ok = deleteRowStore(context, &table->store, table->sourcePath, table->slot) && ok;
    else
        ok = closeRowStore(context, &table->store, updateEnd) && ok;
    // The lists lie in the table, and a hook may still call removePreparedUser on it, so the users
    // are released before the heap goes.
    releaseUsers(context, &table->preparedUsers, releasePreparedUser);
    releaseUsers(context, &table->rowIterators, releaseRowIteratorUser);
    vm.heapDestroyPrivate(table->heap);
    return ok;
}

// Describes the table to its indexes, with the two callbacks above. It holds the table's address,
// so the indexes must be closed before the table is destroyed, as freeTable does. readOnly is the
// state at the moment of the call.
IndexOwner tableIndexOwner(Table* table) {
    return IndexOwner{table,
                      table->sourcePath,
                      table->slot,
                      table->diskName,
                      loadTableText,
                      rewriteHeaderForDuplicates,
                      table->store.rowsFile.readOnly};
}

// Listed statements are released with the table. False means the list could not grow; raising an
// error is up to the caller.
bool addPreparedUser(Table* table, TCObject statement) {
    return addUser(&table->preparedUsers, statement);
}

// To be called when a statement ends before the table, or the hook would later be run on a dead
// object.
void removePreparedUser(Table* table, TCObject statement) {
    removeUser(&table->preparedUsers, statement);
}

// Works like addPreparedUser, on the separate list of row iterators.
bool addRowIteratorUser(Table* table, TCObject iterator) {
    return addUser(&table->rowIterators, iterator);
}

void removeRowIteratorUser(Table* table, TCObject iterator) {
    removeUser(&table->rowIterators, iterator);
}

// Releases the statements while the table stays open; its row iterators are not touched, and new
// statements can be added afterwards.
void releasePreparedUsers(Context context, Table* table) {
    releaseUsers(context, &table->preparedUsers, releasePreparedUser);
}

}  // namespace vendrake::engine
