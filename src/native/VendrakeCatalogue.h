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

// Log seam of the catalogue commands: sends one composed line to the managed logger. Logging is not built
// yet, so it sends nothing and reports success; false will mean the logger left an exception pending.
bool sendCatalogueLogLine(Context context, const char* line);

}  // namespace vendrake::engine
