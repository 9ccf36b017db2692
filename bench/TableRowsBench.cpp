// Index maintenance and row writing: building an INT index over 1,000,000 rows already in a table, and
// inserting 100,000 rows one by one into a table with an INT index (default flush policy, and with the
// cache batching of a larger growth step). Reports the files' sizes as counters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "host/Host.h"
#include "table/TableRows.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// A table with the columns rowid, n and m in a temporary folder. When the constructor cannot
// finish, table is null, so a caller must test it before the first insert.
struct BenchTable {
    testsupport::TempFolder folder;
    std::string sourcePath;
    Context context;
    Table* table = nullptr;
    Heap heap;

    explicit BenchTable(const char* diskName) {
        testsupport::startEngine();
        context = host::currentContext();
        sourcePath = folder.path() + "/";
        // This heap serves the record writes of insert; the table gets another one of its own in
        // openTable, and the destructor destroys only this one.
        heap = vm.privateHeapCreate();
        table =
            openTable(context, diskName, sourcePath.c_str(), -1, true, false, false, vm.privateHeapCreate());
        // The names are local arrays because setColumns takes pointers to non-const characters,
        // which string literals cannot supply.
        char rowid[] = "rowid", n[] = "n", m[] = "m";
        char* names[] = {rowid, n, m};
        const int8_t types[] = {INT, INT, INT};
        if (!table ||
            !setColumns(context, table, names, nullptr, types, nullptr, nullptr, nullptr, 3, nullptr, 0) ||
            !markChanged(context, table))
            table = nullptr;
    }
    // The table may already have been freed and set to null by a benchmark, hence the test.
    ~BenchTable() {
        if (table) freeTable(context, table, false, true);
        vm.heapDestroyPrivate(heap);
    }

    // values follows the column order: the slot of rowid stays null, n goes to column 1 and m to
    // column 2.
    bool insert(int32_t n, int32_t m) {
        FieldValue a{}, b{};
        a.asInt = n;
        b.asInt = m;
        FieldValue* values[3] = {nullptr, &a, &b};
        return writeRecord(context, table, values, -1, heap);
    }

    // Uses the overload with an error code, so a missing file gives 0 instead of an exception.
    int64_t fileSize(const std::string& name) {
        std::error_code error;
        auto size = std::filesystem::file_size(folder.file(name), error);
        return error ? 0 : static_cast<int64_t>(size);
    }
};

void BM_BuildIntIndex(benchmark::State& state) {
    BenchTable bench("BENC-build");
    if (!bench.table) {
        state.SkipWithError("table not created");
        return;
    }
    const int32_t rows = static_cast<int32_t>(state.range(0));
    bench.table->store.rowInc = 4096;  // filling is not measured: batch its writes
    std::mt19937 generator(3);
    for (int32_t i = 0; i < rows; i++)
        if (!bench.insert(static_cast<int32_t>(generator()), i)) {
            state.SkipWithError("fill failed");
            return;
        }
    // Column 1 is n, which holds the random values; column 0 is rowid.
    int32_t column = 1;
    for (auto _ : state) {
        if (!createIndexOn(bench.context, bench.table, &column, 1, false, false)) {
            state.SkipWithError("build failed");
            return;
        }
        // Outside the clock the size and the node count are read while the index still exists;
        // then it is dropped, so that another iteration could build it again.
        state.PauseTiming();
        state.counters["idk_bytes"] = static_cast<double>(bench.fileSize("BENC-build$1.idk"));
        state.counters["nodes"] = bench.table->colIndexes[1]->nodesInFile;
        dropColumnIndex(bench.context, bench.table, 1);
        state.ResumeTiming();
    }
    state.counters["db_bytes"] = static_cast<double>(bench.fileSize("BENC-build.db"));
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_BuildIntIndex)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// range(0) is the number of rows and range(1) the row increment. Creating the table and its empty
// index is not timed, so the clock covers just the inserts with their index maintenance.
void BM_InsertIndexedRows(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        BenchTable bench("BENC-insert");
        int32_t column = 1;
        if (!bench.table || !createIndexOn(bench.context, bench.table, &column, 1, false, false)) {
            state.SkipWithError("table not created");
            return;
        }
        // Set after the index is made and before the first insert, so the whole timed loop runs
        // under this increment.
        bench.table->store.rowInc = static_cast<int32_t>(state.range(1));
        std::mt19937 generator(4);
        state.ResumeTiming();
        for (int32_t i = 0; i < rows; i++)
            if (!bench.insert(static_cast<int32_t>(generator()), i)) {
                state.SkipWithError("insert failed");
                return;
            }
        // The clock stops before the table is freed. The sizes are read after that, and table
        // becomes null so that the destructor does not free it a second time.
        state.PauseTiming();
        freeTable(bench.context, bench.table, false, true);
        bench.table = nullptr;
        state.counters["db_bytes"] = static_cast<double>(bench.fileSize("BENC-insert.db"));
        state.counters["idk_bytes"] = static_cast<double>(bench.fileSize("BENC-insert$1.idk"));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
// The second argument is the row increment: the default one first, then 1,000 to batch the writes.
BENCHMARK(BM_InsertIndexedRows)
    ->Args({100000, DISK_ROW_INC})
    ->Args({100000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
