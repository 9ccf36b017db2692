// Data definition: CREATE TABLE, CREATE INDEX, DROP TABLE, DROP INDEX and the four ALTER TABLE forms,
// checked against the connection's tables and carried out by the table and index layers.
//
// Table heaps are never armed here: an armed heap stays armed for the table's whole life, and a later
// failure would unwind through storage code in the middle of a write. Every allocation from a table heap
// is tested instead; the statement heap (armed by the statement frame) holds everything temporary.
#include "query/DataDefinition.h"

#include <cstdio>
#include <cstring>

#include "base/Messages.h"
#include "parser/VendrakeParser.h"
#include "query/QueryConnection.h"
#include "storage/NormalFile.h"
#include "table/Table.h"
#include "table/TableInternal.h"
#include "table/TableRows.h"

namespace vendrake::engine {

namespace {
constexpr int32_t MAX_NUMBER_DEFAULT_LENGTH = 39;
const char* const ROW_ID_NAME = "rowid";

const char* statementTableName(const ParserState* state) {
    return state->fromList[0]->tableName;
}

bool raiseOutOfMemory(Context context) {
    vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
    return false;
}

// Memory from an unarmed table heap; null with "java.lang.OutOfMemoryError" raised.
template <typename T>
T* tableHeapAlloc(Context context, Heap heap, size_t count) {
    auto* block = static_cast<T*>(vm.heapAlloc(heap, sizeof(T) * (count ? count : 1)));
    if (!block) raiseOutOfMemory(context);
    return block;
}

// Runs `step` and keeps the exception already pending (the reason a statement failed) when the step raises
// one of its own, so a clean-up after a failure never hides the failure.
template <typename Step>
void keepingPendingException(Context context, Step step) {
    TCObject pending = context->pendingException;
    step();
    if (pending) context->pendingException = pending;
}

// The open table of the statement, marked changed; null with an exception pending.
Table* tableForChange(Context context, TCObject connection, const ParserState* state) {
    Table* table = getTable(context, tableSpaceOf(connection), statementTableName(state));
    if (!table || !markChanged(context, table)) return nullptr;
    return table;
}

int32_t columnOfName(const Table* table, const char* name) {
    return vm.htGet32Inv(const_cast<HashTable*>(&table->nameToColumn), lowerCaseHash(name));
}

// ---------------------------------------------------------------------------------------------------------
// CREATE TABLE

// The column arrays handed to createTable, entry 0 the row id.
struct NewColumns {
    char** names;
    int32_t* hashes;
    int8_t* types;
    int32_t* sizes;
    uint8_t* flags;
    FieldValue** defaults;
};

bool allocateColumnArrays(Context context, Heap heap, int32_t count, NewColumns* arrays) {
    arrays->names = tableHeapAlloc<char*>(context, heap, count);
    if (!arrays->names) return false;
    arrays->hashes = tableHeapAlloc<int32_t>(context, heap, count);
    if (!arrays->hashes) return false;
    arrays->types = tableHeapAlloc<int8_t>(context, heap, count);
    if (!arrays->types) return false;
    arrays->sizes = tableHeapAlloc<int32_t>(context, heap, count);
    if (!arrays->sizes) return false;
    arrays->flags = tableHeapAlloc<uint8_t>(context, heap, count);
    if (!arrays->flags) return false;
    arrays->defaults = tableHeapAlloc<FieldValue*>(context, heap, count);
    if (!arrays->defaults) return false;
    arrays->names[0] = const_cast<char*>(ROW_ID_NAME);
    arrays->hashes[0] = vm.hashCode(ROW_ID_NAME);
    arrays->types[0] = INT;
    return true;
}

// The default of a column definition as a value in the table heap.
FieldValue* convertDefault(Context context, Heap heap, const ColumnDef* def) {
    bool text = isTextType(def->type);
    int32_t limit = text ? def->size : MAX_NUMBER_DEFAULT_LENGTH;
    if (def->defaultLength > limit) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::DEFAULT_TOO_LONG);
        return nullptr;
    }
    auto* value = tableHeapAlloc<FieldValue>(context, heap, 1);
    if (!value) return nullptr;
    if (!text) {
        bool converted = textToValue(context, def->defaultValue, def->defaultLength, value, def->type);
        return converted ? value : nullptr;
    }
    value->chars = tableHeapAlloc<JChar>(context, heap, def->defaultLength);
    if (!value->chars) return nullptr;
    memcpy(value->chars, def->defaultValue, sizeof(JChar) * def->defaultLength);
    value->setLength(static_cast<uint32_t>(def->defaultLength));
    return value;
}

