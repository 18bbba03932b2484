// SPDX-License-Identifier: MIT
#include "quarantine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "byte_patterns.h"

namespace qorbasic {
namespace host {

// A shard's blocks: a ring, oldest first, that doubles when full. Its first
// room is taken when the quarantine is made, so that frees seldom allocate
// and the ring seldom lies among the client's blocks.
struct alignas(64) Quarantine::Shard {
    mutable SpinLock lock;
    std::vector<QuarantinedBlock> ring;
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t cost = 0;
    std::size_t bytes = 0;

    // The ring's size is a power of two.
    QuarantinedBlock &at(std::size_t i) { return ring[(first + i) & (ring.size() - 1)]; }
    const QuarantinedBlock &at(std::size_t i) const {
        return ring[(first + i) & (ring.size() - 1)];
    }

    // Adds `held` as the newest; false where the ring cannot grow.
    bool push(const QuarantinedBlock &held) {
        if (count == ring.size()) {
            std::vector<QuarantinedBlock> grown;
            try {
                grown.resize(ring.empty() ? kFirstRoom : 2 * ring.size());
            } catch (const std::bad_alloc &) {
                return false;
            }
            for (std::size_t i = 0; i < count; ++i) {
                grown[i] = at(i);
            }
            ring.swap(grown);
            first = 0;
        }
        at(count++) = held;
        cost += held.cost;
        bytes += held.size;
        return true;
    }

    // Takes out the oldest; requires count > 0.
    QuarantinedBlock pop() {
        const QuarantinedBlock oldest = at(0);
        first = (first + 1) & (ring.size() - 1);
        --count;
        cost -= oldest.cost;
        bytes -= oldest.size;
        return oldest;
    }

    static constexpr std::size_t kFirstRoom = 256;
};

Quarantine::Quarantine(std::size_t budget)
    : shardBudget_(budget / kQuarantineShards), shards_(new Shard[kQuarantineShards]) {
    if (shardBudget_ != 0) {
        for (std::size_t i = 0; i < kQuarantineShards; ++i) {
            shards_[i].ring.resize(Shard::kFirstRoom);
        }
    }
}

Quarantine::~Quarantine() = default;

std::size_t Quarantine::costOf(std::size_t hostBytes) {
    return hostBytes + sizeof(QuarantinedBlock);
}

namespace {

// The shard of the calling thread: threads take the shards in turn, so that
// up to kQuarantineShards threads freeing at once each have one to
// themselves, and one thread's frees leave in the order made.
std::atomic<std::size_t> threadsSeen{0};
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local std::size_t threadShard = SIZE_MAX;

}  // namespace

Quarantine::Shard &Quarantine::ownShard() const {
    if (threadShard == SIZE_MAX) {
        threadShard = threadsSeen.fetch_add(1, std::memory_order_relaxed) % kQuarantineShards;
    }
    return shards_[threadShard];
}

bool Quarantine::enter(const QuarantinedBlock &held) {
    if (held.cost > shardBudget_) {
        return false;
    }
    Shard &shard = ownShard();
    const std::lock_guard<SpinLock> hold(shard.lock);
    return shard.push(held);
}

std::size_t Quarantine::takeExcess(QuarantinedBlock *leaving, std::size_t room) {
    Shard &shard = ownShard();
    const std::lock_guard<SpinLock> hold(shard.lock);
    std::size_t taken = 0;
    while (taken < room && shard.cost > shardBudget_ && shard.count != 0) {
        leaving[taken++] = shard.pop();
    }
    return taken;
}

void Quarantine::forEach(const std::function<void(const QuarantinedBlock &)> &visit) const {
    for (std::size_t i = 0; i < kQuarantineShards; ++i) {
        const Shard &shard = shards_[i];
        const std::lock_guard<SpinLock> hold(shard.lock);
        for (std::size_t at = 0; at < shard.count; ++at) {
            visit(shard.at(at));
        }
    }
}

void Quarantine::drain(const std::function<void(const QuarantinedBlock &)> &leave) {
    for (std::size_t i = 0; i < kQuarantineShards; ++i) {
        std::vector<QuarantinedBlock> taken;
        {
            Shard &shard = shards_[i];
            const std::lock_guard<SpinLock> hold(shard.lock);
            try {
                taken.reserve(shard.count);
            } catch (const std::bad_alloc &) {
                // Left to the host as they are.
            }
            while (shard.count != 0 && taken.size() < taken.capacity()) {
                taken.push_back(shard.pop());
            }
        }
        for (const QuarantinedBlock &held : taken) {
            leave(held);
        }
    }
}

Quarantine::Counts Quarantine::counts() const {
    Counts sum;
    for (std::size_t i = 0; i < kQuarantineShards; ++i) {
        const std::lock_guard<SpinLock> hold(shards_[i].lock);
        sum.blocks += shards_[i].count;
        sum.bytes += shards_[i].bytes;
    }
    return sum;
}

void fillFreed(const QuarantinedBlock &held) {
    std::memset(held.block, kFreedBytePattern, held.size);
    if (held.selfWord != kNoSelfWord) {
        // cppcheck-suppress pointerSize ; a word of the block gets the pointer's own bytes
        std::memcpy(held.block + held.selfWord, &held.block, sizeof held.block);
    }
}

bool checkFreed(const QuarantinedBlock &held, const BlockGuards *guards, GuardFault *fault) {
    // A held block's guards are part of it: a change anywhere in its span is
    // a write after its free.
    const std::size_t front = guards != nullptr ? guards->front() : 0;
    const std::size_t rear =
        guards != nullptr ? guards->paddedSize(held.size) - front - held.size : 0;
    // The word left holding the block's address is checked as the pattern
    // while it still holds it, and left holding it.
    const SelfWordSetAside selfWord{held.block, held.selfWord};
    std::size_t first = 0;
    std::size_t last = 0;
    if (!mendFreedSpan(held.block - front, front, held.size, rear, &first, &last)) {
        return false;
    }
    const auto offset = [front](std::size_t at) {
        return static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(front);
    };
    *fault = GuardFault{GuardFault::Kind::AfterFree, nameOf(held.family), held.size, offset(first),
                        offset(last)};
    fault->freed = held.sites.freed;
    return true;
}

}  // namespace host
}  // namespace qorbasic
