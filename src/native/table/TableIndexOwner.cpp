// The index's view of its table: the folder of the files, the table's name for messages, the texts of
// string keys (read from the table's .dbo file) and the header rewrite once a duplicates file exists.
#include "index/Index.h"
#include "storage/PlainDB.h"
#include "table/TableInternal.h"

namespace vendrake::engine {

namespace {

bool loadTableText(Context context, Table* table, int32_t position, JChar* buffer, int32_t capacity,
                   int32_t* length) {
    return readTextAt(context, &table->store, position, buffer, capacity, length);
}

bool saveHeaderForDuplicates(Context context, Table* table) {
    return saveHeader(context, table, SAVE_ALL);
}

}  // namespace

IndexOwner indexOwnerOf(Table* table) {
    IndexOwner owner{};
    owner.table = table;
    owner.sourcePath = table->sourcePath;
    owner.slot = table->slot;
    owner.tableName = table->diskName;
    owner.loadText = loadTableText;
    owner.duplicatesCreated = saveHeaderForDuplicates;
    owner.readOnly = table->store.rowsFile.readOnly;
    return owner;
}

Index* openTableIndex(Context context, Table* table, const int8_t* keyTypes, const int32_t* keySizes,
                      const char* indexName, int32_t keyColumns, bool hasDupFile, bool filesExist,
                      Heap heap) {
    return openIndex(context, indexOwnerOf(table), keyTypes, keySizes, indexName, keyColumns, hasDupFile,
                     filesExist, heap);
}

}  // namespace vendrake::engine