// Fills entry `column` from its definition; a PRIMARY KEY column becomes *pkColumn.
bool fillColumn(Context context, Heap heap, const ColumnDef* def, int32_t column, NewColumns* arrays,
                int32_t* pkColumn) {
    arrays->names[column] = vm.hstrdup(def->name, heap);
    if (!arrays->names[column]) return raiseOutOfMemory(context);
    vm.CharPToLower(arrays->names[column]);
    arrays->hashes[column] = vm.hashCode(arrays->names[column]);
    arrays->types[column] = def->type;
    arrays->sizes[column] = def->size;
    if (def->isPrimaryKey) *pkColumn = column;
    if (def->isNotNull) arrays->flags[column] |= COLUMN_NOT_NULL;
    if (!def->defaultValue) return true;
    arrays->defaults[column] = convertDefault(context, heap, def);
    if (!arrays->defaults[column]) return false;
    arrays->flags[column] |= COLUMN_HAS_DEFAULT;
    return true;
}

// The table-level PRIMARY KEY list: one column becomes *pkColumn, more become the composed key.
bool resolveKeyList(Context context, const ParserState* state, const NewColumns* arrays, int32_t columnCount,
                    int32_t* pkColumn, uint8_t* keyColumns, int32_t* keyCount) {
    int32_t count = state->fieldNameCount;
    for (int32_t i = 0; i < count; i++) {
        const char* name = state->fieldNames[i];
        int32_t hash = vm.hashCode(name);
        int32_t column = 0;
        while (column < columnCount && arrays->hashes[column] != hash) column++;
        if (column == columnCount) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::UNKNOWN_COLUMN, name);
            return false;
        }
        if (arrays->types[column] == BLOB) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_IN_PRIMARY_KEY);
            return false;
        }
        for (int32_t j = 0; j < i; j++)
            if (keyColumns[j] == column) {
                raiseError(context, SQL_PARSE_EXCEPTION, Message::DUPLICATED_COLUMN, name);
                return false;
            }
        keyColumns[i] = static_cast<uint8_t>(column);
    }
    if (count == 1) *pkColumn = keyColumns[0];
    *keyCount = count > 1 ? count : 0;
    return true;
}

// Everything of CREATE TABLE that is done before the table layer creates the table; the arrays and key.
bool prepareTableDefinition(Context context, const ParserState* state, Heap heap, NewColumns* arrays,
                            int32_t* pkColumn, uint8_t* keyColumns, int32_t* keyCount) {
    int32_t columnCount = state->columnDefCount + 1;
    if (!allocateColumnArrays(context, heap, columnCount, arrays)) return false;
    for (int32_t column = columnCount - 1; column >= 1; column--)
        if (!fillColumn(context, heap, state->columnDefs[column - 1], column, arrays, pkColumn)) return false;
    return resolveKeyList(context, state, arrays, columnCount, pkColumn, keyColumns, keyCount);
}

// ---------------------------------------------------------------------------------------------------------
// DROP TABLE

// Deletes the index files of an open table: one-column indexes from the last column to the first, then
// the composed ones from the last to the first. Each index is freed by its deletion and forgotten at once,
// so freeing the table afterwards never closes it a second time.
bool deleteIndexesOfTable(Context context, Table* table) {
    for (int32_t column = table->colCount - 1; column >= 0; column--) {
        Index* index = table->colIndexes[column];
        if (!index) continue;
        table->colIndexes[column] = nullptr;
        if (!deleteIndexFiles(context, index)) return false;
    }
    for (int32_t k = table->composedCount - 1; k >= 0; k--) {
        ComposedIndex* composed = table->composed[k];
        if (!composed || !composed->index) continue;
        Index* index = composed->index;
        composed->index = nullptr;
        if (!deleteIndexFiles(context, index)) return false;
    }
    return true;
}

