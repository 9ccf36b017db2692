// What the engine library exports, with C linkage: LibOpen and LibClose, and the natives of the managed
// classes. Each native takes one NativeParams block; failures leave a managed exception pending in
// p->context and no result. This is the whole surface the API (src/api) calls; everything else of the
// engine lives in namespace vendrake::engine.
#pragma once

#include <cstdint>

#include "host/HostTypes.h"

#define VENDRAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Start-up and shutdown of the library, called by the host.
VENDRAKE_EXPORT int32_t LibOpen(const StartupRecord* startup);
VENDRAKE_EXPORT void LibClose();

// vendrake.VendrakeConnection: connections.
VENDRAKE_EXPORT void vVC_privateGetInstance(NativeParams* p);     // static; the host's application id
VENDRAKE_EXPORT void vVC_privateGetInstance_s(NativeParams* p);   // static; appCrid
VENDRAKE_EXPORT void vVC_privateGetInstance_ss(NativeParams* p);  // static; appCrid, parameter string
VENDRAKE_EXPORT void vVC_getSourcePath(NativeParams* p);
VENDRAKE_EXPORT void vVC_getSlot(NativeParams* p);
VENDRAKE_EXPORT void vVC_isOpen_s(NativeParams* p);  // tableName
VENDRAKE_EXPORT void vVC_closeAll(NativeParams* p);

// vendrake.VendrakeConnection: SQL text.
VENDRAKE_EXPORT void vVC_execute_s(NativeParams* p);        // sql
VENDRAKE_EXPORT void vVC_executeUpdate_s(NativeParams* p);  // sql -> int
VENDRAKE_EXPORT void vVC_executeQuery_s(NativeParams* p);   // sql -> vendrake.ResultSet

// vendrake.VendrakeConnection.prepareStatement and vendrake.PreparedStatement (argument 0 the statement; int
// argument 0 the parameter index, counted from 0).
VENDRAKE_EXPORT void vVC_prepareStatement_s(NativeParams* p);  // sql -> vendrake.PreparedStatement

VENDRAKE_EXPORT void vPS_setShort_is(NativeParams* p);     // index, int argument 1
VENDRAKE_EXPORT void vPS_setInt_ii(NativeParams* p);       // index, int argument 1
VENDRAKE_EXPORT void vPS_setLong_il(NativeParams* p);      // index, wide argument 0
VENDRAKE_EXPORT void vPS_setFloat_id(NativeParams* p);     // index, wide argument 0 (a double)
VENDRAKE_EXPORT void vPS_setDouble_id(NativeParams* p);    // index, wide argument 0
VENDRAKE_EXPORT void vPS_setString_is(NativeParams* p);    // index, String or null (object argument 1)
VENDRAKE_EXPORT void vPS_setBlob_iB(NativeParams* p);      // index, byte array or null
VENDRAKE_EXPORT void vPS_setDate_id(NativeParams* p);      // index, ombrix.util.Date or null
VENDRAKE_EXPORT void vPS_setDateTime_id(NativeParams* p);  // index, ombrix.util.Date or null (time 0)
VENDRAKE_EXPORT void vPS_setDateTime_it(NativeParams* p);  // index, ombrix.sys.Time or null
VENDRAKE_EXPORT void vPS_setNull_i(NativeParams* p);       // index
VENDRAKE_EXPORT void vPS_clearParameters(NativeParams* p);
VENDRAKE_EXPORT void vPS_executeQuery(NativeParams* p);   // -> vendrake.ResultSet
VENDRAKE_EXPORT void vPS_executeUpdate(NativeParams* p);  // -> int
VENDRAKE_EXPORT void vPS_toString(NativeParams* p);       // -> String

// vendrake.VendrakeConnection: the catalogue.
VENDRAKE_EXPORT void vVC_exists_s(NativeParams* p);              // tableName
VENDRAKE_EXPORT void vVC_getRowCount_s(NativeParams* p);         // tableName
VENDRAKE_EXPORT void vVC_getRowCountDeleted_s(NativeParams* p);  // tableName
VENDRAKE_EXPORT void vVC_getCurrentRowId_s(NativeParams* p);     // tableName
VENDRAKE_EXPORT void vVC_setRowInc_si(NativeParams* p);          // tableName, increment (-1: normal)
VENDRAKE_EXPORT void vVC_purge_s(NativeParams* p);               // tableName -> rows removed
VENDRAKE_EXPORT void vVC_listAllTables(NativeParams* p);
VENDRAKE_EXPORT void vVC_dropDatabase_ssi(NativeParams* p);  // static; appId, folder, slot

// vendrake.VendrakeConnection: logging (all static).
VENDRAKE_EXPORT void vVC_privateGetLogger(NativeParams* p);         // -> the current logger or null
VENDRAKE_EXPORT void vVC_privateSetLogger_l(NativeParams* p);       // logger or null
VENDRAKE_EXPORT void vVC_privateGetDefaultLogger(NativeParams* p);  // -> the default logger
VENDRAKE_EXPORT void vVC_privateDeleteLogFiles(NativeParams* p);    // -> int: log files deleted
// commands (string array), parameter string; intArgs[0] debug -> the connection of the last connection
// line or null; retValue.asInt: the number of commands run, or the number of the one that failed.
VENDRAKE_EXPORT void vVC_privateProcessLogs_Ssb(NativeParams* p);
// vendrake.VendrakeConnection: a table's files after a crash, outside the registry.
VENDRAKE_EXPORT void vVC_isTableProperlyClosed_s(NativeParams* p);  // tableName -> int 1 or 0
VENDRAKE_EXPORT void vVC_recoverTable_s(NativeParams* p);           // tableName -> int
VENDRAKE_EXPORT void vVC_convert_s(NativeParams* p);                // tableName
// tableName -> String[]: one line per problem found, empty for a sound table. Reads only.
VENDRAKE_EXPORT void vVC_checkTable_s(NativeParams* p);

