// UPDATE by primary key and DELETE with an indexed WHERE on a table of 100,000 rows, with the default
// flush policy (every changed row reaches the medium).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

constexpr int ROWS = 100000;
constexpr int GROUPS = 1000;  // distinct values of the indexed column a, ROWS / GROUPS rows each

struct ChangeData {
    testsupport::TempFolder folder;
    std::optional<vendrake::Connection> db;
    ChangeData() {
        testsupport::startEngine();
        db.emplace(vendrake::Connection::open("UBen", folder.path()));
        db->execute("create table u (pk int primary key, a int, b int, s varchar(12))");
        db->execute("create index ua on u(a)");
        db->setRowInc("u", ROWS);
        for (int i = 0; i < ROWS; i++)
            db->executeUpdate("insert into u values (" + std::to_string(i) + ", " +
                              std::to_string(i % GROUPS) + ", 0, 'v" + std::to_string(i % 5000) + "')");
        db->setRowInc("u", -1);
    }
};

void BM_UpdateByPrimaryKey(benchmark::State& state) {
    ChangeData data;
    std::mt19937 generator(7);
    int changed = 0;
    for (auto _ : state) {
        int key = static_cast<int>(generator() % ROWS);
        changed += data.db->executeUpdate("update u set b = " + std::to_string(key) +
                                          ", s = 'new' where pk = " + std::to_string(key));
    }
    state.SetItemsProcessed(changed);
}
BENCHMARK(BM_UpdateByPrimaryKey)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Each iteration deletes the ROWS / GROUPS rows of one value of the indexed column.
void BM_DeleteIndexedWhere(benchmark::State& state) {
    ChangeData data;
    int value = 0, deleted = 0;
    for (auto _ : state)
        deleted += data.db->executeUpdate("delete from u where a = " + std::to_string(value++));
    state.SetItemsProcessed(deleted);
}
BENCHMARK(BM_DeleteIndexedWhere)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
