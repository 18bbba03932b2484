// SPDX-License-Identifier: MIT
// The reference host's guarded blocks: their alignment and fill patterns, a
// resize that always moves, writes outside a block caught at free, at resize
// and at the report, and writes into freed blocks caught while they are held
// back from reuse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::GuardFault;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

// Each test runs on a new fixture, so counts of faults, misuse and quarantined blocks start from
// nothing. SetUp routes the QorBasic and QorSub calls to this host's table, and report() on the
// same host then shows what those calls left behind.
class ReferenceHostGuardTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpBasicFuncs(&host.table()); }

    ReferenceHost host;
};

unsigned char *bytes(void *block) {
    return static_cast<unsigned char *>(block);
}

// Writes the bytes from `first` to `last` of a block, as offsets from its
// start, as a faulty client would.
void scribble(void *block, std::ptrdiff_t first, std::ptrdiff_t last) {
    // Volatile keeps the compiler from dropping these stores as dead when the block is freed
    // straight after them or has been freed already. Both ends are included, so 10 to 13 writes
    // four bytes, and a negative offset lands in front of the block.
    volatile unsigned char *start = bytes(block);
    for (std::ptrdiff_t at = first; at <= last; ++at) {
        start[at] = 0;
    }
}

// A count of zero holds trivially, which lets the tests run the same checks on a block of size 0.
bool allHold(const unsigned char *from, std::size_t count, unsigned char pattern) {
    for (std::size_t i = 0; i < count; ++i) {
        if (from[i] != pattern) {
            return false;
        }
    }
    return true;
}

std::string text(const Report &report) {
    std::ostringstream out;
    out << report;
    return out.str();
}

TEST_F(ReferenceHostGuardTest, BlocksAreAlignedFilledAndMovedByEveryResize) {
    using Allocate = ErrorCode (*)(std::size_t, void **);
    using Reallocate = ErrorCode (*)(void *, std::size_t, void **);
    using Free = ErrorCode (*)(void *);
    // Holds one family's three calls, so that the basic and the sub family go through the same
    // checks.
    struct Calls {
        Allocate allocate;
        Reallocate reallocate;
        Free free;
    };
    for (const Calls &heap :
         {Calls{QorBasicAllocateBlock, QorBasicReallocateBlock, QorBasicFreeBlock},
          Calls{QorSubAllocateBlock, QorSubReallocateBlock, QorSubFreeBlock}}) {
        for (const std::size_t size : {0, 1, 7, 16, 17, 100}) {
            SCOPED_TRACE(size);
            void *block = nullptr;
            ASSERT_EQ(heap.allocate(size, &block), 0);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment,
                      0u);
            EXPECT_TRUE(allHold(bytes(block), size, qorbasic::host::kNewBytePattern));
            // Overwrites the new-block fill with a recognisable value, so the checks after the
            // resize can tell kept contents from freshly filled bytes.
            std::memset(block, 'c', size);

            void *const old = block;
            // Twice the size plus one grows every size in the list, 0 included: 0 becomes 1 and 17
            // becomes 35.
            ASSERT_EQ(heap.reallocate(block, 2 * size + 1, &block), 0);
            EXPECT_NE(block, old) << "a growing resize stayed in place";
            EXPECT_TRUE(allHold(bytes(block), size, 'c')) << "the contents were not kept";
            // The bytes gained by growing carry the new-block pattern. For size 17 these are the
            // 18 bytes from offset 17 to 34.
            EXPECT_TRUE(allHold(bytes(block) + size, size + 1, qorbasic::host::kNewBytePattern));
            // Reading the old address works only because the quarantine still holds its memory;
            // the resize has freed the block but not given it back.
            EXPECT_TRUE(allHold(bytes(old), size, qorbasic::host::kFreedBytePattern))
                << "the old block, in quarantine, was not filled";

            void *const grown = block;
            // The block now has 2 * size + 1 bytes, so half the original size shrinks it in every
            // case, even 1 byte to 0 when size is 0.
            ASSERT_EQ(heap.reallocate(block, size / 2, &block), 0);
            EXPECT_NE(block, grown) << "a shrinking resize stayed in place";
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment,
                      0u);
            EXPECT_EQ(heap.free(block), 0);
        }
    }
    // Every block was freed through its own family, so nothing may be left over: no leak, no
    // misuse and no guard fault, for blocks of zero bytes too.
    EXPECT_TRUE(host.report().clean()) << host.report();
}

// Where the guards notice a write outside a live block.
enum class Seen { AtFree, AtResize, AtReport };