// vendrake.ResultSet and vendrake.ResultSetMetaData (columns numbered from 1).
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
// Quick getters of the C++ API for result column `column` of the current row, run with the connection's lock
// held but outside a native call: they raise nothing, create no object and read no file, and answer
// QUICK_FULL_GETTER whenever the full getter must run instead (an error to raise, a row to read back, a type
// to convert, a data function, a text not in memory).
inline constexpr int32_t QUICK_FULL_GETTER = 0;
inline constexpr int32_t QUICK_VALUE = 1;
inline constexpr int32_t QUICK_NULL = 2;
// The numbers of vRS_quickNumber, in the order of their column types.
enum QuickNumber : int32_t { QUICK_SHORT, QUICK_INT, QUICK_LONG, QUICK_FLOAT, QUICK_DOUBLE, QUICK_DATE };
// A number into result->retValue as vRS_getShort_i .. vRS_getDouble_i set it (a DATE as vRS_getDateNumber_i).
VENDRAKE_EXPORT int32_t vRS_quickNumber(TCObject resultSet, int32_t column, int32_t kind,
                                        NativeParams* result);
// A text column's UTF-8 text into `buffer`: *length is its full length in bytes (written only when it fits).
VENDRAKE_EXPORT int32_t vRS_quickUtf8(TCObject resultSet, int32_t column, char* buffer, int64_t capacity,
                                      int64_t* length);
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

// vendrake.RowIterator (columns numbered from 0, the row id word; contract in RowIterator.h).
VENDRAKE_EXPORT void vVC_getRowIterator_s(NativeParams* p);  // tableName -> vendrake.RowIterator
VENDRAKE_EXPORT void vRI_next(NativeParams* p);              // -> bool
VENDRAKE_EXPORT void vRI_nextNotSynced(NativeParams* p);     // -> bool
// 1 when the row is synced afterwards; 0 when it changed since it was read, is deleted, or there is no row.
VENDRAKE_EXPORT void vRI_setSynced(NativeParams* p);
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
// For the C++ API, without host objects per value; the same checks as the getters above.
// getString's text as UTF-8 into the buffer at wideArgs[0] of intArgs[1] bytes; retValue.asLong is its
// length in bytes (the bytes written only when they fit) or -1 for NULL.
VENDRAKE_EXPORT void vRI_getStringUtf8_i(NativeParams* p);
// A blob's bytes into the buffer at wideArgs[0] of intArgs[1] bytes; retValue.asLong as above.
VENDRAKE_EXPORT void vRI_getBlobBytes_i(NativeParams* p);
// DATE: the yyyymmdd number; DATETIME: the date number in bits 32-63, the time number in bits 0-31. 0 for
// NULL.
VENDRAKE_EXPORT void vRI_getDateNumber_i(NativeParams* p);
VENDRAKE_EXPORT void vRI_getDateTimeNumbers_i(NativeParams* p);
// The table's column count (the row id included) and the SQL type code of a column.
VENDRAKE_EXPORT void vRI_getColumnCount(NativeParams* p);
VENDRAKE_EXPORT void vRI_getColumnType_i(NativeParams* p);

// Frees the parser state of the calling thread's context (the API calls it when a thread ends).
VENDRAKE_EXPORT void vVC_releaseParserState(NativeParams* p);

// Our own, for the C++ API beside the managed classes' natives.
// vendrake.ResultSet: the column number of the name in objArgs[1] (retValue.asInt), or 0 with message 10
// raised ("Invalid column name: %s.").
VENDRAKE_EXPORT void vRS_columnOfName_s(NativeParams* p);
// objArgs[1] the table name: retObject a String[] of the CREATE TABLE statement and one CREATE INDEX per
// index other than the primary key's, which recreate the table as it is.
VENDRAKE_EXPORT void vVC_getTableSchema_s(NativeParams* p);
// Where the calling thread's last parse stopped at an error (retValue.asInt), -1 when its last error was
// not the parser's; forgotten once taken.
VENDRAKE_EXPORT void vVC_takeParseErrorPosition(NativeParams* p);
// Installs wideArgs[0], a std::atomic<bool>* (or 0), as the interrupt flag of the statements the calling
// thread runs from now on; retValue.asLong is the flag it replaces. A statement that sees the flag set stops
// at its next row boundary with vendrake.DriverException "Statement interrupted." (message 90).
VENDRAKE_EXPORT void vVC_setInterruptFlag(NativeParams* p);
// vendrake.PreparedStatement.setString without a String object: intArgs[0] the parameter index (from 0),
// wideArgs[0] the UTF-16 text's address and intArgs[1] its length, -1 for NULL. The text is copied.
VENDRAKE_EXPORT void vPS_setStringChars_i(NativeParams* p);
// The same for a text of 7-bit characters only: wideArgs[0] the address of its bytes, one per character.
VENDRAKE_EXPORT void vPS_setStringAscii_i(NativeParams* p);
