// SPDX-License-Identifier: MIT
// One heap of the reference host: guarded blocks from the C allocator, with
// every live block and every freed address on record, so that misuse can be
// told apart and refused instead of reaching the allocator, and writes
// outside a block, or into it after it was freed, are caught.
#ifndef QORBASIC_HOST_HEAP_H
#define QORBASIC_HOST_HEAP_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "failure_plan.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

enum class BlockState { Live, Freed, Unknown };

class Heap {
public:
    // A heap for `family`, whose requests `plan` judges first.
    Heap(Family family, FailurePlan &plan) : family_(family), plan_(plan) {}
    ~Heap();  // frees every block still live or held back
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    // Stores a new block of `size` bytes in *outBlock and returns 0. A size
    // of 0 gives a unique live block with no usable bytes. Returns the plan's
    // code or kHostOutOfMemoryError, *outBlock untouched, when it fails.
    ErrorCode allocate(std::size_t size, void **outBlock);

    // Frees `block` if it is live here; returns false otherwise.
    bool free(void *block);

    enum class Resize { Done, NotLive, Failed };
    // Moves a live `block` to a new block of `size` bytes (0 included),
    // keeping the contents up to the smaller size, and stores it in
    // *outBlock. On any failure the block and *outBlock stay as they were;
    // on Failed, *failure holds the code to answer.
    Resize reallocate(void *block, std::size_t size, void **outBlock, ErrorCode *failure);

    BlockState stateOf(const void *block) const;
    HeapStats stats() const;

    // Checks the guards of every live and held-back block, then returns
    // every fault found so far, in the order found.
    std::vector<GuardFault> inspect();

private:
    // These require mutex_ held.
    void noteLiveSize(std::size_t oldSize, std::size_t newSize);
    // A new block of `size` bytes already on record as live; null, counted
    // as a failed allocation, if the memory or its record could not be had.
    void *obtainLive(std::size_t size);
    // Takes a live block off record, fills it with the freed pattern and
    // holds it back, letting the oldest held-back blocks go past the bounds.
    void release(void *block, std::size_t size);
    // Records a write found outside a live block, and mends the guards.
    void checkGuards(unsigned char *block, std::size_t size);
    struct HeldBack {
        void *block;
        std::size_t size;
    };
    // Records a write found in a held-back block, and mends it.
    void checkFreed(const HeldBack &held);
    void recordFault(GuardFault::Kind kind, std::size_t size, std::ptrdiff_t first,
                     std::ptrdiff_t last);

    const Family family_;
    FailurePlan &plan_;
    mutable std::mutex mutex_;
    std::unordered_map<const void *, std::size_t> live_;  // block -> size
    std::unordered_set<const void *> freed_;              // freed and not handed out since
    std::deque<HeldBack> quarantine_;                     // oldest first
    std::size_t quarantinedBytes_ = 0;
    std::vector<GuardFault> faults_;
    HeapStats stats_;
};

}  // namespace host
}  // namespace qorbasic

#endif
