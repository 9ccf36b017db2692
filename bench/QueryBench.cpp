// SELECT on one table of 100,000 rows: scan with a predicate on an unindexed column, indexed equality and
// range, LIKE prefix on an indexed text column, COUNT(*) with and without WHERE.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace {

constexpr int ROWS = 100000;

// The connection is an optional because it can be opened only after startEngine has run in the
// constructor body.
struct QueryData {
    testsupport::TempFolder folder;
    std::optional<vendrake::Connection> db;
    QueryData() {
        testsupport::startEngine();
        db.emplace(vendrake::Connection::open("QBen", folder.path()));
        db->execute("create table q (a int, b int, c int, s varchar(12))");
        // A row increment as large as the table batches the writes of the fill; the -1 below
        // returns to the default before anything is timed.
        db->setRowInc("q", ROWS);
        // b takes 1,000 values of 100 rows each, c 977 values of 102 or 103 rows, and s 5,000
        // texts of 20 rows each.
        for (int i = 0; i < ROWS; i++)
            db->executeUpdate("insert into q values (" + std::to_string(i) + ", " + std::to_string(i % 1000) +
                              ", " + std::to_string(i % 977) + ", 'k" + std::to_string(i % 5000) + "')");
        db->setRowInc("q", -1);
        db->execute("create index qb on q(b)");
        db->execute("create index qs on q(s)");
    }
};

// Built on the first call, which runQuery makes before its timed loop, and then shared by the
// benchmarks, which only read it.
QueryData& data() {
    static QueryData instance;
    return instance;
}

// rows adds up over the iterations; kAvgIterations divides the sum again, so the counter shows the
// rows of one execution.
void runQuery(benchmark::State& state, const std::string& sql) {
    vendrake::Connection& db = *data().db;
    int64_t rows = 0;
    for (auto _ : state) {
        vendrake::ResultSet rs = db.executeQuery(sql);
        while (rs.next()) rows++;
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_ScanUnindexedPredicate(benchmark::State& state) {
    runQuery(state, "select a from q where c = 5");
}
void BM_IndexedEquality(benchmark::State& state) {
    runQuery(state, "select a from q where b = 5");
}
// Both bounds are exclusive: b from 11 to 19 gives 9 values of 100 rows, 900 in all.
void BM_IndexedRange(benchmark::State& state) {
    runQuery(state, "select a from q where b > 10 and b < 20");
}
// Matches k12, k120 to k129 and k1200 to k1299: 111 texts of 20 rows, 2,220 rows.
void BM_LikePrefixIndexed(benchmark::State& state) {
    runQuery(state, "select a from q where s like 'k12%'");
}
void BM_CountAll(benchmark::State& state) {
    runQuery(state, "select count(*) as n from q");
}
void BM_CountWhere(benchmark::State& state) {
    runQuery(state, "select count(*) as n from q where c < 100");
}

BENCHMARK(BM_ScanUnindexedPredicate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexedEquality)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_IndexedRange)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_LikePrefixIndexed)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_CountAll)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_CountWhere)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
