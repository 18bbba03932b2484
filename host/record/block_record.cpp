// SPDX-License-Identifier: MIT
#include "block_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "spin_lock.h"

#if defined(__GNUC__)
// The profile is seldom kept: its test stays off the way of the record's work.
#  define QORBASIC_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#  define QORBASIC_UNLIKELY(condition) (condition)
#endif

namespace qorbasic {
namespace host {
namespace {

// A shard serves whole regions of 2^kRegionBits bytes of addresses. An
// allocator hands each thread blocks from regions of its own (the C
// library's gives each thread an arena), so a thread's calls mostly meet
// shards that no other thread takes at the time, and the shards' cache
// lines stay with the thread that uses them.
constexpr unsigned kRegionBits = 16;
constexpr std::size_t kFirstCapacity = 16;

// Fibonacci hashing: a multiple of 2^64 over the golden ratio spreads
// values a fixed stride apart evenly over the bits above the 32nd, folded
// onto the low ones here.
std::uint64_t spread(std::uintptr_t value) {
    const std::uint64_t product = static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15U;
    return product ^ (product >> 32);
}

std::uint64_t slotHash(const void *block) {
    return spread(reinterpret_cast<std::uintptr_t>(block));
}

[[noreturn]] void outOfRecordMemory() {
    (void)std::fputs("qorbasic host: no memory left to keep its record of blocks\n", stderr);
    std::abort();
}

}  // namespace

SiteId handedOutAt(const BlockSites &sites) {
    return sites.resized != kNoSite ? sites.resized : sites.allocated;
}

// The memory of the shards' tables, the record's own until its end. Each
// table is cut from a chunk of at least kChunkBytes, and a table a shard
// rebuilds away from waits, with the others of its size, for the next table
// of that size. Tables are made and dropped on every thread: kept apart
// from the C library's arenas, they leave no holes among the program's own
// blocks there, which arenas whose blocks threads hand each other keep and
// grow past.
struct BlockRecord::Tables {
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 18;
    static constexpr std::size_t kAlignment = 64;
    static constexpr unsigned kSizeClasses = 64;
    struct Waiting {
        Waiting *next;
    };
    struct alignas(kAlignment) Chunk {
        Chunk *next;
    };

    Tables() = default;
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
    ~Tables() {
        while (chunks != nullptr) {
            Chunk *next = chunks->next;
            ::operator delete (chunks, std::align_val_t{kAlignment});
            chunks = next;
        }
    }

    // Memory for a table of `slots` slots (a power of two), `bytes` in all,
    // a multiple of kAlignment; null if there is none to be had.
    void *take(std::size_t slots, std::size_t bytes) {
        const std::lock_guard<SpinLock> hold(lock);
        Waiting *&first = waiting[sizeClassOf(slots)];
        if (Waiting *table = first) {
            first = table->next;
            return table;
        }
        if (static_cast<std::size_t>(end - cut) < bytes) {
            const std::size_t chunkBytes = std::max(kChunkBytes, sizeof(Chunk) + bytes);
            void *memory = ::operator new (chunkBytes, std::align_val_t{kAlignment}, std::nothrow);
            if (memory == nullptr) {
                return nullptr;
            }
            chunks = new (memory) Chunk{chunks};
            cut = reinterpret_cast<unsigned char *>(chunks + 1);
            end = static_cast<unsigned char *>(memory) + chunkBytes;
        }
        void *table = cut;
        cut += bytes;
        return table;
    }

    // Takes back `table`, of `slots` slots, for the next of its size.
    void giveBack(void *table, std::size_t slots) {
        const std::lock_guard<SpinLock> hold(lock);
        Waiting *&first = waiting[sizeClassOf(slots)];
        first = new (table) Waiting{first};
    }

    // The power of two that `slots` is.
    static unsigned sizeClassOf(std::size_t slots) {
        unsigned sizeClass = 0;
        while ((std::size_t{1} << sizeClass) < slots) {
            ++sizeClass;
        }
        return sizeClass;
    }

