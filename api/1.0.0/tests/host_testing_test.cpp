// SPDX-License-Identifier: MIT
// The test kit (qorbasic_host_testing.hpp) itself: its end-of-test check fails a test that leaks
// or misuses, and its matchers print codes readably. Each expected failure is caught with
// GoogleTest's own means.
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::testing::CheckedHost;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;
using qorbasic::host::testing::HasCode;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;

// Runs bodies that leak, misuse or overrun a block on purpose and checks the failure message each
// one produces. A checked host reports as it is destroyed, so the faulty object sits in an inner
// scope or macro statement and ends while the failure is still being caught. The sweep tests pass
// a body to ExpectCleanUnderAllocationFailures, which runs it again and again with a later request
// failing each time, and finally with none failing. Those bodies record what happened through
// captured references, which the test then compares.
int widgetSuite = 1;

// A plug-in test written with the fixture, run by hand so that its failure can be expected.
class LeakyPluginTest : public HostTest {
public:
    // Public, so that a test can build the object and call this directly, without GoogleTest
    // running it as a test of its own. Both calls store into the same slot, as neither result is
    // needed again.
    void TestBody() override {
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
        void *slot = nullptr;
        ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);  // never released
        ASSERT_EQ(QorSubAllocateBlock(10, &slot), 0);                  // never freed
    }
};

TEST(HostTestFixtureTest, FailsATestThatLeaksAndPrintsTheReport) {
    // The macro wants exactly one non-fatal failure with the given text. `test` is destroyed at
    // the closing brace, inside the statement, so the failure of its end check is caught.
    EXPECT_NONFATAL_FAILURE(
        {
            LeakyPluginTest test;
            test.TestBody();
        },
        "the plug-in left the reference host unclean");
    // Runs the leak a second time because the macro compares one substring. This one spans several
    // lines and so fixes the layout of the report too.
    EXPECT_NONFATAL_FAILURE(
        {
            LeakyPluginTest test;
            test.TestBody();
        },
        "suites held: \"Widget Suite\" v1 x1\n"
        "  basic heap: 0 blocks, 0 bytes live (peak 0 blocks, 0 bytes); 0 allocated, 0 resized, "
        "0 freed, 0 out of memory\n"
        "  sub heap: 1 blocks, 10 bytes live");
}

