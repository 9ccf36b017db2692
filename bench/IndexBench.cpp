// B-tree index: insertion of random INT keys (with and without delayed writes), exact searches and
// range searches over a built index.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/Host.h"
#include "index/Index.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// Fills the callback slot of IndexOwner and returns false without writing through its pointers;
// the single key column here is INT, so its keys hold no text.
bool noText(Context, Table*, int32_t, JChar*, int32_t, int32_t*) {
    return false;
}

// An open index in a temporary folder of its own. folder is declared first and therefore destroyed
// last, after the destructor has closed the index.
struct BenchIndex {
    testsupport::TempFolder folder;
    Context context;
    Index* index;
    explicit BenchIndex(bool delayed) {
        testsupport::startEngine();
        context = host::currentContext();
        IndexOwner owner{nullptr, folder.path().c_str(), 0, "BENC-items", noText, nullptr};
        const int8_t types[] = {INT};
        const int32_t sizes[] = {0};
        index =
            openIndex(context, owner, types, sizes, "BENC-items$1", 1, false, false, vm.privateHeapCreate());
        setDelayWrites(context, index, delayed);
    }
    ~BenchIndex() { closeIndex(context, index); }
};

// range(0) is the number of keys, range(1) turns delayed writes on. Opening the index is outside
// the clock, but bench goes out of scope with the clock running, so closing it counts in the time.
void BM_IndexInsertRandom(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BenchIndex bench(state.range(1) != 0);
        std::mt19937 generator(1);
        state.ResumeTiming();
        for (int32_t row = 0; row < state.range(0); row++) {
            FieldValue value{};
            // The cast turns the 32 random bits into a signed value, so negative keys occur as
            // well as positive ones.
            value.asInt = static_cast<int32_t>(generator());
            insertKey(bench.context, bench.index, &value, row);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexInsertRandom)->Args({10000, 0})->Args({10000, 1})->Args({100000, 1});

void BM_IndexFindExact(benchmark::State& state) {
    BenchIndex bench(true);
    std::mt19937 generator(2);
    const int32_t rows = 100000;
    for (int32_t row = 0; row < rows; row++) {
        FieldValue value{};
        // Only the even keys 0 to 199,998 exist, while the searches below draw from 0 to 199,999,
        // so about half of them look for a missing odd key.
        value.asInt = row * 2;
        insertKey(bench.context, bench.index, &value, row);
    }
    // One bit per row: 100000 / 32 + 1 = 3,126 words.
    std::vector<uint32_t> words(rows / 32 + 1);
    RowBitset set{words.data(), static_cast<int64_t>(words.size())};
    for (auto _ : state) {
        FieldValue value{};
        value.asInt = static_cast<int32_t>(generator() % (2 * rows));
        IndexSearchWork work{OP_EQUAL, &value, nullptr, 0, &set, true, false};
        benchmark::DoNotOptimize(findExact(bench.context, bench.index, &value, &work));
    }
}
BENCHMARK(BM_IndexFindExact);

// Each key equals its row number, so the range from 40000 up to 40000 + range(0) holds exactly
// range(0) rows, which makes the items processed the rows found.
void BM_IndexFindRange(benchmark::State& state) {
    BenchIndex bench(true);
    const int32_t rows = 100000;
    for (int32_t row = 0; row < rows; row++) {
        FieldValue value{};
        value.asInt = row;
        insertKey(bench.context, bench.index, &value, row);
    }
    std::vector<uint32_t> words(rows / 32 + 1);
    RowBitset set{words.data(), static_cast<int64_t>(words.size())};
    for (auto _ : state) {
        FieldValue low{}, high{};
        low.asInt = 40000;
        high.asInt = 40000 + static_cast<int32_t>(state.range(0));
        IndexSearchWork work{OP_GREATER_EQUAL, &low, &high, OP_LESS, &set, true, false};
        benchmark::DoNotOptimize(findRange(bench.context, bench.index, &work));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexFindRange)->Arg(100)->Arg(10000);

}  // namespace