bool dropOpenTable(Context context, TCObject connection, Table* table, int32_t hash) {
    vm.htRemove(connTables(connection), hash);
    noteTableRegistryChange();
    if (!deleteIndexesOfTable(context, table)) {
        // The table is out of the registry already; close it so nothing of it stays open.
        keepingPendingException(context, [&] { freeTable(context, table, false, true); });
        return false;
    }
    return freeTable(context, table, true, false);
}

// A file of the table: diskName followed by '.', '$' or '&'.
bool isFileOfTable(const JChar* fileName, const char* diskName) {
    size_t length = strlen(diskName);
    for (size_t i = 0; i < length; i++)
        if (fileName[i] != static_cast<unsigned char>(diskName[i])) return false;
    JChar next = fileName[length];
    return next == u'.' || next == u'$' || next == u'&';
}

// The 8-bit text of a listed file name, for messages (from the statement heap).
char* fileNameText(const JChar* name, Heap heap) {
    int32_t length = vm.JCharPLen(name);
    char* text = static_cast<char*>(vm.heapAlloc(heap, length + 1));
    return vm.JCharP2CharPBuf(name, length, text);
}

// Folder + file name as a full 16-bit path; false ("Invalid path: %s.") when it does not fit.
bool fullPathOf(Context context, const JChar* folder, int32_t folderLength, const JChar* name, JChar* path,
                Heap heap) {
    int32_t nameLength = vm.JCharPLen(name);
    if (folderLength + nameLength + 1 > PATH_CAPACITY) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH,
                   fileNameText(name, heap));  // "Invalid path: %s."
        return false;
    }
    memcpy(path, folder, sizeof(JChar) * folderLength);
    memcpy(path + folderLength, name, sizeof(JChar) * (nameLength + 1));
    return true;
}

// Takes the .db file of a table that is not open here, when it exists: its lock keeps other connections and
// processes away while the table's files are deleted. False with message 87 when one of them holds it.
bool holdTableFile(Context context, const char* sourcePath, int32_t slot, const char* diskName,
                   const char* tableName, char* rowsName, StorageFile* held, bool* holding) {
    *holding = false;
    snprintf(rowsName, DISK_NAME_CAPACITY + 4, "%s.db", diskName);
    JChar path[PATH_CAPACITY];
    if (!makeFullPath(context, sourcePath, rowsName, path)) return false;
    if (!osExists(path, slot)) return true;
    if (!openOwnedDiskFile(context, rowsName, false, sourcePath, slot, held, tableName)) return false;
    *holding = true;
    return true;
}

bool isNamed(const JChar* fileName, const char* name) {
    size_t i = 0;
    for (; name[i]; i++)
        if (fileName[i] != static_cast<unsigned char>(name[i])) return false;
    return fileName[i] == 0;
}

// Deletes the listed files of the table but its held .db file; false with the file error raised.
bool deleteListedTableFiles(Context context, FileEntry* list, int32_t count, const JChar* folder,
                            int32_t folderLength, const char* diskName, const char* rowsName, Heap heap,
                            int32_t* deleted) {
    JChar path[PATH_CAPACITY];
    for (FileEntry* entry = list; entry && count > 0; entry = entry->next, count--) {
        if (!isFileOfTable(entry->name, diskName) || isNamed(entry->name, rowsName)) continue;
        if (!fullPathOf(context, folder, folderLength, entry->name, path, heap)) return false;
        int32_t error = osDelete(INVALID_HANDLE, path, false);
        if (error != 0) {
            raiseFileError(context, error, fileNameText(entry->name, heap));
            return false;
        }
        (*deleted)++;
    }
    return true;
}

