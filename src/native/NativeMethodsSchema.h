// Our own native for the shell's .schema and .dump.
#pragma once

#include "HostApi.h"
#include "NativeMethods.h"

// objArgs[0] the connection, objArgs[1] the table name: retObject a String[] of the CREATE TABLE statement
// and one CREATE INDEX per index other than the primary key's, which recreate the table as it is.
VENDRAKE_EXPORT void vVC_getTableSchema_s(NativeParams* p);
