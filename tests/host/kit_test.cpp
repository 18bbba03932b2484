// SPDX-License-Identifier: MIT
// The test kit (qorbasic_host_testing.hpp) itself: its end-of-test check fails a test that leaks
// or misuses, and its matchers print codes readably. Each expected failure is caught with
// GoogleTest's own means.
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::testing::HasCode;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;
using qorbasic::host::testing::TestReferenceHost;

// The tests use its address as the suite to register and acquire. None of them reads the value.
int widgetSuite = 1;

// A plug-in test written with the fixture, run by hand so that its failure can be expected.
class LeakyPluginTest : public HostTest {
public:
    // Counts five lines down to the sub allocation in TestBody. A line added or removed between
    // the two must be matched in the offset.
    static constexpr int kLeakLine = __LINE__ + 5;  // the allocation never freed
    void TestBody() override {
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
        void *slot = nullptr;
        ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);  // never released
        ASSERT_EQ(QorSubAllocateBlock(10, &slot), 0);
    }
};

TEST(KitHostTestFixtureTest, FailsATestThatLeaksAndPrintsTheReport) {
    // The macro wants exactly one nonfatal failure whose message contains the text. The fixture is
    // built and destroyed inside the statement because the check runs at its destruction, when
    // nothing has called TearDown.
    EXPECT_NONFATAL_FAILURE(
        {
            LeakyPluginTest test;
            test.TestBody();
        },
        "the plug-in left the reference host unclean");
    // The macro takes one substring, so the leak is run again to check the report's body: one
    // suite acquired once, an untouched basic heap and the 10 bytes of the sub block.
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

// The first statement of the body takes this line's number as __LINE__ - 1, so the two must stay
// adjacent.
TEST(KitHostTestFixtureTest, ReportsALeakOnceAtTheLeakingCallNamingTheTest) {
    const int definedAt = __LINE__ - 1;
    ::testing::TestPartResultArray failures;
    ::testing::internal::CaptureStderr();
    {
        // Declared before `test`, the reporter is destroyed after it, so it is still in place when
        // the fixture's destructor reports the leak.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        LeakyPluginTest test;
        test.TestBody();
    }
    // This also ends the capture begun above. An empty result shows that the kit's failure
    // replaces a report on stderr and does not add to it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "reported again on stderr";
    // Stops the test before element 0 is read from a list that may be empty.
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_STREQ(failure.file_name(), __FILE__);
    // Must be kept equal to the suite and test names given to TEST above, since the message is
    // expected to contain them.
    const std::string test = "KitHostTestFixtureTest.ReportsALeakOnceAtTheLeakingCallNamingTheTest";
    if (QORBASIC_HOST_READS_LINES) {
        EXPECT_EQ(failure.line_number(), LeakyPluginTest::kLeakLine);
        EXPECT_THAT(failure.message(),
                    ::testing::HasSubstr(test + " (" + __FILE__ + ':' + std::to_string(definedAt) +
                                         "): the plug-in left the reference host unclean"));
    } else {
        // Without the lines of the call, the failure is the test's own.
        EXPECT_EQ(failure.line_number(), definedAt);
        EXPECT_THAT(failure.message(),
                    ::testing::HasSubstr(test + ": the plug-in left the reference host unclean"));
    }
}

TEST(KitTestReferenceHostTest, FailsATestWhoseSubBlockWasFreedThroughTheBasicFamily) {
    // The wrong free is refused with a code that the body expects, yet the host still counts the
    // misuse and fails the test at its end. `block` is destroyed before `host`, and the report
    // expected is of the misuse.
    EXPECT_NONFATAL_FAILURE(
        {
            TestReferenceHost host;
            qorbasic::SubBlock block(16);
            EXPECT_THAT(QorBasicFreeBlock(block.data()), HasCode(kHostWrongFamilyError));
        },
        "  misuse: 1 wrong family\n");
}

TEST(KitTestReferenceHostTest, PassesATestThatGaveEverythingBack) {
    // Declared first, so it is destroyed last: the block is freed and the suite released before
    // the host makes its check.
    TestReferenceHost host;
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
    qorbasic::Suite<int> suite("Widget Suite", 1);
    qorbasic::BasicBlock block(16);
    // Shows that both were really obtained, so the clean end is not that of a test which held
    // nothing.
    EXPECT_TRUE(suite && block);
}

// Members of a derived fixture are gone before the check: a block kept in one is no leak.
class KitFixtureKeepingABlock : public HostTest {
protected:
    // The base class is constructed first, so the host is in place when this initializer
    // allocates.
    qorbasic::BasicBlock block{32};
};

// C++ destroys a derived class's members before its base, so the 32 bytes are returned before
// HostTest's destructor checks. A check made in TearDown would still see them live.
TEST_F(KitFixtureKeepingABlock, ChecksAfterTheDerivedMembersAreDestroyed) {
    EXPECT_TRUE(block);
    EXPECT_EQ(host.report().basic.liveBlocks, 1u);
}

TEST(KitExplainTest, GivesEachCodeItsOwnMeaningAndAnyOtherCodeNone) {
    using qorbasic::host::testing::explain;
    using qorbasic::host::testing::meaningOf;
    struct Case {
        ErrorCode code;
        const char *text;
    };
    // The last three rows have no meaning of their own. 0x41626364 is printed as its four
    // characters, 'Abcd'. 0x1234 has two zero bytes at the top, so it is printed as the number
    // 4660, and -1 is a plain number too.
    for (const Case &c : {
             Case{0, "0 (success)"},
             Case{kNullArgumentError, "'Parm' (not installed or a null argument)"},
             Case{kHostUnknownSuiteError, "'Unkn' (no suite of that name)"},
             Case{kHostUnknownVersionError, "'Vers' (the name is known, the version is not)"},
             Case{kHostNotAcquiredError, "'Rels' (a release of a suite with no acquisition held)"},
             Case{kHostOutOfMemoryError, "'Oom!' (the heap could not supply the bytes)"},
             Case{kHostFreedBlockError, "'Fred' (a free or resize of a block already freed)"},
             Case{kHostUnknownBlockError,
                  "'Blok' (a free or resize of an address never handed out)"},
             Case{kHostWrongFamilyError,
                  "'Heap' (a free or resize of a block live in the other family)"},
             Case{kHostUnknownHandleError,
                  "'Hndl' (a block call whose handle names neither family)"},
             Case{kHostNotRunningError, "'Gone' (a call after the host was destroyed)"},
             Case{kCheckedFailedOnPurposeError,
                  "'Fail' (a request the checked table failed on purpose)"},
             Case{0x1234, "4660"},
             Case{0x41626364, "'Abcd'"},
             Case{-1, "-1"},
         }) {
        EXPECT_EQ(explain(c.code), c.text);
    }
    // explain still gives these codes a text, while meaningOf returns null, which is how a caller
    // tells that there is no meaning.
    for (const ErrorCode unknown : {0x1234, 0x41626364, -1}) {
        EXPECT_EQ(meaningOf(unknown), nullptr) << unknown;
    }
}

TEST(KitCodeMatcherTest, MatchesAndPrintsCodesWithTheirMeaning) {
    // The codes are enumerators of no type name; a client's codes are ErrorCode values.
    const ErrorCode wrongFamily = kHostWrongFamilyError;
    EXPECT_THAT(0, IsOk());
    EXPECT_THAT(wrongFamily, ::testing::Not(IsOk()));
    EXPECT_THAT(wrongFamily, HasCode(kHostWrongFamilyError));
    EXPECT_THAT(0, ::testing::Not(HasCode(kHostWrongFamilyError)));

    // Together these three cover the value's explanation, the matcher's own description and its
    // negated description, each of which is a separate text in a failure.
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(ErrorCode{kNullArgumentError}, IsOk()),
                            "which is 'Parm' (not installed or a null argument)");
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(ErrorCode{0x1234}, HasCode(kHostOutOfMemoryError)),
                            "Expected: is 'Oom!' (the heap could not supply the bytes)\n");
    EXPECT_NONFATAL_FAILURE(EXPECT_THAT(0, ::testing::Not(IsOk())), "Expected: is not 0");
}

// ---- guarded blocks ------------------------------------------------------------

TEST(KitTestReferenceHostTest, FailsATestThatWritesOneBytePastItsBlock) {
    // The block's bytes are 0 to 9, so index 10 is the first one past it. The volatile access
    // keeps the compiler from dropping a store that nothing reads.
    EXPECT_NONFATAL_FAILURE(
        {
            TestReferenceHost host;
            qorbasic::BasicBlock block(10);
            static_cast<volatile char *>(block.data())[10] = 'x';
        },
        "guard fault: basic block of 10 bytes written 1 byte past its end (bytes 10 to 10)");
}

}  // namespace
