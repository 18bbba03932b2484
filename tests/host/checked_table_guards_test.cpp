// SPDX-License-Identifier: MIT
// The checked table's guards: a write just outside a block is caught when
// the block is freed, resized or the report is taken, and named; blocks
// keep the host's alignment; the host sees none of it; and the fault
// handler hears of every kind of fault as it happens.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_page.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "report_text.h"
#include "test_host.h"

namespace {

using qorbasic::host::CheckedFault;
using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::GuardFault;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;

// Guarded checked tables over the reference host, whose own guards would
// name any write that missed the checked table's; every fault told is kept.
class CheckedTableGuardedTest : public ::testing::Test {
protected:
    // Runs while `checked`, the last member, is being built. The lambda it returns holds only
    // `this` and uses `checked` when a fault is told, by which time the table is complete.
    CheckedOptions guarded() {
        CheckedOptions options;
        options.guardBlocks = true;
        options.onFault = [this](const CheckedFault &fault) {
            told.push_back(fault);
            // The handler may take the report, which already counts the fault.
            const CheckedReport now = checked.report();
            // In the Report rows below, the handler runs inside report() and calls it again.
            // `told` still ends with one entry, so the nested call must not find the same write
            // anew.
            countedWhenTold.push_back(now.misuse.total());
        };
        return options;
    }

    // The QorBasic and QorSub calls of the tests go through the table set here, so this has to
    // come before the first of them.
    void SetUp() override { SetUpBasicFuncs(&checked.table()); }

