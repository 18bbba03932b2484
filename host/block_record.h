// SPDX-License-Identifier: MIT
// The checked table's record of blocks: every address a host has handed
// out, live in one family or freed, with the live blocks' sizes and each
// family's counts. Blocks are spread over shards by address, each shard
// with a lock of its own, so that calls for different blocks seldom meet on
// one lock.
#ifndef QORBASIC_HOST_BLOCK_RECORD_H
#define QORBASIC_HOST_BLOCK_RECORD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "qorbasic_checked_table.hpp"
#include "spin_lock.h"

namespace qorbasic {
namespace host {

enum Family : std::uint8_t { kBasicFamily = 0, kSubFamily = 1, kFamilyCount = 2 };

class BlockRecord {
public:
    BlockRecord();
    ~BlockRecord();
    BlockRecord(const BlockRecord &) = delete;
    BlockRecord &operator=(const BlockRecord &) = delete;

    enum class Why { Allocated, Resized };
    // Records `block` (never null) as live in `family` with `size` bytes,
    // counted as `why` says. Returns false if it was live already (in either
    // family): the record then holds the new family and size.
    bool noteLive(const void *block, Family family, std::size_t size, Why why);

    enum class Standing { Live, LiveInOtherFamily, Freed, Unknown };
    enum class Purpose { Free, Resize };
    // If `block` is live in `family`, records it as freed, stores its size
    // in *size and returns Live: the caller now owns its fate. A Free counts
    // as one. Otherwise changes nothing and says why not.
    Standing take(const void *block, Family family, Purpose purpose, std::size_t *size);

    // Records a block that take() took as live again, as it was, after the
    // host refused to free or resize it.
    void putBack(const void *block, Family family, Purpose purpose, std::size_t size);

    // The counts of `family`, summed over the shards.
    BlockCounts counts(Family family) const;

    // Calls visit(block, family, size) for every live block, holding the
    // lock of the block's shard: the block cannot be taken meanwhile.
    // `visit` must not call the record.
    void forEachLive(const std::function<void(const void *, Family, std::size_t)> &visit) const;

private:
    struct Shard;
    Shard &shardOf(const void *block, std::uint64_t *hash) const;

    std::unique_ptr<Shard[]> shards_;
};

}  // namespace host
}  // namespace qorbasic

#endif
