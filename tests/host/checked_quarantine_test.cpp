// SPDX-License-Identifier: MIT
// The checked table's quarantine: freed blocks kept from the host under
// a byte budget, a write into one found when it leaves or at a report and
// named with its sites, the host given each block late and every block at
// the end, and the report saying what it checks.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "report_text.h"
#include "site_lines.h"

namespace {

using qorbasic::host::CheckedFault;
using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::GuardFault;
using qorbasic::host::kFreedBytePattern;
using qorbasic::host::MisuseKind;

// A host over malloc that keeps the blocks it handed out, to say which the
// checked table has given back.
std::set<void *> hostLive;

ErrorCode allocateCounted(void *, std::size_t size, const char *, void **outBlock) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    hostLive.insert(block);
    *outBlock = block;
    return 0;
}

ErrorCode freeCounted(void *, void *block) {
    if (hostLive.erase(block) == 0) {
        return kHostUnknownBlockError;
    }
    std::free(block);
    return 0;
}

AllocatorContext countedContext;
const BasicFuncs countedHost = {nullptr,     nullptr, allocateCounted,
                                freeCounted, nullptr, &countedContext};

// A budget that holds a few small blocks in each shard: a shard's share is
// a sixteenth, and a block costs its host bytes and its entry.
constexpr std::size_t kSmallBudget = 16 * 256;

class CheckedTableQuarantineTest : public ::testing::TestWithParam<bool> {
protected:
    CheckedTableQuarantineTest() {
        options.quarantineBytes = kSmallBudget;
        options.guardBlocks = GetParam();
        options.onFault = [this](const CheckedFault &fault) { told.push_back(fault); };
    }
    ~CheckedTableQuarantineTest() override {
        for (void *block : hostLive) {
            std::free(block);
        }
        hostLive.clear();
    }
    CheckedOptions options;
    std::vector<CheckedFault> told;
};

TEST_P(CheckedTableQuarantineTest, AWriteAfterFreeIsFoundWhenTheBlockLeavesWithItsSites) {
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(24, &block), 0);
    const unsigned allocatedLine = line(__LINE__ - 1);
    void *const host = *hostLive.begin();
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    const unsigned freedLine = line(__LINE__ - 1);
    // In quarantine: the host has not seen the free, and the bytes hold the pattern.
    EXPECT_EQ(hostLive.count(host), 1u);
    EXPECT_EQ(static_cast<unsigned char *>(block)[23], kFreedBytePattern);
    static_cast<unsigned char *>(block)[3] = 0x11;
    static_cast<unsigned char *>(block)[5] = 0x22;
    EXPECT_TRUE(told.empty());
    // Later frees on this thread push it out; the free that does is the
    // call that found the write.
    for (int i = 0; i < 64 && hostLive.count(host) != 0; ++i) {
        void *later = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(24, &later), 0);
        ASSERT_EQ(QorBasicFreeBlock(later), 0);
    }
    const unsigned foundLine = line(__LINE__ - 2);
    EXPECT_EQ(hostLive.count(host), 0u) << "the block never left the quarantine";
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    const GuardFault &fault = report.guardFaults[0];
    EXPECT_EQ(fault.kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(fault.blockSize, 24u);
    EXPECT_EQ(fault.firstWritten, 3);
    EXPECT_EQ(fault.lastWritten, 5);
    EXPECT_NE(fault.foundBy, qorbasic::host::kNoSite);
    EXPECT_EQ(lineOf(fault.allocated), allocatedLine);
    EXPECT_EQ(lineOf(fault.freed), freedLine);
    EXPECT_EQ(lineOf(fault.foundBy), foundLine);
    EXPECT_EQ(report.misuse[MisuseKind::WrittenAfterFree], 1u);
    EXPECT_EQ(report.misuse.total(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, CheckedFault::Kind::GuardFault);
    EXPECT_STREQ(told[0].what, "written after free");
    const std::string text = textOf(report);
    EXPECT_NE(text.find("guard fault: freed basic block of 24 bytes written after it was freed "
                        "(bytes 3 to 5)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("freed at"), std::string::npos) << text;
    EXPECT_NE(text.find("found by the call at"), std::string::npos) << text;
}

TEST_P(CheckedTableQuarantineTest, AWriteAfterFreeIsFoundByTheReportOnceAndMended) {
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(40, &block), 0);
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    static_cast<unsigned char *>(block)[39] = 0;
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.guardFaults[0].family, std::string("sub"));
    EXPECT_EQ(report.guardFaults[0].firstWritten, 39);
    EXPECT_EQ(report.guardFaults[0].foundBy, qorbasic::host::kNoSite);
    EXPECT_NE(textOf(report).find("found when the report was taken"), std::string::npos);
    EXPECT_EQ(report.quarantinedBlocks, 1u);
    EXPECT_EQ(report.quarantinedBytes, 40u);
    // Counted once: the byte was mended, so neither a second report nor the
    // block's leaving finds it again.
    EXPECT_EQ(checked.report().misuse[MisuseKind::WrittenAfterFree], 1u);
    EXPECT_EQ(told.size(), 1u);
}

TEST(CheckedTableQuarantine, WithGuardsAWriteOverAFreedBlocksGuardIsAWriteAfterFree) {
    CheckedOptions options;
    options.guardBlocks = true;
    options.quarantineBytes = kSmallBudget;
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    static_cast<unsigned char *>(block)[16] = 0;
    static_cast<unsigned char *>(block)[-1] = 0;
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::AfterFree);
    EXPECT_EQ(report.guardFaults[0].firstWritten, -1);
    EXPECT_EQ(report.guardFaults[0].lastWritten, 16);
}

