// The numbered, bilingual message table and the names of the exception classes the engine raises.
#pragma once

#include <cstdint>

#include "HostApi.h"

inline constexpr const char* DRIVER_EXCEPTION = "vendrake.DriverException";
inline constexpr const char* SQL_PARSE_EXCEPTION = "vendrake.SQLParseException";
inline constexpr const char* PRIMARY_KEY_VIOLATION_EXCEPTION = "vendrake.PrimaryKeyViolationException";
inline constexpr const char* ALREADY_CREATED_EXCEPTION = "vendrake.AlreadyCreatedException";
inline constexpr const char* TABLE_NOT_CLOSED_EXCEPTION = "vendrake.TableNotClosedException";
inline constexpr const char* ILLEGAL_STATE_EXCEPTION = "java.lang.IllegalStateException";
inline constexpr const char* ILLEGAL_ARGUMENT_EXCEPTION = "java.lang.IllegalArgumentException";
inline constexpr const char* OUT_OF_MEMORY_ERROR = "java.lang.OutOfMemoryError";

inline constexpr int32_t MESSAGE_COUNT = 96;  // slots 0..95 hold texts
inline constexpr int32_t MESSAGE_BLOCK_SIZE =
    96;  // slots per language block (Portuguese first, then English)
inline constexpr int32_t MESSAGE_TABLE_IN_USE = 87;
inline constexpr int32_t MESSAGE_INVALID_APP_ID = 88;
inline constexpr int32_t MESSAGE_FOLDER_WITH_SEPARATOR = 89;
inline constexpr int32_t MESSAGE_TABLE_PURGED = 95;
inline constexpr int32_t PORTUGUESE = 2;  // the value of `language` that selects Portuguese
inline constexpr int32_t ENGLISH = 1;     // what currentLanguage() reports before the connection class exists

// Fills both blocks (start-up).
void fillMessageTable();
// The text of a slot in the block chosen by the connection class's static `language` field.
const char* messageText(int32_t index);
// Raises `className` with the text of message `index`, formatted printf-style with the arguments (%s an
// 8-bit string, %d an int; a formatted text longer than 1023 bytes is cut). Arguments beyond the message's
// placeholders are ignored.
void raiseError(Context context, const char* className, int32_t index, ...);
// The current language: the connection class's static field, or English before start-up.
int32_t currentLanguage();
