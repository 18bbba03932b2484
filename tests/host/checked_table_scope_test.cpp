// SPDX-License-Identifier: MIT
// The checked table's requests failed on purpose, its scope of modules, its
// suppressions and its duplicate limit, over the reference host, with
// plug-in code of C++ through the C++ layer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::CheckedFault;
using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::FailurePlan;
using qorbasic::host::ReferenceHost;
using qorbasic::host::SiteFrame;
using qorbasic::host::Suppression;
using ::testing::HasSubstr;

// The name of this test program's file, as the module patterns match it.
std::string ownModule() {
    void *block = nullptr;
    ReferenceHost host;
    // A throwaway table pair supplies the name: the block allocated below through QorBasic gets an
    // allocation site in this program, and the module of that site's blamed frame is the path
    // wanted.
    CheckedTable checked(host.table());
    SetUpBasicFuncs(&checked.table());
    EXPECT_EQ(QorBasicAllocateBlock(8, &block), 0);
    // The report must be taken while the block is still live, because the name is read from its
    // leak entry. Once the block is freed below there would be no first entry for at(0) to read.
    const CheckedReport report = checked.report();
    EXPECT_EQ(QorBasicFreeBlock(block), 0);
    const std::string path =
        qorbasic::host::blamedFrame(report.leakedBlocks.at(0).allocated).module;
    // Keeps what follows the last slash or backslash, so "/build/tests/scope_test" becomes
    // "scope_test". With no separator find_last_of gives npos, npos + 1 wraps to 0, and the whole
    // path is kept.
    return path.substr(path.find_last_of("/\\") + 1);
}

// A plug-in's work in C++: a loop that fills `count` blocks, and on a
// failure returns without giving back the ones it has: its error path leaks.
bool fillBlocks(std::vector<qorbasic::BasicBlock> &kept, int count) {
    for (int i = 0; i < count; ++i) {
        qorbasic::BasicBlock block(16);
        if (!block) {
            // Emptying the vector destroys the wrappers kept so far. When the third request fails,
            // `kept` holds two blocks here, and the test that does this expects nothing live
            // afterwards.
            kept.clear();
            return false;
        }
        // The wrapper is moved into the vector, so the block stays live after this pass of the
        // loop and belongs to whoever owns `kept`.
        kept.push_back(std::move(block));
    }
    return true;
}

// Requests made with `plan`, and the report that followed: the numbers of
// those failed, in order.
struct PlanRun {
    // Request numbers as the report gives them. They start after the plan's `counted`, so they are
    // not always positions within this run.
    std::vector<std::size_t> failed;
    CheckedReport report;
};

// Makes `requests` sub allocations of 4 bytes under the plan and frees each one that succeeds
// straight away. No block stays live, so what the report shows comes from the plan alone.
PlanRun runWith(const FailurePlan &plan, int requests) {
    ReferenceHost host;
    // Both end handlers are replaced with empty ones, so a run that ends unclean has its report
    // handed to them and adds nothing to the test output.
    host.setUncleanEndHandler([](const qorbasic::host::Report &) {});
    CheckedOptions options;
    options.failures = plan;
    PlanRun run;
    {
        // The inner scope ends the checked table before the host it forwards to. The report is
        // copied into `run` before that, because `checked` cannot be asked afterwards.
        CheckedTable checked(host.table(), options);
        checked.setUncleanEndHandler([](const CheckedReport &) {});
        SetUpBasicFuncs(&checked.table());
        for (int i = 0; i < requests; ++i) {
            void *block = nullptr;
            const ErrorCode code = QorSubAllocateBlock(4, &block);
            if (code == 0) {
                EXPECT_EQ(QorSubFreeBlock(block), 0);
            } else {
                // A request failed on purpose has a code of its own, which tells it from a real
                // failure of the host, and the slot still holds null.
                EXPECT_EQ(code, kCheckedFailedOnPurposeError);
                EXPECT_EQ(block, nullptr);
            }
        }
        run.report = checked.report();
    }
    for (const auto &failure : run.report.failedOnPurpose) {
        run.failed.push_back(failure.request);
    }
    return run;
}