TEST_P(CheckedTableQuarantineTest, TheHostHasEveryHeldBlockBackAtTheEnd) {
    {
        CheckedTable checked(countedHost, options);
        SetUpBasicFuncs(&checked.table());
        for (int i = 0; i < 100; ++i) {
            void *block = nullptr;
            ASSERT_EQ(QorBasicAllocateBlock(static_cast<std::size_t>(i % 50), &block), 0);
            ASSERT_EQ(QorBasicFreeBlock(block), 0);
        }
        const CheckedReport report = checked.report();
        EXPECT_TRUE(report.clean()) << report;
        EXPECT_GT(report.quarantinedBlocks, 0u);
        EXPECT_EQ(hostLive.size(), report.quarantinedBlocks);
    }
    EXPECT_TRUE(hostLive.empty());
}

TEST_P(CheckedTableQuarantineTest, ATableThatStopsReadingLeavesTheHeldBlocksToTheHost) {
    std::size_t held = 0;
    {
        CheckedTable checked(countedHost, options);
        SetUpBasicFuncs(&checked.table());
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
        held = checked.report().quarantinedBlocks;
        checked.stopReadingLiveBlocks();
    }
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(hostLive.size(), 1u);
}

TEST_P(CheckedTableQuarantineTest, TheBlocksHeldStayWithinTheBudget) {
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    // Sizes from 0 to twice a shard's share: the larger ones go to the host
    // at once, the others are held while the budget lasts.
    for (std::size_t size = 0; size < 2 * kSmallBudget / 16; ++size) {
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(size, &block), 0);
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
        const CheckedReport report = checked.report();
        ASSERT_LE(report.quarantinedBytes, kSmallBudget) << "size " << size;
        ASSERT_EQ(hostLive.size(), report.quarantinedBlocks) << "size " << size;
    }
    const CheckedReport report = checked.report();
    EXPECT_TRUE(report.clean()) << report;
    EXPECT_EQ(report.basic.frees, 2 * kSmallBudget / 16);
}

TEST_P(CheckedTableQuarantineTest, ADoubleFreeOfAHeldBlockIsRefusedAndTheHostNeverSeesIt) {
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    EXPECT_EQ(QorBasicFreeBlock(block), kHostFreedBlockError);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.misuse[MisuseKind::FreedBlock], 1u);
    EXPECT_EQ(report.guardFaults.size(), 0u) << report;
}

// A held block keeps a word that holds its own address (a padded block's
// header word), so that a second free through that word is a double free;
// a write over the word is still a write after free.
TEST_P(CheckedTableQuarantineTest, AHeldBlockKeepsAWordHoldingItsAddress) {
    CheckedTable checked(countedHost, options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(64, &block), 0);
    unsigned char *bytes = static_cast<unsigned char *>(block);
    std::memcpy(bytes + 16, &block, sizeof block);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    void *kept = nullptr;
    std::memcpy(&kept, bytes + 16, sizeof kept);
    EXPECT_EQ(kept, block);
    EXPECT_EQ(bytes[15], kFreedBytePattern);
    EXPECT_EQ(bytes[24], kFreedBytePattern);
    EXPECT_TRUE(checked.report().guardFaults.empty()) << checked.report();
    EXPECT_EQ(QorBasicFreeBlock(kept), kHostFreedBlockError);
    bytes[17] = static_cast<unsigned char>(~bytes[17]);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.misuse[MisuseKind::FreedBlock], 1u) << report;
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].firstWritten, 16);
    EXPECT_EQ(report.guardFaults[0].lastWritten, 23);
}

INSTANTIATE_TEST_SUITE_P(GuardsOffAndOn, CheckedTableQuarantineTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "guarded" : "unguarded"; });

// What the report says it does not check, for each pair of options.
struct Checks {
    const char *name;
    bool guards;
    std::size_t quarantine;
    const char *notChecked;  // the line's text; null: no such line
};
const Checks checksTable[] = {
    {"neither", false, 0,
     "  not checked: writes outside blocks (guards are off), writes into freed blocks\n"},
    {"guards_only", true, 0, "  not checked: writes into freed blocks\n"},
    {"quarantine_only", false, 1 << 20, "  not checked: writes outside blocks (guards are off)\n"},
    {"both", true, 1 << 20, nullptr},
};

class CheckedTableChecksTest : public ::testing::TestWithParam<Checks> {};

TEST_P(CheckedTableChecksTest, TheReportNamesWhatItDoesNotCheck) {
    const Checks &checks = GetParam();
    CheckedOptions options;
    options.guardBlocks = checks.guards;
    options.quarantineBytes = checks.quarantine;
    CheckedTable checked(countedHost, options);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.quarantined, checks.quarantine != 0);
    const std::string text = textOf(report);
    if (checks.notChecked != nullptr) {
        EXPECT_NE(text.find(checks.notChecked), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("not checked"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(EachPair, CheckedTableChecksTest, ::testing::ValuesIn(checksTable),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
