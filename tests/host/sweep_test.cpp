// SPDX-License-Identifier: MIT
// The allocation-failure sweep (sweepAllocationFailures) and the kit's
// ExpectCleanUnderAllocationFailures: which runs it makes, what it blames,
// and that it works inside a fixture's test. Each expected failure is caught
// with GoogleTest's own means.
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::kEveryRequest;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using qorbasic::host::sweepAllocationFailures;
using qorbasic::host::SweepIsolation;
using qorbasic::host::SweepOptions;
using qorbasic::host::SweepOutcome;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;
using qorbasic::host::testing::TestReferenceHost;

int widgetSuite = 1;

// Options of one isolation, for the tests that read what a body did in this process, which
// only InProcess runs do here.
SweepOptions isolated(SweepIsolation isolation) {
    SweepOptions options;
    options.isolation = isolation;
    return options;
}

const SweepOptions kInProcess = isolated(SweepIsolation::InProcess);

// Both isolations this platform has, for the tests that hold of each.
std::vector<SweepIsolation> isolations() {
    std::vector<SweepIsolation> both{SweepIsolation::InProcess};
    if (qorbasic::host::kSweepChildrenAvailable) {
        both.push_back(SweepIsolation::Children);
    }
    return both;
}

const char *nameOf(SweepIsolation isolation) {
    return isolation == SweepIsolation::Children ? "in children" : "in process";
}

// Runs `sweep`, capturing the failures it reports in *failures.
template <typename Sweep>
void capture(::testing::TestPartResultArray *failures, Sweep sweep) {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, failures);
    sweep();
}

// Three requests, each failure handled: the scratch block is given back on every path.
void copyThroughScratch(std::vector<std::string> *failures) {
    qorbasic::SubBlock scratch(32);
    qorbasic::BasicBlock result(16);
    std::string failed = !scratch ? "scratch" : !result ? "result" : "";
    if (scratch && result && result.resize(64) != 0) {
        failed = "resize";
    }
    failures->push_back(failed);
}

TEST(SweepTest, RunsWithNoneFailingThenFailsEachRequestInTurn) {
    std::vector<std::size_t> failing;
    std::vector<std::string> failures;
    SweepOptions everyRequest = kInProcess;
    everyRequest.triesPerSite = kEveryRequest;
    const SweepOutcome outcome = sweepAllocationFailures(
        [&](ReferenceHost &host, std::size_t request) {
            failing.push_back(request);
            SetUpBasicFuncs(&host.table());
            copyThroughScratch(&failures);
        },
        everyRequest);
    EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Clean);
    EXPECT_EQ(failing, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(failures, (std::vector<std::string>{"", "scratch", "result", "resize"}));
    EXPECT_EQ(outcome.runs, 4u);
    EXPECT_EQ(outcome.requests, 3u);
    EXPECT_EQ(outcome.chosen, 3u);
    EXPECT_STREQ(outcome.failure.operation, "ReallocateBlock");
}

// The number of blocks keepFiveLookingBackTwo makes, hidden from the optimiser: a loop of a
// known count of five may be unrolled into five call sites.
volatile int blocksToMake = 5;

// Five blocks from one call site, in a loop. The seeded fault: a failure gives back only the two
// blocks made last, so only the fourth request's failure or a later one's leaks.
void keepFiveLookingBackTwo(ReferenceHost &host) {
    SetUpBasicFuncs(&host.table());
    void *blocks[5] = {};
    const int count = blocksToMake;
    for (int made = 0; made < count; ++made) {
        if (QorBasicAllocateBlock(16, &blocks[made]) != 0) {
            for (int back = std::max(0, made - 2); back < made; ++back) {
                QorBasicFreeBlock(blocks[back]);
            }
            return;
        }
    }
    for (void *block : blocks) {
        QorBasicFreeBlock(block);
    }
}

TEST(SweepTest, FailsTheFirstTwoRequestsOfASiteByDefaultAndEveryOneOnDemand) {
    const SweepOutcome bySite = sweepAllocationFailures(keepFiveLookingBackTwo);
    EXPECT_EQ(bySite.verdict, SweepOutcome::Verdict::Clean)
        << "the fault needs the site's fourth request failing; the default tries two";
    EXPECT_EQ(bySite.requests, 5u);
    EXPECT_EQ(bySite.chosen, 2u);
    EXPECT_EQ(bySite.runs, 3u);

    SweepOptions everyRequest;
    everyRequest.triesPerSite = kEveryRequest;
    const SweepOutcome byRequest = sweepAllocationFailures(
        [](ReferenceHost &host, std::size_t) { keepFiveLookingBackTwo(host); }, everyRequest);
    EXPECT_EQ(byRequest.verdict, SweepOutcome::Verdict::Unclean);
    EXPECT_EQ(byRequest.failure.request, 4u);
    EXPECT_EQ(byRequest.runs, 5u);
    EXPECT_EQ(byRequest.report.basic.liveBlocks, 1u);
}

