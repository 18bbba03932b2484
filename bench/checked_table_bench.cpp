// SPDX-License-Identifier: MIT
// The checked table's cost over the malloc-backed host, beside the same
// calls unchecked:
// - pair/checked/malloc against pair/plt/malloc (registered with the call
//   benchmarks): one block allocated and freed again and again, each call's
//   site recorded (the plug-in's call alone, the default);
// - pair/checked_stack{8,16}/malloc: the same with 8 or 16 frames of the
//   stack recorded for each call;
// - pair/checked_resource/malloc: the pair through the C++ layer's memory
//   resource, whose out-of-line code makes each allocation's site the
//   stack up to the caller's frame (a walk of the stack), beside
//   pair/plt_resource/malloc unchecked;
// - pair/checked_profile/malloc: the same with a profile kept (without one,
//   pair/checked/malloc pays one test a call for it);
// - threads/{checked,plt}/malloc_pair: the same on 1, 2, 4 and 8 threads;
// - threads/{checked,plt}/malloc_churn: what programs do (churn.h), on 1,
//   2, 4 and 8 threads: each thread keeps thousands of blocks of mixed sizes
//   live, writes each one it is given, and frees blocks another thread
//   allocated;
// - threads/{checked,plt}/malloc_handoff: producers and consumers, on 1, 2,
//   4 and 8 threads: the same blocks, each handed to another thread, which
//   frees it, so that every free is on another thread than the block's
//   allocation (on one thread, none is); its counter own_frees is the share
//   of frees that were not.
// - threads/checked_sample{1000,1}/malloc_churn: the churn with one block
//   in 1000, or every block while the pool has room, on a page of its own;
// - threads/checked_quarantine/malloc_churn: the churn with the checked
//   library's quarantine (kCheckedLibraryQuarantineBytes) holding freed
//   blocks back.
// bench/report.py divides each checked figure by its unchecked one, and
// the sampled and quarantined churns by the plain checked one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <thread>

#include "bench_host.h"
#include "bench_loops.h"
#include "churn.h"
#include "malloc_host.h"
#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_checked_table.hpp"

namespace {

constexpr std::size_t calls = 1000;

// The checked table over the malloc-backed host, recording `Frames` frames
// for each call's site; made afresh at every use, as the host is set up
// afresh for the unchecked pair. One checked table lives at a time.
std::unique_ptr<qorbasic::host::CheckedTable> checked;

template <unsigned Frames, bool Profile = false, std::size_t SampleEvery = 0,
          std::size_t QuarantineBytes = 0>
const BasicFuncs *checkedMallocTable() {
    const BasicFuncs *host = MallocHostTable();
    checked.reset();
    qorbasic::host::CheckedOptions options;
    options.siteFrames = Frames;
    options.profile = Profile;
    options.sampleEvery = SampleEvery;
    options.quarantineBytes = QuarantineBytes;
    checked = std::make_unique<qorbasic::host::CheckedTable>(*host, options);
    return &checked->table();
}

using Table = const BasicFuncs *(*)();
using Body = void (*)(benchmark::State &state);

// Runs `body` with `table` installed, on as many threads as the benchmark
// runs, and puts the trivial host back afterwards. Only the first thread
// changes the table, before the threads start timing and after they have
// all stopped.
void registerWithTable(const std::string &name, Table table, int threads, Body body) {
    auto *registered =
        benchmark::RegisterBenchmark(name.c_str(), [table, body](benchmark::State &state) {
            if (state.thread_index() == 0) {
                SetUpBasicFuncs(table());
            }
            body(state);
            if (state.thread_index() == 0) {
                SetUpBasicFuncs(BenchHostTable());
            }
            state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
        });
    if (threads > 0) {
        registered->Threads(threads);
    }
}

void pairs(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(PltAllocateAndFree(calls));
    }
}

// One block allocated and freed again and again through basicResource(),
// as a pmr container's code does.
void resourcePairs(benchmark::State &state) {
    std::pmr::memory_resource &resource = qorbasic::basicResource<alignof(std::max_align_t)>();
    for (auto _ : state) {
        for (std::size_t i = 0; i < calls; ++i) {
            void *block = resource.allocate(16, alignof(std::max_align_t));
            benchmark::DoNotOptimize(block);
            resource.deallocate(block, 16, alignof(std::max_align_t));
        }
    }
}

// The churn of churn.h, made by the benchmark's threads; the first thread
// makes the ring before the threads start timing and frees what it holds
// after they have all stopped.
std::unique_ptr<Churn> ring;

void churn(benchmark::State &state) {
    const auto thread = static_cast<std::size_t>(state.thread_index());
    if (thread == 0) {
        ring = std::make_unique<Churn>(static_cast<std::size_t>(state.threads()));
    }
    std::size_t step = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring->run(thread, step, calls));
        step += calls;
    }
    if (thread == 0) {
        ring.reset();
    }
}

// The hand-off of churn.h's pass(), made as churn() makes run()'s.
void handoff(benchmark::State &state) {
    const auto thread = static_cast<std::size_t>(state.thread_index());
    if (thread == 0) {
        ring = std::make_unique<Churn>(static_cast<std::size_t>(state.threads()));
    }
    std::size_t step = 0;
    std::size_t own = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring->pass(thread, step, calls, &own));
        step += calls;
    }
    state.counters["own_frees"] = benchmark::Counter(
        static_cast<double>(own) / static_cast<double>(step), benchmark::Counter::kAvgThreads);
    if (thread == 0) {
        ring.reset();
    }
}

const bool registered = [] {
    registerWithTable("pair/checked/malloc", checkedMallocTable<1>, 0, pairs);
    registerWithTable("pair/checked_stack8/malloc", checkedMallocTable<8>, 0, pairs);
    registerWithTable("pair/checked_stack16/malloc", checkedMallocTable<16>, 0, pairs);
    registerWithTable("pair/checked_profile/malloc", checkedMallocTable<1, true>, 0, pairs);
    registerWithTable("pair/plt_resource/malloc", MallocHostTable, 0, resourcePairs);
    registerWithTable("pair/checked_resource/malloc", checkedMallocTable<1>, 0, resourcePairs);
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    for (int threads = 1; threads <= std::min(8, cores); threads *= 2) {
        registerWithTable("threads/plt/malloc_pair", MallocHostTable, threads, pairs);
        registerWithTable("threads/checked/malloc_pair", checkedMallocTable<1>, threads, pairs);
        registerWithTable("threads/plt/malloc_churn", MallocHostTable, threads, churn);
        registerWithTable("threads/checked/malloc_churn", checkedMallocTable<1>, threads, churn);
        registerWithTable("threads/checked_sample1000/malloc_churn",
                          checkedMallocTable<1, false, 1000>, threads, churn);
        registerWithTable("threads/checked_sample1/malloc_churn", checkedMallocTable<1, false, 1>,
                          threads, churn);
        registerWithTable("threads/checked_quarantine1m/malloc_churn",
                          checkedMallocTable<1, false, 0, std::size_t{1} << 20>, threads, churn);
        registerWithTable(
            "threads/checked_quarantine/malloc_churn",
            checkedMallocTable<1, false, 0, qorbasic::host::kCheckedLibraryQuarantineBytes>,
            threads, churn);
        registerWithTable("threads/plt/malloc_handoff", MallocHostTable, threads, handoff);
        registerWithTable("threads/checked/malloc_handoff", checkedMallocTable<1>, threads,
                          handoff);
    }
    return true;
}();

}  // namespace
