// Fixture of the condition-tree tests: the started engine, a statement heap, conditions parsed from SQL and
// bound either to a real table (rows written into its row buffer, texts into its .dbo file) or to a
// descriptor made by hand with pretend indexes (index selection looks only at which indexes exist).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Vendrake.h"
#include "base/Messages.h"
#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "parser/VendrakeParser.h"
#include "query/SQLBooleanClauseTreeExecution.h"
#include "storage/PlainDB.h"
#include "table/Table.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace exprtest {

// Takes a condition from SQL text to a bound tree and a result. A test calls bound, which parses a
// whole SELECT through parseWhere, leaves the FROM entries in from, attaches the tables to them
// and binds the clause. Values then go into a row through the put methods, and evaluate runs the
// clause on it. describe and linksConsistent inspect the tree itself without any row. Parsing,
// binding and evaluation share the fixture's heap, so no clause may be used once TearDown has
// destroyed it.
struct ColumnSpec {
    std::string name;
    int8_t type;
    int32_t size = 0;
};

// A message of the table with its %s / %d placeholders filled in order.
inline std::string message(int32_t index, std::vector<std::string> arguments = {}) {
    std::string text = messageText(index);
    for (const std::string& argument : arguments) {
        // Each search starts again at the front, so an argument holding a '%' would be taken for
        // the next placeholder; only the last argument may contain one. Surplus arguments are
        // dropped.
        size_t at = text.find('%');
        if (at == std::string::npos) break;
        text.replace(at, 2, argument);
    }
    return text;
}

// A table descriptor without files: columns, their hashes and pretend one-column and composed indexes.
struct FakeTable {
    // Its array pointers lead into the vectors below, so this object owns everything the
    // descriptor refers to.
    Table table{};
    std::vector<int8_t> types;
    std::vector<int32_t> sizes;
    std::vector<Index*> indexes;
    std::vector<uint16_t> offsets;
    std::vector<std::unique_ptr<ComposedIndex>> composed;
    std::vector<std::vector<uint8_t>> composedColumns;
    uint8_t pretendIndex = 0;

    explicit FakeTable(const std::vector<ColumnSpec>& columns) {
        // Column 0 is the rowid, which puts the first column of the caller at number 1.
        types.push_back(INT);
        sizes.push_back(0);
        for (const ColumnSpec& c : columns) {
            types.push_back(c.type);
            sizes.push_back(c.size);
        }
        table.colCount = static_cast<uint8_t>(types.size());
        table.pkColumn = -1;  // no primary key
        table.pkComposedSlot = -1;
        indexes.assign(types.size(), nullptr);
        // One entry more than there are columns: offsets[i] is where column i starts, and the last
        // entry is where the column data ends.
        offsets.assign(types.size() + 1, 0);
        for (size_t i = 0; i < types.size(); i++)
            offsets[i + 1] = static_cast<uint16_t>(offsets[i] + typeWidths[types[i]]);
        // The vectors have their final size by now. Growing one later could move its storage and
        // leave the descriptor with a stale pointer.
        table.colTypes = types.data();
        table.colSizes = sizes.data();
        table.colIndexes = indexes.data();
        table.colOffsets = offsets.data();
        table.nameToColumn = vm.htNew(static_cast<int32_t>(types.size()) + 1);
        vm.htPut32(&table.nameToColumn, vm.hashCode("rowid"), 0);
        // Columns are found by the hash of their name, so column i of the caller is entered as i +
        // 1, after the rowid.
        for (size_t i = 0; i < columns.size(); i++)
            vm.htPut32(&table.nameToColumn, vm.hashCode(columns[i].name.c_str()),
                       static_cast<int32_t>(i + 1));
    }
    ~FakeTable() { vm.htFree(&table.nameToColumn, nullptr); }
    // A copy would still point into the vectors of the original, hence no copying.
    FakeTable(const FakeTable&) = delete;
    FakeTable& operator=(const FakeTable&) = delete;

