// SPDX-License-Identifier: MIT
// The checked table's cost: an allocate+free pair on the malloc-backed host
// through the checked table (pair/checked/malloc) beside the same pair
// unchecked (pair/plt/malloc, registered with the call benchmarks), and both
// on 1, 2, 4 and 8 threads (threads/checked/malloc_pair and
// threads/plt/malloc_pair), which bench/report.py divides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "bench_host.h"
#include "bench_loops.h"
#include "malloc_host.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"

namespace {

constexpr std::size_t calls = 1000;

// The checked table over the malloc-backed host, made on first use; the
// host is set up afresh at every use, as for the unchecked pair.
const BasicFuncs *checkedMallocTable() {
    const BasicFuncs *host = MallocHostTable();
    static const qorbasic::host::CheckedTable checked(*host);
    return &checked.table();
}

// Times `calls` pairs with `table` installed, on as many threads as the
// benchmark runs, and puts the trivial host back afterwards. Only the first
// thread changes the table, before the threads start timing and after they
// have all stopped.
void registerPairs(const std::string &name, const BasicFuncs *(*table)(), int threads) {
    auto *registered = benchmark::RegisterBenchmark(name.c_str(), [table](benchmark::State &state) {
        if (state.thread_index() == 0) {
            SetUpBasicFuncs(table());
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(PltAllocateAndFree(calls));
        }
        if (state.thread_index() == 0) {
            SetUpBasicFuncs(BenchHostTable());
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
    });
    if (threads > 0) {
        registered->Threads(threads);
    }
}

const bool registered = [] {
    registerPairs("pair/checked/malloc", checkedMallocTable, 0);
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    for (int threads = 1; threads <= std::min(8, cores); threads *= 2) {
        registerPairs("threads/plt/malloc_pair", MallocHostTable, threads);
        registerPairs("threads/checked/malloc_pair", checkedMallocTable, threads);
    }
    return true;
}();

}  // namespace
