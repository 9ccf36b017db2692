// Helpers of the storage tests: a connection filled by hand in a temporary folder, table definitions,
// raw file bytes, an independent CRC-32 and pending-exception checks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vendrake.h"
#include "base/Messages.h"
#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "storage/Crc.h"
#include "storage/PlainDB.h"
#include "table/Table.h"
#include "tests/support/PendingException.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace storagetest {

// Lets storage tests work on tables and row stores directly, without SQL, and look at the bytes
// that reach the disk. SetUp prepares the engine, then builds a connection object whose source
// path is the fixture's temporary folder; tables are created through it, and rows are encoded in a
// store's row buffer before they are appended. Closing the tables leaves the connection usable, so
// a test can read or alter the files in between with the byte helpers. TearDown closes what is
// left, then clears injected failures and pending exceptions.
inline std::vector<uint8_t> readFile(const std::string& path) {
    return testsupport::readFileBytes(path);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is cast before its shift,
// since a promoted int would overflow from 0x80 on. The caller keeps at + 3 inside the vector.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint32_t le16(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

// Bitwise CRC-32 (IEEE 802.3, reflected), independent of the engine's table.
inline uint32_t referenceCrc(const uint8_t* data, size_t count) {
    // Starting from all ones and inverting at the end makes the result for zero bytes 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; i++) {
        c ^= data[i];
        // Reflected form: the low bit leaves first, and the polynomial is folded in only when that
        // bit was 1.
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// One column of a test table (the row id is added in front).
struct Column {
    std::string name;
    int8_t type;
    int32_t size = 0;
    uint8_t flags = 0;
    // Handed on as a bare pointer, so the value must live at least until the table is created;
    // null means no default.
    FieldValue* defaultValue = nullptr;
};

inline void startStorage() {
    testsupport::bindHost();
    fillMessageTable();
    buildCrcTable();
}

// Has the shape of a hash table destructor, so that freeing a connection's table list closes each
// table still in it.
inline void closeRegisteredTable(Context context, void* table) {
    freeTable(context, static_cast<Table*>(table), false, true);
}

// A connection object filled by hand, its folder a fresh temporary folder.
class StorageTest : public ::testing::Test {
  protected:
    // The first letter sits in the highest byte, giving 0x54455354; file names carry the same four
    // letters as their "TEST-" prefix.
    static constexpr int32_t APP_ID = ('T' << 24) | ('E' << 16) | ('S' << 8) | 'T';

    void SetUp() override {
        startStorage();
        context = host::currentContext();
        // An exception left by earlier code would otherwise be taken for one raised by this test.
        host::clearPendingException(context);
        connection = openFakeConnection(false);
    }

    // Runs before the fixture's members are destroyed, so the tables are closed while the folder
    // object still exists.
    void TearDown() override {
        closeFakeConnection(connection);
        for (TCObject other : others) closeFakeConnection(other);
        osClearInjectedFailures();
        host::clearPendingException(context);
    }

    TCObject openFakeConnection(bool ascii) {
        TCObject c = vm.createObject(context, managed::CONNECTION_CLASS);
        connIsAscii(c) = ascii ? 1 : 0;
        connAppCrid(c) = APP_ID;
        connSlot(c) = -1;
        // The table list and the path below come from privateXmalloc, and closeFakeConnection
        // gives both back with privateXfree.
        auto* tables = static_cast<HashTable*>(vm.privateXmalloc(sizeof(HashTable)));
        *tables = vm.htNew(10);
        connTables(c) = tables;
        // The path ends in a slash, and the copy takes one byte more than its size for the
        // terminating zero.
        std::string path = folder.path() + "/";
        auto* text = static_cast<char*>(vm.privateXmalloc(path.size() + 1));
        memcpy(text, path.c_str(), path.size() + 1);
        connSourcePath(c) = text;
        return c;
    }

    // A second connection on the same folder and application id, remembered in `others` so that
    // TearDown closes it too.
    TCObject otherConnection(bool ascii) {
        others.push_back(openFakeConnection(ascii));
        return others.back();
    }

    void closeFakeConnection(TCObject c) {
        // A null table list marks a connection already closed, so a test may close one itself and
        // TearDown can still pass it here again.
        if (!c || !connTables(c)) return;
        vm.htFreeContext(context, connTables(c), closeRegisteredTable);
        vm.privateXfree(connTables(c));
        connTables(c) = nullptr;
        vm.privateXfree(connSourcePath(c));
        connSourcePath(c) = nullptr;
        vm.setObjectLock(c, 0);
    }

    // Closes every table of the connection, as closing the connection does.
    void closeTables(TCObject c) {
        // Only the contents are freed; the HashTable block stays where it is and gets a fresh
        // empty table, so the connection's pointer to it remains valid.
        vm.htFreeContext(context, connTables(c), closeRegisteredTable);
        *connTables(c) = vm.htNew(10);
    }

    Table* create(const std::string& name, const std::vector<Column>& columns, TCObject c = nullptr) {
        return createWithKey(name, columns, c ? c : connection, -1, {});
    }

    // A table of the row id and `columns` in `c` (an empty name: a temporary table), with an optional
    // one-column primary key (column number, -1: none) or composed key (column numbers).
    Table* createWithKey(const std::string& name, const std::vector<Column>& columns, TCObject c,
                         int32_t pkColumn, std::vector<uint8_t> composedKey) {
        // Entry 0 of each array is the row id, so the first of `columns` has index 1, and two
        // columns make a count of 3.
        std::vector<char*> names{const_cast<char*>("rowid")};
        std::vector<int8_t> types{INT};
        std::vector<int32_t> sizes{0};
        std::vector<uint8_t> flags{0};
        std::vector<FieldValue*> defaults{nullptr};
        for (const Column& column : columns) {
            // Borrows the text of the caller's strings, which therefore must not change during the
            // call.
            names.push_back(const_cast<char*>(column.name.c_str()));
            types.push_back(column.type);
            sizes.push_back(column.size);
            flags.push_back(column.flags);
            defaults.push_back(column.defaultValue);
        }
        Heap heap = vm.privateHeapCreate();
        // Stays zeroed without a connection, which suits a temporary table: with an empty name
        // neither the space nor a name is passed on.
        TableSpace space{};
        if (c) space = tableSpaceOf(c);
        return createTable(
            context, name.empty() ? nullptr : &space, name.empty() ? nullptr : name.c_str(),
            ColumnArrays{.names = names.data(),
                         .hashes = nullptr,
                         .types = types.data(),
                         .sizes = sizes.data(),
                         .flags = flags.data(),
                         .defaults = defaults.data(),
                         .count = static_cast<int32_t>(names.size())},
            PrimaryKeyDef{.column = pkColumn,
                          .composedColumns = composedKey.empty() ? nullptr : composedKey.data(),
                          .composedCount = static_cast<int32_t>(composedKey.size())},
            heap);
    }

    std::string dbPath(const std::string& table) const { return folder.file("TEST-" + table + ".db"); }
    std::string dboPath(const std::string& table) const { return folder.file("TEST-" + table + ".dbo"); }

    // Writes one row of values (index 0 is ignored: the row id is given apart) and appends it.
    bool appendValues(Table* table, int32_t rowId, std::vector<FieldValue> values) {
        PlainDB* store = &table->store;
        // The row is reserved before writeValues fills the buffer; a row whose encoding fails is
        // never appended.
        if (!reserveRow(context, store)) return false;
        return writeValues(table, rowId, values) && appendRow(context, store);
    }

    // Lays out a whole row in the store's buffer: row id word, column values, null bitmap,
    // checksum. `values` needs an entry for each column, index 0 included.
    bool writeValues(Table* table, int32_t rowId, std::vector<FieldValue>& values) {
        PlainDB* store = &table->store;
        uint8_t* row = store->rowBuffer;
        // Null bits are only ever set below, so bits of the previous row would survive without
        // this.
        memset(row, 0, store->recordLength);
        putLE32(row, static_cast<uint32_t>(rowId) | ROW_NEW);
        for (int32_t i = 1; i < table->colCount; i++) {
            FieldValue& v = values[i];
            if (!encodeColumn(context, store, &v, row + table->colOffsets[i], table->colTypes[i],
                              table->colSizes[i], true, true, v.isNull(), isTemporaryTable(table)))
                return false;
            // One bit for each column, counted from the row id: a null in column 3 sets 0x08 in
            // the first bitmap byte.
            if (v.isNull())
                row[table->colOffsets[table->colCount] + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
        }
        // The bitmap is rounded up to whole bytes. With four columns of 4 bytes each it starts at
        // 16 and takes one byte, so the checksum lies at 17.
        int32_t crcAt = table->colOffsets[table->colCount] + (table->colCount + 7) / 8;
        // Comes last, when the bytes it is computed from are in place.
        putLE32(row + crcAt, rowCrc(row, crcAt, 0));
        return true;
    }

    std::string pendingClass() { return host::pendingExceptionClass(context); }
    std::string pendingMessage() { return host::pendingExceptionMessage(context); }
    void expectPending(const std::string& cls, const std::string& message) {
        testsupport::expectPendingThenClear(context, cls, message);
    }
    // The exception is cleared even after a failed check, so that it is not reported again by a
    // later one.
    void expectNoPending() {
        EXPECT_FALSE(host::hasPendingException(context)) << pendingClass() << ": " << pendingMessage();
        host::clearPendingException(context);
    }

    testsupport::TempFolder folder;
    Context context = nullptr;
    TCObject connection = nullptr;
    std::vector<TCObject> others;
};

inline FieldValue intValue(int32_t v) {
    FieldValue f{};
    f.asInt = v;
    return f;
}
// The value points into `text` without copying it, so the string must outlive the value and not be
// resized. The length counts UTF-16 units, not bytes.
inline FieldValue textValue(std::u16string& text) {
    FieldValue f{};
    f.chars = text.data();
    f.setLength(static_cast<uint32_t>(text.size()));
    return f;
}
inline FieldValue nullValue() {
    FieldValue f{};
    f.setNull(true);
    return f;
}

}  // namespace storagetest