    int32_t column(const char* name) { return vm.htGet32Inv(&table.nameToColumn, vm.hashCode(name)); }
    // The address only has to be non-null to say that an index exists. It leads to a single byte,
    // not to an Index, so nothing may read through it.
    void index(const char* name) { indexes[column(name)] = reinterpret_cast<Index*>(&pretendIndex); }
    // The order of the names is the order of the columns in the index. Every name must be a column
    // of this table, because the result of the lookup is narrowed to a byte unchecked.
    void composedIndex(std::vector<const char*> names) {
        std::vector<uint8_t> columns;
        for (const char* name : names) columns.push_back(static_cast<uint8_t>(column(name)));
        composedColumns.push_back(columns);
        auto entry = std::make_unique<ComposedIndex>();
        // Numbers start at 1 while slots start at 0: the first composed index is number 1 in slot
        // 0.
        entry->number = static_cast<int8_t>(composed.size() + 1);
        entry->colCount = static_cast<uint8_t>(columns.size());
        // The pointer stays good when composedColumns grows, since moving the inner vectors keeps
        // their buffers.
        entry->columns = composedColumns.back().data();
        entry->index = reinterpret_cast<Index*>(&pretendIndex);
        // Slot and count both come from composed.size(), so the entry may join composed only after
        // these lines. Moving the unique_ptr does not move the ComposedIndex it owns.
        table.composed[composed.size()] = entry.get();
        table.composedCount = static_cast<uint8_t>(composed.size() + 1);
        composed.push_back(std::move(entry));
    }
};

// Writes `text` into `out` in the infix form used by the assertions: "(a = 1 AND b > 2)", "s LIKE 'x%'",
// "c IS NULL", "year(d) = 2005".
inline void describe(const ExprNode* node, std::string& out) {
    if (!node) {
        out += "<none>";
        return;
    }
    // Indexed by the numeric value of NodeKind, so the order has to follow that enum: 4 gives "=",
    // 13 gives "LIKE". The blanks keep the later entries in their places.
    static const char* const names[] = {"?", "AND",  "OR",       "NOT",     "=",          "<>",
                                        ">", "<",    ">=",       "<=",      "",           "",
                                        "",  "LIKE", "NOT LIKE", "IS NULL", "IS NOT NULL"};
    switch (node->kind) {
        case NodeKind::Operand:
            // Tested first, so a parameter prints as "?" whether or not it has been given a value.
            if (node->isParameter) {
                out += "?";
            } else {
                std::string text =
                    host::utf16ToUtf8(node->value.chars, static_cast<int32_t>(node->value.length()));
                out += node->valueType == CHARS || node->valueType == DATE || node->valueType == DATETIME
                           ? "'" + text + "'"
                           : text;
            }
            return;
        case NodeKind::Column:
            // A data function prints around its column, as in "year(d)"; otherwise a qualified
            // column prints the name in its entry and a plain one its field.
            if (node->entry && node->entry->isDataFunction) {
                out += std::string(dataFunctionName(node->entry->function)) + "(" + node->field + ")";
            } else {
                out += node->entry && node->entry->qualifier ? node->entry->name : node->field;
            }
            return;
        // The operand of NOT hangs on the right. No parentheses are added here, so those in "NOT
        // (a = 1 AND b = 2)" come from the AND node.
        case NodeKind::Not:
            out += "NOT ";
            describe(node->right, out);
            return;
        case NodeKind::And:
        case NodeKind::Or:
            out += "(";
            describe(node->left, out);
            out += std::string(" ") + names[static_cast<int>(node->kind)] + " ";
            describe(node->right, out);
            out += ")";
            return;
        // The tested column is the left child, and the right one is not printed.
        case NodeKind::IsNull:
        case NodeKind::IsNotNull:
            describe(node->left, out);
            out += std::string(" ") + names[static_cast<int>(node->kind)];
            return;
        case NodeKind::NullMark:
            out += "NULL";
            return;
        default:
            describe(node->left, out);
            out += std::string(" ") + names[static_cast<int>(node->kind)] + " ";
            describe(node->right, out);
            return;
    }
}
inline std::string describe(const ExprNode* node) {
    std::string out;
    describe(node, out);
    return out;
}

