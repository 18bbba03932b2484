// SPDX-License-Identifier: MIT
#include "block_record.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "spin_lock.h"

namespace qorbasic {
namespace host {
namespace {

// Keeps a sharded hash table of block addresses, each with its state, family, size and call sites.
// An address's hash picks a shard by its low bits and a slot by the rest, and each access to a
// shard's table or tallies runs under that shard's lock. noteLive() enters a block, take() marks
// it freed and hands back the entry as it was, and putBack() restores that entry if the host
// refuses. Slots are never emptied, so a freed address stays distinguishable from one never seen.
constexpr std::size_t kFirstCapacity = 16;

std::uint64_t hashOf(const void *block) {
    // The finalizer of splitmix64: every bit of the address moves every bit
    // of the hash, so blocks a fixed stride apart spread over all shards.
    auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31);
}

// Stops the process rather than going on with an incomplete record, which would later report a
// valid block as unknown.
[[noreturn]] void outOfRecordMemory() {
    (void)std::fputs("qorbasic host: no memory left to keep its record of blocks\n", stderr);
    std::abort();
}

}  // namespace

// One shard: an open-addressed table of every address seen in it, never
// shrunk, with the counts of its blocks by family.
struct alignas(64) BlockRecord::Shard {
    struct Slot {
        const void *block;  // null: the slot is empty
        BlockEntry entry;
    };

    // Kept in each shard so that makeRoom() can rebuild the same shifted hash that shardOf()
    // passes to find().
    unsigned shardBits = 0;
    mutable SpinLock lock;
    std::unique_ptr<Slot[]> slots;
    std::size_t capacity = 0;  // a power of two, or 0
    // Counts occupied slots, freed blocks included, since those still lengthen the probes.
    std::size_t used = 0;
    BlockCounts counts[kFamilyCount];

    // The slot holding `block`, or the empty slot where it belongs, from the
    // bits of its hash above the shard's; requires the lock held and
    // capacity > 0.
    Slot &find(const void *block, std::uint64_t hash) const {
        std::size_t index = hash & (capacity - 1);
        // Linear probing ends only at a match or an empty slot, so it relies on makeRoom() keeping
        // a quarter of the table empty. As no slot is ever emptied, an empty one proves the
        // address absent.
        while (slots[index].block != nullptr && slots[index].block != block) {
            index = (index + 1) & (capacity - 1);
        }
        return slots[index];
    }

    // The entry of `block`, or an Unknown one; requires the lock held.
    BlockEntry entryOf(const void *block, std::uint64_t hash) const {
        if (capacity == 0) {
            return BlockEntry{};
        }
        const Slot &slot = find(block, hash);
        return slot.block == nullptr ? BlockEntry{} : slot.entry;
    }

    // Doubles the table while it is three quarters full; requires the lock held.
    void makeRoom() {
        // Tests the load as it would be after one more address: with 16 slots, the twelfth still
        // fits (48 <= 48), while a thirteenth (52 > 48) doubles the table to 32.
        if (4 * (used + 1) <= 3 * capacity) {
            return;
        }
        const std::size_t grown = capacity == 0 ? kFirstCapacity : 2 * capacity;
        const std::unique_ptr<Slot[]> previous = std::move(slots);
        // The trailing parentheses zero the slots, so each starts with a null block and reads as
        // empty.
        slots.reset(new (std::nothrow) Slot[grown]());
        if (!slots) {
            outOfRecordMemory();
        }
        const std::size_t previousCapacity = capacity;
        // Must be set before the loop, because find() masks its index with it.
        capacity = grown;
        for (std::size_t i = 0; i < previousCapacity; ++i) {
            if (previous[i].block != nullptr) {
                find(previous[i].block, hashOf(previous[i].block) >> shardBits) = previous[i];
            }
        }
    }
};

// Makes two to the power shardBits shards, so that a mask can select one: 4 bits give 16 shards.
BlockRecord::BlockRecord(unsigned shardBits)
    : shardBits_(shardBits), shards_(new Shard[std::size_t{1} << shardBits]) {
    for (std::size_t i = 0; i < shardCount(); ++i) {
        shards_[i].shardBits = shardBits;
    }
}

// Defined here because destroying the array needs the complete Shard, which the header only
// declares.
BlockRecord::~BlockRecord() = default;

std::size_t BlockRecord::shardCount() const {
    return std::size_t{1} << shardBits_;
}

BlockRecord::Shard &BlockRecord::shardOf(const void *block, std::uint64_t *hash) const {
    // With 4 shard bits, a hash ending in 0xABC selects shard 0xC and leaves a value ending in
    // 0xAB for the slot. Without the shift, all addresses in one shard would share their low bits
    // and crowd the same slots.
    const std::uint64_t full = hashOf(block);
    *hash = full >> shardBits_;
    return shards_[full & (shardCount() - 1)];
}

bool BlockRecord::noteLive(const void *block, Family family, std::size_t size, Why why,
                           BlockSites sites) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    // Comes before find(), since growing moves the slots and would leave a reference to one
    // dangling.
    shard.makeRoom();
    Shard::Slot &slot = shard.find(block, hash);
    const bool wasLive = slot.block != nullptr && slot.entry.state == BlockState::Live;
    if (slot.block == nullptr) {
        ++shard.used;
    }
    // An address noted live twice must not be tallied twice. If 100 live bytes in one family are
    // noted again as 40 in the other, the first loses a block and 100 bytes, the second gains a
    // block and 40.
    if (wasLive) {
        BlockCounts &before = shard.counts[indexOf(slot.entry.family)];
        --before.liveBlocks;
        before.liveBytes -= slot.entry.size;
    }
    // A reused address starts a new life, so no earlier free site may cling to it.
    sites.freed = kNoSite;
    slot = Shard::Slot{block, BlockEntry{BlockState::Live, family, size, sites}};
    BlockCounts &tally = shard.counts[indexOf(family)];
    ++tally.liveBlocks;
    tally.liveBytes += size;
    ++(why == Why::Allocated ? tally.allocations : tally.reallocations);
    return !wasLive;
}

