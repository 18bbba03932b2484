// SPDX-License-Identifier: MIT
// The checked table's sampled blocks: one allocation in N on a page of its
// own, an access past its end, before its start or after its free caught at
// the instruction and named with the block's sites, the signal then passed
// on to the program's own handler, and faults elsewhere left to it alone.
#if !defined(_WIN32)

#  include <csetjmp>
#  include <csignal>
#  include <cstddef>
#  include <cstdint>
#  include <cstring>
#  include <sstream>
#  include <string>
#  include <vector>

#  include <unistd.h>

#  include <gtest/gtest.h>

#  include "death_tests.h"
#  include "guarded_page.h"
#  include "qorbasic.h"
#  include "qorbasic_checked_table.hpp"
#  include "qorbasic_host.hpp"
#  include "report_text.h"
#  include "site_lines.h"

namespace {

using qorbasic::host::CheckedFault;
using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::GuardFault;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;

// The program's own handler of SIGSEGV and SIGBUS, installed before the
// checked table: it counts each signal it is given and jumps back out of
// the faulting access.
sigjmp_buf backFromFault;
volatile std::sig_atomic_t programSignals = 0;
void programHandler(int) {
    programSignals = programSignals + 1;
    siglongjmp(backFromFault, 1);
}

class ProgramHandler {
public:
    ProgramHandler() {
        struct sigaction action {};
        action.sa_handler = programHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &segv_);
        sigaction(SIGBUS, &action, &bus_);
        programSignals = 0;
    }
    ~ProgramHandler() {
        sigaction(SIGSEGV, &segv_, nullptr);
        sigaction(SIGBUS, &bus_, nullptr);
    }
    ProgramHandler(const ProgramHandler &) = delete;
    ProgramHandler &operator=(const ProgramHandler &) = delete;

private:
    struct sigaction segv_ {};
    struct sigaction bus_ {};
};

// Runs `access`; true if it faulted and the program's handler took it.
template <typename Access>
bool faults(Access access) {
    if (sigsetjmp(backFromFault, 1) == 0) {
        access();
        return false;
    }
    return true;
}

// Every block sampled, over the reference host, the program's handler
// installed first; each fault told and each report handed over is kept.
class CheckedTableSampledTest : public ::testing::Test {
protected:
    static CheckedOptions everyBlock(CheckedTableSampledTest *test) {
        CheckedOptions options;
        options.sampleEvery = 1;
        options.onFault = [test](const CheckedFault &fault) { test->told.push_back(fault); };
        return options;
    }
    CheckedTableSampledTest() {
        checked.setUncleanEndHandler(
            [this](const CheckedReport &report) { handedOver.push_back(textOf(report)); });
        SetUpBasicFuncs(&checked.table());
    }

    static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

    ProgramHandler program;
    ReferenceHost host;
    std::vector<CheckedFault> told;
    std::vector<std::string> handedOver;
    CheckedTable checked{host.table(), everyBlock(this)};
};

// One stray access to a sampled block, and how it is caught.
struct Access {
    const char *name;
    std::size_t size;       // of the block; 0: a page's worth
    std::ptrdiff_t offset;  // from the block's start
    bool freedFirst;        // the block is freed before the access
    bool atInstruction;     // caught at the instruction, else at the free
    GuardFault::Kind kind;
    const char *line;  // in the report
};