// Every child's parent link points back at its parent; the root has none.
inline bool linksConsistent(const ExprNode* node, const ExprNode* parent) {
    if (!node) return true;
    // Parameter operands are exempt from the parent check, but their own children are still
    // visited.
    if (node->parent != parent && !(node->kind == NodeKind::Operand && node->isParameter)) return false;
    return linksConsistent(node->left, node) && linksConsistent(node->right, node);
}

// Has the shape htFreeContext wants for its callback, which hands over the stored tables as
// untyped pointers.
inline void closeRegisteredTable(Context context, void* table) {
    freeTable(context, static_cast<Table*>(table), false, true);
}

// Holds the engine context, heap and optional connection of one test. Tests that need only a
// FakeTable never open the connection, and closeConnection then does nothing.
class ClauseFixture : public ::testing::Test {
  protected:
    // Four characters packed with the first in the highest byte: 0x45, 0x58, 0x50 and 0x52 give
    // 0x45585052.
    static constexpr int32_t APP_ID = ('E' << 24) | ('X' << 16) | ('P' << 8) | 'R';

    // A derived fixture must run this before anything else of its own, because the other helpers
    // need context and heap.
    void SetUp() override {
        testsupport::startEngine();
        context = host::currentContext();
        // An exception left pending by an earlier test would otherwise show up as this one's.
        host::clearPendingException(context);
        heap = vm.privateHeapCreate();
    }

    // Tables are closed while the context and the temporary folder still exist; the folder goes
    // only with the fixture object, after this method. The connection is unlocked before the
    // sweep.
    void TearDown() override {
        closeConnection();
        host::clearPendingException(context);
        host::sweep();
        vm.heapDestroyPrivate(heap);
        freeParserState(context);
    }

    // ---- Parsing

    // The WHERE clause of `SELECT * FROM <from> WHERE <condition>`; the FROM entries are kept in `from`.
    WhereClause* parseWhere(const std::string& condition, const std::string& fromList = "t") {
        std::string sql = "SELECT * FROM " + fromList + " WHERE " + condition;
        // The parser gets a bare pointer to the characters, so the text is kept for the whole
        // test. Each string is allocated on its own because a short one stores its characters
        // inside itself and would move when the vector grows.
        texts.push_back(std::make_unique<std::u16string>(host::utf8ToUtf16(sql)));
        ParserState* state = parseStatement(context, texts.back()->data(),
                                            static_cast<int32_t>(texts.back()->size()), false, heap);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this method has to
        // return one.
        EXPECT_NE(state, nullptr) << sql << ": " << pendingMessage();
        if (!state) return nullptr;
        // Copies the entry pointers, not the entries, and replaces those of the previous parse.
        from.assign(state->fromList, state->fromList + state->tableCount);
        return state->where;
    }

    // Parses and binds to the given tables (FROM order); null with the exception pending on a refusal.
    WhereClause* bound(const std::string& condition, std::vector<Table*> tables,
                       const std::string& fromList = "t") {
        WhereClause* clause = parseWhere(condition, fromList);
        if (!clause) return nullptr;
        // Pairs tables and FROM entries by position and stops at the shorter list.
        for (size_t i = 0; i < tables.size() && i < from.size(); i++) from[i]->table = tables[i];
        // The number of tables passed, not of FROM entries, chooses the binding, so a join needs
        // one table for each entry.
        bool ok = tables.size() == 1
                      ? bindToTable(context, clause, from[0], heap)
                      : bindToTables(context, clause, from.data(), static_cast<int32_t>(from.size()), heap);
        return ok ? clause : nullptr;
    }
    WhereClause* bound(const std::string& condition, Table* table) {
        return bound(condition, std::vector<Table*>{table});
    }