TEST(SweepTest, TheDeprecatedRequestRepeatsTheFailedRequest) {
    SweepOptions everyRequest;
    everyRequest.triesPerSite = kEveryRequest;
    for (const SweepOptions &options : {SweepOptions{}, everyRequest}) {
        const SweepOutcome outcome = sweepAllocationFailures(
            [](ReferenceHost &host, std::size_t) { keepFiveLookingBackTwo(host); }, options);
        const SweepOutcome copied = outcome;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        EXPECT_EQ(copied.request, outcome.failure.request);
#pragma GCC diagnostic pop
    }
}

// A plug-in's own allocation helper, out of line, as the C++ layer's code is in a build without
// optimisation: every request has the helper's call into the host as its call site.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
    void *blockThroughAHelper(std::size_t size) {
    void *block = nullptr;
    return QorBasicAllocateBlock(size, &block) == 0 ? block : nullptr;
}

// Three blocks through the helper, from three lines. The seeded fault: when the third cannot be
// had, the first is not given back.
void threeBlocksThroughAHelper(ReferenceHost &host) {
    SetUpBasicFuncs(&host.table());
    void *first = blockThroughAHelper(8);
    if (first == nullptr) {
        return;
    }
    void *second = blockThroughAHelper(16);
    if (second == nullptr) {
        QorBasicFreeBlock(first);
        return;
    }
    void *third = blockThroughAHelper(24);
    if (third == nullptr) {
        QorBasicFreeBlock(second);
        return;
    }
    for (void *block : {first, second, third}) {
        QorBasicFreeBlock(block);
    }
}

TEST(SweepTest, TellsSitesApartByTheirCallersBehindAnOutOfLineHelper) {
    const SweepOutcome outcome = sweepAllocationFailures(threeBlocksThroughAHelper);
    EXPECT_EQ(outcome.chosen, 3u) << "the helper's three callers counted as one site";
    EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Unclean);
    EXPECT_EQ(outcome.failure.request, 3u);
}

TEST(SweepTest, ABadAllocThatLeavesTheBodyEndsItsRun) {
    for (const SweepIsolation isolation : isolations()) {
        std::size_t runs = 0;
        ExpectCleanUnderAllocationFailures(
            [&runs](ReferenceHost &) {
                ++runs;
                std::vector<int, qorbasic::SubAllocator<int>> numbers{1, 2, 3};
                numbers.resize(100);
            },
            isolated(isolation));
        // None failing, then each of the two requests; in children the count stays theirs.
        EXPECT_EQ(runs, isolation == SweepIsolation::InProcess ? 3u : 0u) << nameOf(isolation);
    }
}

// Faults every run makes, whichever request fails: the sweep blames none of the failures.
void leakEveryTime(ReferenceHost &) {
    void *block = nullptr;
    if (QorSubAllocateBlock(8, &block) != 0) {
        return;
    }
    qorbasic::BasicBlock served(4);  // a second request, so that there is a failure to blame
}

void overrunEveryTime(ReferenceHost &) {
    qorbasic::BasicBlock block(10);
    if (block) {
        static_cast<volatile char *>(block.data())[10] = 'x';
    }
}

void freeTwiceEveryTime(ReferenceHost &) {
    void *block = nullptr;
    if (QorBasicAllocateBlock(8, &block) == 0) {
        QorBasicFreeBlock(block);
        QorBasicFreeBlock(block);
    }
}

TEST(SweepTest, AFaultOfEveryRunIsReportedWithNoRequestFailingAndEndsTheSweep) {
    struct Case {
        void (*body)(ReferenceHost &);
        const char *report;  // what the run's report says of the fault
    };
    for (const SweepIsolation isolation : isolations()) {
        for (const Case &c : {
                 Case{leakEveryTime, "sub heap: 1 blocks, 8 bytes live"},
                 Case{overrunEveryTime, "1 written past end"},
                 Case{freeTwiceEveryTime, "1 freed block"},
             }) {
            std::size_t runs = 0;
            ::testing::TestPartResultArray failures;
            SweepOutcome outcome;
            capture(&failures, [&] {
                ExpectCleanUnderAllocationFailures(
                    [&](ReferenceHost &host) {
                        ++runs;
                        c.body(host);
                    },
                    isolated(isolation));
                outcome = sweepAllocationFailures(
                    [&c](ReferenceHost &host, std::size_t) { c.body(host); }, isolated(isolation));
            });
            EXPECT_EQ(runs, isolation == SweepIsolation::InProcess ? 1u : 0u) << c.report;
            EXPECT_EQ(outcome.runs, 1u) << c.report;
            EXPECT_TRUE(outcome.points.empty()) << c.report;
            ASSERT_EQ(failures.size(), 1) << c.report;
            const std::string message = failures.GetTestPartResult(0).message();
            EXPECT_THAT(message, ::testing::HasSubstr(
                                     "allocation-failure sweep: unclean with no request "
                                     "failing: the body left the host unclean on a run where "
                                     "all of its "));
            EXPECT_THAT(message, ::testing::HasSubstr(c.report));
            EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("injected failures: 1")));
        }
    }
}

