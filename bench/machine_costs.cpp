// SPDX-License-Identifier: MIT
// What the machine charges for the two things the checked table cannot do
// without, so that bench/report.py can read its figures against them:
// - machine/line_move: one cache line written by one thread and then by
//   another, back and forth; the time of one move. A block freed on another
//   thread than its allocation's has its record's line moved so.
// - machine/page_protection: one page made unreadable and readable again
//   on one thread, the two changes a sampled block costs; the time of one
//   change.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

constexpr std::int64_t kMovesEachRun = 1000;

// The line moved: each thread waits for the other's number, then writes
// the next.
alignas(64) std::atomic<std::int64_t> turn{0};

void lineMove(benchmark::State &state) {
    std::atomic<bool> stop{false};
    std::int64_t next = 0;
    turn.store(0);
    // The partner answers each even number with the odd one after it.
    std::thread partner([&stop] {
        std::int64_t seen = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::int64_t now = turn.load(std::memory_order_acquire);
            if (now % 2 == 0 && now != seen) {
                seen = now + 1;
                turn.store(seen, std::memory_order_release);
            }
        }
    });
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kMovesEachRun / 2; ++i) {
            next += 2;
            turn.store(next, std::memory_order_release);
            while (turn.load(std::memory_order_acquire) != next + 1) {
            }
        }
    }
    stop.store(true);
    partner.join();
    state.SetItemsProcessed(state.iterations() * kMovesEachRun);
}

void pageProtection(benchmark::State &state) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        state.SkipWithError("no page to protect");
        return;
    }
    auto *bytes = static_cast<volatile unsigned char *>(mapped);
    bytes[0] = 1;
    for (auto _ : state) {
        (void)mprotect(mapped, page, PROT_NONE);
        (void)mprotect(mapped, page, PROT_READ | PROT_WRITE);
        bytes[0] = 2;
    }
    (void)munmap(mapped, page);
    state.SetItemsProcessed(state.iterations() * 2);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("machine/line_move", lineMove);
    benchmark::RegisterBenchmark("machine/page_protection", pageProtection);
    return true;
}();

}  // namespace