    // The refusal of binding `condition` to `table`: "class: text", or "" when it was accepted.
    std::string refusal(const std::string& condition, Table* table) {
        // Cleared first so that the reported class and text belong to this attempt.
        host::clearPendingException(context);
        if (bound(condition, table)) return "";
        return pendingClass() + ": " + pendingMessage();
    }

    // ---- A real table in a temporary folder

    void openConnection() {
        // May be called more than once. A test can open the connection itself, change a setting
        // such as connIsAscii, and then call createRealTable, which keeps that connection.
        if (connection) return;
        connection = vm.createObject(context, managed::CONNECTION_CLASS);
        connIsAscii(connection) = 0;
        connAppCrid(connection) = APP_ID;
        connSlot(connection) = -1;
        // The HashTable struct comes from privateXmalloc, so closeConnection frees it separately
        // after freeing its entries.
        auto* tables = static_cast<HashTable*>(vm.privateXmalloc(sizeof(HashTable)));
        *tables = vm.htNew(10);
        connTables(connection) = tables;
        std::string path = folder.path() + "/";
        auto* text = static_cast<char*>(vm.privateXmalloc(path.size() + 1));
        // The extra byte carries the terminating zero.
        memcpy(text, path.c_str(), path.size() + 1);
        connSourcePath(connection) = text;
    }

    void closeConnection() {
        if (!connection) return;
        // The tables go first, then the struct that listed them, then the path.
        vm.htFreeContext(context, connTables(connection), closeRegisteredTable);
        vm.privateXfree(connTables(connection));
        vm.privateXfree(connSourcePath(connection));
        connTables(connection) = nullptr;
        connSourcePath(connection) = nullptr;
        vm.setObjectLock(connection, 0);
        connection = nullptr;
    }

    // Takes the same column list as FakeTable and likewise puts the rowid in front, so column
    // numbers agree between the two.
    Table* createRealTable(const std::string& name, const std::vector<ColumnSpec>& columns) {
        openConnection();
        std::vector<char*> names{const_cast<char*>("rowid")};
        std::vector<int8_t> types{INT};
        std::vector<int32_t> sizes{0};
        for (const ColumnSpec& c : columns) {
            // Borrows the characters of the caller's ColumnSpec, which therefore has to outlive
            // the createTable call.
            names.push_back(const_cast<char*>(c.name.c_str()));
            types.push_back(c.type);
            sizes.push_back(c.size);
        }
        // Flags and defaults need an entry for each column, the rowid included; zero and null mean
        // that none is set.
        std::vector<uint8_t> flags(names.size(), 0);
        // A plain array: GCC 12 at -O2 misreports a vector of pointers here (free-nonheap-object).
        std::unique_ptr<FieldValue*[]> defaults(new FieldValue*[names.size()]());
        TableSpace space = tableSpaceOf(connection);
        Table* table = createTable(context, &space, name.c_str(),
                                   ColumnArrays{.names = names.data(),
                                                .hashes = nullptr,
                                                .types = types.data(),
                                                .sizes = sizes.data(),
                                                .flags = flags.data(),
                                                .defaults = defaults.get(),
                                                .count = static_cast<int32_t>(names.size())},
                                   PrimaryKeyDef{}, vm.privateHeapCreate());
        EXPECT_NE(table, nullptr) << pendingMessage();
        // The row buffer starts as zeros, so a column reads as not null until putNull marks it.
        if (table) clearRow(table);
        return table;
    }

    // ---- Row bytes

