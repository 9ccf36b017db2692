// vendrake.RowIterator: walks the row slots of one table in row-number order, deleted rows included, with
// each row's id and sync state, typed getters of its raw column values, and the marking of changed rows as
// synced. Columns are the table's own, numbered from 0 (the row id word).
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

VENDRAKE_EXPORT void vVC_getRowIterator_s(NativeParams* p);  // tableName -> vendrake.RowIterator

VENDRAKE_EXPORT void vRI_next(NativeParams* p);           // -> bool
VENDRAKE_EXPORT void vRI_nextNotSynced(NativeParams* p);  // -> bool
VENDRAKE_EXPORT void vRI_setSynced(NativeParams* p);      // -> bool in retValue.asInt (see above)
VENDRAKE_EXPORT void vRI_reset(NativeParams* p);
VENDRAKE_EXPORT void vRI_close(NativeParams* p);
VENDRAKE_EXPORT void vRI_isNull_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getShort_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getInt_i(NativeParams* p);  // column 0: the whole row id word, state bits included
VENDRAKE_EXPORT void vRI_getLong_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getFloat_i(NativeParams* p);  // widened to a double in retValue.asDouble
VENDRAKE_EXPORT void vRI_getDouble_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getString_i(NativeParams* p);    // CHARS and CHARS_NOCASE columns only
VENDRAKE_EXPORT void vRI_getBlob_i(NativeParams* p);      // byte array
VENDRAKE_EXPORT void vRI_getDate_i(NativeParams* p);      // ombrix.util.Date
VENDRAKE_EXPORT void vRI_getDateTime_i(NativeParams* p);  // ombrix.sys.Time

// For the C++ API, without host objects per value. Same checks as the getters above.
// getString's text as UTF-8 into the buffer at wideArgs[0] of intArgs[1] bytes; retValue.asLong is its
// length in bytes (the bytes written only when they fit) or -1 for NULL.
VENDRAKE_EXPORT void vRI_getStringUtf8_i(NativeParams* p);
// A blob's bytes into the buffer at wideArgs[0] of intArgs[1] bytes; retValue.asLong as above.
VENDRAKE_EXPORT void vRI_getBlobBytes_i(NativeParams* p);
// DATE: the yyyymmdd number; DATETIME: the date number in bits 32-63 and the time number in bits 0-31.
// 0 for NULL.
VENDRAKE_EXPORT void vRI_getDateNumber_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getDateTimeNumbers_i(NativeParams* p);
// The table's column count (the row id included) and the SQL type code of a column.
VENDRAKE_EXPORT void vRI_getColumnCount(NativeParams* p);
VENDRAKE_EXPORT void vRI_getColumnType_i(NativeParams* p);

// Closes an iterator whose table is being freed (the table's releaseRowIteratorUser).
void releaseRowIteratorOfTable(Context context, TCObject iterator);
