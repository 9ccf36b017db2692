// Catalogue commands of vendrake.VendrakeConnection: questions about one table (existence, row counts, the
// next row id), the growth step of a table's files, the list of the application's tables and the removal
// of every file of an application. They work on the table layer and the folder listing, without SQL.
#pragma once

#include "Vendrake.h"

inline constexpr int32_t MAX_DROP_FOLDER_CHARS = 210;  // longest folder dropDatabase accepts

VENDRAKE_EXPORT void vVC_exists_s(NativeParams* p);              // tableName
VENDRAKE_EXPORT void vVC_getRowCount_s(NativeParams* p);         // tableName
VENDRAKE_EXPORT void vVC_getRowCountDeleted_s(NativeParams* p);  // tableName
VENDRAKE_EXPORT void vVC_getCurrentRowId_s(NativeParams* p);     // tableName
VENDRAKE_EXPORT void vVC_setRowInc_si(NativeParams* p);          // tableName, increment (-1: normal)
VENDRAKE_EXPORT void vVC_purge_s(NativeParams* p);  // tableName: the number of deleted rows removed
VENDRAKE_EXPORT void vVC_listAllTables(NativeParams* p);
VENDRAKE_EXPORT void vVC_dropDatabase_ssi(NativeParams* p);  // static; appId, folder, slot

// Log seam of the catalogue commands: sends one composed line to the managed logger. Logging is not built
// yet, so it sends nothing and reports success; false will mean the logger left an exception pending.
bool sendCatalogueLogLine(Context context, const char* line);
