// SPDX-License-Identifier: MIT
// The kit's failures for a C++ plug-in built optimised with debug information: every leak and
// misuse is placed at the plug-in's own line, whatever the C++ layer, the standard library or
// Boost inlined around the call, and whichever way the test checks (a TestReferenceHost, the
// HostTest fixture, stacks recorded, the allocation-failure sweep).
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "death_tests.h"
#include "plugin.hpp"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_testing.hpp"
#include "vendor/vendor.hpp"

namespace {

using qorbasic::host::blamedFrame;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using qorbasic::host::SiteFrame;
using qorbasic::host::siteFrames;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::TestReferenceHost;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

int widgetSuite = 5;

// The failures that `run` reports, caught.
std::vector<::testing::TestPartResult> failuresOf(const std::function<void()> &run) {
    ::testing::TestPartResultArray caught;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
        run();
    }
    std::vector<::testing::TestPartResult> failures;
    for (int i = 0; i < caught.size(); ++i) {
        failures.push_back(caught.GetTestPartResult(i));
    }
    return failures;
}

// A pattern of "at PATH/plugin.cpp:LINE ", as a report writes a site at the plug-in's line.
std::string atPluginLine(unsigned line) {
    return "at [^ ]*/plugin\\.cpp:" + std::to_string(line) + " ";
}

// One fault of the plug-in: the function that makes it, the line it must be placed at, and
// what the report says of it.
struct Fault {
    const char *name;
    void (*run)();
    const char *marker;
    const char *says;
};

const Fault kFaults[] = {
    {"basic_block", plugin::leakBasicBlock, "basic block", "leak: 1 basic block of 8 bytes"},
    {"sub_block_from_a_helper", plugin::leakSubBlockInAHelper, "sub block helper",
     "leak: 1 sub block of 12 bytes"},
    {"suite_lease", plugin::holdSuite, "suite lease", "suite held: \"Widget Suite\" v1"},
    {"vector_growth", plugin::leakVectorGrowth, "vector growth", "leak: 1 basic block of 4 bytes"},
    {"map_node", plugin::leakMapNode, "map node", "leak: 1 sub block of"},
    {"pmr_vector", plugin::leakPmrVector, "pmr vector", "leak: 1 basic block of"},
    {"over_aligned_vector", plugin::leakOverAligned, "over-aligned", "leak: 1 basic block of"},
    {"three_inlined_levels", plugin::leakThreeInlinedLevelsDown, "inlined level 3",
     "leak: 1 basic block of 7 bytes"},
#if defined(QORBASIC_TESTS_BOOST)
    {"boost_flat_map", plugin::leakBoostFlatMap, "boost flat map", "leak: 1 basic block of"},
#endif
    {"double_free", plugin::freeTwice, "double free", "double free: basic FreeBlock of"},
    {"wrong_family", plugin::freeInTheOtherFamily, "wrong family",
     "wrong family: basic FreeBlock of"},
    {"unknown_block", plugin::freeAnUnknownBlock, "unknown block",
     "unknown block: basic FreeBlock of"},
    {"release_without_acquire", plugin::releaseWithoutAcquiring, "release without acquire",
     "release without acquire: ReleaseSuite of \"Widget Suite\" v1"},
    {"padded_double_free", plugin::freePaddedTwice, "padded double free",
     "double free: basic FreeBlock of"},
    {"overrun", plugin::overrunAVector, "overrun",
     "guard fault: basic block of 10 bytes written 1 byte past its end"},
};

void PrintTo(const Fault &fault, std::ostream *out) {
    *out << fault.name;
}

// The ways a test checks the host at its end.
enum class Check { TestReferenceHost, Fixture, Stacks };

const char *nameOf(Check check) {
    switch (check) {
    case Check::TestReferenceHost: return "checked_host";
    case Check::Fixture: return "fixture";
    case Check::Stacks: return "stacks";
    }
    return "";
}

// A plug-in test written with the fixture, run by hand so that its failure can be caught.
class PluginFixtureTest : public HostTest {
public:
    explicit PluginFixtureTest(void (*run)()) : run_(run) {}
    void TestBody() override {
        ASSERT_TRUE(host.registerSuite(plugin::kSuiteName, 1, &widgetSuite));
        run_();
    }

private:
    void (*run_)();
};

void runChecked(const Fault &fault, Check check) {
    if (check == Check::Fixture) {
        PluginFixtureTest test(fault.run);
        test.TestBody();
        return;
    }
    TestReferenceHost host;
    if (check == Check::Stacks) {
        host.recordStacks(8);
    }
    ASSERT_TRUE(host.registerSuite(plugin::kSuiteName, 1, &widgetSuite));
    fault.run();
}

class KitPluginFaultTest : public ::testing::TestWithParam<std::tuple<Fault, Check>> {};

