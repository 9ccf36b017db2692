// Fixture shared by the statement, data-definition and INSERT tests: a connection on a fresh folder, the
// files in it, the open tables' counters, rows read back from the row store, and error expectations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NativeMethods.h"
#include "Vendrake.h"
#include "host/Host.h"
#include "parser/VendrakeParser.h"
#include "src/api/ApiInternal.h"
#include "table/Table.h"
#include "table/TableRows.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

using namespace vendrake::engine;

namespace statements {

using vendrake::Connection;
using Row = std::vector<std::optional<std::string>>;

using apitest::expectError;

// The text of a column value as the tests compare it.
inline std::optional<std::string> valueText(const Table* table, int32_t column, const FieldValue* value,
                                            const uint8_t* nulls) {
    if (nulls[column / 8] & (1 << (column % 8))) return std::nullopt;
    switch (table->colTypes[column]) {
        case CHARS:
        case CHARS_NOCASE:
            return host::utf16ToUtf8(value->chars, static_cast<int32_t>(value->length()));
        case SHORT:
            return std::to_string(value->asShort);
        case INT:
        case DATE:
            return std::to_string(value->asInt);
        case LONG:
            return std::to_string(value->asLong);
        case FLOAT:
            return std::to_string(value->asFloat);
        case DOUBLE:
            return std::to_string(value->asDouble);
        case DATETIME:
            return std::to_string(value->asDate) + " " + std::to_string(value->asTime);
        default:
            return "?";
    }
}

class StatementsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
        connection.emplace(open());
    }
    void TearDown() override {
        host::failHeapAllocationAfter(0);
        host::failPlainAllocationAfter(0);
        try {
            connection->closeAll();
        } catch (const vendrake::Exception&) {
        }
        if (checkTablesLeft) expectTablesSound();
    }

    // Every table the test leaves, closed properly, passes the integrity check. A test that leaves damaged
    // tables on purpose clears checkTablesLeft.
    void expectTablesSound() {
        Connection checker = open();
        for (const std::string& name : checker.listAllTables()) {
            try {
                if (!checker.isTableProperlyClosed(name)) continue;
                std::vector<std::string> problems = checker.checkTable(name);
                EXPECT_TRUE(problems.empty()) << "table " << name << ": " << problems.front();
            } catch (const vendrake::Exception& error) {
                // Tables the engine refuses to read (planted headers, files of a failed CREATE) are not
                // checked.
            }
        }
        checker.closeAll();
    }
    bool checkTablesLeft = true;

    virtual Connection open() { return Connection::open("TEST", "path=" + folder.path()); }
    // Closes the connection (its tables are written back and marked closed) and opens a new one, as a new
    // run of the program would.
    void reopen() {
        connection->closeAll();
        connection.emplace(open());
    }
    Connection& conn() { return *connection; }
    TCObject engineConnection() { return vendrake::detail::ConnectionAccess::object(*connection); }

    void run(const std::vector<std::string>& statements) { apitest::runStatements(conn(), statements); }

    // Names of the files in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The table, opened through the connection's registry when it is not open; null when it cannot be.
    Table* table(const char* name) {
        Context context = host::currentContext();
        Table* found = getTable(context, tableSpaceOf(engineConnection()), name);
        if (!found) host::clearPendingException(context);
        return found;
    }
    int32_t liveRows(const char* name) {
        Table* t = table(name);
        return t ? t->store.rowCount - t->rowCountDeleted : -1;
    }

    // Every live row of the table, each column after the row id as text, nullopt for NULL.
    std::vector<Row> rows(const char* name) {
        std::vector<Row> result;
        Table* t = table(name);
        if (!t) return result;
        Context context = host::currentContext();
        Heap heap = host::privateHeapCreate();
        std::vector<FieldValue> holders(t->colCount);
        std::vector<FieldValue*> values(t->colCount);
        std::vector<uint8_t> nulls((t->colCount + 7) / 8);
        for (int32_t row = 0; row < t->store.rowCount; row++) {
            for (int32_t c = 0; c < t->colCount; c++) {
                holders[c] = FieldValue{};
                values[c] = &holders[c];
            }
            if (!loadRow(context, &t->store, row) || !rowIsLive(t->store.rowBuffer)) continue;
            if (!readRowValues(context, t, values.data(), row, nulls.data(), nullptr, 0, true, heap,
                               nullptr)) {
                ADD_FAILURE() << "row " << row << " of " << name << " cannot be read";
                host::clearPendingException(context);
                break;
            }
            Row texts;
            for (int32_t c = 1; c < t->colCount; c++)
                texts.push_back(valueText(t, c, values[c], nulls.data()));
            result.push_back(texts);
        }
        host::heapDestroyPrivate(heap);
        return result;
    }

    // The state bits of the row id word of a stored row (ROW_NEW, ...).
    uint32_t rowState(const char* name, int32_t row) {
        Table* t = table(name);
        if (!t || !loadRow(host::currentContext(), &t->store, row)) return 0xFFFFFFFFu;
        return getLE32(t->store.rowBuffer) & ROW_STATE_MASK;
    }

    // Result of the update native called directly (the API throws before the result can be seen).
    int32_t nativeUpdateResult(const std::string& sql) {
        vendrake::detail::NativeCall call;
        vendrake::detail::HostString text(call.context(), sql);
        call.objs[0] = engineConnection();
        call.objs[1] = text.get();
        call.params().retValue.asInt = 12345;
        vVC_executeUpdate_s(&call.params());
        int32_t result = call.params().retValue.asInt;
        host::clearPendingException(call.context());
        return result;
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
};

inline Row row(std::initializer_list<std::optional<std::string>> values) {
    return Row(values);
}

}  // namespace statements