TEST(HostTestFixtureTest, ReportsALeakOnceAtTheTestsOwnFileAndLine) {
    // Has to stay directly below the TEST line, whose number it works out.
    const int definedAt = __LINE__ - 1;
    ::testing::TestPartResultArray failures;
    ::testing::internal::CaptureStderr();
    {
        // Collects this thread's results until the scope ends. It is declared before `test`, so
        // `test` is destroyed first and its failure still lands in `failures`.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        LeakyPluginTest test;
        test.TestBody();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "reported again on stderr";
    // Stops the test on a wrong count, since reading result 0 of an empty array would abort the
    // program.
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_STREQ(failure.file_name(), __FILE__);
    EXPECT_EQ(failure.line_number(), definedAt);
    EXPECT_THAT(
        failure.message(),
        ::testing::HasSubstr("HostTestFixtureTest.ReportsALeakOnceAtTheTestsOwnFileAndLine: "
                             "the plug-in left the reference host unclean"));
}

TEST(CheckedHostTest, FailsATestWhoseSubBlockWasFreedThroughTheBasicFamily) {
    // The wrong free is refused, so the block stays live until its own destructor gives it back to
    // the sub heap. It is declared after the host and so goes first, which leaves one misuse and
    // no leak to report.
    EXPECT_NONFATAL_FAILURE(
        {
            CheckedHost host;
            qorbasic::SubBlock block(16);
            EXPECT_THAT(QorBasicFreeBlock(block.data()), HasCode(kHostWrongHeapError));
        },
        "misuse: 0 release without acquire, 0 freed block, 0 unknown block, 1 wrong heap");
}

TEST(CheckedHostTest, PassesATestThatGaveEverythingBack) {
    CheckedHost host;
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
    // The suite and the block are declared after the host, so they are destroyed before it and
    // have given everything back when it checks.
    qorbasic::Suite<int> suite("Widget Suite", 1);
    qorbasic::BasicBlock block(16);
    EXPECT_TRUE(suite && block);
}

// Members of a derived fixture are gone before the check: a block kept in one is no leak.
class FixtureKeepingABlock : public HostTest {
protected:
    // Allocated while the fixture is being constructed, before SetUp runs, so the base class has
    // to have its host installed by the end of its own constructor.
    qorbasic::BasicBlock block{32};
};

TEST_F(FixtureKeepingABlock, ChecksAfterTheDerivedMembersAreDestroyed) {
    EXPECT_TRUE(block);
    // The block is live at the end of the body, so a check made at this point would fail the test.
    EXPECT_EQ(host.report().basic.liveBlocks, 1u);
}

TEST(ExplainTest, GivesEachCodeItsOwnMeaningAndAnyOtherCodeNone) {
    using qorbasic::host::testing::explain;
    using qorbasic::host::testing::meaningOf;
    struct Case {
        ErrorCode code;
        const char *text;
    };
    for (const Case &c : {
             // The last three codes have no meaning of their own. 0x41626364 is four printable
             // bytes and is shown as characters, 0x1234 is not and appears as decimal 4660, and -1
             // keeps its sign.
             Case{0, "0 (success)"},
             Case{kNullArgumentError, "'Parm' (not installed or a null argument)"},
             Case{kHostUnknownSuiteError, "'Unkn' (no suite of that name)"},
             Case{kHostUnknownVersionError, "'Vers' (the name is known, the version is not)"},
             Case{kHostNotAcquiredError, "'Rels' (a release with no acquisition held)"},
             Case{kHostOutOfMemoryError, "'Oom!' (the heap could not supply the bytes)"},
             Case{kHostFreedBlockError, "'Fred' (a block freed or resized after it was freed)"},
             Case{kHostUnknownBlockError, "'Blok' (a block the host never gave out)"},
             Case{kHostWrongHeapError, "'Heap' (a block live in the other heap)"},
             Case{kHostUnknownHandleError, "'Hndl' (a handle that names neither heap)"},
             Case{kHostNotRunningError, "'Gone' (a call after the host was destroyed)"},
             Case{0x1234, "4660"},
             Case{0x41626364, "'Abcd'"},
             Case{-1, "-1"},
         }) {
        EXPECT_EQ(explain(c.code), c.text);
    }
    for (const ErrorCode unknown : {0x1234, 0x41626364, -1}) {
        // Null means that there is no text, so a caller has to test the result before printing it.
        EXPECT_EQ(meaningOf(unknown), nullptr) << unknown;
    }
}

TEST(CodeMatcherTest, MatchesAndPrintsCodesWithTheirMeaning) {
    // The codes are enumerators of no type name; a client's codes are ErrorCode values.
    const ErrorCode wrongHeap = kHostWrongHeapError;
    EXPECT_THAT(0, IsOk());
    EXPECT_THAT(wrongHeap, ::testing::Not(IsOk()));
    EXPECT_THAT(wrongHeap, HasCode(kHostWrongHeapError));
    EXPECT_THAT(0, ::testing::Not(HasCode(kHostWrongHeapError)));

    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(ErrorCode{kNullArgumentError}, IsOk()),
                            "which is 'Parm' (not installed or a null argument)");
    // Checks the expected side of the message, where the line above checks the actual value. The
    // closing newline shows that nothing follows the meaning.
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(ErrorCode{0x1234}, HasCode(kHostOutOfMemoryError)),
                            "Expected: is 'Oom!' (the heap could not supply the bytes)\n");
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(0, ::testing::Not(IsOk())), "Expected: is not 0");
}

// ---- guarded blocks ------------------------------------------------------------

TEST(CheckedHostTest, FailsATestThatWritesOneBytePastItsBlock) {
    // Offsets 0 to 9 belong to the block, so index 10 is the first byte past it. The volatile
    // access keeps the compiler from dropping a store that nothing reads.
    EXPECT_NONFATAL_FAILURE(
        {
            CheckedHost host;
            qorbasic::BasicBlock block(10);
            static_cast<volatile char *>(block.data())[10] = 'x';
        },
        "guard fault: basic block of 10 bytes written 1 byte past its end (bytes 10 to 10)");
}

// ---- the allocation-failure sweep ------------------------------------------------

// Three requests, each failure handled: the scratch block is given back on every path.
void copyThroughScratch(ReferenceHost &, std::vector<std::string> *failures) {
    qorbasic::SubBlock scratch(32);
    // Requested even when `scratch` failed, so the first run makes two requests, of which only the
    // first is refused.
    qorbasic::BasicBlock result(16);
    // Names the first request that failed, or stays empty. The resize is tried only when both
    // blocks exist, so it is request 3.
    std::string failed = !scratch ? "scratch" : !result ? "result" : "";
    if (scratch && result && result.resize(64) != 0) {
        failed = "resize";
    }
    failures->push_back(failed);
}

TEST(AllocationFailureSweepTest, FailsEachRequestInTurnThenRunsWithNoneFailing) {
    std::vector<std::string> failures;
    ExpectCleanUnderAllocationFailures(
        [&failures](ReferenceHost &host) { copyThroughScratch(host, &failures); });
    // Three requests take four runs: one for each refused request, then one in which all succeed
    // and the empty string is recorded.
    EXPECT_EQ(failures, (std::vector<std::string>{"scratch", "result", "resize", ""}));
}

