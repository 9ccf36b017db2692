// Row iterator walks over a table of 1,000,000 rows: next with a getter per column, and nextNotSynced over
// the table once it is synced and 1 % of its rows changed. Both report rows per second and the host
// allocations per row (none once the walk is under way).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "host/Host.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

constexpr int ROWS = 1000000;
constexpr int CHANGED_EVERY = 100;  // one row in a hundred is changed after the synchronisation

struct IteratorData {
    testsupport::TempFolder folder;
    std::optional<vendrake::Connection> db;
    IteratorData() {
        testsupport::startEngine();
        db.emplace(vendrake::Connection::open("IBen", folder.path()));
        db->execute("create table r (pk int, a int, l long, d double, s varchar(12))");
        db->setRowInc("r", ROWS);
        for (int i = 0; i < ROWS; i++)
            db->executeUpdate("insert into r values (" + std::to_string(i) + ", " +
                              std::to_string(i % CHANGED_EVERY) + ", " + std::to_string(7LL * i) + ", " +
                              std::to_string(i) + ".5, 's" + std::to_string(i % 5000) + "')");
        db->setRowInc("r", -1);
    }
};

void BM_IteratorNextWithGetters(benchmark::State& state) {
    IteratorData data;
    vendrake::Connection& db = *data.db;
    int64_t rows = 0, checksum = 0, allocations = 0;
    for (auto _ : state) {
        vendrake::RowIterator it = db.getRowIterator("r");
        int64_t before = -1;
        while (it.next()) {
            checksum += *it.getInt(1) + *it.getInt(2) + *it.getLong(3) +
                        static_cast<int64_t>(*it.getDouble(4)) +
                        static_cast<int64_t>(it.getStringView(5)->size());
            if (before < 0) before = host::allocationsMade();  // the first row makes the iterator's buffers
            rows++;
        }
        allocations += host::allocationsMade() - before;
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(rows);
    state.counters["host_allocs_per_row"] = benchmark::Counter(static_cast<double>(allocations) / rows);
}
BENCHMARK(BM_IteratorNextWithGetters)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IteratorNextNotSyncedOnePercentChanged(benchmark::State& state) {
    IteratorData data;
    vendrake::Connection& db = *data.db;
    {
        vendrake::RowIterator it = db.getRowIterator("r");
        while (it.nextNotSynced()) it.setSynced();
    }
    db.executeUpdate("update r set s = 'changed' where a = 0");
    int64_t found = 0, allocations = 0;
    for (auto _ : state) {
        vendrake::RowIterator it = db.getRowIterator("r");
        int64_t before = host::allocationsMade();
        while (it.nextNotSynced()) found += *it.getInt(1) >= 0;
        allocations += host::allocationsMade() - before;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ROWS);
    state.counters["changed_rows"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
    state.counters["host_allocs_per_row"] = benchmark::Counter(static_cast<double>(allocations) / found);
}
BENCHMARK(BM_IteratorNextNotSyncedOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