// One write and the fault expected from it. The offsets count from the block's start and include
// both ends, so an offset equal to size is the first byte past the end and -1 is the last byte
// before the start.
struct StrayWrite {
    std::size_t size;
    std::ptrdiff_t first;
    std::ptrdiff_t last;
    GuardFault::Kind kind;
};

TEST_F(ReferenceHostGuardTest, AWriteOutsideALiveBlockIsNamedWithHowFarItReached) {
    using Kind = GuardFault::Kind;
    // Several rows leave untouched guard bytes between the block and the write, such as offset 31
    // on a block of 10 or -16 to -9, so a guard checked only next to the block would miss them. A
    // block of size 0 has no bytes of its own, which makes offset 0 already past its end.
    const StrayWrite writes[] = {
        {10, 10, 10, Kind::PastEnd},      {10, 10, 13, Kind::PastEnd},
        {10, 31, 31, Kind::PastEnd},      {16, 16, 16, Kind::PastEnd},
        {16, 31, 31, Kind::PastEnd},      {0, 0, 0, Kind::PastEnd},
        {10, -1, -1, Kind::BeforeStart},  {10, -16, -9, Kind::BeforeStart},
        {1, -16, -16, Kind::BeforeStart},
    };
    // The host keeps its faults over all rounds, so the expected number rises by one for each
    // write, up to 3 * 9 = 27, and the newest fault is the last in the list.
    std::size_t faults = 0;
    for (const Seen seen : {Seen::AtFree, Seen::AtResize, Seen::AtReport}) {
        for (const StrayWrite &write : writes) {
            SCOPED_TRACE(::testing::Message()
                         << "seen " << static_cast<int>(seen) << ", size " << write.size
                         << ", bytes " << write.first << " to " << write.last);
            void *block = nullptr;
            ASSERT_EQ(QorBasicAllocateBlock(write.size, &block), 0);
            scribble(block, write.first, write.last);
            if (seen == Seen::AtFree) {
                EXPECT_EQ(QorBasicFreeBlock(block), 0) << "the free itself is served";
            } else if (seen == Seen::AtResize) {
                // The resize checks the old block's guards and then replaces block with the new
                // address. The fault must therefore give the size before the resize, not
                // write.size + 8.
                EXPECT_EQ(QorBasicReallocateBlock(block, write.size + 8, &block), 0);
            }
            // For AtReport nothing has looked at the block since the write, so taking the report
            // must itself check the blocks still live.
            Report report = host.report();
            ASSERT_EQ(report.guardFaults.size(), ++faults);
            const GuardFault &fault = report.guardFaults.back();
            EXPECT_EQ(fault.kind, write.kind);
            EXPECT_STREQ(fault.family, "basic");
            EXPECT_EQ(fault.blockSize, write.size);
            EXPECT_EQ(fault.firstWritten, write.first);
            EXPECT_EQ(fault.lastWritten, write.last);
            // After AtFree the block is gone, and another free would add a misuse of its own. In
            // the other two cases a live block remains; freeing it avoids a leak and checks its
            // guards once more.
            if (seen != Seen::AtFree) {
                EXPECT_EQ(QorBasicFreeBlock(block), 0);
                EXPECT_EQ(host.report().guardFaults.size(), faults)
                    << "a fault was counted twice: its guard was not mended";
            }
        }
    }
    const Report report = host.report();
    // Six rows of the table write past the end and three before the start, each seen in three
    // ways: 18 and 9, together the 27 faults counted.
    EXPECT_EQ(report.misuse[MisuseKind::WrittenPastEnd], 3 * 6u);
    EXPECT_EQ(report.misuse[MisuseKind::WrittenBeforeStart], 3 * 3u);
    EXPECT_EQ(report.misuse.total(), faults);
    EXPECT_FALSE(report.leaks());
    // Each fault, alone in a report, is written with its own bytes.
    std::string alone;
    for (const GuardFault &fault : report.guardFaults) {
        Report one;
        one.guardFaults = {fault};
        alone += text(one);
    }
    EXPECT_NE(alone.find("guard fault: basic block of 10 bytes written 1 byte past its end "
                         "(bytes 10 to 10)\n"),
              std::string::npos)
        << alone;
    // The distance is that of the farthest byte from the start, 16 here, although only the eight
    // bytes from -16 to -9 were written.
    EXPECT_NE(alone.find("guard fault: basic block of 10 bytes written 16 bytes before "
                         "its start (bytes -16 to -9)\n"),
              std::string::npos);
    // Together, from the one call that allocated them, they are an entry for each kind.
    EXPECT_NE(text(report).find("guard fault: 18 basic blocks of "), std::string::npos) << report;
    EXPECT_NE(text(report).find("guard fault: 9 basic blocks of "), std::string::npos);
    EXPECT_NE(text(report).find("host report: MISUSE"), std::string::npos);
}