TEST_P(KitPluginFaultTest, FailsAtThePluginsOwnLine) {
    const Fault &fault = std::get<0>(GetParam());
    const Check check = std::get<1>(GetParam());
    const unsigned line = plugin::lineOf(fault.marker);
    ASSERT_NE(line, 0U) << "plugin.cpp has no line marked " << fault.marker;
    const std::vector<::testing::TestPartResult> failures =
        failuresOf([&fault, check] { runChecked(fault, check); });
    ASSERT_EQ(failures.size(), 1U);
    const ::testing::TestPartResult &failure = failures[0];
    EXPECT_THAT(failure.message(), HasSubstr(fault.says));
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_THAT(failure.file_name(), EndsWith("plugin.cpp"));
    EXPECT_EQ(failure.line_number(), static_cast<int>(line)) << failure.message();
    EXPECT_THAT(failure.message(), ContainsRegex(atPluginLine(line)));
    EXPECT_THAT(failure.message(), Not(ContainsRegex("at [^ ]*qorbasic[a-z_]*\\.h")));
    EXPECT_THAT(failure.message(), Not(HasSubstr("at /usr/include")));
}

INSTANTIATE_TEST_SUITE_P(EachFaultEachCheck, KitPluginFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::Values(Check::TestReferenceHost,
                                                              Check::Fixture, Check::Stacks)),
                         [](const ::testing::TestParamInfo<std::tuple<Fault, Check>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

// The site of the one block that `run` leaks on a quiet host; kNoSite if it leaked other than one.
qorbasic::host::SiteId leakSiteOf(void (*run)()) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});
    SetUpBasicFuncs(&host.table());
    run();
    const Report report = host.report();
    return report.leakedBlocks.size() == 1 ? report.leakedBlocks[0].allocated
                                           : qorbasic::host::kNoSite;
}

// The chain of inlined calls at one return address, every level with its own line.
TEST(KitInlinedCallsTest, EveryLevelOfThreeIsAFrameAtItsLine) {
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    const std::vector<SiteFrame> frames =
        siteFrames(leakSiteOf(plugin::leakThreeInlinedLevelsDown));
    std::vector<std::string> lines;
    for (const SiteFrame &frame : frames) {
        lines.push_back(frame.file.substr(frame.file.find_last_of('/') + 1) + ":" +
                        std::to_string(frame.line));
    }
    std::vector<std::string> expected;
    for (const char *level :
         {"inlined level 3", "inlined level 2", "inlined level 1", "inlined level 0"}) {
        expected.push_back("plugin.cpp:" + std::to_string(plugin::lineOf(level)));
    }
    EXPECT_THAT(lines, ::testing::ElementsAreArray(expected));
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_THAT(frames[0].function, HasSubstr("innermostLevel"));
    EXPECT_THAT(frames[1].function, HasSubstr("middleLevel"));
    EXPECT_THAT(frames[2].function, HasSubstr("outerLevel"));
    EXPECT_THAT(frames[3].function, HasSubstr("leakThreeInlinedLevelsDown"));
    EXPECT_EQ(frames[3].offset, frames[0].offset) << "one return address, one offset";
}

// The frames the blame passes over are still the site's, and the text shows the callers.
TEST(KitBlameTest, TheFramesOfTheLayerAndTheLibraryStayInTheSite) {
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    const qorbasic::host::SiteId site = leakSiteOf(plugin::leakVectorGrowth);
    const std::vector<SiteFrame> frames = siteFrames(site);
    ASSERT_FALSE(frames.empty());
    EXPECT_THAT(frames.front().file, EndsWith("qorbasic.hpp"));
    const SiteFrame blamed = blamedFrame(site);
    EXPECT_THAT(blamed.file, EndsWith("plugin.cpp"));
    EXPECT_EQ(blamed.line, plugin::lineOf("vector growth"));
    const bool throughTheLibrary =
        std::any_of(frames.begin(), frames.end(), [](const SiteFrame &frame) {
            return frame.file.find("/include/c++/") != std::string::npos;
        });
    EXPECT_TRUE(throughTheLibrary) << "the standard library's frames were dropped";
    std::ostringstream text;
    qorbasic::host::writeSite(text, site, "  ");
    EXPECT_THAT(text.str(), ::testing::StartsWith(blamed.file + ":" + std::to_string(blamed.line) +
                                                  " in plugin::leakVectorGrowth()"));
}

// A third-party library inside the plug-in, once named, is passed over for the plug-in's call.
TEST(KitBlameTest, APrefixNamedNotMineIsPassedOverForThePluginsCall) {
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    const SiteFrame before = blamedFrame(leakSiteOf(plugin::leakThroughTheVendor));
    EXPECT_THAT(before.file, EndsWith("vendor.hpp")) << "the vendor's code was not the user's";
    const std::string header = vendor::folder();
    qorbasic::host::addNotMinePrefix(header.substr(0, header.find_last_of('/') + 1));
    const SiteFrame after = blamedFrame(leakSiteOf(plugin::leakThroughTheVendor));
    EXPECT_THAT(after.file, EndsWith("plugin.cpp"));
    EXPECT_EQ(after.line, plugin::lineOf("vendor call"));
}