// Builds the plans that pick requests by number. The other fields keep their defaults, so the
// caller sets `counted` or `modules` afterwards where a test needs them.
FailurePlan plan(FailurePlan::Choice choice, std::size_t request) {
    FailurePlan plan;
    plan.choice = choice;
    plan.request = request;
    return plan;
}

// Builds a plan that picks requests by chance: a probability of 0.25 asks for about one in four,
// and the seed decides which ones.
FailurePlan randomly(double probability, std::uint64_t seed) {
    FailurePlan plan;
    plan.choice = FailurePlan::Choice::Randomly;
    plan.probability = probability;
    plan.seed = seed;
    return plan;
}

TEST(CheckedTableFailOnPurposeTest, TheNthRequestOrEveryOneFromItOnCountedOnFromTheTablesBefore) {
    using Choice = FailurePlan::Choice;
    EXPECT_EQ(runWith(plan(Choice::Request, 3), 6).failed, (std::vector<std::size_t>{3}));
    EXPECT_EQ(runWith(plan(Choice::FromRequest, 4), 6).failed, (std::vector<std::size_t>{4, 5, 6}));
    FailurePlan later = plan(Choice::Request, 12);
    // Ten requests count as made before this table, so the six made here are numbers 11 to 16.
    // Request 12 is therefore the second of this run, and the final count is 10 + 6 = 16.
    later.counted = 10;
    const PlanRun run = runWith(later, 6);
    EXPECT_EQ(run.failed, (std::vector<std::size_t>{12}));
    EXPECT_EQ(run.report.requestsCounted, 16U);
    EXPECT_EQ(run.report.sub.injectedFailures, 1U);
    EXPECT_EQ(run.report.sub.failedRequests, 1U);
    // Six requests less the one failed on purpose. That failure appears under both
    // injectedFailures and failedRequests, yet leaves the report clean, as it is no fault of the
    // plug-in.
    EXPECT_EQ(run.report.sub.allocations, 5U);
    EXPECT_TRUE(run.report.clean());
}

TEST(CheckedTableFailOnPurposeTest, ASeedFailsTheSameRequestsInEveryRunAndAboutTheShareAskedFor) {
    const int requests = 4000;
    // Two runs share a seed and a third differs only in its seed. Comparing the full lists of
    // request numbers is stricter than comparing totals, since two different choices could have
    // equal totals.
    const PlanRun first = runWith(randomly(0.25, 42), requests);
    const PlanRun again = runWith(randomly(0.25, 42), requests);
    const PlanRun other = runWith(randomly(0.25, 43), requests);
    EXPECT_EQ(first.report.sub.injectedFailures, again.report.sub.injectedFailures);
    EXPECT_EQ(first.failed, again.failed);
    EXPECT_NE(first.failed, other.failed);
    // About a quarter: 1000 expected, with a spread of about 27.
    EXPECT_GT(first.report.sub.injectedFailures, 850U);
    // Each bound lies 150 from the expected 1000, more than five times the spread, so the check
    // allows for chance but still catches a probability that is applied wrongly.
    EXPECT_LT(first.report.sub.injectedFailures, 1150U);
    // The upper edge of the range: a probability of 1 fails all 50 requests, whatever the seed.
    EXPECT_EQ(runWith(randomly(1, 7), 50).report.sub.injectedFailures, 50U);
}