    ReferenceHost host;
    std::vector<CheckedFault> told;
    std::vector<std::size_t> countedWhenTold;  // the misuse counted as each fault was told
    // Declared last because it needs the host's table, and its handler writes to the two vectors.
    // Members end in reverse order, so the table ends while the host and both vectors still exist.
    CheckedTable checked{host.table(), guarded()};
};

// Where the stray byte lands, and what finds it.
enum class FoundAt { Free, Resize, Report };
// Each block is 10 bytes long and one byte is written, so the offset is both the first and the
// last byte the fault should name.
struct Stray {
    const char *name;
    bool sub;               // in a sub block, else a basic one
    std::ptrdiff_t offset;  // from the block's start: -1 before it, 10 just past it
    FoundAt foundAt;
    GuardFault::Kind kind;
    // Searched for as a part of the report's text, so what stands before or after it is free to
    // change.
    const char *line;
};

// Each side of the block is paired once with each way of finding the write, six rows in all. The
// families are mixed so that both sides are tried in a basic and in a sub block.
const Stray strays[] = {
    {"one_byte_past_the_end_found_at_free", false, 10, FoundAt::Free, GuardFault::Kind::PastEnd,
     "guard fault: basic block of 10 bytes written 1 byte past its end (bytes 10 to 10)"},
    {"one_byte_before_the_start_found_at_free", true, -1, FoundAt::Free,
     GuardFault::Kind::BeforeStart,
     "guard fault: sub block of 10 bytes written 1 byte before its start (bytes -1 to -1)"},
    {"one_byte_past_the_end_found_at_resize", true, 10, FoundAt::Resize, GuardFault::Kind::PastEnd,
     "guard fault: sub block of 10 bytes written 1 byte past its end (bytes 10 to 10)"},
    {"one_byte_before_the_start_found_at_resize", false, -1, FoundAt::Resize,
     GuardFault::Kind::BeforeStart,
     "guard fault: basic block of 10 bytes written 1 byte before its start (bytes -1 to -1)"},
    {"one_byte_past_the_end_found_at_report", false, 10, FoundAt::Report, GuardFault::Kind::PastEnd,
     "guard fault: basic block of 10 bytes written 1 byte past its end (bytes 10 to 10)"},
    {"one_byte_before_the_start_found_at_report", true, -1, FoundAt::Report,
     GuardFault::Kind::BeforeStart,
     "guard fault: sub block of 10 bytes written 1 byte before its start (bytes -1 to -1)"},
};

class CheckedTableStrayTest : public CheckedTableGuardedTest,
                              public ::testing::WithParamInterface<Stray> {};

TEST_P(CheckedTableStrayTest, IsCaughtOnceAndNamed) {
    const Stray &stray = GetParam();
    // All three functions must come from one family: freeing a block through the other is refused
    // and counted as a misuse of its own, which would break the total of one expected below.
    const auto allocate = stray.sub ? QorSubAllocateBlock : QorBasicAllocateBlock;
    const auto reallocate = stray.sub ? QorSubReallocateBlock : QorBasicReallocateBlock;
    const auto free = stray.sub ? QorSubFreeBlock : QorBasicFreeBlock;
    void *block = nullptr;
    ASSERT_EQ(allocate(10, &block), 0);
    // Offset -1 or 10 lies outside the 10 bytes asked for but must lie inside what the checked
    // table asked of the host. The host's clean report at the end depends on that.
    static_cast<unsigned char *>(block)[stray.offset] = 0x5A;
    switch (stray.foundAt) {
    case FoundAt::Free: ASSERT_EQ(free(block), 0); break;
    case FoundAt::Resize: ASSERT_EQ(reallocate(block, 100, &block), 0); break;
    case FoundAt::Report: break;
    }
    // In the Report rows nothing has looked at the guards yet. The report taken next finds the
    // write and tells it, so by the later check `told` has one entry in every row.
    ASSERT_EQ(told.size(), stray.foundAt == FoundAt::Report ? 0u : 1u);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    const GuardFault &fault = report.guardFaults[0];
    EXPECT_EQ(fault.kind, stray.kind);
    // In the Resize rows the block is 100 bytes long by now, yet the fault must give the 10 bytes
    // it had when the write was found.
    EXPECT_EQ(fault.blockSize, 10u);
    EXPECT_EQ(fault.firstWritten, stray.offset);
    EXPECT_EQ(fault.lastWritten, stray.offset);
    EXPECT_EQ(report.misuse.total(), 1u);
    // Together with the total of one, this shows that the write was counted under its own side and
    // under no other kind.
    EXPECT_EQ(stray.kind == GuardFault::Kind::PastEnd
                  ? report.misuse[MisuseKind::WrittenPastEnd]
                  : report.misuse[MisuseKind::WrittenBeforeStart],
              1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, CheckedFault::Kind::GuardFault);
    EXPECT_STREQ(told[0].what, stray.kind == GuardFault::Kind::PastEnd ? "written past end"
                                                                       : "written before start");
    const std::string text = textOf(report);
    EXPECT_NE(text.find(stray.line), std::string::npos) << text;
    EXPECT_NE(text.find("MISUSE: "), std::string::npos) << text;

    // The guard was made whole: the fault is counted once, and what follows
    // is clean, in the checked table and in the host behind it.
    if (stray.foundAt != FoundAt::Free) {
        // The Free rows skip this, since a second free would itself be a misuse. In the others it
        // checks the guards once more: a stray byte left in place by the report would be found
        // again and told twice.
        ASSERT_EQ(free(block), 0);
    }
    EXPECT_EQ(checked.report().guardFaults.size(), 1u);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(host.report().clean()) << host.report();
}

INSTANTIATE_TEST_SUITE_P(EachStray, CheckedTableStrayTest, ::testing::ValuesIn(strays),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckedTableGuardedTest, AResizeKeepsTheContentsAndGuardsTheNewSize) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
    for (unsigned char i = 0; i < 10; ++i) {
        static_cast<unsigned char *>(block)[i] = i;
    }
    // Grown, shrunk below the first size and grown again: each time the
    // contents stay and the guards fit the new size.
    for (const std::size_t size : {40, 3, 17}) {
        ASSERT_EQ(QorBasicReallocateBlock(block, size, &block), 0);
        // Only three bytes are compared, because the shrink to 3 gives up bytes 3 to 9 and the
        // later growth to 17 need not bring them back.
        for (unsigned char i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<unsigned char *>(block)[i], i) << "size " << size;
        }
        // The report checks the guards at every size. After the shrink to 3, old contents lie
        // where the new end guard begins, so a guard not written afresh would show up here as a
        // fault.
        EXPECT_EQ(checked.report().misuse.total(), 0u) << checked.report();
    }
    // Byte 17 is the first past the last size. Guards still placed for 10, 40 or 3 bytes would not
    // give both a block size and a first written byte of 17.
    static_cast<unsigned char *>(block)[17] = 0;
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].blockSize, 17u);
    EXPECT_EQ(report.guardFaults[0].firstWritten, 17);
    EXPECT_TRUE(host.report().clean()) << host.report();
}

