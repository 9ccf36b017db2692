// vendrake.RowIterator (its natives are declared in Natives.h): walks the row slots of one table in
// row-number order, deleted rows included, with each row's id and sync state, typed getters of its raw column
// values, and the marking of changed rows as synced. Columns are the table's own, numbered from 0 (the row id
// word).
//
// The object (host/ManagedClasses.h) keeps a copy of the current row in `rowBytes`; getters, isNull and
// setSynced work from that copy, never from the table's shared row buffer, so other walks of the table
// between two calls do not change what the iterator sees. An open iterator is listed (and pinned) by its
// table: closing the table or the connection closes the iterator, whose next call raises "Iterator already
// closed.".
//
// setSynced marks the row synced only when the stored row is still byte for byte what the iterator read
// (its state bits aside; texts and blobs are only ever appended, so a changed one shows in the row's bytes);
// otherwise the row keeps its state for the next synchronisation. Its result: 1 when the row is synced after
// the call, 0 when it was changed since it was read, is deleted, or there is no current row.
#pragma once

#include "NativeMethods.h"

namespace vendrake::engine {

// Closes an iterator whose table is being freed (the table's releaseRowIteratorUser).
void releaseRowIteratorOfTable(Context context, TCObject iterator);

}  // namespace vendrake::engine
