// Natives of vendrake.VendrakeConnection for a table's files outside the registry: the closed-properly
// question, recovery of a table not closed properly, conversion from format 202, and the integrity check.
#pragma once

#include "Vendrake.h"

VENDRAKE_EXPORT void vVC_isTableProperlyClosed_s(NativeParams* p);  // tableName → int 1 or 0
VENDRAKE_EXPORT void vVC_recoverTable_s(NativeParams* p);           // tableName → int
VENDRAKE_EXPORT void vVC_convert_s(NativeParams* p);                // tableName
// tableName → String[]: one line per problem found, empty for a sound table. Reads only.
VENDRAKE_EXPORT void vVC_checkTable_s(NativeParams* p);
