// Helpers shared by the index-maintenance and row modules of a table.
#pragma once

#include <cstdint>

#include "table/TableRows.h"

inline constexpr int32_t KEY_SCRATCH_CHARS = 4096;

// Character space for decoded key texts: a fixed buffer first, then the given heap. Lives for one row.
struct KeyScratch {
    Heap heap;
    int32_t used = 0;
    JChar buffer[KEY_SCRATCH_CHARS];
    explicit KeyScratch(Heap h) : heap(h) {}
    void reset() { used = 0; }
    // Room for `characters` characters, or null with out of memory raised.
    JChar* take(Context context, int32_t characters);
};

// Rows of the table that are not deleted.
int32_t liveRowCount(const Table* table);
// Decodes the key columns of a stored row (texts at full length from `heap`); *hasNull when one is null
// (the values after it are then not decoded).
bool decodeStoredKey(Context context, Table* table, const uint8_t* columns, int32_t count, const uint8_t* row,
                     FieldValue* values, Heap heap, bool* hasNull);
// The same, texts cut to the column size into `scratch`.
bool decodeStoredKeyInto(Context context, Table* table, const uint8_t* columns, int32_t count,
                         const uint8_t* row, FieldValue* values, KeyScratch* scratch, bool* hasNull);