TEST_F(ReferenceHostGuardTest, AWriteIntoAFreedBlockIsCaughtAtTheReport) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(24, &block), 0);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    scribble(block, 3, 5);
    Report report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.misuse[MisuseKind::WrittenAfterFree], 1u);
    EXPECT_NE(text(report).find("guard fault: freed sub block of 24 bytes written after it was "
                                "freed (bytes 3 to 5)\n"),
              std::string::npos)
        << report;
    // Faults stay in later reports, so one is still expected here. A second would mean that the
    // same damaged bytes had been found again.
    EXPECT_EQ(host.report().guardFaults.size(), 1u) << "counted again: the block was not mended";
}

TEST_F(ReferenceHostGuardTest, AWriteIntoAFreedBlockIsCaughtWhenItLeavesTheQuarantine) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    scribble(block, 8, 8);  // past the end of a freed block: still a write after the free
    // With the block under test, this frees one more than the quarantine holds, which pushes out
    // the oldest. No report may be taken before the loop ends, since it would find the write
    // itself.
    for (std::size_t i = 0; i < qorbasic::host::kQuarantineBlocks; ++i) {
        void *later = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(8, &later), 0);
        ASSERT_EQ(QorBasicFreeBlock(later), 0);
    }
    // The block has left the quarantine: only that departure can have seen the write.
    const Report report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.guardFaults[0].firstWritten, 8);
    EXPECT_EQ(report.guardFaults[0].lastWritten, 8);
}

TEST_F(ReferenceHostGuardTest, AWriteThroughTheAddressBeforeAResizeIsCaught) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
    void *const old = block;
    ASSERT_EQ(QorBasicReallocateBlock(block, 32, &block), 0);
    // The resize moved the block, so the old address now belongs to a freed block in quarantine.
    // The fault carries that block's 16 bytes, not the 32 of the new one.
    scribble(old, 0, 0);
    EXPECT_EQ(QorBasicFreeBlock(block), 0);
    const Report report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.guardFaults[0].blockSize, 16u);
}

TEST_F(ReferenceHostGuardTest, AFreedAddressStaysFreedWhileQuarantined) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    // One round fewer than the bound: with the first block the quarantine is exactly full, and one
    // more free would push that block out.
    for (std::size_t i = 0; i + 1 < qorbasic::host::kQuarantineBlocks; ++i) {
        void *later = nullptr;
        ASSERT_EQ(QorSubAllocateBlock(8, &later), 0);
        EXPECT_NE(later, block) << "a quarantined block was handed out again";
        ASSERT_EQ(QorSubFreeBlock(later), 0);
    }
    // The address is still known as a freed one, so a second free is refused with the error for
    // freed blocks.
    EXPECT_EQ(QorSubFreeBlock(block), kHostFreedBlockError);
    EXPECT_EQ(host.report().misuse[MisuseKind::FreedBlock], 1u);
}

// The quarantine keeps as many freed blocks as its header says, and
// gives the memory of the others back: by their number for small blocks,
// by their bytes for large ones.
struct Quarantined {
    const char *name;
    std::size_t size;
    std::size_t frees;
    std::size_t quarantined;
};

// Nine more small blocks than the bound leave just the bound. Of the large ones, four quarters
// fill the byte limit, so of nine freed blocks four stay and five are given back.
const Quarantined quarantines[] = {
    {"small_blocks_by_number", 24, qorbasic::host::kQuarantineBlocks + 9,
     qorbasic::host::kQuarantineBlocks},
    {"large_blocks_by_bytes", qorbasic::host::kQuarantineBytes / 4, 9, 4},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Quarantined &each, std::ostream *out) {
    *out << each.name;
}

class ReferenceHostQuarantineTest : public ReferenceHostGuardTest,
                                    public ::testing::WithParamInterface<Quarantined> {};