// DROP TABLE of a table that is not open: every file of it in the folder is deleted by name, its .db file
// last and held locked until then.
bool dropTableFiles(Context context, TCObject connection, const char* tableName, Heap heap) {
    char diskName[DISK_NAME_CAPACITY];
    if (!makeDiskName(context, connAppCrid(connection), tableName, diskName)) return false;
    JChar folder[PATH_CAPACITY] = {};
    const char* sourcePath = connSourcePath(connection);
    int32_t folderLength = static_cast<int32_t>(strlen(sourcePath));
    if (folderLength >= PATH_CAPACITY) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, sourcePath);
        return false;
    }
    vm.CharP2JCharPBuf(sourcePath, folderLength, folder, true);
    char rowsName[DISK_NAME_CAPACITY + 4];
    StorageFile held;
    bool holding = false;
    if (!holdTableFile(context, sourcePath, connSlot(connection), diskName, tableName, rowsName, &held,
                       &holding))
        return false;
    FileEntry* list = nullptr;
    int32_t count = 0;
    int32_t error = vm.listFiles(folder, connSlot(connection), &list, &count, heap, 0);
    int32_t deleted = 0;
    bool ok = error == 0;
    if (!ok) raiseFileError(context, error, "");
    if (ok)
        ok = deleteListedTableFiles(context, list, count, folder, folderLength, diskName, rowsName, heap,
                                    &deleted);
    if (holding && ok) {
        ok = deleteDiskFile(context, &held, sourcePath, connSlot(connection));
        deleted++;
    } else if (holding) {
        keepingPendingException(context, [&] { normalFileOps.closeStorage(context, &held); });
    }
    if (!ok) return false;
    if (deleted > 0) return true;
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NOT_FOUND, tableName);
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// DROP INDEX

// Column numbers of the listed names, resolved from the last to the first (message 10 for a name that is
// not a column).
bool resolveIndexColumns(Context context, const Table* table, const ParserState* state, uint8_t* columns) {
    for (int32_t i = state->fieldNameCount - 1; i >= 0; i--) {
        int32_t column = columnOfName(table, state->fieldNames[i]);
        if (column < 0) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_COLUMN_NAME, state->fieldNames[i]);
            return false;
        }
        columns[i] = static_cast<uint8_t>(column);
    }
    return true;
}

// The list starts with the columns of the table's composed primary key, in order.
bool startsWithComposedKey(const Table* table, const uint8_t* columns, int32_t count) {
    int32_t keyCount = table->pkColsCount;
    if (keyCount == 0 || table->pkComposedSlot < 0 || count < keyCount) return false;
    return memcmp(columns, table->pkCols, keyCount) == 0;
}

int32_t dropNamedIndex(Context context, Table* table, const ParserState* state) {
    uint8_t columns[MAX_LIST_ENTRIES];
    if (!resolveIndexColumns(context, table, state, columns)) return -1;
    int32_t count = state->fieldNameCount;
    bool isKey = count == 1 ? columns[0] == table->pkColumn : startsWithComposedKey(table, columns, count);
    if (isKey) {
        raiseError(context, DRIVER_EXCEPTION, Message::DROP_PRIMARY_KEY_INDEX);
        return -1;
    }
    bool dropped = count == 1 ? dropColumnIndex(context, table, columns[0])
                              : dropComposedIndex(context, table, columns, count, -1, true);
    return dropped ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------------------
// ALTER TABLE

bool dropPrimaryKey(Context context, Table* table) {
    if (table->pkColumn >= 0) {
        int32_t column = table->pkColumn;
        table->pkColumn = -1;
        return dropColumnIndex(context, table, column);
    }
    if (table->pkComposedSlot >= 0 && table->pkColsCount > 0) {
        int32_t slot = table->pkComposedSlot;
        ComposedIndex* composed = table->composed[slot];
        table->pkColsCount = 0;
        table->pkComposedSlot = -1;
        return dropComposedIndex(context, table, composed->columns, composed->colCount, slot, true);
    }
    raiseError(context, DRIVER_EXCEPTION, Message::NO_PRIMARY_KEY);
    return false;
}

// The key columns of ADD PRIMARY KEY, checked in order.
bool resolveKeyColumns(Context context, const Table* table, const ParserState* state, int32_t* columns) {
    for (int32_t i = 0; i < state->fieldNameCount; i++) {
        const char* name = state->fieldNames[i];
        int32_t column = columnOfName(table, name);
        if (column < 0) {
            raiseError(context, DRIVER_EXCEPTION, Message::INVALID_COLUMN_NAME, name);
            return false;
        }
        for (int32_t j = 0; j < i; j++)
            if (columns[j] == column) {
                raiseError(context, SQL_PARSE_EXCEPTION, Message::DUPLICATED_COLUMN, name);
                return false;
            }
        if (table->colTypes[column] == BLOB) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_INDEX);
            return false;
        }
        columns[i] = column;
    }
    return true;
}

