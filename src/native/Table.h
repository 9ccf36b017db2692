// Table descriptor and table files (owned by the storage module; this first version only declares what
// the connection needs to close its tables).
#pragma once

#include <cstdint>

#include "HostApi.h"

struct Table;

// Closes an open table (deleteFiles false: write back, mark closed properly; true: delete its files).
bool freeTable(Context context, Table* table, bool deleteFiles, bool updateEnd);
