// SPDX-License-Identifier: MIT
// The reference host's guarded blocks: their alignment and fill patterns, a
// resize that always moves, writes outside a block caught at free, at resize
// and at the report, and writes into freed blocks caught while they are held
// back from reuse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::GuardFault;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

// Damages memory around and inside the reference host's blocks on purpose and checks what the host
// reports. Each test runs on a fresh host, whose table SetUp installs so that the C calls reach
// it. A test takes a block, writes through its raw address with scribble, and then reads the
// faults from host.report(). The stray writes rely on the host still owning the bytes they hit,
// either as guards around a block or as a freed block held back from reuse.
class GuardTest : public ::testing::Test {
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
    // Volatile keeps the compiler from dropping stores that nothing here reads back. The zero
    // written must differ from the guard and freed-byte patterns, or the write would leave no
    // trace.
    volatile unsigned char *start = bytes(block);
    // Both ends are included and offsets may be negative: -16 to -9 writes eight bytes before the
    // block, and equal ends write a single byte.
    for (std::ptrdiff_t at = first; at <= last; ++at) {
        start[at] = 0;
    }
}

bool allHold(const unsigned char *from, std::size_t count, unsigned char pattern) {
    // A count of 0 holds trivially, which lets the checks below run unchanged for blocks of size
    // 0.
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

TEST_F(GuardTest, BlocksAreAlignedFilledAndMovedByEveryResize) {
    using Allocate = ErrorCode (*)(std::size_t, void **);
    using Reallocate = ErrorCode (*)(void *, std::size_t, void **);
    using Free = ErrorCode (*)(void *);
    struct Calls {
        Allocate allocate;
        Reallocate reallocate;
        Free free;
    };
    for (const Calls &heap :
         {Calls{QorBasicAllocateBlock, QorBasicReallocateBlock, QorBasicFreeBlock},
          Calls{QorSubAllocateBlock, QorSubReallocateBlock, QorSubFreeBlock}}) {
        // The sizes take in the empty block and both sides of a 16-byte boundary, and each is
        // tried on both heaps.
        for (const std::size_t size : {0, 1, 7, 16, 17, 100}) {
            SCOPED_TRACE(size);
            void *block = nullptr;
            ASSERT_EQ(heap.allocate(size, &block), 0);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment,
                      0u);
            EXPECT_TRUE(allHold(bytes(block), size, qorbasic::host::kNewBytePattern));
            // Replaces the new-byte pattern with a value of the test's own, so that kept contents
            // can be told from freshly filled bytes after the resize.
            std::memset(block, 'c', size);

            void *const old = block;
            // Doubling and adding one grows even the empty block: 0 becomes 1, 7 becomes 15 and
            // 100 becomes 201. It leaves size + 1 new bytes after the old contents for the fill
            // check.
            ASSERT_EQ(heap.reallocate(block, 2 * size + 1, &block), 0);
            EXPECT_NE(block, old) << "a growing resize stayed in place";
            EXPECT_TRUE(allHold(bytes(block), size, 'c')) << "the contents were not kept";
            EXPECT_TRUE(allHold(bytes(block) + size, size + 1, qorbasic::host::kNewBytePattern));
            // Reading through the old address works only because the host keeps the replaced block
            // back instead of returning its memory at once.
            EXPECT_TRUE(allHold(bytes(old), size, qorbasic::host::kFreedBytePattern))
                << "the old block, held back, was not filled";

            void *const grown = block;
            // The block now has 2 * size + 1 bytes, so this shrinks it in every round: 201 goes to
            // 50, and for size 0 the single byte goes to none.
            ASSERT_EQ(heap.reallocate(block, size / 2, &block), 0);
            EXPECT_NE(block, grown) << "a shrinking resize stayed in place";
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment,
                      0u);
            EXPECT_EQ(heap.free(block), 0);
        }
    }
    EXPECT_TRUE(host.report().clean()) << host.report();
}

// Where the guards notice a write outside a live block.
enum class Seen { AtFree, AtResize, AtReport };

// One faulty write: the size asked for, the first and last byte written as inclusive offsets from
// the block's start, and the kind of fault the host should name.
struct StrayWrite {
    std::size_t size;
    std::ptrdiff_t first;
    std::ptrdiff_t last;
    GuardFault::Kind kind;
};