TEST_F(CheckedTableGuardedTest, TheReportShowsTheWritesItChecksAndNoOthers) {
    EXPECT_NE(textOf(checked.report()).find("checked table report: clean"), std::string::npos);
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    unsigned char *bytes = static_cast<unsigned char *>(block);
    // One write on each side of the same block: the single free that follows must count both, not
    // stop at the first.
    bytes[8] = 0;
    *(bytes - 1) = 0;
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    bytes[0] = 0;  // after its free: not checked
    const std::string text = textOf(checked.report());
    EXPECT_NE(text.find("  misuse: 1 written past end, 1 written before start\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("written after free"), std::string::npos) << text;
    EXPECT_NE(text.find("not checked: writes into freed blocks"), std::string::npos) << text;
}

// Adding guards to such a size would wrap round. With 16 bytes of them, say, SIZE_MAX - 4 would
// become 11, and the host would gladly serve a tiny block for a huge request.
TEST_F(CheckedTableGuardedTest, ASizeTooLargeForItsGuardsIsLeftToTheHostToFail) {
    void *block = nullptr;
    EXPECT_EQ(QorBasicAllocateBlock(SIZE_MAX - 4, &block), kHostOutOfMemoryError);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(QorSubAllocateBlock(8, &block), 0);
    void *const live = block;
    EXPECT_EQ(QorSubReallocateBlock(block, SIZE_MAX, &block), kHostOutOfMemoryError);
    // A failed resize leaves the old block live and the caller's pointer unchanged, so the free
    // below is a proper one.
    EXPECT_EQ(block, live);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    const CheckedReport report = checked.report();
    // One failure in each family. They are counted as failed requests and not as misuse, so the
    // report stays clean.
    EXPECT_EQ(report.basic.failedRequests + report.sub.failedRequests, 2u);
    EXPECT_TRUE(report.clean()) << report;
}

// ---- alignment -------------------------------------------------------------------

// A host whose blocks have a known alignment, and the checked table over it.
struct AlignedHost {
    const char *name;
    std::size_t alignment;
    // A plain function pointer, so the rows' lambdas capture nothing: each makes its own host and
    // is handed the alignment.
    void (*run)(std::size_t alignment);
};

constexpr std::size_t kLargestSize = 300;

// Allocates and resizes a block of every size up to kLargestSize through a
// guarded checked table over `real`, each one aligned to `alignment`.
void expectEverySizeAligned(const BasicFuncs &real, std::size_t alignment) {
    CheckedOptions options;
    options.guardBlocks = true;
    // A guard in front moves the caller's block away from the address the host gave. The block
    // stays aligned only if that shift is a multiple of this value.
    options.hostAlignment = alignment;
    CheckedTable checked(real, options);
    SetUpBasicFuncs(&checked.table());
    std::vector<void *> blocks;
    for (std::size_t size = 0; size <= kLargestSize; ++size) {
        void *block = nullptr;
        ASSERT_EQ(
            size % 2 == 0 ? QorBasicAllocateBlock(size, &block) : QorSubAllocateBlock(size, &block),
            0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << "size " << size;
        blocks.push_back(block);
    }
    for (std::size_t size = 0; size <= kLargestSize; ++size) {
        // A reference, so the resize writes the new address back into the vector, where the
        // freeing loop finds it.
        void *&block = blocks[size];
        // The sizes are mirrored: 0 grows to 300, 100 to 200, 150 stays as it is and 300 shrinks
        // to 0. Every size is thus met both as a first and as a resized one.
        const std::size_t resized = kLargestSize - size;
        ASSERT_EQ(size % 2 == 0 ? QorBasicReallocateBlock(block, resized, &block)
                                : QorSubReallocateBlock(block, resized, &block),
                  0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u)
            << "resized from " << size << " to " << resized;
    }
    // The index is still the size first asked for, so its parity picks the family that allocated
    // the block.
    for (std::size_t size = 0; size <= kLargestSize; ++size) {
        ASSERT_EQ(size % 2 == 0 ? QorBasicFreeBlock(blocks[size]) : QorSubFreeBlock(blocks[size]),
                  0);
    }
    EXPECT_TRUE(checked.report().clean()) << checked.report();
}

// A host whose blocks are aligned to kWideAlignment, carved out of malloc's.
constexpr std::size_t kWideAlignment = 64;
// Kept for each block because free() accepts only the address malloc gave, not the aligned one,
// and a resize must know how many bytes it may copy.
struct WideBlock {
    void *start;  // what malloc gave
    std::size_t size;
};
// Keyed by the aligned address handed out. An entry lives as long as its block, so an empty map
// means that every block was given back.
std::unordered_map<void *, WideBlock> wideBlocks;

void *wideBlock(std::size_t size) {
    void *start = std::malloc(size + kWideAlignment);
    if (start == nullptr) {
        return nullptr;
    }
    // Rounds up to the next multiple of 64. A start of 0x1010 becomes 0x104F and then 0x1040,
    // while 0x1040 stays as it is. The shift is at most 63 bytes, which the 64 extra bytes cover.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start) + kWideAlignment - 1;
    void *block = reinterpret_cast<void *>(at & ~std::uintptr_t{kWideAlignment - 1});
    wideBlocks[block] = WideBlock{start, size};
    return block;
}

ErrorCode allocateWide(void *, std::size_t size, const char *, void **outBlock) {
    void *block = wideBlock(size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    *outBlock = block;
    return 0;
}

ErrorCode freeWide(void *, void *block) {
    // at() throws for an address this host did not hand out, so a wrong pointer from the checked
    // table never reaches free().
    std::free(wideBlocks.at(block).start);
    wideBlocks.erase(block);
    return 0;
}

// Always moves the block. The new one is obtained first, so on failure the old block and its entry
// are untouched.
ErrorCode reallocateWide(void *, void *block, std::size_t size, const char *, void **outBlock) {
    void *resized = wideBlock(size);
    if (resized == nullptr) {
        return kHostOutOfMemoryError;
    }
    // The smaller of the two sizes keeps the copy inside both blocks. It must come before
    // freeWide, which releases the old bytes and erases the size read here.
    std::memcpy(resized, block, std::min(size, wideBlocks.at(block).size));
    freeWide(nullptr, block);
    *outBlock = resized;
    return 0;
}

const AlignedHost alignedHosts[] = {
    {"the_reference_host", qorbasic::host::kBlockAlignment,
     [](std::size_t alignment) {
         // Outlives the checked table, which ends inside the call below, so the host's report is
         // taken after every block has come back.
         ReferenceHost host;
         expectEverySizeAligned(host.table(), alignment);
         EXPECT_TRUE(host.report().clean()) << host.report();
     }},
    {"the_c_librarys_malloc", alignof(std::max_align_t),
     [](std::size_t alignment) {
         static char handles[6];
         static AllocatorContext context;
         context = TestHostContext(handles);
         // `testHost` is shared by whatever uses that host, so it is reset before this run and
         // again after it.
         testHost = TestHost{};
         testHost.mallocs = 1;
         expectEverySizeAligned(TestHostTable(&context), alignment);
         testHost = TestHost{};
     }},
    {"a_host_with_64_byte_alignment", kWideAlignment,
     [](std::size_t alignment) {
         static const AllocatorContext context{};
         // The first two entries are null, which is enough here because the function called makes
         // only allocate, resize and free calls.
         expectEverySizeAligned(
             {nullptr, nullptr, allocateWide, freeWide, reallocateWide, &context}, alignment);
         EXPECT_TRUE(wideBlocks.empty());
     }},
};

class CheckedTableAlignmentTest : public ::testing::TestWithParam<AlignedHost> {};

TEST_P(CheckedTableAlignmentTest, EveryBlockKeepsTheHostsAlignment) {
    GetParam().run(GetParam().alignment);
}

INSTANTIATE_TEST_SUITE_P(EachHost, CheckedTableAlignmentTest, ::testing::ValuesIn(alignedHosts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CheckedTableGuardsDeathTest, AnAlignmentThatIsNoPowerOfTwoAborts) {
    CheckedOptions options;
    options.guardBlocks = true;
    // 24 is 8 times 3, with two bits set, so rounding by a mask would give wrong addresses. The
    // table is built inside the death statement because its constructor is what must abort.
    options.hostAlignment = 24;
    ReferenceHost host;
    EXPECT_DEATH({ CheckedTable checked(host.table(), options); }, "not a power of two");
}

// ---- the fault handler -------------------------------------------------------------

TEST_F(CheckedTableGuardedTest, TheFaultHandlerHearsOfEachFaultAsItHappens) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    // A proper free tells nothing, so the entries that follow come from the two misuses alone.
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(QorBasicFreeBlock(block), kHostFreedBlockError);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, CheckedFault::Kind::Misuse);
    EXPECT_STREQ(told[0].what, "block already freed");
    EXPECT_EQ(QorBasicReleaseSuite("No Suite", 1), kHostNotAcquiredError);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_STREQ(told[1].what, "release without acquisition");
    // The counts 1 and 2 show that each fault was already in the misuse total when the handler
    // ran, not added after it returned.
    EXPECT_EQ(countedWhenTold, (std::vector<std::size_t>{1, 2}));
}

TEST(CheckedTableFaultDeathTest, AHandlerThatAbortsStopsAtTheFirstFault) {
    ReferenceHost host;
    CheckedOptions options;
    options.onFault = [](const CheckedFault &fault) {
        std::fprintf(stderr, "stopped at: %s\n", fault.what);
        // Abort never returns to the table, so the process ends within the faulty call. The line
        // printed before it is what the death test matches.
        std::abort();
    };
    EXPECT_DEATH(
        {
            CheckedTable checked(host.table(), options);
            SetUpBasicFuncs(&checked.table());
            void *block = nullptr;
            QorBasicAllocateBlock(8, &block);
            QorSubFreeBlock(block);
        },
        "stopped at: block of the other family");
}

// A checked table that outlives its host's blocks reads none of them once
// told: here the host's one block lies on a page that becomes inaccessible,
// as a host's memory may when the host ends before the checked table.
GuardedPage hostPage;

// Gives out the same page whatever the size and however often it is asked, so it serves one live
// block at a time.
ErrorCode serveThePage(void *, size_t, const char *, void **outBlock) {
    *outBlock = hostPage.data();
    return 0;
}

TEST(CheckedTableGuardedAfterTheHost, ReadsNoLiveBlockOnceTold) {
    ASSERT_TRUE(hostPage.ready());
    static const AllocatorContext context{};
    BasicFuncs pageHost{};
    // Only allocation is provided. The block is never resized or freed, so it is still live when
    // the table ends.
    pageHost.AllocateBlock = serveThePage;
    pageHost.Context = &context;
    CheckedOptions options;
    options.guardBlocks = true;
    CheckedTable checked(pageHost, options);
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
    // Damages the end guard on purpose. A report that still read the block would name this write,
    // so the empty fault list below means that the guard was not looked at.
    static_cast<char *>(block)[10] = 1;

    // Must come before the page is closed: from then on, any read of the block, by the report or
    // by the table's end, would fault and stop the test program.
    checked.stopReadingLiveBlocks();
    ASSERT_TRUE(hostPage.makeInaccessible());
    const CheckedReport report = checked.report();
    // The block still counts as live, so this number has to come from the table's own records and
    // not from the host's memory.
    EXPECT_EQ(report.basic.liveBlocks, 1u);
    EXPECT_TRUE(report.guardFaults.empty());
}  // nor does the checked table's end

}  // namespace
