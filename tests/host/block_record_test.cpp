// SPDX-License-Identifier: MIT
// The record of blocks on its own: how many freed records it keeps. Each
// shard keeps its share of kFreedRecordsKept, so that a record of many
// shards keeps no more than one of a single shard, and forgets its oldest
// first. The blocks are addresses the record never reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "block_record.h"

namespace {

using qorbasic::host::BlockEntry;
using qorbasic::host::BlockRecord;
using qorbasic::host::BlockState;
using qorbasic::host::Family;
using qorbasic::host::kFreedRecordsKept;
using qorbasic::host::kNoSite;

// Addresses one apart, from one 64 KiB-aligned base: within a region of
// 64 KiB (one shard's) while there are fewer than 65536 of them.
const void *blockAt(std::size_t index) {
    return reinterpret_cast<const void *>(std::uintptr_t{0x40000000} + index);
}

class BlockRecordTest : public ::testing::TestWithParam<unsigned> {};

// Frees three shares' worth of blocks into one shard: the latest share is
// all still known as freed, and the oldest are forgotten.
TEST_P(BlockRecordTest, AShardKeepsItsShareOfTheFreedRecordsAndForgetsTheOldest) {
    const unsigned shardBits = GetParam();
    const std::size_t share = kFreedRecordsKept >> shardBits;
    const std::size_t frees = 3 * share;
    ASSERT_TRUE(shardBits == 0 || frees <= 65536) << "the blocks would leave one shard's region";
    BlockRecord record(shardBits);
    for (std::size_t i = 0; i < frees; ++i) {
        ASSERT_TRUE(record.noteLive(blockAt(i), Family::Basic, 8, BlockRecord::Why::Allocated, {}));
        BlockEntry taken;
        ASSERT_EQ(
            record.take(blockAt(i), Family::Basic, BlockRecord::Purpose::Free, kNoSite, &taken),
            BlockRecord::Standing::Live);
    }
    std::size_t latestKept = 0;
    for (std::size_t i = frees - share; i < frees; ++i) {
        latestKept += record.lookup(blockAt(i)).state == BlockState::Freed ? 1 : 0;
    }
    EXPECT_EQ(latestKept, share) << "of the latest share of freed blocks";
    std::size_t oldestKept = 0;
    for (std::size_t i = 0; i < share; ++i) {
        oldestKept += record.lookup(blockAt(i)).state == BlockState::Freed ? 1 : 0;
    }
    EXPECT_EQ(oldestKept, 0u) << "of the oldest share, freed " << 2 * share << " frees before";
}

INSTANTIATE_TEST_SUITE_P(Shards, BlockRecordTest, ::testing::Values(0u, 2u, 4u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "shard_bits_" + std::to_string(info.param);
                         });

}  // namespace
