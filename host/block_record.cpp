// SPDX-License-Identifier: MIT
#include "block_record.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace qorbasic {
namespace host {
namespace {

// Enough shards that a few dozen threads, each working on blocks of its
// own, rarely share one.
constexpr unsigned kShardBits = 10;
constexpr std::size_t kShardCount = std::size_t{1} << kShardBits;
constexpr std::size_t kFirstCapacity = 16;

std::uint64_t hashOf(const void *block) {
    // The finalizer of splitmix64: every bit of the address moves every bit
    // of the hash, so blocks a fixed stride apart spread over all shards.
    auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31);
}

[[noreturn]] void outOfRecordMemory() {
    (void)std::fputs("qorbasic checked table: no memory left to keep its record of blocks\n",
                     stderr);
    std::abort();
}

}  // namespace

// One shard: an open-addressed table of every address seen in it, never
// shrunk, with the counts of its blocks by family.
struct alignas(64) BlockRecord::Shard {
    struct Slot {
        const void *block;  // null: the slot is empty
        std::size_t size;
        Family family;
        bool live;
    };

    mutable SpinLock lock;
    std::unique_ptr<Slot[]> slots;
    std::size_t capacity = 0;  // a power of two, or 0
    std::size_t used = 0;
    BlockCounts counts[kFamilyCount];

    // The slot holding `block`, or the empty slot where it belongs; requires
    // the lock held and capacity > 0.
    Slot &find(const void *block, std::uint64_t hash) const {
        std::size_t index = (hash >> kShardBits) & (capacity - 1);
        while (slots[index].block != nullptr && slots[index].block != block) {
            index = (index + 1) & (capacity - 1);
        }
        return slots[index];
    }

    // Doubles the table while it is three quarters full; requires the lock held.
    void makeRoom() {
        if (4 * (used + 1) <= 3 * capacity) {
            return;
        }
        const std::size_t grown = capacity == 0 ? kFirstCapacity : 2 * capacity;
        const std::unique_ptr<Slot[]> previous = std::move(slots);
        slots.reset(new (std::nothrow) Slot[grown]());
        if (!slots) {
            outOfRecordMemory();
        }
        const std::size_t previousCapacity = capacity;
        capacity = grown;
        for (std::size_t i = 0; i < previousCapacity; ++i) {
            if (previous[i].block != nullptr) {
                find(previous[i].block, hashOf(previous[i].block)) = previous[i];
            }
        }
    }
};

BlockRecord::BlockRecord() : shards_(new Shard[kShardCount]) {}

BlockRecord::~BlockRecord() = default;

BlockRecord::Shard &BlockRecord::shardOf(const void *block, std::uint64_t *hash) const {
    *hash = hashOf(block);
    return shards_[*hash & (kShardCount - 1)];
}

bool BlockRecord::noteLive(const void *block, Family family, std::size_t size, Why why) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    shard.makeRoom();
    Shard::Slot &slot = shard.find(block, hash);
    const bool wasLive = slot.block != nullptr && slot.live;
    if (slot.block == nullptr) {
        ++shard.used;
    }
    if (wasLive) {
        BlockCounts &before = shard.counts[slot.family];
        --before.liveBlocks;
        before.liveBytes -= slot.size;
    }
    slot = Shard::Slot{block, size, family, true};
    BlockCounts &tally = shard.counts[family];
    ++tally.liveBlocks;
    tally.liveBytes += size;
    ++(why == Why::Allocated ? tally.allocations : tally.reallocations);
    return !wasLive;
}

BlockRecord::Standing BlockRecord::take(const void *block, Family family, Purpose purpose,
                                        std::size_t *size) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    if (shard.capacity == 0) {
        return Standing::Unknown;
    }
    Shard::Slot &slot = shard.find(block, hash);
    if (slot.block == nullptr) {
        return Standing::Unknown;
    }
    if (!slot.live) {
        return Standing::Freed;
    }
    if (slot.family != family) {
        return Standing::LiveInOtherFamily;
    }
    slot.live = false;
    *size = slot.size;
    BlockCounts &tally = shard.counts[family];
    --tally.liveBlocks;
    tally.liveBytes -= slot.size;
    if (purpose == Purpose::Free) {
        ++tally.frees;
    }
    return Standing::Live;
}

void BlockRecord::putBack(const void *block, Family family, Purpose purpose, std::size_t size) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    // The block was on record when taken, and addresses are never dropped.
    Shard::Slot &slot = shard.find(block, hash);
    slot = Shard::Slot{block, size, family, true};
    BlockCounts &tally = shard.counts[family];
    ++tally.liveBlocks;
    tally.liveBytes += size;
    if (purpose == Purpose::Free) {
        --tally.frees;
    }
}

BlockCounts BlockRecord::counts(Family family) const {
    BlockCounts sum;
    for (std::size_t i = 0; i < kShardCount; ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        const BlockCounts &tally = shard.counts[family];
        sum.liveBlocks += tally.liveBlocks;
        sum.liveBytes += tally.liveBytes;
        sum.allocations += tally.allocations;
        sum.reallocations += tally.reallocations;
        sum.frees += tally.frees;
    }
    return sum;
}

void BlockRecord::forEachLive(
    const std::function<void(const void *, Family, std::size_t)> &visit) const {
    for (std::size_t i = 0; i < kShardCount; ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        for (std::size_t at = 0; at < shard.capacity; ++at) {
            const Shard::Slot &slot = shard.slots[at];
            if (slot.block != nullptr && slot.live) {
                visit(slot.block, slot.family, slot.size);
            }
        }
    }
}

}  // namespace host
}  // namespace qorbasic
