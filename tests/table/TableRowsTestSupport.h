// Helpers of the row and index-maintenance tests: tables with keys, values that live as long as the test,
// row writes through writeRecord, and index lookups into sorted row lists.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "table/TableRows.h"
#include "tests/table/TableTestSupport.h"

using namespace vendrake::engine;

namespace rowstest {

using storagetest::Column;

class RowsTest : public storagetest::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        heap = vm.privateHeapCreate();
    }
    void TearDown() override {
        host::failHeapAllocationAfter(0);
        StorageTest::TearDown();
        vm.heapDestroyPrivate(heap);
    }

    // A table with an optional one-column primary key (column number) or composed key (column numbers).
    Table* createKeyed(const std::string& name, const std::vector<Column>& columns, int32_t pkColumn,
                       std::vector<uint8_t> composedKey = {}) {
        return createWithKey(name, columns, connection, pkColumn, std::move(composedKey));
    }

    FieldValue* intOf(int32_t v) {
        held.push_back(FieldValue{});
        held.back().asInt = v;
        return &held.back();
    }
    FieldValue* textOf(const std::u16string& text) {
        texts.push_back(text);
        held.push_back(FieldValue{});
        held.back().chars = texts.back().data();
        held.back().setLength(static_cast<uint32_t>(texts.back().size()));
        return &held.back();
    }
    FieldValue* blobOf(const std::string& bytes) {
        blobs.push_back(bytes);
        held.push_back(FieldValue{});
        held.back().blob = reinterpret_cast<uint8_t*>(blobs.back().data());
        held.back().setLength(static_cast<uint32_t>(blobs.back().size()));
        return &held.back();
    }
    FieldValue* nullOf() {
        held.push_back(FieldValue{});
        held.back().setNull(true);
        return &held.back();
    }

    // Inserts (row -1) or updates a row: values per column (index 0 ignored; null: not given), the columns
    // given as explicit NULLs in `nulls`.
    bool write(Table* table, std::vector<FieldValue*> values, int32_t row = -1,
               std::vector<int32_t> nulls = {}) {
        values.resize(table->colCount, nullptr);
        memset(table->explicitNulls, 0, table->colCount);
        for (int32_t c : nulls) table->explicitNulls[c] = 1;
        return writeRecord(context, table, values.data(), row, heap);
    }

    // The rows an index holds for a key, sorted.
    std::vector<int32_t> find(Table* table, Index* index, std::vector<FieldValue*> key) {
        std::vector<FieldValue> values;
        for (FieldValue* v : key) values.push_back(*v);
        std::vector<uint32_t> words(static_cast<size_t>(table->store.rowCount) / 32 + 1, 0);
        RowBitset bitset{words.data(), static_cast<int64_t>(words.size())};
        IndexSearchWork work{};
        work.op = OP_EQUAL;
        work.values = values.data();
        work.bitset = &bitset;
        work.setBits = true;
        EXPECT_TRUE(findExact(context, index, values.data(), &work)) << pendingMessage();
        std::vector<int32_t> rows;
        for (int32_t r = 0; r < table->store.rowCount; r++)
            if (rowBitIsSet(&bitset, r)) rows.push_back(r);
        return rows;
    }

    uint32_t rowWord(Table* table, int32_t row) {
        EXPECT_TRUE(loadRow(context, &table->store, row));
        return getLE32(table->store.rowBuffer);
    }

    Heap heap = nullptr;
    std::deque<FieldValue> held;
    std::deque<std::u16string> texts;
    std::deque<std::string> blobs;
};

}  // namespace rowstest
