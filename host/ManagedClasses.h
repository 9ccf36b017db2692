// Names and field layouts of the managed classes that the host defines and the engine reads and writes.
// Each class has int fields, then object fields, then 64-bit fields; the indices below are positions
// within each group.
#pragma once

namespace managed {

inline constexpr const char* CONNECTION_CLASS = "vendrake.VendrakeConnection";
inline constexpr const char* PREPARED_STATEMENT_CLASS = "vendrake.PreparedStatement";
inline constexpr const char* RESULT_SET_CLASS = "vendrake.ResultSet";
inline constexpr const char* RESULT_SET_META_DATA_CLASS = "vendrake.ResultSetMetaData";
inline constexpr const char* ROW_ITERATOR_CLASS = "vendrake.RowIterator";
inline constexpr const char* LOGGER_CLASS = "ombrix.util.Logger";
inline constexpr const char* FILE_CLASS = "ombrix.io.File";
inline constexpr const char* IO_EXCEPTION_CLASS = "ombrix.io.IOException";
inline constexpr const char* DATE_CLASS = "ombrix.util.Date";
inline constexpr const char* TIME_CLASS = "ombrix.sys.Time";
inline constexpr const char* STRING_BUFFER_CLASS = "java.lang.StringBuffer";
inline constexpr const char* STRING_CLASS = "java.lang.String";

// vendrake.VendrakeConnection
namespace connection {
inline constexpr int IS_ASCII = 0, IS_CLOSED = 1, REGISTRY_KEY = 2, APP_CRID = 3, SLOT = 4, INT_COUNT = 5;
inline constexpr int OBJ_COUNT = 0;
inline constexpr int TABLES = 0, SOURCE_PATH = 1, PREPARED_STATEMENTS = 2, WIDE_COUNT = 3;  // native handles
inline constexpr int STATIC_LANGUAGE = 0, STATIC_INT_COUNT = 1;                            // static ints
inline constexpr int STATIC_LOGGER = 0, STATIC_LOG_BUFFER = 1, STATIC_OBJ_COUNT = 2;       // static objects
}  // namespace connection

// vendrake.PreparedStatement
namespace prepared {
inline constexpr int TYPE = 0, PARAM_TEXT_COUNT = 1, IS_CLOSED = 2, INT_COUNT = 3;
inline constexpr int SQL_TEXT = 0, CONNECTION = 1, PARAM_OBJECTS = 2, OBJ_COUNT = 3;
inline constexpr int PARAM_TEXTS = 0, PARAM_POSITIONS = 1, PARAM_TEXT_SIZES = 2, STATEMENT = 3, WIDE_COUNT = 4;
}  // namespace prepared

// vendrake.ResultSet
namespace resultSet {
inline constexpr int IS_CLOSED = 0, INT_COUNT = 1;
inline constexpr int OBJ_COUNT = 0;
inline constexpr int CURSOR = 0, WIDE_COUNT = 1;
}  // namespace resultSet

// vendrake.ResultSetMetaData
namespace metaData {
inline constexpr int INT_COUNT = 0;
inline constexpr int RESULT_SET = 0, OBJ_COUNT = 1;
inline constexpr int WIDE_COUNT = 0;
}  // namespace metaData

// vendrake.RowIterator. PLACE: 1 when rowBytes holds the row at rowNumber, 2 past the last row (the next
// move starts at rowNumber), 0 otherwise; TEXT: the engine's buffer for the row's texts.
namespace rowIterator {
inline constexpr int ROW_ID = 0, ROW_ATTRIBUTE = 1, ROW_NUMBER = 2, PLACE = 3, INT_COUNT = 4;
inline constexpr int ROW_BYTES = 0, CONNECTION = 1, OBJ_COUNT = 2;
inline constexpr int TABLE = 0, TEXT = 1, WIDE_COUNT = 2;
}  // namespace rowIterator

// ombrix.util.Date: day, month, year. ombrix.sys.Time: year, month, day, hour, minute, second, millis.
namespace date {
inline constexpr int DAY = 0, MONTH = 1, YEAR = 2, INT_COUNT = 3;
}
namespace time {
inline constexpr int YEAR = 0, MONTH = 1, DAY = 2, HOUR = 3, MINUTE = 4, SECOND = 5, MILLIS = 6, INT_COUNT = 7;
}

// ombrix.io.File: first object field the path, second and third int fields mode and slot.
namespace file {
inline constexpr int HANDLE = 0, MODE = 1, SLOT = 2, INT_COUNT = 3;
inline constexpr int PATH = 0, OBJ_COUNT = 1;
}  // namespace file

// Exceptions (every class whose name ends in Exception or Error): the first object field is the cause (the
// exception this one replaces, or null), the second the message string (or null).
namespace exception {
inline constexpr int CAUSE = 0, MESSAGE = 1, OBJ_COUNT = 2;
}

}  // namespace managed