TEST(CheckedTableFailOnPurposeTest, OnlyTheRequestsOfTheModulesNamedAreCountedAndFailed) {
    FailurePlan elsewhere = plan(FailurePlan::Choice::FromRequest, 1);
    // Neither pattern matches this program, so its requests are not even counted. Without the
    // module list this plan would fail all five of them.
    elsewhere.modules = {"libnothing.so", "*/nowhere/*"};
    const PlanRun none = runWith(elsewhere, 5);
    EXPECT_TRUE(none.failed.empty());
    EXPECT_EQ(none.report.requestsCounted, 0U);
    FailurePlan here = plan(FailurePlan::Choice::Request, 2);
    // One matching pattern in the list is enough. The requests of this program are then numbered
    // from 1 as usual, and the second fails.
    here.modules = {"libnothing.so", ownModule()};
    EXPECT_EQ(runWith(here, 5).failed, (std::vector<std::size_t>{2}));
}

TEST(CheckedTableFailOnPurposeTest, TheReportNamesTheFailedRequestsCallAndWhatLeakedAfterIt) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const qorbasic::host::Report &) {});
    CheckedOptions options;
    // fillBlocks makes one request for each block, so the third fails with two blocks already
    // kept, and the last two of the five are not asked for.
    options.failures = plan(FailurePlan::Choice::Request, 3);
    CheckedTable checked(host.table(), options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    std::vector<qorbasic::BasicBlock> kept;
    EXPECT_FALSE(fillBlocks(kept, 5));
    // The two blocks filled before the failure were given back: nothing leaks.
    const CheckedReport report = checked.report();
    // Asserted rather than expected, because the next line takes a reference to element 0.
    ASSERT_EQ(report.failedOnPurpose.size(), 1U);
    const auto &failure = report.failedOnPurpose[0];
    EXPECT_EQ(failure.request, 3U);
    EXPECT_STREQ(failure.operation, "AllocateBlock");
    EXPECT_STREQ(failure.family, "basic");
    EXPECT_EQ(failure.size, 16U);
    EXPECT_EQ(failure.code, kCheckedFailedOnPurposeError);
    std::ostringstream text;
    text << report;
    EXPECT_THAT(text.str(), HasSubstr("  request 3 failed on purpose at "));
    EXPECT_THAT(text.str(), HasSubstr("basic AllocateBlock of 16 bytes, answered 'Fail'\n"));
    EXPECT_THAT(text.str(), HasSubstr("after request 3 failed on purpose, nothing leaked\n"));
    EXPECT_TRUE(report.clean());
}

// Allocations and resizes share one numbering: the allocation is request 1, the first resize is
// request 2 and fails, and the second resize is request 3 and goes through.
TEST(CheckedTableFailOnPurposeTest, AResizeFailedOnPurposeLeavesTheBlockLiveAsItWas) {
    ReferenceHost host;
    CheckedOptions options;
    options.failures = plan(FailurePlan::Choice::Request, 2);
    CheckedTable checked(host.table(), options);
    SetUpBasicFuncs(&checked.table());
    qorbasic::SubBlock block(8);
    ASSERT_TRUE(block);
    // The last of the block's 8 bytes is marked, so that the check after the failed resize covers
    // the contents as well as the address.
    static_cast<unsigned char *>(block.data())[7] = 0x5A;
    void *const before = block.data();
    EXPECT_EQ(block.resize(64), kCheckedFailedOnPurposeError);
    EXPECT_EQ(block.data(), before);
    EXPECT_EQ(static_cast<unsigned char *>(block.data())[7], 0x5A);
    EXPECT_EQ(block.resize(64), 0);
    EXPECT_EQ(block.free(), 0);
    const CheckedReport report = checked.report();
    // Two resizes were asked for but one is counted here, and the host's own count below is also
    // one. The failure made on purpose was answered without reaching the host.
    EXPECT_EQ(report.sub.reallocations, 1U);
    EXPECT_EQ(report.sub.injectedFailures, 1U);
    EXPECT_TRUE(report.clean());
    EXPECT_EQ(host.report().sub.reallocations, 1U);
}

