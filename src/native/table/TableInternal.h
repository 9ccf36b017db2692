// Helpers shared by the table module's files.
#pragma once

#include <cstddef>

#include "table/Table.h"

namespace vendrake::engine {

// Zero-filled memory from the table's heap; raises "java.lang.OutOfMemoryError" and returns null on failure.
void* tableAlloc(Context context, Table* table, size_t size);
// layoutColumns; a duplicated column name read from disk is reported as a corrupt table (fromDisk) instead
// of deleting the files as a CREATE TABLE does.
bool layoutTableColumns(Context context, Table* table, bool fromDisk);
// The hash of a name lower-cased (column and table names are looked up this way).
int32_t lowerCaseHash(const char* name);

// The owner record of a table's index (TableIndexOwner.cpp), and openIndex for a table.
IndexOwner indexOwnerOf(Table* table);
Index* openTableIndex(Context context, Table* table, const int8_t* keyTypes, const int32_t* keySizes,
                      const char* indexName, int32_t keyColumns, bool hasDupFile, bool filesExist, Heap heap);

}  // namespace vendrake::engine
