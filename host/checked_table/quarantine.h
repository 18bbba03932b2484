// SPDX-License-Identifier: MIT
// The checked table's quarantine: freed blocks kept from the host under
// a byte budget, each filled with kFreedBytePattern, so that a write into a
// block after its free shows when the block leaves and when a report looks.
// The blocks are spread over kQuarantineShards shards by the thread that
// freed them, each shard with a lock of its own and a sixteenth of the
// budget, oldest out first.
#ifndef QORBASIC_HOST_QUARANTINE_H
#define QORBASIC_HOST_QUARANTINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "block_guards.h"
#include "block_record.h"
#include "byte_patterns.h"
#include "family.h"
#include "qorbasic_host.hpp"
#include "spin_lock.h"

namespace qorbasic {
namespace host {

constexpr std::size_t kQuarantineShards = 16;

// One freed block in quarantine.
struct QuarantinedBlock {
    unsigned char *block = nullptr;  // the client's address
    std::size_t size = 0;            // the client's size
    std::size_t cost = 0;            // what it counts against the budget
    Family family = Family::Basic;
    BlockSites sites;  // freed: the call that freed it
    // The word left holding the block's own address (findSelfWord), as a
    // padded block's header does so that a double free of it is told.
    std::size_t selfWord = kNoSelfWord;
};

class Quarantine {
public:
    // A quarantine of `budget` bytes; 0 holds nothing.
    explicit Quarantine(std::size_t budget);
    ~Quarantine();
    Quarantine(const Quarantine &) = delete;
    Quarantine &operator=(const Quarantine &) = delete;

    bool holds() const { return shardBudget_ != 0; }

    // What a block taking `hostBytes` of the host counts against the budget:
    // those bytes and the entry that keeps it.
    static std::size_t costOf(std::size_t hostBytes);

    // Quarantines `held` in the calling thread's shard, its bytes already
    // filled. Returns false, holding nothing, where its cost alone is more
    // than a shard's budget.
    bool enter(const QuarantinedBlock &held);

    // Takes out of the calling thread's shard its oldest blocks while the
    // shard is over its budget, at most `room` of them, into `leaving`;
    // returns how many. The caller checks and gives back each, with no lock
    // held, and calls again while it got `room`.
    std::size_t takeExcess(QuarantinedBlock *leaving, std::size_t room);

    // Calls `visit` for each block held, shard by shard under the shard's
    // lock: `visit` must not call the quarantine.
    void forEach(const std::function<void(const QuarantinedBlock &)> &visit) const;

    // Takes every block out, oldest first in each shard, calling `leave` for
    // each with no lock held.
    void drain(const std::function<void(const QuarantinedBlock &)> &leave);

    // What it holds now: blocks, and bytes (their sizes), counted together.
    struct Counts {
        std::size_t blocks = 0;
        std::size_t bytes = 0;
    };
    Counts counts() const;

private:
    struct Shard;
    Shard &ownShard() const;
    const std::size_t shardBudget_;
    std::unique_ptr<Shard[]> shards_;
};

// Fills the client bytes of a block with kFreedBytePattern, but for the
// word that holds its own address.
void fillFreed(const QuarantinedBlock &held);

// Checks a held block: its bytes must all hold kFreedBytePattern, and with
// `guards` both guards the guard pattern. Stores a fault of kind AfterFree
// in *fault spanning every byte found changed and mends them; returns
// whether there was one.
bool checkFreed(const QuarantinedBlock &held, const BlockGuards *guards, GuardFault *fault);

}  // namespace host
}  // namespace qorbasic

#endif
