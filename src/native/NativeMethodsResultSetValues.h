// The values of result-set getters (NativeMethodsResultSetValues.cpp): data functions applied to a decoded
// value, and its getString text.
#pragma once

#include <cstdint>

#include "query/QueryCursor.h"

namespace vendrake::engine {

inline constexpr int64_t RESULT_NO_TEXT = -1;  // the UTF-8 getter's result for NULL and for a blob

// Applies the item's data function (year .. millis, abs, upper, lower) to a value of column type `type`.
void applyDataFunction(const SelectItem* item, FieldValue* value, int32_t type);
// The type a value has once the item's data function applied.
int32_t resultTypeOf(const SelectItem* item, int32_t columnType);
// getString's text of a decoded value (data function applied); null for a blob.
TCObject valueText(Context context, const QueryCursor* cursor, int32_t column, int32_t type,
                   FieldValue* value);
// The getString text of a decoded value as UTF-8 in the caller's buffer: its full length in bytes (written
// only when it fits), RESULT_NO_TEXT for a blob.
int64_t valueUtf8(const QueryCursor* cursor, int32_t column, int32_t type, const FieldValue* value, char* out,
                  int64_t capacity);

}  // namespace vendrake::engine
