// SPDX-License-Identifier: MIT
// The lock of the checked table's shards: one holder at a time, however
// many threads want it.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "spin_lock.h"

namespace {

using qorbasic::host::SpinLock;

TEST(SpinLockTest, OneThreadHoldsItAtATime) {
    constexpr int threadCount = 8;
    constexpr int rounds = 20000;
    SpinLock lock;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    long count = 0;  // plain: only the lock keeps the threads' additions apart
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                const std::lock_guard<SpinLock> hold(lock);
                overlaps += holders.fetch_add(1, std::memory_order_relaxed) != 0;
                ++count;
                holders.fetch_sub(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(count, long{threadCount} * rounds);
}

}  // namespace
