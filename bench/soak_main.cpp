// SPDX-License-Identifier: MIT
// The checked table's soak: 10^8 allocate and free calls of the churn in
// churn.h on 8 threads, through a checked table over the malloc-backed host
// (or, given --unchecked, through the host's own table; given --handoff,
// with every block freed on another thread, as churn.h's pass()), printing the
// process's resident memory at the start, at each tenth of the way and at
// the end. The churn keeps the same number of blocks live throughout; what
// the checked run takes beyond the unchecked one is the checked table's.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "churn.h"
#include "malloc_host.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"

namespace {

constexpr std::size_t kThreads = 8;
constexpr std::size_t kCalls = 100'000'000;  // two calls a step
constexpr std::size_t kStepsEach = kCalls / 2 / kThreads;
constexpr std::size_t kStepsAtATime = 10'000;
constexpr std::size_t kTenths = 10;

// The process's resident memory in KiB, from /proc/self/statm.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        (void)std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool given(int argc, char **argv, const char *option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const bool unchecked = given(argc, argv, "--unchecked");
    const bool handoff = given(argc, argv, "--handoff");
    const qorbasic::host::CheckedTable checked(*MallocHostTable());
    SetUpBasicFuncs(unchecked ? MallocHostTable() : &checked.table());
    long codes = 0;
    {
        Churn churn(kThreads);
        std::atomic<std::size_t> ownFrees{0};
        const auto steps = [&](std::size_t thread, std::size_t first, std::size_t count) {
            if (!handoff) {
                return churn.run(thread, first, count);
            }
            std::size_t own = 0;
            const long stepCodes = churn.pass(thread, first, count, &own);
            ownFrees += own;
            return stepCodes;
        };
        // The first pass fills the ring: the start is where every block is live.
        for (std::size_t thread = 0; thread < kThreads; ++thread) {
            codes += steps(thread, 0, Churn::kLiveEach);
        }
        std::printf("calls      resident KiB\n%-10zu %ld\n", std::size_t{0}, residentKiB());
        std::atomic<std::size_t> stepsDone{0};
        std::atomic<long> threadCodes{0};
        std::vector<std::thread> threads;
        for (std::size_t thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                for (std::size_t step = Churn::kLiveEach; step < kStepsEach;
                     step += kStepsAtATime) {
                    threadCodes += steps(thread, step, kStepsAtATime);
                    stepsDone += kStepsAtATime;
                }
            });
        }
        const std::size_t total = kThreads * (kStepsEach - Churn::kLiveEach);
        for (std::size_t tenth = 1; tenth < kTenths; ++tenth) {
            while (stepsDone.load() < total * tenth / kTenths) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::printf("%-10zu %ld\n", stepsDone.load() * 2, residentKiB());
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::printf("%-10zu %ld\n", stepsDone.load() * 2, residentKiB());
        codes += threadCodes.load();
        if (handoff) {
            std::printf("frees on the allocating thread: %zu\n", ownFrees.load());
        }
    }
    const bool clean = unchecked || checked.report().clean();
    std::printf("codes: %ld; %s\n", codes,
                unchecked ? "unchecked"
                : clean   ? "checked table clean"
                          : "checked table UNCLEAN");
    return codes == 0 && clean ? 0 : 1;
}
