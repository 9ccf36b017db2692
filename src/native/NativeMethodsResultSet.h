// The natives of vendrake.ResultSet and vendrake.ResultSetMetaData. The ResultSet object holds its
// QueryCursor in its first 64-bit field and its closed flag in its first int field; a metadata object holds
// its ResultSet in its first object field. Columns are numbered from 1.
#pragma once

#include "NativeMethods.h"

VENDRAKE_EXPORT void vRS_getResultSetMetaData(NativeParams* p);
VENDRAKE_EXPORT void vRS_close(NativeParams* p);
VENDRAKE_EXPORT void vRS_beforeFirst(NativeParams* p);
VENDRAKE_EXPORT void vRS_afterLast(NativeParams* p);
VENDRAKE_EXPORT void vRS_first(NativeParams* p);
VENDRAKE_EXPORT void vRS_last(NativeParams* p);
VENDRAKE_EXPORT void vRS_next(NativeParams* p);
VENDRAKE_EXPORT void vRS_prev(NativeParams* p);
VENDRAKE_EXPORT void vRS_absolute_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_relative_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getRow(NativeParams* p);
VENDRAKE_EXPORT void vRS_getRowCount(NativeParams* p);
VENDRAKE_EXPORT void vRS_setDecimalPlaces_ii(NativeParams* p);
VENDRAKE_EXPORT void vRS_isNull_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_isNull_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getShort_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getShort_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getInt_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getInt_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getLong_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getLong_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getFloat_i(NativeParams* p);  // widened to a double in retValue.asDouble
VENDRAKE_EXPORT void vRS_getFloat_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getDouble_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getDouble_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getChars_i(NativeParams* p);  // char array
VENDRAKE_EXPORT void vRS_getChars_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getString_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getString_s(NativeParams* p);
// getString without a String object: the text as UTF-8 into the buffer at wideArgs[0] of intArgs[1] bytes.
// retValue.asLong is the text's length in bytes (written only when it fits) or -1 for NULL and for a blob.
VENDRAKE_EXPORT void vRS_getStringUtf8_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getStringUtf8_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getBlob_i(NativeParams* p);  // byte array
VENDRAKE_EXPORT void vRS_getBlob_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getDate_i(NativeParams* p);  // ombrix.util.Date
VENDRAKE_EXPORT void vRS_getDate_s(NativeParams* p);
// getDate without a Date object: bit 32 set and the yyyymmdd number in bits 0-31, or 0 for NULL.
VENDRAKE_EXPORT void vRS_getDateNumber_i(NativeParams* p);
VENDRAKE_EXPORT void vRS_getDateTime_i(NativeParams* p);  // ombrix.sys.Time
VENDRAKE_EXPORT void vRS_getDateTime_s(NativeParams* p);
VENDRAKE_EXPORT void vRS_getStrings_i(NativeParams* p);  // array of arrays of String
VENDRAKE_EXPORT void vRS_getStrings(NativeParams* p);
// The C++ API's own: the column number of the name in objArgs[1] (retValue.asInt), or 0 with message 10
// raised.
VENDRAKE_EXPORT void vRS_columnOfName_s(NativeParams* p);

VENDRAKE_EXPORT void vRSMD_getColumnCount(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnDisplaySize_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnLabel_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnType_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnTypeName_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnTableName_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_getColumnTableName_s(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_hasDefaultValue_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_hasDefaultValue_s(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_isNotNull_i(NativeParams* p);
VENDRAKE_EXPORT void vRSMD_isNotNull_s(NativeParams* p);