TEST_P(ReferenceHostQuarantineTest, HoldsBackTheLatestFreedBlocksAndGivesTheOthersBack) {
    const Quarantined &each = GetParam();
    for (std::size_t i = 0; i < each.frees; ++i) {
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(each.size, &block), 0);
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
    }
    const Report report = host.report();
    EXPECT_EQ(report.basic.quarantinedBlocks, each.quarantined);
    // The bytes are counted by the sizes asked for, without the guards around the blocks.
    EXPECT_EQ(report.basic.quarantinedBytes, each.quarantined * each.size);
    // Each family has its own figures, and no sub block was freed here.
    EXPECT_EQ(report.sub.quarantinedBlocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachBound, ReferenceHostQuarantineTest, ::testing::ValuesIn(quarantines),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Writes `reach` bytes past the end of `block`, of `size` bytes, and frees it.
void overrunAndFree(void *block, std::size_t size, std::ptrdiff_t reach) {
    // A failed ASSERT leaves only this helper, not the test that called it, and needs the helper
    // to return void.
    ASSERT_NE(block, nullptr);
    scribble(block, static_cast<std::ptrdiff_t>(size),
             static_cast<std::ptrdiff_t>(size) + reach - 1);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
}

std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ReferenceHostGuardTest, FaultsFromOneSiteAreOneEntryWithTheirCountAndRanges) {
    void *block = nullptr;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(QorBasicAllocateBlock(10, &block), 0);  // one site
        overrunAndFree(block, 10, 1);
    }
    EXPECT_EQ(QorBasicAllocateBlock(24, &block), 0);  // another
    overrunAndFree(block, 24, 3);
    // The reach is size - 6, so size 8 writes bytes 8 to 9 and size 12 writes 12 to 17. Sizes and
    // reaches both vary, so the merged entry has to give ranges.
    for (std::size_t size = 8; size <= 12; ++size) {
        EXPECT_EQ(QorBasicAllocateBlock(size, &block), 0);  // a third, 2 to 6 bytes past
        overrunAndFree(block, size, static_cast<std::ptrdiff_t>(size) - 6);
    }
    const Report report = host.report();
    // 50 from the first site, 1 from the second and 5 from the third. Merging happens only in the
    // written text, not in the list of faults.
    EXPECT_EQ(report.guardFaults.size(), 56u) << "each fault is still counted and kept";
    const std::string written = text(report);
    EXPECT_EQ(occurrences(written, "guard fault:"), 3u) << written;
    EXPECT_NE(
        written.find("[overrun] guard fault: 50 basic blocks of 10 bytes, each written 1 byte past "
                     "its end (the first: bytes 10 to 10)\n    allocated at "),
        std::string::npos)
        << written;
    EXPECT_NE(
        written.find("[overrun] guard fault: basic block of 24 bytes written 3 bytes past its end "
                     "(bytes 24 to 26)\n"),
        std::string::npos)
        << written;
    EXPECT_NE(
        written.find("[overrun] guard fault: 5 basic blocks of 8 to 12 bytes, each written 2 to 6 "
                     "bytes past its end (the first: bytes 8 to 9)\n"),
        std::string::npos)
        << written;
    // Only the two entries that stand for several faults speak of a first one; the single fault of
    // 24 bytes does not.
    EXPECT_EQ(occurrences(written, "the first found by the call at"), 2u) << written;
}

// A freed block keeps a word that holds its own address (a padded block's header word), so that
// a second free through that word is a double free; a write over the word is still caught.
TEST_F(ReferenceHostGuardTest, AFreedBlockKeepsAWordHoldingItsAddressAndCatchesAWriteOverIt) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(64, &block), 0);
    // Puts the block's own address at offset 16, where the free must leave it while filling the
    // bytes around it.
    std::memcpy(bytes(block) + 16, &block, sizeof block);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    void *kept = nullptr;
    std::memcpy(&kept, bytes(block) + 16, sizeof kept);
    EXPECT_EQ(kept, block);
    EXPECT_TRUE(allHold(bytes(block), 16, qorbasic::host::kFreedBytePattern));
    // The rest of the block after the word: with pointers of eight bytes it ends at 24, and 64 -
    // 24 leaves 40.
    EXPECT_TRUE(allHold(bytes(block) + 24, 40, qorbasic::host::kFreedBytePattern));
    Report report = host.report();
    EXPECT_TRUE(report.guardFaults.empty()) << report;
    EXPECT_EQ(QorBasicFreeBlock(kept), kHostFreedBlockError);
    report = host.report();
    ASSERT_EQ(report.misuseDetails.size(), 1u) << report;
    EXPECT_EQ(report.misuseDetails[0].kind, MisuseKind::FreedBlock);
    // A byte of the word changed to what it does not hold: a write of zero could leave it as it
    // was, as where the heap lies below 4 GiB and the address's higher bytes are zero.
    bytes(block)[20] = static_cast<unsigned char>(~bytes(block)[20]);
    report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    // Only byte 20 was changed, but the word no longer holds the block's address, so the fault
    // covers all of it, bytes 16 to 23.
    EXPECT_EQ(report.guardFaults[0].firstWritten, 16);
    EXPECT_EQ(report.guardFaults[0].lastWritten, 23);
}

}  // namespace