    SpinLock lock;
    Waiting *waiting[kSizeClasses] = {};
    Chunk *chunks = nullptr;
    unsigned char *cut = nullptr;
    unsigned char *end = nullptr;
};

// One shard: an open-addressed table of the addresses it keeps, live or
// freed, with the counts of its live blocks by family. The table is rebuilt
// when it is three quarters full, dropping the freed records older than the
// shard's budget, to half full at most, in memory from the record's tables.
struct alignas(64) BlockRecord::Shard {
    struct Slot {
        const void *block;  // null: the slot is empty
        BlockEntry entry;
        std::uint32_t freedAt;  // the shard's free count when it was freed
    };
    struct Tally {
        std::size_t liveBlocks, liveBytes, allocations, reallocations, frees;
    };

    mutable SpinLock lock;
    // The frees and resizes taken here so far, modulo 2^32: the clock by
    // which freed records age.
    std::uint32_t takes = 0;
    std::uint32_t freedBudget = 0;
    std::size_t capacity = 0;  // a power of two, or 0
    std::size_t used = 0;
    Slot *slots = nullptr;  // in the record's tables
    Tally tally[kFamilyCount] = {};

    // The slot holding `block`, or the empty slot where it belongs; requires
    // the lock held and capacity > 0.
    Slot &find(const void *block, std::uint64_t hash) const {
        std::size_t index = hash & (capacity - 1);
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

    bool kept(const Slot &slot) const {
        return slot.block != nullptr &&
               (slot.entry.state == BlockState::Live ||
                static_cast<std::uint32_t>(takes - slot.freedAt) < freedBudget);
    }

    // Makes room for one more address; requires the lock held.
    void makeRoom(const BlockRecord &record) {
        if (4 * (used + 1) > 3 * capacity) {
            rebuild(*record.tables_);
        }
    }

    // Rebuilds the table for one more address, dropping the freed records
    // past the budget; requires the lock held. Seldom, and kept out of the
    // way of the calls that do not need it.
    __attribute__((noinline)) void rebuild(Tables &tables) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < capacity; ++i) {
            keep += kept(slots[i]) ? 1 : 0;
        }
        std::size_t rebuilt = kFirstCapacity;
        while (rebuilt < 2 * (keep + 1)) {
            rebuilt *= 2;
        }
        void *memory = tables.take(rebuilt, rebuilt * sizeof(Slot));
        if (memory == nullptr) {
            outOfRecordMemory();
        }
        Slot *const previous = slots;
        const std::size_t previousCapacity = capacity;
        slots = static_cast<Slot *>(memory);
        std::uninitialized_value_construct_n(slots, rebuilt);
        capacity = rebuilt;
        used = keep;
        for (std::size_t i = 0; i < previousCapacity; ++i) {
            if (kept(previous[i])) {
                find(previous[i].block, slotHash(previous[i].block)) = previous[i];
            }
        }
        if (previous != nullptr) {
            tables.giveBack(previous, previousCapacity);
        }
    }
};

BlockRecord::BlockRecord(unsigned shardBits)
    : shardBits_(shardBits), tables_(new Tables), shards_(new Shard[std::size_t{1} << shardBits]) {
    const std::size_t budget = std::max<std::size_t>(1, kFreedRecordsKept >> shardBits);
    for (std::size_t i = 0; i < shardCount(); ++i) {
        shards_[i].freedBudget = static_cast<std::uint32_t>(budget);
    }
}

BlockRecord::~BlockRecord() = default;

std::size_t BlockRecord::shardCount() const {
    return std::size_t{1} << shardBits_;
}

BlockRecord::Shard &BlockRecord::shardOf(const void *block, std::uint64_t *hash) const {
    *hash = slotHash(block);
    const std::uint64_t region = spread(reinterpret_cast<std::uintptr_t>(block) >> kRegionBits);
    return shards_[region & (shardCount() - 1)];
}

bool BlockRecord::noteLive(const void *block, Family family, std::size_t size, Why why,
                           const BlockSites &sites) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    shard.makeRoom(*this);
    Shard::Slot &slot = shard.find(block, hash);
    const bool wasLive = slot.block != nullptr && slot.entry.state == BlockState::Live;
    if (slot.block == nullptr) {
        ++shard.used;
    }
    if (wasLive) {
        Shard::Tally &before = shard.tally[indexOf(slot.entry.family)];
        --before.liveBlocks;
        before.liveBytes -= slot.entry.size;
        if (QORBASIC_UNLIKELY(profile_ != nullptr)) {
            profile_->gone(slot.entry.family, handedOutAt(slot.entry.sites), slot.entry.size);
        }
    }
    // Field by field: an entry made whole on the stack first is copied out
    // with wide loads that cannot be forwarded from the stores just made.
    slot.block = block;
    slot.entry.size = size;
    slot.entry.sites.allocated = sites.allocated;
    slot.entry.sites.resized = sites.resized;
    slot.entry.sites.freed = kNoSite;
    slot.entry.state = BlockState::Live;
    slot.entry.family = family;
    Shard::Tally &tally = shard.tally[indexOf(family)];
    ++tally.liveBlocks;
    tally.liveBytes += size;
    ++(why == Why::Allocated ? tally.allocations : tally.reallocations);
    // Under the shard's lock, where the test costs nothing measurable: the
    // profile's lock is only ever taken inside a shard's.
    if (QORBASIC_UNLIKELY(profile_ != nullptr)) {
        profile_->handedOut(family, handedOutAt(sites), size, why == Why::Resized);
    }
    return !wasLive;
}

