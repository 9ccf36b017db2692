// Ordering, grouping, aggregation and joins over 100,000 rows through the public API: ORDER BY with a
// sort and with an index walk, GROUP BY with COUNT, SUM and AVG, MIN/MAX from an index, and a two-table
// join on an indexed column of the inner table.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

constexpr int ROWS = 100000;

// One database for every benchmark: big (k primary key, g 0..99, v random with nulls) and outer (k, w).
struct Database {
    testsupport::TempFolder folder;
    std::optional<vendrake::Connection> connection;
    Database() {
        testsupport::startEngine();
        connection.emplace(vendrake::Connection::open("OJBn", folder.path()));
        vendrake::Connection& db = *connection;
        db.execute("CREATE TABLE big (k INT PRIMARY KEY, g INT, v INT)");
        db.execute("CREATE TABLE outer_t (k INT, w INT)");
        db.setRowInc("big", 10000);
        db.setRowInc("outer_t", 10000);
        std::mt19937 random(3);
        for (int i = 0; i < ROWS; i++) {
            std::string v = random() % 10 == 0 ? "NULL" : std::to_string(random() % 1000000);
            db.executeUpdate("INSERT INTO big VALUES (" + std::to_string((i * 7919) % ROWS) + ", " +
                             std::to_string(i % 100) + ", " + v + ")");
            db.executeUpdate("INSERT INTO outer_t VALUES (" + std::to_string(random() % ROWS) + ", " +
                             std::to_string(i) + ")");
        }
        db.setRowInc("big", -1);
        db.setRowInc("outer_t", -1);
    }
};

Database& database() {
    static Database* shared = new Database();
    return *shared;
}

void runQuery(benchmark::State& state, const char* sql) {
    vendrake::Connection& db = *database().connection;
    int rows = 0;
    for (auto _ : state) {
        vendrake::ResultSet rs = db.executeQuery(sql);
        rows = rs.getRowCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}

void BM_OrderByUnindexed(benchmark::State& state) {
    runQuery(state, "SELECT k, v FROM big ORDER BY v DESC");
}
BENCHMARK(BM_OrderByUnindexed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OrderByIndexWalk(benchmark::State& state) {
    runQuery(state, "SELECT k, v FROM big ORDER BY k");
}
BENCHMARK(BM_OrderByIndexWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroupByCountSumAvg(benchmark::State& state) {
    runQuery(state, "SELECT g, COUNT(*) AS c, SUM(v) AS s, AVG(v) AS a FROM big GROUP BY g");
}
BENCHMARK(BM_GroupByCountSumAvg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MinMaxFromIndex(benchmark::State& state) {
    runQuery(state, "SELECT MIN(k) AS a, MAX(k) AS b FROM big");
}
BENCHMARK(BM_MinMaxFromIndex)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_JoinOnIndexedInnerColumn(benchmark::State& state) {
    runQuery(state, "SELECT outer_t.w, big.v FROM outer_t, big WHERE outer_t.k = big.k");
}
BENCHMARK(BM_JoinOnIndexedInnerColumn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
