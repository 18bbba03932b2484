// SPDX-License-Identifier: MIT
// The record of blocks that the reference host's heaps and the checked
// table keep: every live block, in one family, and the latest freed ones,
// each with its size and the sites of its allocation, last resize and free,
// and each family's counts. Blocks are spread over shards by the region of
// addresses they lie in, each shard with a lock of its own, so that threads
// working on blocks of their own seldom meet on one lock. A freed record
// stays until its address is handed out again or until it is one of more
// than kFreedRecordsKept (spread evenly over the shards, each forgetting
// its oldest first) when its shard needs room. The shards' tables are in
// memory of the record's own, kept for later tables until it ends.
#ifndef QORBASIC_HOST_BLOCK_RECORD_H
#define QORBASIC_HOST_BLOCK_RECORD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "call_site.h"
#include "family.h"
#include "profile_recorder.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// Where a block's events happened; kNoSite for an event not recorded or
// not happened.
struct BlockSites {
    SiteId allocated = kNoSite;
    SiteId resized = kNoSite;  // the last resize, which handed out this address
    SiteId freed = kNoSite;
};

// The site that handed out the address an entry holds: its last resize,
// or its allocation.
SiteId handedOutAt(const BlockSites &sites);

enum class BlockState : std::uint8_t { Live, Freed, Unknown };

// What the record holds for one address. An Unknown entry holds nothing else.
struct BlockEntry {
    std::size_t size = 0;
    BlockSites sites;
    BlockState state = BlockState::Unknown;
    Family family = Family::Basic;
};

class BlockRecord {
public:
    // A record in 2^shardBits shards: one for an owner that reads the counts
    // at every call, many for one that serves many threads at once.
    explicit BlockRecord(unsigned shardBits);
    ~BlockRecord();
    BlockRecord(const BlockRecord &) = delete;
    BlockRecord &operator=(const BlockRecord &) = delete;

    enum class Why { Allocated, Resized };
    // Records `block` (never null) as live in `family` with `size` bytes and
    // `sites` (their freed site is not kept), counted as `why` says. Returns
    // false if it was live already, in either family: the record then holds
    // the new family, size and sites, and the old family counts it no more.
    bool noteLive(const void *block, Family family, std::size_t size, Why why,
                  const BlockSites &sites);

    enum class Standing { Live, LiveInOtherFamily, Freed, Unknown };
    enum class Purpose { Free, Resize };
    // Stores in *entry what the record holds for `block`. If it is live in
    // `family`, records it as freed at `site` and returns Live: the caller
    // now owns its fate. A Free counts as one. Otherwise changes nothing and
    // says why not.
    Standing take(const void *block, Family family, Purpose purpose, SiteId site,
                  BlockEntry *entry);

    // Records a block that take() took as live again, as `taken` (what take
    // stored) says, after the host refused to free or resize it.
    void putBack(const void *block, const BlockEntry &taken, Purpose purpose);

    // What the record holds for `block` now.
    BlockEntry lookup(const void *block) const;

    // Calls `visit` for each live block, shard by shard, under the shard's
    // lock: `visit` must not call the record.
    void forEachLive(
        const std::function<void(const void *block, const BlockEntry &entry)> &visit) const;

    // The counts of `family`, summed over the shards; failedRequests is not
    // the record's and stays 0.
    FamilyCounts counts(Family family) const;

    // Starts keeping a profile of the blocks noted from now on, if not kept
    // yet. Before the record is used from other threads.
    void startProfile();
    // The profile kept, or null if none is.
    const ProfileRecorder *profile() const;

private:
    struct Shard;
    std::size_t shardCount() const;
    // The shard of `block`, and in *hash the bits of its hash above the shard's.
    Shard &shardOf(const void *block, std::uint64_t *hash) const;

    struct Tables;
    const unsigned shardBits_;
    // The memory of the shards' tables; before the shards, so that it is
    // freed after them.
    std::unique_ptr<Tables> tables_;
    std::unique_ptr<Shard[]> shards_;
    std::unique_ptr<ProfileRecorder> profile_;  // null unless asked for: then one test a call
};

// Counts, in `misuse`, a block refused for `standing` (anything but Live)
// and returns the code a host answers for it.
ErrorCode refusalOf(BlockRecord::Standing standing, MisuseCounts &misuse);

}  // namespace host
}  // namespace qorbasic

#endif
