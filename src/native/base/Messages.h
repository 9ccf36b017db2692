// The numbered, bilingual message table and the names of the exception classes the engine raises.
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

inline constexpr const char* DRIVER_EXCEPTION = "vendrake.DriverException";
inline constexpr const char* SQL_PARSE_EXCEPTION = "vendrake.SQLParseException";
inline constexpr const char* PRIMARY_KEY_VIOLATION_EXCEPTION = "vendrake.PrimaryKeyViolationException";
inline constexpr const char* ALREADY_CREATED_EXCEPTION = "vendrake.AlreadyCreatedException";
inline constexpr const char* TABLE_NOT_CLOSED_EXCEPTION = "vendrake.TableNotClosedException";
inline constexpr const char* ILLEGAL_STATE_EXCEPTION = "java.lang.IllegalStateException";
inline constexpr const char* ILLEGAL_ARGUMENT_EXCEPTION = "java.lang.IllegalArgumentException";
inline constexpr const char* OUT_OF_MEMORY_ERROR = "java.lang.OutOfMemoryError";

inline constexpr int32_t MESSAGE_COUNT = 94;  // slots 0..93 hold texts
inline constexpr int32_t MESSAGE_BLOCK_SIZE =
    94;                                   // slots per language block (Portuguese first, then English)
inline constexpr int32_t PORTUGUESE = 2;  // the value of `language` that selects Portuguese
inline constexpr int32_t ENGLISH = 1;     // what currentLanguage() reports before the connection class exists

// The number of every message: its slot in both language blocks.
enum class Message : int32_t {
    ERROR_PREFIX = 0,
    NEAR_POSITION = 1,
    SYNTAX_ERROR = 2,
    TOO_MANY_DIFFERENT_FIELDS = 3,
    TOO_MANY_PARAMETERS = 4,
    TOO_MANY_COMPOSED_INDEXES = 5,
    TABLE_NAME_TOO_BIG = 6,
    TOO_MANY_SELECT_FIELDS = 7,
    TOO_MANY_LIST_COLUMNS = 8,
    UNKNOWN_COLUMN = 9,
    INVALID_COLUMN_NAME = 10,
    INVALID_COLUMN_NUMBER = 11,
    NO_INDEX_FOR_COLUMNS = 12,
    AMBIGUOUS_COLUMN = 13,
    COLUMN_NOT_FOUND = 14,
    DUPLICATED_COLUMN = 15,
    PRIMARY_KEY_EXISTS = 16,
    NO_PRIMARY_KEY = 17,
    DUPLICATED_PRIMARY_KEY = 18,
    INCOMPATIBLE_TYPES = 19,
    INVALID_FIELD_SIZE = 20,
    NOT_A_NUMBER = 21,
    FUNCTION_NOT_ALLOWED = 22,
    FIELDS_VALUES_MISMATCH = 23,
    VALUES_TABLE_MISMATCH = 24,
    DEFAULT_TOO_LONG = 25,
    CONNECTION_CLOSED = 26,
    RESULT_SET_CLOSED = 27,
    META_DATA_CLOSED = 28,
    APP_ID_LENGTH = 29,
    BAD_INCREMENT = 30,
    ITERATOR_CLOSED = 31,
    PREPARED_STATEMENT_CLOSED = 32,
    TABLE_NOT_FOUND = 33,
    TABLE_ALREADY_CREATED = 34,
    STRING_FORMAT_MISMATCH = 35,
    ROWID_CHANGED = 36,
    NO_RESULT_SET = 37,
    NO_UPDATES = 38,
    PARAMETERS_NOT_DEFINED = 39,
    PARAMETER_NOT_SET = 40,
    INVALID_PARAMETER_INDEX = 41,
    RENAME_TARGET_EXISTS = 42,
    COLUMN_EXISTS = 43,
    NOT_UNIQUE_ALIAS = 44,
    ALIAS_IN_USE = 45,
    AGGREGATE_NEEDS_ALIAS = 46,
    ONLY_CREATE = 47,
    LISTS_MUST_MATCH = 48,
    VIRTUAL_IN_GROUP_BY = 49,
    NOT_IN_GROUP_BY = 50,
    HAVING_NOT_AGGREGATE = 51,
    MIXED_AGGREGATES = 52,
    AGGREGATES_WITH_ORDER = 53,
    HAVING_NOT_LISTED = 54,
    SUM_OF_DATES = 55,
    NOT_A_DATE = 56,
    NOT_A_DATETIME = 57,
    INDEX_EXISTS = 58,
    DROP_PRIMARY_KEY_INDEX = 59,
    TOO_MANY_NODES = 60,
    PRIMARY_KEY_NULL = 61,
    FIELD_NULL = 62,
    NULL_PARAMETER = 63,
    INVALID_RECORD_POSITION = 64,
    INVALID_DECIMALS = 65,
    CANT_READ_TABLE = 66,
    LEAF_NOT_LOADED = 67,
    TABLE_CORRUPTED = 68,
    TABLE_NOT_CLOSED = 69,
    TABLE_CLOSED_PROPERLY = 70,
    NOT_FOUND_ON_DELETE = 71,
    INCOMPATIBLE_FORMAT = 72,
    NOT_PREVIOUS_FORMAT = 73,
    INVALID_PATH = 74,
    INVALID_FILE_POSITION = 75,
    DATABASE_NOT_FOUND = 76,
    OPEN_TABLE_NOT_RECOVERABLE = 77,
    BLOB_TOO_BIG = 78,
    INVALID_SIZE_MULTIPLIER = 79,
    BLOB_IN_PRIMARY_KEY = 80,
    BLOB_INDEX = 81,
    BLOB_IN_WHERE = 82,
    BLOB_AS_STRING = 83,
    BLOB_IN_LIST = 84,
    BLOB_COMPARISON = 85,
    BLOB_NEEDS_PREPARED = 86,
    TABLE_IN_USE = 87,
    INVALID_APP_ID = 88,
    FOLDER_WITH_SEPARATOR = 89,
    STATEMENT_INTERRUPTED = 90,
    TABLE_PURGED = 91,
    REPLAY_WITHOUT_CONNECTION = 92,
    REPLAY_BAD_CONNECTION_LINE = 93,
};

// Fills both blocks (start-up).
void fillMessageTable();
// The text of a slot in the block chosen by the current language.
const char* messageText(int32_t index);
inline const char* messageText(Message message) {
    return messageText(static_cast<int32_t>(message));
}
// Raises `className` with the text of message `index`, formatted printf-style with the arguments (%s an
// 8-bit string, %d an int; a formatted text longer than 1023 bytes is cut). Arguments beyond the message's
// placeholders are ignored.
void raiseError(Context context, const char* className, Message message, ...);
// Where the current language comes from: the frame installs a function at start-up (the connection class's
// static `language` field) and removes it at shutdown. It is called at every lookup, so a change of language
// takes effect with the next message.
using LanguageSource = int32_t (*)();
void setLanguageSource(LanguageSource source);
// The current language: the installed source's answer, or English while none is installed.
int32_t currentLanguage();

}  // namespace vendrake::engine
