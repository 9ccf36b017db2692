// Opens a table from mutated files and reads every column of every row. Input: a 2-byte little-endian
// length L, then L bytes of the .db file, then the rest as the .dbo file. Damaged files must be refused with
// an engine exception, never crash or read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Vendrake.h"
#include "base/Messages.h"
#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "storage/Crc.h"
#include "storage/PlainDB.h"
#include "table/Table.h"

using namespace vendrake::engine;

namespace {

constexpr int32_t APP_ID = ('F' << 24) | ('U' << 16) | ('Z' << 8) | 'Z';

struct FuzzWorld {
    Context context = nullptr;
    TCObject connection = nullptr;
    std::string folder;

    FuzzWorld() {
        host::start();
        context = host::currentContext();
        if (!bindHostFunctions(context, host::lookup)) abort();
        fillMessageTable();
        buildCrcTable();
        char pattern[] = "/dev/shm/vendrake-fuzz-XXXXXX";
        char fallback[] = "/tmp/vendrake-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) made = mkdtemp(fallback);
        if (!made) abort();
        folder = std::string(made) + "/";
        connection = vm.createObject(context, managed::CONNECTION_CLASS);
        connAppCrid(connection) = APP_ID;
        connSlot(connection) = -1;
        auto* tables = static_cast<HashTable*>(vm.privateXmalloc(sizeof(HashTable)));
        *tables = vm.htNew(10);
        connTables(connection) = tables;
        connSourcePath(connection) = const_cast<char*>(folder.c_str());
    }
};

FuzzWorld& world() {
    static FuzzWorld instance;
    return instance;
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) abort();
    if (size) fwrite(data, 1, size, out);
    fclose(out);
}

void readEveryColumn(Context context, Table* table) {
    for (int32_t r = 0; r < table->store.rowCount && r < 64; r++) {
        if (!loadRow(context, &table->store, r)) break;
        const uint8_t* nulls = table->store.rowBuffer + table->colOffsets[table->colCount];
        for (int32_t c = 0; c < table->colCount; c++) {
            FieldValue value{};
            bool isNull = (nulls[c / 8] >> (c % 8)) & 1;
            int32_t limit = table->colSizes[c] > 0 ? table->colSizes[c] : -1;
            decodeColumn(context, &table->store, &value, table->colOffsets[c], table->colTypes[c],
                         table->store.rowBuffer, DecodeFlags{.isNull = isNull}, limit, table->heap);
            host::clearPendingException(context);
        }
    }
}

void closeTable(Context context, void* table) {
    freeTable(context, static_cast<Table*>(table), false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWorld& w = world();
    if (size < 2) return 0;
    size_t rowsLength = static_cast<size_t>(data[0] | data[1] << 8);
    if (rowsLength > size - 2) rowsLength = size - 2;
    writeBytes(w.folder + "FUZZ-t.db", data + 2, rowsLength);
    writeBytes(w.folder + "FUZZ-t.dbo", data + 2 + rowsLength, size - 2 - rowsLength);
    Table* table = getTable(w.context, tableSpaceOf(w.connection), "t");
    if (table) readEveryColumn(w.context, table);
    host::clearPendingException(w.context);
    vm.htFreeContext(w.context, connTables(w.connection), closeTable);
    *connTables(w.connection) = vm.htNew(10);
    host::clearPendingException(w.context);
    host::sweep();  // frees the input's exceptions and strings, as a native call's end does through the API
    return 0;
}