// The seeded fault: the first block is not freed when the second allocation fails.
constexpr int kFirstRequestLine = __LINE__ + 5;   // the block it leaks
constexpr int kSecondRequestLine = __LINE__ + 7;  // the request whose failure leaks it
void leakOnSecondFailure(ReferenceHost &) {
    void *first = nullptr;
    void *second = nullptr;
    if (QorBasicAllocateBlock(16, &first) != 0) {
        return;
    }
    if (QorSubAllocateBlock(32, &second) != 0) {
        return;  // leaks `first`
    }
    QorSubFreeBlock(second);
    QorBasicFreeBlock(first);
}

TEST(SweepTest, FailsOnceAtTheLeakedBlocksLineNamingTheRequestWhoseFailureLeaks) {
    const int definedAt = __LINE__ - 1;
    ::testing::internal::CaptureStderr();
    ::testing::TestPartResultArray failures;
    capture(&failures, [] { ExpectCleanUnderAllocationFailures(leakOnSecondFailure); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a run's host printed its report";
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    EXPECT_STREQ(failure.file_name(), __FILE__);
    EXPECT_EQ(failure.line_number(), QORBASIC_HOST_READS_LINES ? kFirstRequestLine : definedAt);
    const std::string message = failure.message();
    EXPECT_THAT(message,
                ::testing::HasSubstr("allocation-failure sweep: with request 2 failing (sub "
                                     "AllocateBlock of 32 bytes), the body left the host unclean\n"
                                     "  the failed request was made at "));
    EXPECT_THAT(message,
                ::testing::HasSubstr("\nhost report: LEAKS: 1 block live, 16 bytes live\n"
                                     "  [leak] leak: 1 basic block of 16 bytes, allocated at "));
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_THAT(message,
                ::testing::HasSubstr("the failed request was made at " + std::string(__FILE__) +
                                     ':' + std::to_string(kSecondRequestLine) + " in "));
    EXPECT_THAT(message, ::testing::HasSubstr("allocated at " + std::string(__FILE__) + ':' +
                                              std::to_string(kFirstRequestLine) + " in "));
}

TEST(SweepTest, FailsABodyWithMoreRequestsToFailThanTheLimit) {
    std::size_t runs = 0;
    SweepOptions everyRequest = kInProcess;
    everyRequest.triesPerSite = kEveryRequest;
    everyRequest.limit = 5;
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures(
                                [&runs](ReferenceHost &) {
                                    ++runs;
                                    for (int i = 0; i < 20; ++i) {
                                        qorbasic::BasicBlock block(8);
                                    }
                                },
                                everyRequest),
                            "the body made 20 requests, 20 of them chosen to fail, past the "
                            "sweep's limit of 5 runs with a request failing; the first 5 left the "
                            "host clean. Raise SweepOptions::limit");
    EXPECT_EQ(runs, 6u);
    if (qorbasic::host::kSweepChildrenAvailable) {
        everyRequest.isolation = SweepIsolation::Children;
        const SweepOutcome outcome = sweepAllocationFailures(
            [](ReferenceHost &, std::size_t) {
                for (int i = 0; i < 20; ++i) {
                    qorbasic::BasicBlock block(8);
                }
            },
            everyRequest);
        EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::PastLimit);
        EXPECT_EQ(outcome.points.size(), 5u);
        EXPECT_EQ(outcome.chosen, 20u);
    }
}

constexpr int kOwnExpectationLine = __LINE__ + 5;
void expectTheSecondBlock(ReferenceHost &) {
    qorbasic::BasicBlock first(8);
    qorbasic::BasicBlock second(8);
    // The body's own expectation, false when the second request fails.
    EXPECT_TRUE(second) << "the body's own expectation";
}