// A plug-in that frees one block twice, `times` times over at one call.
void freeTwice(std::size_t times) {
    // The allocation and both frees stand on the same source lines in each pass, so the repeated
    // faults share one call site. That is what lets the duplicate limit gather them.
    for (std::size_t i = 0; i < times; ++i) {
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(24, &block), 0);
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
        EXPECT_EQ(QorBasicFreeBlock(block), kHostFreedBlockError);
    }
}

TEST(CheckedTableDuplicateLimitTest, AFaultRepeatedAHundredThousandTimesIsOneEntryWithItsCount) {
    ReferenceHost host;
    // With default options the repeats from one site share a single entry that carries their
    // number, so the list of details does not grow with the 100000 faults.
    CheckedTable checked(host.table());
    SetUpBasicFuncs(&checked.table());
    freeTwice(100000);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.misuseDetails.size(), 1U);
    EXPECT_EQ(report.misuseDetails[0].repeats, 100000U);
    EXPECT_EQ(report.misuse[qorbasic::host::MisuseKind::FreedBlock], 100000U);
    std::ostringstream text;
    text << report;
    EXPECT_THAT(text.str(), HasSubstr("[double-free] double free: basic FreeBlock of "));
    EXPECT_THAT(text.str(), HasSubstr(", already freed, 100000 times, at "));
    EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("not detailed")));
}

TEST(CheckedTableDuplicateLimitTest, ALimitKeepsThatManyEntriesAndAddsTheRestToTheLast) {
    ReferenceHost host;
    CheckedOptions options;
    // With a limit of 3, the ten double frees fill two entries of one each, and the third takes
    // faults 3 to 10, which is 8. The repeats still add up to 1 + 1 + 8 = 10.
    options.duplicateLimit = 3;
    CheckedTable checked(host.table(), options);
    SetUpBasicFuncs(&checked.table());
    freeTwice(10);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.misuseDetails.size(), 3U);
    EXPECT_EQ(report.misuseDetails[0].repeats, 1U);
    EXPECT_EQ(report.misuseDetails[2].repeats, 8U);
}

TEST(CheckedTableSuppressionsTest, EachLineIsReadOrNamedByItsNumber) {
    std::vector<std::string> complaints;
    // The text has ten lines, counted from 1 with the comment and the blank line included. Those
    // two are skipped without a complaint, three lines are read, and five are complained of.
    const std::vector<Suppression> read = qorbasic::host::readSuppressions(
        "# known faults\n"
        "double-free:libvendor.so\n"
        "  leak[3]: vendor::*  \r\n"
        "\n"
        "overrun\n"
        "misfree:libvendor.so\n"
        "leak[x]:libvendor.so\n"
        "leak[2:libvendor.so\n"
        "unknown-block:\n"
        "host-wrote-slot-on-failure:C:\\hosts\\host.exe",
        &complaints);
    ASSERT_EQ(read.size(), 3U);
    EXPECT_EQ(read[0].id, "double-free");
    EXPECT_EQ(read[0].pattern, "libvendor.so");
    // A line without a number in brackets has no limit on what it hides, and SIZE_MAX stands for
    // that. The next entry's "[3]" gives a limit of 3.
    EXPECT_EQ(read[0].most, SIZE_MAX);
    EXPECT_EQ(read[0].line, 2U);
    EXPECT_EQ(read[1].id, "leak");
    // The spaces around the pattern and the carriage return are trimmed. The first colon ends the
    // ID, so the later colons of "vendor::*" stay in the pattern, as does the one in the drive
    // path below.
    EXPECT_EQ(read[1].pattern, "vendor::*");
    EXPECT_EQ(read[1].most, 3U);
    EXPECT_EQ(read[1].line, 3U);
    EXPECT_EQ(read[2].pattern, "C:\\hosts\\host.exe");
    EXPECT_EQ(read[2].line, 10U);
    const std::vector<std::string> expected{
        "line 5 is not ID:PATTERN: overrun",
        "line 6 names no kind of fault: \"misfree\": misfree:libvendor.so",
        "line 7 gives a most that is not a whole number: leak[x]:libvendor.so",
        "line 8 gives a most that is not a whole number: leak[2:libvendor.so",
        "line 9 has no pattern: unknown-block:"};
    EXPECT_EQ(complaints, expected);
}

