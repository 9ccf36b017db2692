// Helpers shared by the index-maintenance and row modules of a table.
#pragma once

#include <cstdint>

#include "table/TableRows.h"

namespace vendrake::engine {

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

// ---------------------------------------------------------------------------------------------------------
// The one path by which a row's keys change (INSERT, UPDATE and DELETE): every change of an index goes
// through the log, so a failure later in the same row can take the earlier ones back.

inline constexpr int32_t MAX_KEY_CHANGES = MAX_COLUMNS + 2 * MAX_COMPOSED_INDEXES;

// One change of an index made for the row, kept so that a failure later in the row can undo it. `values`
// must stay valid until the row is done.
struct KeyChange {
    Index* index;
    const FieldValue* values;
    bool inserted;
};

struct KeyChangeLog {
    KeyChange changes[MAX_KEY_CHANGES];
    int32_t count = 0;
    int32_t row = 0;
    Table* table = nullptr;

    KeyChangeLog(Table* owner, int32_t changedRow) : row(changedRow), table(owner) {}
    // Adds the row under `values`; a failed insertion is settled (settleFailedKeyChange) and not logged.
    [[nodiscard]] bool insert(Context context, Index* index, const FieldValue* values);
    // Removes the row from under `values`; a failed removal is settled and not logged.
    [[nodiscard]] bool remove(Context context, Index* index, const FieldValue* values);
    // Puts every index back as it was, newest change first; the failure's exception stays the one raised.
    void undo(Context context);
};

}  // namespace vendrake::engine