    void clearRow(Table* table, uint8_t* row = nullptr) {
        // Without a row of its own, the caller works on the table's row buffer.
        row = row ? row : table->store.rowBuffer;
        memset(row, 0, table->store.recordLength);
    }
    // The null bits begin right behind the last column, at the extra entry of colOffsets.
    uint8_t* nullBits(Table* table, uint8_t* row) { return row + table->colOffsets[table->colCount]; }
    void markNull(Table* table, int32_t column, bool isNull, uint8_t* row) {
        // One bit for each column, the rowid being bit 0: column 10 is bit 2 of byte 1, mask 4.
        uint8_t bit = static_cast<uint8_t>(1u << (column % 8));
        if (isNull)
            nullBits(table, row)[column / 8] |= bit;
        else
            nullBits(table, row)[column / 8] &= static_cast<uint8_t>(~bit);
    }
    int32_t col(Table* table, const char* name) {
        return vm.htGet32Inv(&table->nameToColumn, vm.hashCode(name));
    }

    void put(Table* table, const char* name, FieldValue value, uint8_t* row = nullptr) {
        row = row ? row : table->store.rowBuffer;
        int32_t c = col(table, name);
        // An unknown name shows as a negative column. A failed ASSERT leaves only this method, so
        // the calling test goes on.
        ASSERT_GE(c, 0) << name;
        ASSERT_TRUE(encodeColumn(context, &table->store, &value, row + table->colOffsets[c],
                                 table->colTypes[c], table->colSizes[c], true, true, false, false))
            << pendingMessage();
        // Clears the null bit only after the value has been encoded, so a column set by putNull
        // can be given a value again.
        markNull(table, c, false, row);
    }
    void putInt(Table* t, const char* name, int32_t v, uint8_t* row = nullptr) {
        FieldValue f{};
        f.asInt = v;
        put(t, name, f, row);
    }
    void putLong(Table* t, const char* name, int64_t v) {
        FieldValue f{};
        f.asLong = v;
        put(t, name, f);
    }
    void putShort(Table* t, const char* name, int16_t v) {
        FieldValue f{};
        f.asShort = v;
        put(t, name, f);
    }
    void putFloat(Table* t, const char* name, float v) {
        FieldValue f{};
        f.asFloat = v;
        put(t, name, f);
    }
    void putDouble(Table* t, const char* name, double v) {
        FieldValue f{};
        f.asDouble = v;
        put(t, name, f);
    }
    // Date and time are separate fields of the value; a plain date leaves the time at 0.
    void putDate(Table* t, const char* name, int32_t date, int32_t time = 0) {
        FieldValue f{};
        f.asDate = date;
        f.asTime = time;
        put(t, name, f);
    }
    void putText(Table* t, const char* name, const std::string& text, uint8_t* row = nullptr) {
        auto chars = std::make_unique<std::u16string>(host::utf8ToUtf16(text));
        FieldValue f{};
        f.chars = chars->data();
        // Counts UTF-16 units, not bytes: "Ωmega" has 5 units but 6 bytes in UTF-8.
        f.setLength(static_cast<uint32_t>(chars->size()));
        texts.push_back(std::move(chars));
        put(t, name, f, row);
    }
    // Sets the bit and leaves the column's old bytes in place. The name is not checked here, so it
    // must exist.
    void putNull(Table* t, const char* name) { markNull(t, col(t, name), true, t->store.rowBuffer); }

    // Reads whatever row the clause is set to, so the row must be filled beforehand.
    int32_t evaluate(WhereClause* clause) { return evaluateForRow(context, clause, nullptr, heap); }

    // ---- Exceptions

    std::string pendingClass() { return host::pendingExceptionClass(context); }
    std::string pendingMessage() { return host::pendingExceptionMessage(context); }
    bool pending() { return host::hasPendingException(context); }

    testsupport::TempFolder folder;
    Context context = nullptr;
    Heap heap = nullptr;
    TCObject connection = nullptr;
    std::vector<FromEntry*> from;
    // Keeps the UTF-16 texts of statements and putText values alive until the fixture is
    // destroyed.
    std::vector<std::unique_ptr<std::u16string>> texts;
};

}  // namespace exprtest