// A padded block's second free reads the header word of the freed block, which the host keeps.
TEST(KitPaddedBlockTest, ASecondFreeIsADoubleFreeWithTheAllocationAndTheFirstFree) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});
    SetUpBasicFuncs(&host.table());
    plugin::freePaddedTwice();
    const Report report = host.report();
    ASSERT_EQ(report.misuseDetails.size(), 1U) << report;
    const qorbasic::host::MisuseDetail &detail = report.misuseDetails[0];
    EXPECT_EQ(detail.kind, qorbasic::host::MisuseKind::FreedBlock) << report;
    EXPECT_TRUE(report.guardFaults.empty()) << "the header word kept read as a write after free";
    EXPECT_EQ(report.basic.liveBlocks, 0U);
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_EQ(blamedFrame(detail.call).line, plugin::lineOf("padded double free"));
    EXPECT_EQ(blamedFrame(detail.allocated).line, plugin::lineOf("padded allocation"));
    EXPECT_EQ(blamedFrame(detail.freed).line, plugin::lineOf("padded first free"));
}

// The sweep names the failed request at the plug-in's line and fails at the leak's.
TEST(KitPluginSweepTest, NamesTheFailedRequestAndTheLeakAtThePluginsLines) {
    const std::vector<::testing::TestPartResult> failures = failuresOf([] {
        qorbasic::host::testing::ExpectCleanUnderAllocationFailures(
            [](ReferenceHost &) { plugin::copyTwoWords(); });
    });
    ASSERT_EQ(failures.size(), 1U);
    const ::testing::TestPartResult &failure = failures[0];
    EXPECT_THAT(failure.message(), HasSubstr("with request 2 failing (basic AllocateBlock"));
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_THAT(failure.message(), ContainsRegex("the failed request was made " +
                                                 atPluginLine(plugin::lineOf("second copy"))));
    EXPECT_THAT(failure.message(), ContainsRegex("leak: 1 basic block of 5 bytes, allocated " +
                                                 atPluginLine(plugin::lineOf("first copy"))));
    EXPECT_THAT(failure.file_name(), EndsWith("plugin.cpp"));
    EXPECT_EQ(failure.line_number(), static_cast<int>(plugin::lineOf("first copy")));
}

// A checked table in front of the test's host holds freed blocks back: the write through a
// pointer kept over a vector's growth is named with the plug-in's lines of the block's
// allocation and its free inside the vector's growth.
TEST(KitQuarantineTest, AWriteAfterAVectorGrewIsNamedAtThePluginsLines) {
    TestReferenceHost host;
    qorbasic::host::CheckedOptions options;
    options.quarantineBytes = std::size_t{1} << 20;
    qorbasic::host::CheckedTable checked(host.table(), options);
    checked.setUncleanEndHandler([](const qorbasic::host::CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    plugin::writeAfterAVectorGrew();
    const qorbasic::host::CheckedReport report = checked.report();
    ASSERT_EQ(report.guardFaults.size(), 1U) << report;
    const qorbasic::host::GuardFault &fault = report.guardFaults[0];
    EXPECT_EQ(fault.kind, qorbasic::host::GuardFault::Kind::AfterFree);
    EXPECT_EQ(fault.blockSize, 4 * sizeof(int));
    EXPECT_EQ(fault.firstWritten, 0);
    SetUpBasicFuncs(&host.table());
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_EQ(blamedFrame(fault.allocated).line, plugin::lineOf("grown vector")) << report;
    EXPECT_EQ(blamedFrame(fault.freed).line, plugin::lineOf("growth")) << report;
}

#if !defined(_WIN32)
// With every block sampled, the plug-in's write one byte past a block faults at its line: the
// report names the instruction and the block's allocation, then the signal ends the test's
// process as it would have.
TEST(KitSampledDeathTest, AnOverrunFaultsAtThePluginsLine) {
    GTEST_FLAG_SET(death_test_style, deathTestStyleForSignals());
    std::string expected =
        "page fault: basic block of 32 bytes reached 1 byte past its end(.|\n)*by the "
        "instruction at ";
    if (QORBASIC_HOST_READS_LINES) {
        expected += "[^\n]*plugin.cpp:" + std::to_string(plugin::lineOf("past the end"));
    }
    EXPECT_EXIT(
        {
            TestReferenceHost host;
            qorbasic::host::CheckedOptions options;
            options.sampleEvery = 1;
            qorbasic::host::CheckedTable checked(host.table(), options);
            SetUpBasicFuncs(&checked.table());
            plugin::overrunABlock();
        },
        // Killed by the signal; or, where a sanitizer's handler came first, ended by it.
        [](int status) { return status != 0; }, expected);
}
#endif

}  // namespace
