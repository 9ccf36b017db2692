// Read-only integrity check of a table: every live row's checksum and the .dbo offsets and lengths of its
// texts and blobs, the row ids, the header's counts, and every index against the rows (each live row's key
// present once, no key for a dead row, keys in order, the tree's shape, the duplicates lists). A table that
// is not open is checked through files opened read-only, so no byte of any file changes, and a table not
// closed properly keeps its mark.
#pragma once

#include <cstdint>

#include "table/TableRecovery.h"

namespace vendrake::engine {

inline constexpr int32_t MAX_REPORTED_PROBLEMS = 1000;

// The problems found, one line of text each (from the armed heap given to the check).
struct CheckReport {
    char** lines;
    int32_t count;
    int32_t capacity;
    int32_t omitted;  // problems past MAX_REPORTED_PROBLEMS, counted only
    Heap heap;
};

// Checks a table that is not open in this connection. False with an exception raised when its files or
// header cannot be read at all; problems found go to the report.
bool checkTableFiles(Context context, const TableSpace& space, const char* tableName, Heap scratch,
                     CheckReport* report);
// Checks a table open in this connection through its open descriptor, reading only.
bool checkOpenTable(Context context, Table* table, Heap scratch, CheckReport* report);

}  // namespace vendrake::engine
