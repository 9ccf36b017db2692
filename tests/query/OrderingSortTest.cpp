// The in-place sort of a temporary result table at engine level: 100,000 rows that are all equal, already
// sorted, sorted backwards or random come out ordered, as a permutation of the input, in both directions.
#include <algorithm>
#include <random>

#include "host/Host.h"
#include "query/SQLSelectOrdering.h"
#include "src/api/ApiInternal.h"
#include "storage/PlainDB.h"
#include "table/Table.h"
#include "table/TableRows.h"
#include "tests/api/OrderingTestSupport.h"

using namespace vendrake::engine;

namespace {

using orderingtest::OrderingFixture;

// Each row carries its input position as a tag next to its key. The tag is not sorted on, so after
// the sort it tells which input row ended up where.
class OrderingSort : public OrderingFixture {
  protected:
    // A temporary table (key INT, tag INT) holding keys[i] with tag i.
    Table* tableOf(const std::vector<int32_t>& keys) {
        Context context = host::currentContext();
        char key[] = "key", tag[] = "tag";
        char* names[2] = {key, tag};
        int32_t hashes[2] = {vm.hashCode("key"), vm.hashCode("tag")};
        int8_t types[2] = {INT, INT};
        int32_t sizes[2] = {0, 0};
        Table* table = createTable(context, nullptr, nullptr,
                                   ColumnArrays{.names = names,
                                                .hashes = hashes,
                                                .types = types,
                                                .sizes = sizes,
                                                .flags = nullptr,
                                                .defaults = nullptr,
                                                .count = 2},
                                   PrimaryKeyDef{}, vm.privateHeapCreate());
        if (!table) return nullptr;
        PlainDB* store = &table->store;
        // The file is sized once, before the appends, with room for one row more than there are
        // keys. An empty list thus still gets space for one row.
        int32_t bytes = static_cast<int32_t>(keys.size() + 1) * store->recordLength;
        if (!store->fileOps.resizeTo(context, &store->rowsFile, bytes)) return nullptr;
        store->spareRows = static_cast<int32_t>(keys.size()) + 2;
        FieldValue a{}, b{};
        // The array points at a and b, so changing these two in the loop is enough to change the
        // next row appended.
        FieldValue* values[2] = {&a, &b};
        // Neither column is null in any row, so clearing this once before the loop is enough.
        table->nullScratch[0] = 0;
        for (size_t i = 0; i < keys.size(); i++) {
            a.asInt = keys[i];
            b.asInt = static_cast<int32_t>(i);
            if (!appendResultRow(context, table, values)) return nullptr;
        }
        return table;
    }

    // The (key, tag) pairs of the table in row order.
    std::vector<std::pair<int32_t, int32_t>> contents(Table* table) {
        std::vector<std::pair<int32_t, int32_t>> out;
        Context context = host::currentContext();
        for (int32_t row = 0; row < table->store.rowCount; row++) {
            // Each load replaces the contents of the row buffer, so both numbers are copied out
            // before the next one. A failed load ends the loop early, and the shorter result then
            // fails the size check in expectSorts.
            if (!loadRow(context, &table->store, row)) break;
            const uint8_t* bytes = table->store.rowBuffer;
            out.emplace_back(static_cast<int32_t>(getLE32(bytes + table->colOffsets[0])),
                             static_cast<int32_t>(getLE32(bytes + table->colOffsets[1])));
        }
        return out;
    }

    // Sorts by key alone and checks two things: neighbouring keys are in order, and the rows are
    // the input rows. Rows with equal keys may come out in any order, since the tags are not
    // compared with each other.
    void expectSorts(const std::vector<int32_t>& keys, bool ascending) {
        Table* table = tableOf(keys);
        ASSERT_NE(table, nullptr);
        Heap heap = vm.privateHeapCreate();
        ListColumn* column = newSelectItem(heap);
        column->columnIndex = 0;
        column->isAscending = ascending;
        ColumnList list{};
        list.count = 1;
        // The list points at the local variable column, so it is valid only inside this function.
        list.columns = &column;
        ASSERT_TRUE(sortResultTable(host::currentContext(), table, nullptr, &list));
        auto rows = contents(table);
        ASSERT_EQ(rows.size(), keys.size());
        for (size_t i = 1; i < rows.size(); i++)
            ASSERT_TRUE(ascending ? rows[i - 1].first <= rows[i].first : rows[i - 1].first >= rows[i].first)
                << "rows " << i - 1 << " and " << i;
        // With the size already equal, tags that never repeat mean that no row was lost or
        // doubled, and the key check means that key and tag moved together. For {2, 1} ascending
        // the rows are (1, 1) and (2, 0): keys[1] is 1 and keys[0] is 2.
        std::vector<bool> seen(keys.size());
        for (const auto& [key, tag] : rows) {
            ASSERT_EQ(key, keys[static_cast<size_t>(tag)]);
            ASSERT_FALSE(seen[static_cast<size_t>(tag)]);
            seen[static_cast<size_t>(tag)] = true;
        }
        // The column comes from its own heap, not from the table's, so it is released separately.
        freeTable(host::currentContext(), table, true, false);
        vm.heapDestroyPrivate(heap);
    }
};

constexpr int32_t MANY = 100000;

TEST_F(OrderingSort, HundredThousandRowsOfEveryShape) {
    std::vector<int32_t> equal(MANY, 7), ascending(MANY), descending(MANY), random(MANY), fewValues(MANY);
    // The fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 generator(42);
    for (int32_t i = 0; i < MANY; i++) {
        ascending[i] = i;
        // Runs from 100,000 down to 1, without duplicates.
        descending[i] = MANY - i;
        // The conversion to a signed number yields negative keys too, so the sort must compare
        // keys as signed. The next line keeps only 0, 1 and 2, which gives very many equal keys
        // without all being equal.
        random[i] = static_cast<int32_t>(generator());
        fewValues[i] = static_cast<int32_t>(generator() % 3);
    }
    // Both directions matter for the ordered inputs: the one already in order for an ascending
    // sort is exactly backwards for a descending one.
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "ascending" : "descending");
        expectSorts(equal, up);
        expectSorts(ascending, up);
        expectSorts(descending, up);
        expectSorts(random, up);
        expectSorts(fewValues, up);
    }
}

// The smallest sizes: no row, one row, and two rows that must change places in either direction.
// The last list has duplicates and must come out as 1, 1, 2, 3, 3.
TEST_F(OrderingSort, TinyTables) {
    expectSorts({}, true);
    expectSorts({1}, true);
    expectSorts({2, 1}, true);
    expectSorts({1, 2}, false);
    expectSorts({3, 1, 2, 3, 1}, true);
}

}  // namespace