TEST(CheckedTableSuppressionsTest, APatternMatchesAModulesNameOrPathAFunctionOrAFile) {
    SiteFrame frame;
    frame.module = "/opt/vendor/lib/libvendor.so.2";
    frame.function = "vendor::Widget::load(int)";
    frame.file = "/build/vendor/src/widget.cpp";
    struct Case {
        const char *pattern;
        bool matches;
    };
    for (const Case &c :
         {Case{"libvendor.so.2", true}, Case{"libvendor.so", false}, Case{"libvendor.so*", true},
          Case{"/opt/vendor/*", true}, Case{"vendor/lib/*", false},
          Case{"*/lib/libvendor.so.?", true}, Case{"vendor::Widget::*", true},
          Case{"vendor::Widget", false}, Case{"widget.cpp", true}, Case{"*/src/widget.cpp", true},
          Case{"widget.c", false}, Case{"*", true}, Case{"", false}}) {
        EXPECT_EQ(qorbasic::host::matchesSite(c.pattern, frame), c.matches) << c.pattern;
    }
    // An unknown module, given as an empty name, is not matched even by "*". The next line shows
    // that a backslash also separates a module's name from its path.
    EXPECT_FALSE(qorbasic::host::matchesModule("*", ""));
    EXPECT_TRUE(qorbasic::host::matchesModule("host.exe", "C:\\hosts\\host.exe"));
}

// A table over the reference host with `options`, whose plug-in leaks a
// block of 40 bytes and frees another twice.
CheckedReport faultyRun(CheckedOptions options, int *told) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const qorbasic::host::Report &) {});
    // Replaces any onFault the caller set; `options` is a copy, so the caller's own stays as it
    // was. The count goes through a pointer because it is read after this function has returned.
    options.onFault = [told](const CheckedFault &) { ++*told; };
    CheckedTable checked(host.table(), options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *kept = nullptr;
    EXPECT_EQ(QorBasicAllocateBlock(40, &kept), 0);
    freeTwice(1);
    // The report is built before the locals are destroyed, while the block of 40 bytes is still
    // live, so it lists that block as the leak.
    return checked.report();
}

TEST(CheckedTableScopeTest, FaultsElsewhereAreCountedAndNeitherListedNorTold) {
    CheckedOptions options;
    options.modules = {"libnothing.so"};
    int told = 0;
    const CheckedReport report = faultyRun(options, &told);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(report.clean());
    // The leak of 40 bytes and the double free of a 24-byte block make 2 faults of 64 bytes. The
    // leaked block is left out of liveBlocks too, while both allocations are still counted.
    EXPECT_EQ(report.elsewhere.faults, 2U);
    EXPECT_EQ(report.elsewhere.bytes, 64U);
    EXPECT_EQ(report.basic.liveBlocks, 0U);
    EXPECT_EQ(report.basic.allocations, 2U);
    std::ostringstream text;
    text << report;
    EXPECT_THAT(text.str(),
                HasSubstr("  reported: the faults of libnothing.so; elsewhere: 2 faults of 64 "
                          "bytes, not shown\n"));
    options.modules = {"libnothing.so", ownModule()};
    told = 0;
    const CheckedReport own = faultyRun(options, &told);
    // Two faults are in scope but the callback ran once, for the double free. The leak shows up in
    // the report and is not told through onFault.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(own.leakedBlocks.size(), 1U);
    EXPECT_EQ(own.misuse[qorbasic::host::MisuseKind::FreedBlock], 1U);
    EXPECT_EQ(own.elsewhere.faults, 0U);
}