BlockRecord::Standing BlockRecord::take(const void *block, Family family, Purpose purpose,
                                        SiteId site, BlockEntry *entry) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    *entry = shard.entryOf(block, hash);
    switch (entry->state) {
    case BlockState::Unknown: return Standing::Unknown;
    case BlockState::Freed: return Standing::Freed;
    case BlockState::Live: break;
    }
    if (entry->family != family) {
        return Standing::LiveInOtherFamily;
    }
    // Changes the slot, not the caller's copy, which still says Live and is what putBack() needs.
    // Size and earlier sites stay on record for later lookups.
    BlockEntry &kept = shard.find(block, hash).entry;
    kept.state = BlockState::Freed;
    kept.sites.freed = site;
    BlockCounts &tally = shard.counts[indexOf(family)];
    --tally.liveBlocks;
    tally.liveBytes -= entry->size;
    // A resize leaves frees alone; noteLive() tallies its outcome as a reallocation.
    if (purpose == Purpose::Free) {
        ++tally.frees;
    }
    return Standing::Live;
}

void BlockRecord::putBack(const void *block, const BlockEntry &taken, Purpose purpose) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    // The block was on record when taken, and addresses are never dropped.
    shard.find(block, hash).entry = taken;
    BlockCounts &tally = shard.counts[indexOf(taken.family)];
    ++tally.liveBlocks;
    tally.liveBytes += taken.size;
    // The purpose must match the one given to take(), or frees drifts.
    if (purpose == Purpose::Free) {
        --tally.frees;
    }
}

BlockEntry BlockRecord::lookup(const void *block) const {
    std::uint64_t hash = 0;
    const Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    return shard.entryOf(block, hash);
}

// Locks one shard at a time, so blocks in other shards may change during the walk.
void BlockRecord::forEachLive(
    const std::function<void(const void *block, const BlockEntry &entry)> &visit) const {
    for (std::size_t i = 0; i < shardCount(); ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        for (std::size_t at = 0; at < shard.capacity; ++at) {
            const Shard::Slot &slot = shard.slots[at];
            if (slot.block != nullptr && slot.entry.state == BlockState::Live) {
                visit(slot.block, slot.entry);
            }
        }
    }
}

// Shards are summed one after another, so under concurrent calls the total need not match any
// single moment.
BlockCounts BlockRecord::counts(Family family) const {
    BlockCounts sum;
    for (std::size_t i = 0; i < shardCount(); ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        const BlockCounts &tally = shard.counts[indexOf(family)];
        sum.liveBlocks += tally.liveBlocks;
        sum.liveBytes += tally.liveBytes;
        sum.allocations += tally.allocations;
        sum.reallocations += tally.reallocations;
        sum.frees += tally.frees;
    }
    return sum;
}

ErrorCode refusalOf(BlockRecord::Standing standing, MisuseCounts &misuse) {
    switch (standing) {
    case BlockRecord::Standing::LiveInOtherFamily: ++misuse.wrongHeap; return kHostWrongHeapError;
    case BlockRecord::Standing::Freed: ++misuse.freedBlock; return kHostFreedBlockError;
    case BlockRecord::Standing::Unknown:
    // Live shares the unknown-block answer, so callers should pass only a standing that take()
    // refused.
    case BlockRecord::Standing::Live: break;
    }
    ++misuse.unknownBlock;
    return kHostUnknownBlockError;
}

}  // namespace host
}  // namespace qorbasic