TEST(SweepTest, AFailureInTheBodyNamesItsRunAtItsOwnLine) {
    for (const SweepIsolation isolation : isolations()) {
        ::testing::TestPartResultArray failures;
        capture(&failures, [isolation] {
            ExpectCleanUnderAllocationFailures(expectTheSecondBlock, isolated(isolation));
        });
        ASSERT_EQ(failures.size(), 1) << nameOf(isolation);
        const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
        EXPECT_THAT(failure.message(),
                    ::testing::HasSubstr("allocation-failure sweep, with request 2 failing"));
        EXPECT_THAT(failure.message(), ::testing::HasSubstr("the body's own expectation"));
        EXPECT_STREQ(failure.file_name(), __FILE__);
        EXPECT_EQ(failure.line_number(), kOwnExpectationLine) << nameOf(isolation);
        EXPECT_NONFATAL_FAILURE(
            ExpectCleanUnderAllocationFailures(
                [](ReferenceHost &) { ADD_FAILURE() << "the body's own failure"; },
                isolated(isolation)),
            "allocation-failure sweep, with no request failing");
    }
}

TEST(SweepTest, EachRunHasAFreshHostWithItsOwnSuites) {
    std::vector<ErrorCode> codes;
    ExpectCleanUnderAllocationFailures(
        [&codes](ReferenceHost &host) {
            void *slot = nullptr;
            codes.push_back(QorBasicAcquireSuite("Widget Suite", 1, &slot));
            ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
            const qorbasic::Suite<int> suite("Widget Suite", 1);
            const qorbasic::BasicBlock block(4);
        },
        kInProcess);
    EXPECT_EQ(codes, (std::vector<ErrorCode>{kHostUnknownSuiteError, kHostUnknownSuiteError}))
        << "a run saw the suite the run before registered";
}

// ---- inside a fixture's test -------------------------------------------------------

// The fixture's host steps aside for the sweep: the runs see its suites, not its blocks or its
// calls, and it serves again afterwards.
class SweepInAHostTest : public HostTest {};

TEST_F(SweepInAHostTest, RunsOnHostsOfItsOwnAndGivesTheFixturesHostBack) {
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
    qorbasic::BasicBlock kept(8);
    for (const SweepIsolation isolation : isolations()) {
        std::size_t runs = 0;
        ExpectCleanUnderAllocationFailures(
            [&runs](ReferenceHost &) {
                ++runs;
                const qorbasic::Suite<int> suite("Widget Suite", 1);
                EXPECT_TRUE(suite) << "the run's host lacks the fixture's suite";
                const qorbasic::SubBlock block(16);
            },
            isolated(isolation));
        EXPECT_EQ(runs, isolation == SweepIsolation::InProcess ? 2u : 0u) << nameOf(isolation);
    }
    const Report report = host.report();
    EXPECT_EQ(report.basic.liveBlocks, 1u);
    EXPECT_EQ(report.sub.allocations, 0u) << "a run's request reached the fixture's host";
    EXPECT_TRUE(report.heldSuites.empty());
    EXPECT_THAT(kept.resize(64), IsOk()) << "the fixture's host does not serve again";
}

// A fixture's test whose sweep finds a leak, run by hand so that its failure can be expected.
class LeakySweepInAHostTest : public HostTest {
public:
    void TestBody() override {
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
        ExpectCleanUnderAllocationFailures(leakOnSecondFailure);
    }
};

TEST(SweepInAFixtureTest, FailsTheTestOnceInAHostTestAndBesideACheckedHost) {
    EXPECT_NONFATAL_FAILURE(
        {
            LeakySweepInAHostTest test;
            test.TestBody();
        },
        "allocation-failure sweep: with request 2 failing (sub AllocateBlock of 32 bytes)");
    EXPECT_NONFATAL_FAILURE(
        {
            const TestReferenceHost host;
            ExpectCleanUnderAllocationFailures(leakOnSecondFailure);
        },
        "allocation-failure sweep: with request 2 failing (sub AllocateBlock of 32 bytes)");
}

TEST(SweepInAFixtureTest, ABodyThatMakesAHostOfItsOwnFailsTheTestSayingWhatToDo) {
    for (const SweepIsolation isolation : isolations()) {
        std::size_t runs = 0;
        ::testing::TestPartResultArray failures;
        capture(&failures, [&runs, isolation] {
            const TestReferenceHost outer;
            ExpectCleanUnderAllocationFailures(
                [&runs](ReferenceHost &) {
                    ++runs;
                    const TestReferenceHost
                        own;  // the mistake: a test body moved into the sweep as it was
                    const qorbasic::BasicBlock block(8);
                },
                isolated(isolation));
        });
        EXPECT_EQ(runs, isolation == SweepIsolation::InProcess ? 1u : 0u) << nameOf(isolation);
        ASSERT_EQ(failures.size(), 1) << nameOf(isolation);
        EXPECT_THAT(
            failures.GetTestPartResult(0).message(),
            ::testing::HasSubstr("allocation-failure sweep: the body made a ReferenceHost "
                                 "of its own (a TestReferenceHost, say), whose requests the "
                                 "sweep cannot fail: use the host the body is given"));
    }
}

}  // namespace