TEST(CheckedTableScopeTest, ASuppressionHidesUpToItsMostAndTheReportSaysWhatEachHid) {
    CheckedOptions options;
    // The order of the lines matters. The first matches the double free but may hide none, so the
    // second hides it. The third does not match this program, which leaves the leak to the fourth.
    options.suppressions = qorbasic::host::readSuppressions("double-free[0]:" + ownModule() +
                                                            "\n"
                                                            "double-free:" +
                                                            ownModule() +
                                                            "\n"
                                                            "leak:libnothing.so\n"
                                                            "leak[1]:*\n");
    ASSERT_EQ(options.suppressions.size(), 4U);
    int told = 0;
    const CheckedReport report = faultyRun(options, &told);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(report.clean());
    EXPECT_EQ(report.misuse[qorbasic::host::MisuseKind::FreedBlock], 0U);
    ASSERT_EQ(report.suppressions.size(), 4U);
    // Faults and bytes hidden by each line, in the order read: the double free has 24 bytes and
    // the leak 40.
    const std::size_t hid[][2] = {{0, 0}, {1, 24}, {0, 0}, {1, 40}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(report.suppressions[i].faults, hid[i][0]) << i;
        EXPECT_EQ(report.suppressions[i].bytes, hid[i][1]) << i;
    }
    std::ostringstream text;
    text << report;
    EXPECT_THAT(text.str(),
                HasSubstr("  suppression leak:libnothing.so (line 3): matched nothing\n"
                          "  suppression leak[1]:* (line 4): hid 1 fault of 40 bytes\n"));
}

TEST(CheckedTableScopeTest, ThreadsFailingOnPurposeAndMeetingSuppressedFaultsCountEachOnce) {
    ReferenceHost host;
    CheckedOptions options;
    options.failures = randomly(0.5, 11);
    // The limit of 100 is shared by all the threads, so counting it down has to be exact while
    // they meet faults at the same time.
    options.suppressions = qorbasic::host::readSuppressions("unknown-block[100]:*\n");
    CheckedTable checked(host.table(), options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    constexpr int kThreads = 8;
    // Being constexpr, the constant can be read inside the lambda below without being captured.
    constexpr int kRequests = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRequests; ++i) {
                void *block = nullptr;
                // Each request that succeeds leads to one good free and one free of an unknown
                // address. That ties the number of unknown blocks to the number of allocations,
                // however many the plan lets through.
                if (QorBasicAllocateBlock(8, &block) == 0) {
                    EXPECT_EQ(QorBasicFreeBlock(block), 0);
                    // An address never handed out: refused, whoever runs beside.
                    EXPECT_EQ(QorBasicFreeBlock(&block), kHostUnknownBlockError);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const CheckedReport report = checked.report();
    // Eight threads of 500 make 4000 requests. Frees are not counted among them, and each request
    // ends up either as an allocation or as a failure made on purpose.
    EXPECT_EQ(report.requestsCounted, std::size_t{kThreads} * kRequests);
    EXPECT_EQ(report.basic.allocations + report.basic.injectedFailures, report.requestsCounted);
    // Every unknown block was met once: the first 100 hidden, the rest reported.
    ASSERT_EQ(report.suppressions.size(), 1U);
    EXPECT_EQ(report.suppressions[0].faults, 100U);
    EXPECT_EQ(report.misuse[qorbasic::host::MisuseKind::UnknownBlock] + 100,
              report.basic.allocations);
    // The reported faults may be spread over several entries, so their repeats are summed. The sum
    // must equal the count by kind, or a fault was lost or added twice.
    std::size_t repeats = 0;
    for (const auto &detail : report.misuseDetails) {
        repeats += detail.repeats;
    }
    EXPECT_EQ(repeats, report.misuse[qorbasic::host::MisuseKind::UnknownBlock]);
}

}  // namespace
