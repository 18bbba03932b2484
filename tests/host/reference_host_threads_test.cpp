// SPDX-License-Identifier: MIT
// Many client threads calling through QorBasic into one reference host at
// once: the final report balances exactly.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

int sharedSuite = 0;

constexpr int threadCount = 12;
constexpr int rounds = 400;

// One round: acquire the suite, one block from each heap grown and checked,
// a free through the wrong family (refused), both freed, the suite released.
// Returns the failures seen. (The misuse is one whose answer cannot depend
// on other threads: a double free can land on an address another thread has
// meanwhile been given.)
int runRound(int thread, int round) {
    int failures = 0;
    void *suite = nullptr;
    failures += QorBasicAcquireSuite("Shared Suite", 1, &suite) != 0 || suite != &sharedSuite;

    const size_t size = 1 + static_cast<size_t>((thread * 31 + round * 7) % 200);
    const auto fill = static_cast<unsigned char>(thread * 16 + round);
    void *basic = nullptr;
    void *sub = nullptr;
    failures += QorBasicAllocateBlock(size, &basic) != 0;
    failures += QorSubAllocateBlock(size * 2, &sub) != 0;
    if (basic == nullptr || sub == nullptr) {
        return failures + 1;
    }
    std::memset(basic, fill, size);
    failures += QorBasicReallocateBlock(basic, size * 3, &basic) != 0;
    failures += static_cast<unsigned char *>(basic)[size - 1] != fill;
    failures += QorSubReallocateBlock(sub, size, &sub) != 0;

    failures += QorBasicFreeBlock(sub) != kHostWrongFamilyError;  // deliberate misuse
    failures += QorSubFreeBlock(sub) != 0;
    failures += QorBasicFreeBlock(basic) != 0;
    failures += QorBasicReleaseSuite("Shared Suite", 1) != 0;
    return failures;
}

TEST(ReferenceHostThreadsTest, ConcurrentClientsBalanceExactly) {
    ReferenceHost host;
    ASSERT_TRUE(host.registerSuite("Shared Suite", 1, &sharedSuite));
    SetUpBasicFuncs(&host.table());

    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([thread, &failures, &go] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int round = 0; round < rounds; ++round) {
                failures += runRound(thread, round);
            }
        });
    }
    go = true;
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    const Report report = host.report();
    const size_t calls = static_cast<size_t>(threadCount) * rounds;
    EXPECT_TRUE(report.heldSuites.empty());
    for (const auto &heap : {report.basic, report.sub}) {
        EXPECT_EQ(heap.liveBlocks, 0u);
        EXPECT_EQ(heap.liveBytes, 0u);
        EXPECT_EQ(heap.allocations, calls);
        EXPECT_EQ(heap.reallocations, calls);
        EXPECT_EQ(heap.frees, calls);
        EXPECT_GE(heap.peakBlocks, 1u);
        EXPECT_LE(heap.peakBlocks, static_cast<size_t>(threadCount));
    }
    EXPECT_EQ(report.misuse[MisuseKind::WrongFamily], calls);
    EXPECT_EQ(report.misuse.total(), calls);
}

// Requests from many threads are counted once each: a plan fails exactly the requests it names.
TEST(ReferenceHostThreadsTest, AFailurePlanFailsExactlyItsRequestsAcrossThreads) {
    constexpr std::size_t perThread = 300;
    constexpr std::size_t total = threadCount * perThread;
    struct Case {
        void (ReferenceHost::*set)(std::size_t, qorbasic::host::Families, ErrorCode);
        std::size_t n;
        std::size_t failures;
    };
    for (const Case &c : {Case{&ReferenceHost::failRequest, total / 2, 1},
                          Case{&ReferenceHost::failFromRequest, total - 99, 100}}) {
        ReferenceHost host;
        SetUpBasicFuncs(&host.table());
        (host.*c.set)(c.n, qorbasic::host::Families::Both, kHostOutOfMemoryError);
        std::atomic<std::size_t> failures{0};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < threadCount; ++thread) {
            threads.emplace_back([thread, &failures] {
                for (std::size_t i = 0; i < perThread; ++i) {
                    void *block = nullptr;
                    const bool basic = (thread + i) % 2 == 0;
                    const ErrorCode code =
                        basic ? QorBasicAllocateBlock(i, &block) : QorSubAllocateBlock(i, &block);
                    if (code != 0) {
                        ++failures;
                    } else if ((basic ? QorBasicFreeBlock(block) : QorSubFreeBlock(block)) != 0) {
                        failures += total;  // never expected: shows up in the count
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), c.failures);
        const Report report = host.report();
        EXPECT_EQ(report.basic.injectedFailures + report.sub.injectedFailures, c.failures);
        EXPECT_EQ(report.basic.requests() + report.sub.requests(), total);
        EXPECT_TRUE(report.clean()) << report;
    }
}

}  // namespace
