// Catalogue commands of vendrake.VendrakeConnection: questions about one table (existence, row counts, the
// next row id), the growth step of a table's files, the list of the application's tables and the removal
// of every file of an application. They work on the table layer and the folder listing, without SQL.
#pragma once

#include "Vendrake.h"

namespace vendrake::engine {

inline constexpr int32_t MAX_DROP_FOLDER_CHARS = 210;  // longest folder dropDatabase accepts

// The table name argument (objArgs[1]) as 8-bit text; false with message 6 over 23 characters.
bool readTableName(NativeParams* p, char* name);
// Composes "<command> <name>[ <number>]" and sends it when a logger is set.
bool logCatalogueCommand(Context context, const char* command, const char* name, const int32_t* number);

// A scratch heap armed for out-of-memory recovery; null with "java.lang.OutOfMemoryError" raised.
Heap createArmedHeap(Context context);

struct Table;
// The common start of the natives that name a table (objArgs[1]): the connection and argument checks, the
// name (message 6 over 23 characters), the log line "<command> <name>[ <number>]", and the open table.
// Null with the exception raised.
Table* tableForCommand(NativeParams* p, const char* command, const int32_t* number);

// Sends one composed line of a catalogue command to the logger (when one is set); false when the logger
// left an exception pending.
bool sendCatalogueLogLine(Context context, const char* line);

// Lists `folder` (8-bit) into `list` from `heap`; false with the file error (empty name) raised.
bool listFolder(Context context, const char* folder, int32_t slot, Heap heap, FileEntry** list,
                int32_t* count);

// The growth step of a table's files (vVC_setRowInc_si without its guard and log line): refuses 0 and
// increments below -1 (message 30), opens the table and applies the increment. False with the error raised.
bool setTableRowInc(Context context, TCObject connection, const char* tableName, int32_t increment);

}  // namespace vendrake::engine