TEST_F(GuardTest, AWriteOutsideALiveBlockIsNamedWithHowFarItReached) {
    using Kind = GuardFault::Kind;
    // Six rows run past the end and three before the start, and the totals at the end of the test
    // depend on those counts. An empty block has no byte of its own, so even offset 0 is past its
    // end. Offset 31 is tried for sizes 10 and 16 alike, so the guard has to reach that far for
    // both.
    const StrayWrite writes[] = {
        {10, 10, 10, Kind::PastEnd},      {10, 10, 13, Kind::PastEnd},
        {10, 31, 31, Kind::PastEnd},      {16, 16, 16, Kind::PastEnd},
        {16, 31, 31, Kind::PastEnd},      {0, 0, 0, Kind::PastEnd},
        {10, -1, -1, Kind::BeforeStart},  {10, -16, -9, Kind::BeforeStart},
        {1, -16, -16, Kind::BeforeStart},
    };
    // Runs on through all 27 rounds, because they share one host and its report keeps the earlier
    // faults.
    std::size_t faults = 0;
    for (const Seen seen : {Seen::AtFree, Seen::AtResize, Seen::AtReport}) {
        for (const StrayWrite &write : writes) {
            SCOPED_TRACE(::testing::Message()
                         << "seen " << static_cast<int>(seen) << ", size " << write.size
                         << ", bytes " << write.first << " to " << write.last);
            void *block = nullptr;
            ASSERT_EQ(QorBasicAllocateBlock(write.size, &block), 0);
            scribble(block, write.first, write.last);
            // With AtReport neither branch runs, so the report below is the first to look at the
            // guards while the block is still live.
            if (seen == Seen::AtFree) {
                EXPECT_EQ(QorBasicFreeBlock(block), 0) << "the free itself is served";
            } else if (seen == Seen::AtResize) {
                // The damaged block is the one replaced here, so the fault must still carry its
                // old size, 10 rather than 18 for the first row.
                EXPECT_EQ(QorBasicReallocateBlock(block, write.size + 8, &block), 0);
            }
            Report report = host.report();
            // Each round must add exactly one fault, and the newest one comes last in the list.
            ASSERT_EQ(report.guardFaults.size(), ++faults);
            const GuardFault &fault = report.guardFaults.back();
            EXPECT_EQ(fault.kind, write.kind);
            EXPECT_STREQ(fault.family, "basic");
            EXPECT_EQ(fault.blockSize, write.size);
            EXPECT_EQ(fault.firstWritten, write.first);
            EXPECT_EQ(fault.lastWritten, write.last);
            // A block damaged under AtFree is already gone. In the other two cases it is still
            // live, and freeing it checks its guards once more without adding a second fault.
            if (seen != Seen::AtFree) {
                EXPECT_EQ(QorBasicFreeBlock(block), 0);
                EXPECT_EQ(host.report().guardFaults.size(), faults)
                    << "a fault was counted twice: its guard was not mended";
            }
        }
    }
    const Report report = host.report();
    // Three moments times six rows past the end make 18, and times three rows before the start
    // make 9, which together are the 27 faults counted.
    EXPECT_EQ(report.misuse.writtenPastEnd, 3 * 6u);
    EXPECT_EQ(report.misuse.writtenBeforeStart, 3 * 3u);
    EXPECT_EQ(report.misuse.total(), faults);
    EXPECT_FALSE(report.leaks());
    EXPECT_NE(text(report).find("guard fault: basic block of 10 bytes written 1 byte past its end "
                                "(bytes 10 to 10)\n"),
              std::string::npos)
        << report;
    // The distance tells how far the write reached and not how many bytes changed: bytes -16 to -9
    // are eight bytes but read as 16 before the start.
    EXPECT_NE(text(report).find("guard fault: basic block of 10 bytes written 16 bytes before "
                                "its start (bytes -16 to -9)\n"),
              std::string::npos);
    EXPECT_NE(text(report).find("verdict: MISUSE"), std::string::npos);
}

TEST_F(GuardTest, AWriteIntoAFreedBlockIsCaughtAtTheReport) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(24, &block), 0);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    // These offsets lie inside the 24 bytes, where a write to a live block would be legal. It is a
    // fault only because the block has been freed.
    scribble(block, 3, 5);
    Report report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.misuse.writtenAfterFree, 1u);
    EXPECT_NE(text(report).find("guard fault: freed sub block of 24 bytes written after it was "
                                "freed (bytes 3 to 5)\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(host.report().guardFaults.size(), 1u) << "counted again: the block was not mended";
}

TEST_F(GuardTest, AWriteIntoAFreedBlockIsCaughtWhenItLeavesTheQuarantine) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    scribble(block, 8, 8);  // past the end of a freed block: still a write after the free
    // Each round frees one more block. With the first that makes kQuarantineBlocks + 1, one more
    // than can be held back, so the oldest has to leave.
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

TEST_F(GuardTest, AWriteThroughTheAddressBeforeAResizeIsCaught) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
    void *const old = block;
    ASSERT_EQ(QorBasicReallocateBlock(block, 32, &block), 0);
    // The resize moved the block, so the old address now belongs to a freed block of 16 bytes.
    // That is why the fault names 16 and not the new size of 32.
    scribble(old, 0, 0);
    EXPECT_EQ(QorBasicFreeBlock(block), 0);
    const Report report = host.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.guardFaults[0].blockSize, 16u);
}

TEST_F(GuardTest, AFreedAddressStaysFreedWhileHeldBack) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    // One round fewer than in the test of a block leaving the quarantine: with the first block,
    // exactly kQuarantineBlocks are held back at the end, so it is still among them.
    for (std::size_t i = 0; i + 1 < qorbasic::host::kQuarantineBlocks; ++i) {
        void *later = nullptr;
        ASSERT_EQ(QorSubAllocateBlock(8, &later), 0);
        EXPECT_NE(later, block) << "a held-back block was handed out again";
        ASSERT_EQ(QorSubFreeBlock(later), 0);
    }
    // Still held back, the address is recognised as a block already freed, and the second free is
    // refused and counted as misuse.
    EXPECT_EQ(QorSubFreeBlock(block), kHostFreedBlockError);
    EXPECT_EQ(host.report().misuse.freedBlock, 1u);
}

}  // namespace
