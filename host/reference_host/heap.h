// SPDX-License-Identifier: MIT
// One heap of the reference host: guarded blocks from the C allocator, kept
// in the host's record of blocks, with the latest freed blocks kept in a
// quarantine, so that misuse can be told apart and refused instead of
// reaching the allocator, and writes outside a block, or into it after it
// was freed, are caught.
#ifndef QORBASIC_HOST_HEAP_H
#define QORBASIC_HOST_HEAP_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "block_record.h"
#include "call_site.h"
#include "failure_plan.h"
#include "family.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

class Heap {
public:
    // A heap for `family`, whose blocks `record` keeps and whose requests
    // `plan` judges first. The record must count every family in one shard
    // (the heap reads its family's counts at each request) and must
    // outlive the heap.
    Heap(Family family, BlockRecord &record, HostFailurePlan &plan)
        : family_(family), record_(record), plan_(plan) {}
    ~Heap();  // frees every block of its family still live or in quarantine
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    // Stores a new block of `size` bytes in *outBlock and returns 0. A size
    // of 0 gives a unique live block with no usable bytes. Returns the plan's
    // code or kHostOutOfMemoryError, *outBlock untouched, when it fails.
    ErrorCode allocate(std::size_t size, SiteId site, void **outBlock);

    // Frees `block` if it is live here and returns Live; otherwise changes
    // nothing and says why not. *taken receives what the record held for it.
    BlockRecord::Standing free(void *block, SiteId site, BlockEntry *taken);

    // Moves a live `block` to a new block of `size` bytes (0 included),
    // keeping the contents up to the smaller size, stores it in *outBlock
    // and sets *code to 0. On a failure the block and *outBlock stay as they
    // were and *code holds the code to answer. Returns Live, or changes
    // nothing and says why the block is not live here. *entry receives what
    // the record held for it.
    BlockRecord::Standing reallocate(void *block, std::size_t size, SiteId site, void **outBlock,
                                     ErrorCode *code, BlockEntry *entry);

    FamilyCounts stats() const;
    Family family() const { return family_; }

    // Checks the guards of every live and quarantined block, then returns
    // every fault found so far, in the order found.
    std::vector<GuardFault> inspect();

private:
    // These require mutex_ held.
    // The peaks after a change in the live blocks.
    void notePeaks();
    // A new block of `size` bytes, not yet on record; null, counted as a
    // failed allocation, if the memory could not be had.
    void *obtainNew(std::size_t size);
    // Fills a block taken off record (`taken`) by a call at `site` with the
    // freed pattern, but for a word that holds the block's own address (a
    // padded block's header word, so that a second free through it is a
    // double free), and keeps it in quarantine, letting the oldest quarantined blocks
    // go past the bounds.
    void release(void *block, const BlockEntry &taken, SiteId site);
    // Records a write found outside a live block by the call at `foundBy`
    // (kNoSite: the report), and mends the guards.
    void checkGuards(unsigned char *block, std::size_t size, const BlockSites &sites,
                     SiteId foundBy);
    struct Quarantined {
        void *block;
        std::size_t size;
        BlockSites sites;  // freed: the call that freed it
        // The offset of a word left holding the block's own address
        // (findSelfWord), or kNoSelfWord.
        std::size_t selfWord;
    };
    // Records a write found in a quarantined block, and mends it.
    void checkFreed(const Quarantined &held, SiteId foundBy);
    void recordFault(GuardFault::Kind kind, std::size_t size, std::ptrdiff_t first,
                     std::ptrdiff_t last, const BlockSites &sites, SiteId foundBy);

    const Family family_;
    BlockRecord &record_;
    HostFailurePlan &plan_;
    mutable std::mutex mutex_;
    std::deque<Quarantined> quarantine_;  // oldest first
    std::size_t quarantinedBytes_ = 0;
    std::vector<GuardFault> faults_;
    std::size_t peakBlocks_ = 0;
    std::size_t peakBytes_ = 0;
    std::size_t failedAllocations_ = 0;
    std::size_t injectedFailures_ = 0;
};

}  // namespace host
}  // namespace qorbasic

#endif