TEST(AllocationFailureSweepTest, ABadAllocThatLeavesTheBodyEndsItsRun) {
    std::size_t runs = 0;
    ExpectCleanUnderAllocationFailures([&runs](ReferenceHost &) {
        // Counted before the first allocation, so a run that ends in an exception is included.
        ++runs;
        std::vector<int, qorbasic::SubAllocator<int>> numbers{1, 2, 3};
        numbers.resize(100);
    });
    // The three starting elements are request 1 and the growth to 100 is request 2. Runs 1 and 2
    // end in bad_alloc, which the sweep absorbs, and run 3 completes.
    EXPECT_EQ(runs, 3u);
}

// The seeded fault: the first block is not freed when the second allocation fails.
void leakOnSecondFailure(ReferenceHost &) {
    void *first = nullptr;
    void *second = nullptr;
    // Nothing is held yet at this return, so the run with request 1 failing passes and only
    // request 2 exposes the leak.
    if (QorBasicAllocateBlock(16, &first) != 0) {
        return;
    }
    if (QorSubAllocateBlock(32, &second) != 0) {
        return;  // leaks `first`
    }
    QorSubFreeBlock(second);
    QorBasicFreeBlock(first);
}

TEST(AllocationFailureSweepTest, FailsOnceAtTheTestsOwnLineNamingTheRequestWhoseFailureLeaks) {
    // Taken directly below the TEST line, so the two have to stay together.
    const int definedAt = __LINE__ - 1;
    ::testing::TestPartResultArray failures;
    ::testing::internal::CaptureStderr();
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The failure is expected at the line of the test, not at a line inside the kit, so that a
        // reader is led to the body under test.
        ExpectCleanUnderAllocationFailures(leakOnSecondFailure);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a run's host printed its report";
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    EXPECT_STREQ(failure.file_name(), __FILE__);
    EXPECT_EQ(failure.line_number(), definedAt);
    // Requests are numbered from 1 across both heaps: the basic block of 16 bytes is request 1 and
    // the sub block of 32 is request 2. Only the 16 bytes are still live when request 2 fails.
    EXPECT_THAT(failure.message(),
                ::testing::HasSubstr("allocation-failure sweep: with request 2 failing (sub "
                                     "AllocateBlock of 32 bytes), the body left the host unclean\n"
                                     "host report\n"
                                     "  suites held: none\n"
                                     "  basic heap: 1 blocks, 16 bytes live"));
}

TEST(AllocationFailureSweepTest, FailsABodyThatLeaksWithNothingFailing) {
    // The run in which the only request is refused holds nothing and passes. The leak shows in the
    // last run, where nothing fails.
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures([](ReferenceHost &) {
                                void *block = nullptr;
                                if (QorSubAllocateBlock(8, &block) == 0) {
                                    return;  // leaks whenever it succeeds
                                }
                            }),
                            "with none of its 1 requests failing, the body left the host unclean");
}

TEST(AllocationFailureSweepTest, FailsABodyThatMakesMoreRequestsThanTheLimit) {
    std::size_t runs = 0;
    // With 20 requests, a full sweep would take 21 runs. The limit of 5 ends it earlier, and that
    // is reported as a failure instead of passing as a finished sweep.
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures(
                                [&runs](ReferenceHost &) {
                                    ++runs;
                                    for (int i = 0; i < 20; ++i) {
                                        // Freed at the end of each pass, so the body itself leaks
                                        // nothing. A refused block does not end the loop, so every
                                        // run still makes 20 requests.
                                        qorbasic::BasicBlock block(8);
                                    }
                                },
                                5),
                            "with request 5 failing the body still made 20 requests, past the "
                            "sweep's limit of 5 runs");
    EXPECT_EQ(runs, 5u);
}

TEST(AllocationFailureSweepTest, AFailureInTheBodyNamesItsRequest) {
    // With request 1 failing, `second` is still supplied and the expectation holds. Only request 2
    // breaks it, which gives the single failure the macro wants, and the sweep adds the request
    // number to its message.
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures([](ReferenceHost &) {
                                qorbasic::BasicBlock first(8);
                                qorbasic::BasicBlock second(8);
                                EXPECT_TRUE(second) << "the body's own expectation";
                            }),
                            "allocation-failure sweep, with request 2 failing");
}

TEST(AllocationFailureSweepTest, EachRunHasAFreshHostWithItsOwnSuites) {
    std::vector<ErrorCode> codes;
    ExpectCleanUnderAllocationFailures([&codes](ReferenceHost &host) {
        void *slot = nullptr;
        // Asked before the suite is registered, so it can succeed only if a registration outlived
        // the run before.
        codes.push_back(QorBasicAcquireSuite("Widget Suite", 1, &slot));
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
        // Gives its acquisition back at the end of the body, on the run where the block is refused
        // as well.
        const qorbasic::Suite<int> suite("Widget Suite", 1);
        const qorbasic::BasicBlock block(4);
    });
    // Two entries mean two runs: the block is the one request that can fail, and acquiring a suite
    // does not count as one.
    EXPECT_EQ(codes, (std::vector<ErrorCode>{kHostUnknownSuiteError, kHostUnknownSuiteError}))
        << "a run saw the suite the run before registered";
}

}  // namespace