const Access accesses[] = {
    {"one_byte_past_an_aligned_end_faults", 32, 32, false, true, GuardFault::Kind::PastEnd,
     "page fault: basic block of 32 bytes reached 1 byte past its end (bytes 32 to 32)"},
    {"far_past_the_end_faults", 48, 48 + 100, false, true, GuardFault::Kind::PastEnd,
     "page fault: basic block of 48 bytes reached 101 bytes past its end"},
    {"one_byte_before_a_page_long_block_faults", 0, -1, false, true, GuardFault::Kind::BeforeStart,
     "reached 1 byte before its start (bytes -1 to -1)"},
    {"a_read_after_free_faults", 64, 10, true, true, GuardFault::Kind::UsedAfterFree,
     "page fault: freed basic block of 64 bytes used after it was freed (bytes 10 to 10)"},
    {"past_the_end_within_the_alignment_is_found_at_free", 24, 24, false, false,
     GuardFault::Kind::PastEnd,
     "guard fault: basic block of 24 bytes written 1 byte past its end (bytes 24 to 24)"},
    {"before_the_start_within_the_page_is_found_at_free", 32, -3, false, false,
     GuardFault::Kind::BeforeStart,
     "guard fault: basic block of 32 bytes written 3 bytes before its start (bytes -3 to -3)"},
};

class CheckedTableSampledAccessTest : public CheckedTableSampledTest,
                                      public ::testing::WithParamInterface<Access> {};

TEST_P(CheckedTableSampledAccessTest, IsCaughtNamedAndPassedOn) {
    const Access &access = GetParam();
    const std::size_t size = access.size == 0 ? pageSize() : access.size;
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(size, &block), 0);
    const unsigned allocatedLine = line(__LINE__ - 1);
    // Sampled: the host never saw it.
    EXPECT_EQ(host.report().basic.allocations, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment, 0u);
    unsigned freedLine = 0;
    if (access.freedFirst) {
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
        freedLine = line(__LINE__ - 1);
    }
    volatile unsigned char *bytes = static_cast<unsigned char *>(block);
    unsigned accessLine = 0;
    const bool faulted = faults([&] {
        accessLine = line(__LINE__ + 1);
        bytes[access.offset] = bytes[access.offset] ^ 0x5A;
    });
    EXPECT_EQ(faulted, access.atInstruction);
    EXPECT_EQ(programSignals, access.atInstruction ? 1 : 0);
    if (!access.freedFirst) {
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
        freedLine = line(__LINE__ - 1);
    }
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    const GuardFault &fault = report.guardFaults[0];
    EXPECT_EQ(fault.kind, access.kind);
    EXPECT_EQ(fault.atInstruction, access.atInstruction);
    EXPECT_EQ(fault.blockSize, size);
    EXPECT_EQ(fault.firstWritten, access.offset);
    EXPECT_EQ(lineOf(fault.allocated), allocatedLine);
    if (access.kind == GuardFault::Kind::UsedAfterFree) {
        EXPECT_EQ(lineOf(fault.freed), freedLine);
        EXPECT_EQ(report.misuse[MisuseKind::UsedAfterFree], 1u);
    }
    EXPECT_EQ(lineOf(fault.foundBy), access.atInstruction ? accessLine : freedLine);
    EXPECT_EQ(report.misuse.total(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, access.atInstruction ? CheckedFault::Kind::PageFault
                                                 : CheckedFault::Kind::GuardFault);
    const std::string text = textOf(report);
    EXPECT_NE(text.find(access.line), std::string::npos) << text;
    if (access.atInstruction) {
        // The report went to the unclean-end handler before the signal went on.
        ASSERT_EQ(handedOver.size(), 1u);
        EXPECT_NE(handedOver[0].find(access.line), std::string::npos) << handedOver[0];
        EXPECT_NE(text.find("by the instruction at"), std::string::npos) << text;
    }
    if (QORBASIC_HOST_READS_LINES) {
        EXPECT_NE(text.find("checked_sample_test.cpp:" + std::to_string(allocatedLine)),
                  std::string::npos)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(EachAccess, CheckedTableSampledAccessTest, ::testing::ValuesIn(accesses),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckedTableSampledTest, AFaultOnAnotherAddressIsTheProgramsAlone) {
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    ASSERT_TRUE(page.makeInaccessible());
    volatile char *elsewhere = page.data();
    EXPECT_TRUE(faults([&] { elsewhere[1] = 1; }));
    EXPECT_EQ(programSignals, 1);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(handedOver.empty());
    EXPECT_TRUE(checked.report().clean());
}

TEST_F(CheckedTableSampledTest, AResizeMovesTheBlockToTheHostAndTheOldPageFaults) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(20, &block), 0);
    std::memcpy(block, "nineteen characters", 20);
    void *const sampled = block;
    ASSERT_EQ(QorSubReallocateBlock(block, 200, &block), 0);
    EXPECT_STREQ(static_cast<const char *>(block), "nineteen characters");
    EXPECT_EQ(host.report().sub.liveBlocks, 1u);
    volatile const char *old = static_cast<const char *>(sampled);
    EXPECT_TRUE(faults([&] { (void)old[0]; }));
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1u) << report;
    EXPECT_EQ(report.guardFaults[0].kind, GuardFault::Kind::UsedAfterFree);
    EXPECT_EQ(report.sub.reallocations, 1u);
    EXPECT_EQ(report.sub.liveBlocks, 0u);
}