// Forgets a primary key whose index could not be made and writes the header without it.
void forgetFailedKey(Context context, Table* table, uint8_t* previousColumns, uint8_t previousCount) {
    table->pkColumn = -1;
    table->pkComposedSlot = -1;
    table->pkCols = previousColumns;
    table->pkColsCount = previousCount;
    keepingPendingException(context, [&] { saveHeader(context, table, SAVE_ALL); });
}

bool addColumnKey(Context context, Table* table, int32_t column) {
    if (table->colIndexes[column]) {
        char number[12];
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::INDEX_EXISTS, vm.int2str(column, number));
        return false;
    }
    table->pkColumn = static_cast<int8_t>(column);
    if (createIndexOn(context, table, &column, 1, false, true)) return true;
    forgetFailedKey(context, table, table->pkCols, table->pkColsCount);
    return false;
}

bool addComposedKey(Context context, Table* table, const int32_t* columns, int32_t count) {
    auto* keyColumns = tableHeapAlloc<uint8_t>(context, table->heap, count);
    if (!keyColumns) return false;
    for (int32_t i = 0; i < count; i++) keyColumns[i] = static_cast<uint8_t>(columns[i]);
    uint8_t* previousColumns = table->pkCols;
    uint8_t previousCount = table->pkColsCount;
    table->pkCols = keyColumns;
    table->pkColsCount = static_cast<uint8_t>(count);
    table->pkComposedSlot = static_cast<int8_t>(table->composedCount);
    if (createIndexOn(context, table, columns, count, false, true)) return true;
    forgetFailedKey(context, table, previousColumns, previousCount);
    return false;
}

bool addPrimaryKey(Context context, Table* table, const ParserState* state) {
    if (table->pkColumn >= 0 || table->pkComposedSlot >= 0) {
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::PRIMARY_KEY_EXISTS);
        return false;
    }
    int32_t columns[MAX_LIST_ENTRIES];
    if (!resolveKeyColumns(context, table, state, columns)) return false;
    return state->fieldNameCount == 1 ? addColumnKey(context, table, columns[0])
                                      : addComposedKey(context, table, columns, state->fieldNameCount);
}

bool renameTableTo(Context context, TCObject connection, Table* table, const char* newName) {
    if (tableFileExists(context, tableSpaceOf(connection), newName)) return false;
    char oldName[DISK_NAME_CAPACITY];
    strcpy(oldName, tableDisplayName(table));
    if (renameTable(context, tableSpaceOf(connection), table, newName)) return true;
    // Best effort: the first failure's exception is the one reported.
    keepingPendingException(context,
                            [&] { (void)renameTable(context, tableSpaceOf(connection), table, oldName); });
    return false;
}

bool renameColumnTo(Context context, Table* table, const char* oldName, const char* newName) {
    bool fitsOld = strlen(newName) <= strlen(oldName);
    return renameColumn(context, table, oldName, newName, fitsOld);
}

}  // namespace

