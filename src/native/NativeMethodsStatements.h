// The natives of vendrake.VendrakeConnection that run SQL text.
#pragma once

#include "NativeMethods.h"

VENDRAKE_EXPORT void vVC_execute_s(NativeParams* p);        // sql
VENDRAKE_EXPORT void vVC_executeUpdate_s(NativeParams* p);  // sql -> int
VENDRAKE_EXPORT void vVC_executeQuery_s(NativeParams* p);   // sql -> vendrake.ResultSet