TEST_F(CheckedTableSampledTest, MisuseOfASampledBlockIsRefusedAsAnyOther) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    EXPECT_EQ(QorSubFreeBlock(block), kHostWrongFamilyError);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    EXPECT_EQ(QorBasicFreeBlock(block), kHostFreedBlockError);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.misuse[MisuseKind::WrongFamily], 1u);
    EXPECT_EQ(report.misuse[MisuseKind::FreedBlock], 1u);
    EXPECT_TRUE(report.guardFaults.empty()) << report;
}

TEST_F(CheckedTableSampledTest, ThePoolIsBoundedAndTheRestGoToTheHost) {
    std::vector<void *> blocks(qorbasic::host::kSampledBlocksAtMost + 40);
    for (void *&block : blocks) {
        ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
    }
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.sampledLive, qorbasic::host::kSampledBlocksAtMost);
    EXPECT_EQ(host.report().basic.liveBlocks, 40u);
    for (void *block : blocks) {
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
    }
    EXPECT_TRUE(checked.report().clean()) << checked.report();
    EXPECT_EQ(checked.report().sampledLive, 0u);
}

TEST(CheckedTableSampling, OneAllocationInNOfEachThreadIsSampled) {
    ReferenceHost host;
    CheckedOptions options;
    options.sampleEvery = 4;
    CheckedTable checked(host.table(), options);
    SetUpBasicFuncs(&checked.table());
    std::vector<void *> blocks(200);
    for (void *&block : blocks) {
        ASSERT_EQ(QorBasicAllocateBlock(40, &block), 0);
    }
    EXPECT_EQ(checked.report().sampledLive, 50u);
    EXPECT_EQ(host.report().basic.allocations, 150u);
    EXPECT_EQ(checked.report().basic.allocations, 200u);
    for (void *block : blocks) {
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
    }
    const std::string text = textOf(checked.report());
    EXPECT_NE(text.find("sampled: 0 blocks live on pages of their own"), std::string::npos) << text;
    EXPECT_NE(text.find("not checked: writes outside blocks not sampled (guards are off)"),
              std::string::npos)
        << text;
}

// With no handler of the program's, the fault ends the process as it would
// have, after the report: the plug-in's line, the block and its sites.
TEST(CheckedTableSamplingDeathTest, AnOverrunEndsTheProcessAfterItsReport) {
    GTEST_FLAG_SET(death_test_style, deathTestStyleForSignals());
    EXPECT_EXIT(
        {
            ReferenceHost host;
            CheckedOptions options;
            options.sampleEvery = 1;
            CheckedTable checked(host.table(), options);
            SetUpBasicFuncs(&checked.table());
            void *block = nullptr;
            (void)QorBasicAllocateBlock(16, &block);
            static_cast<volatile char *>(block)[16] = 1;
        },
        // Killed by the signal; or, where a sanitizer's handler came first,
        // ended by it.
        [](int status) { return status != 0; },
        "page fault: basic block of 16 bytes reached 1 byte "
        "past its end(.|\n)*allocated at(.|\n)*by the instruction at");
}

}  // namespace

#endif
