// SPDX-License-Identifier: MIT
// Unit tests of the label plug-in against the reference host in process. The test kit fails any
// test that leaves a suite held, a block live or misuse behind, printing the host's report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "label.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::testing::HasCode;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;

const char *dear() {
    return "Dear";
}

// At namespace scope, so the address handed to registerSuite stays valid through every test.
labels::FormatSuite fakeFormat{dear};

class LabelTest : public HostTest {
protected:
    // Runs before each TEST_F body; a fatal failure here keeps that body from running without the
    // suite.
    void SetUp() override {
        ASSERT_TRUE(
            host.registerSuite(labels::formatSuiteName, labels::formatSuiteVersion, &fakeFormat));
    }
};

TEST_F(LabelTest, JoinsTheNamesAfterTheGreeting) {
    struct Case {
        std::vector<const char *> names;
        const char *text;
    };
    // The separator depends on the position: with three names, a comma precedes Grace and "and"
    // precedes Alan. The empty case passes a count of 0, with a data() pointer that may be null.
    for (const Case &c :
         {Case{{}, "Dear"}, Case{{"Ada"}, "Dear Ada"}, Case{{"Ada", "Grace"}, "Dear Ada and Grace"},
          Case{{"Ada", "Grace", "Alan"}, "Dear Ada, Grace and Alan"}}) {
        // A new block for each case, so no text can carry over from the case before.
        qorbasic::BasicBlock label(0);
        ASSERT_THAT(labels::makeLabel(c.names.data(), c.names.size(), label), IsOk());
        EXPECT_STREQ(static_cast<const char *>(label.data()), c.text);
    }
}

TEST_F(LabelTest, KeepsTheLabelInTheBasicHeapAndNoScratchBehind) {
    const std::vector<const char *> names{"Barbara", "Edsger", "Donald", "Frances"};
    qorbasic::BasicBlock label(0);
    ASSERT_THAT(labels::makeLabel(names.data(), names.size(), label), IsOk());
    // Taken while `label` is still in scope, so its block is the one expected live.
    const qorbasic::host::Report report = host.report();
    EXPECT_EQ(report.basic.liveBlocks, 1u) << report;
    EXPECT_EQ(report.sub.liveBlocks, 0u) << report;
    // Without this, zero live sub blocks would also pass if the sub heap were never used.
    EXPECT_GT(report.sub.allocations, 0u) << "the scratch text was not in the sub heap";
    EXPECT_TRUE(report.heldSuites.empty()) << report;
}

// Plain TEST, since the LabelTest fixture would register the suite.
TEST(LabelWithoutSuiteTest, PassesTheHostsAnswerOnAndKeepsTheOldLabel) {
    qorbasic::host::testing::CheckedHost host;  // no Format Suite registered
    const char *const names[] = {"Ada"};
    qorbasic::BasicBlock label(4);
    void *const before = label.data();
    EXPECT_THAT(labels::makeLabel(names, 1, label), HasCode(kHostUnknownSuiteError));
    // Compares the address only, not the four bytes.
    EXPECT_EQ(label.data(), before);
}

}  // namespace