BlockRecord::Standing BlockRecord::take(const void *block, Family family, Purpose purpose,
                                        SiteId site, BlockEntry *entry) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    if (shard.capacity == 0) {
        *entry = BlockEntry{};
        return Standing::Unknown;
    }
    Shard::Slot &slot = shard.find(block, hash);
    *entry = slot.block == nullptr ? BlockEntry{} : slot.entry;
    switch (entry->state) {
    case BlockState::Unknown: return Standing::Unknown;
    case BlockState::Freed: return Standing::Freed;
    case BlockState::Live: break;
    }
    if (entry->family != family) {
        return Standing::LiveInOtherFamily;
    }
    slot.entry.state = BlockState::Freed;
    slot.entry.sites.freed = site;
    slot.freedAt = shard.takes++;
    Shard::Tally &tally = shard.tally[indexOf(family)];
    --tally.liveBlocks;
    tally.liveBytes -= entry->size;
    if (purpose == Purpose::Free) {
        ++tally.frees;
    }
    if (QORBASIC_UNLIKELY(profile_ != nullptr)) {
        profile_->gone(family, handedOutAt(entry->sites), entry->size);
    }
    return Standing::Live;
}

void BlockRecord::putBack(const void *block, const BlockEntry &taken, Purpose purpose) {
    std::uint64_t hash = 0;
    Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    // The block was on record when taken, and a table is rebuilt only to
    // make room for a new address.
    shard.find(block, hash).entry = taken;
    Shard::Tally &tally = shard.tally[indexOf(taken.family)];
    ++tally.liveBlocks;
    tally.liveBytes += taken.size;
    if (purpose == Purpose::Free) {
        --tally.frees;
    }
    if (QORBASIC_UNLIKELY(profile_ != nullptr)) {
        profile_->back(taken.family, handedOutAt(taken.sites), taken.size);
    }
}

BlockEntry BlockRecord::lookup(const void *block) const {
    std::uint64_t hash = 0;
    const Shard &shard = shardOf(block, &hash);
    const std::lock_guard<SpinLock> hold(shard.lock);
    return shard.entryOf(block, hash);
}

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

FamilyCounts BlockRecord::counts(Family family) const {
    FamilyCounts sum;
    for (std::size_t i = 0; i < shardCount(); ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        const Shard::Tally &tally = shard.tally[indexOf(family)];
        sum.liveBlocks += tally.liveBlocks;
        sum.liveBytes += tally.liveBytes;
        sum.allocations += tally.allocations;
        sum.reallocations += tally.reallocations;
        sum.frees += tally.frees;
    }
    return sum;
}

void BlockRecord::startProfile() {
    if (!profile_) {
        profile_ = std::make_unique<ProfileRecorder>();
    }
}

const ProfileRecorder *BlockRecord::profile() const {
    return profile_.get();
}

ErrorCode refusalOf(BlockRecord::Standing standing, MisuseCounts &misuse) {
    switch (standing) {
    case BlockRecord::Standing::LiveInOtherFamily:
        ++misuse[MisuseKind::WrongFamily];
        return kHostWrongFamilyError;
    case BlockRecord::Standing::Freed:
        ++misuse[MisuseKind::FreedBlock];
        return kHostFreedBlockError;
    case BlockRecord::Standing::Unknown:
    case BlockRecord::Standing::Live: break;
    }
    ++misuse[MisuseKind::UnknownBlock];
    return kHostUnknownBlockError;
}

}  // namespace host
}  // namespace qorbasic
