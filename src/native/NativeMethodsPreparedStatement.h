// The natives of vendrake.PreparedStatement and vVC_prepareStatement_s. Argument 0 is the statement (the
// connection for prepareStatement); int argument 0 is the parameter index, counted from 0.
#pragma once

#include "NativeMethods.h"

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
