// SPDX-License-Identifier: MIT
// Allocation churn as programs make it, through QorBasic's basic family:
// each thread keeps kLiveEach blocks of mixed sizes (a mix that drifts over
// the steps) live in its part of a shared ring of slots, and walks its part. At each step it
// allocates a block, writes it, puts it in a slot and frees the block the slot held. One step in
// kHandOff puts the block in the next thread's part instead, so that one free in kHandOff frees a
// block another thread allocated. pass() hands every block to another thread, as producers and
// consumers do.
#ifndef QORBASIC_BENCH_CHURN_H
#define QORBASIC_BENCH_CHURN_H

#include <atomic>
#include <cstddef>
#include <memory>

class Churn {
public:
    static constexpr std::size_t kLiveEach = 4096;
    static constexpr std::size_t kHandOff = 4;

    // A ring for `threads` threads, every slot empty.
    explicit Churn(std::size_t threads);
    // Frees every block still in the ring.
    ~Churn();
    Churn(const Churn &) = delete;
    Churn &operator=(const Churn &) = delete;

    // Makes steps first to first + count - 1 as thread `thread` (from 0);
    // returns the sum of the codes the calls returned.
    long run(std::size_t thread, std::size_t first, std::size_t count);

    // The same steps, each block put in another thread's part: the part
    // after the thread's own by one more at each pass round the part (a
    // lap), so that the next lap's block in a slot, which frees this one,
    // comes from another thread. Every free is on another thread than the
    // block's allocation while the threads keep within a lap or so of each
    // other; on one thread every part is the thread's own. Adds to
    // *ownFrees the frees of a block the thread itself allocated.
    long pass(std::size_t thread, std::size_t first, std::size_t count, std::size_t *ownFrees);

private:
    std::size_t threads_;
    std::unique_ptr<std::atomic<void *>[]> slots_;
};

#endif