bool createTableFromParse(Context context, TCObject connection, ParserState* state) {
    const char* tableName = statementTableName(state);
    if (strlen(tableName) > static_cast<size_t>(TABLE_NAME_MAX)) {
        raiseError(context, SQL_PARSE_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    if (tableFileExists(context, tableSpaceOf(connection), tableName)) return false;
    Heap heap = vm.privateHeapCreate();
    if (!heap) return raiseOutOfMemory(context);
    NewColumns arrays{};
    int32_t pkColumn = -1;
    uint8_t keyColumns[MAX_LIST_ENTRIES] = {};
    int32_t keyCount = 0;
    if (!prepareTableDefinition(context, state, heap, &arrays, &pkColumn, keyColumns, &keyCount)) {
        vm.heapDestroyPrivate(heap);
        return false;
    }
    // createTable owns the heap from here: it becomes the table's, or is destroyed when the creation fails.
    TableSpace space = tableSpaceOf(connection);
    Table* table = createTable(context, &space, tableName,
                               ColumnArrays{.names = arrays.names,
                                            .hashes = arrays.hashes,
                                            .types = arrays.types,
                                            .sizes = arrays.sizes,
                                            .flags = arrays.flags,
                                            .defaults = arrays.defaults,
                                            .count = state->columnDefCount + 1},
                               PrimaryKeyDef{.column = pkColumn,
                                             .composedSlot = keyCount > 0 ? 0 : -1,
                                             .composedColumns = keyColumns,
                                             .composedCount = keyCount},
                               heap);
    return table != nullptr;
}

bool createIndexFromParse(Context context, TCObject connection, ParserState* state) {
    Table* table = getTable(context, tableSpaceOf(connection), statementTableName(state));
    if (!table) return false;
    int32_t count = state->fieldNameCount;
    int32_t hashes[MAX_LIST_ENTRIES];
    for (int32_t i = count - 1; i >= 0; i--) {
        hashes[i] = vm.hashCode(state->fieldNames[i]);
        for (int32_t j = i + 1; j < count; j++)
            if (hashes[j] == hashes[i]) {
                raiseError(context, SQL_PARSE_EXCEPTION, Message::DUPLICATED_COLUMN, state->fieldNames[i]);
                return false;
            }
    }
    // Resolved here rather than by hash below, so that a name that is not a column is named in the message.
    int32_t columns[MAX_LIST_ENTRIES];
    for (int32_t i = 0; i < count; i++) {
        columns[i] = vm.htGet32Inv(&table->nameToColumn, hashes[i]);
        if (columns[i] < 0) {
            raiseError(context, DRIVER_EXCEPTION, Message::COLUMN_NOT_FOUND, state->fieldNames[i]);
            return false;
        }
    }
    return createIndexOn(context, table, columns, count, false, false);
}

bool dropTableFromParse(Context context, TCObject connection, ParserState* state) {
    const char* tableName = statementTableName(state);
    if (strlen(tableName) > static_cast<size_t>(TABLE_NAME_MAX)) {
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_NAME_TOO_BIG);
        return false;
    }
    int32_t hash = lowerCaseHash(tableName);
    if (auto* table = static_cast<Table*>(vm.htGetPtr(connTables(connection), hash)))
        return dropOpenTable(context, connection, table, hash);
    return dropTableFiles(context, connection, tableName, state->heap);
}

int32_t dropIndexFromParse(Context context, TCObject connection, ParserState* state) {
    Table* table = tableForChange(context, connection, state);
    if (!table) return -1;
    releasePreparedUsers(context, table);  // their conditions were bound knowing which columns are indexed
    if (state->fieldNameCount == 0 && state->fieldNames[0] && strcmp(state->fieldNames[0], "*") == 0)
        return dropAllIndexes(context, table);
    return dropNamedIndex(context, table, state);
}

bool alterTableFromParse(Context context, TCObject connection, ParserState* state) {
    Table* table = tableForChange(context, connection, state);
    if (!table) return false;
    releasePreparedUsers(context, table);  // keys, indexes and names they were bound to change
    switch (state->kind) {
        case COMMAND_DROP_PRIMARY_KEY:
            return dropPrimaryKey(context, table);
        case COMMAND_ADD_PRIMARY_KEY:
            return addPrimaryKey(context, table, state);
        case COMMAND_RENAME_TABLE:
            return renameTableTo(context, connection, table, state->fieldNames[0]);
        case COMMAND_RENAME_COLUMN:
            return renameColumnTo(context, table, state->fieldNames[1], state->fieldNames[0]);
        default:
            return false;
    }
}

}  // namespace vendrake::engine
