// SPDX-License-Identifier: MIT
// Unit tests of the label plug-in against the reference host in process. The test kit fails any
// test that leaves a suite held, a block live or misuse behind, printing the host's report, and
// its allocation-failure sweep tries every error path.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "label.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;
using qorbasic::host::testing::HasCode;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;

const char *dear() {
    return "Dear";
}

labels::FormatSuite fakeFormat{dear};

class LabelTest : public HostTest {
protected:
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
    for (const Case &c :
         {Case{{}, "Dear"}, Case{{"Ada"}, "Dear Ada"}, Case{{"Ada", "Grace"}, "Dear Ada and Grace"},
          Case{{"Ada", "Grace", "Alan"}, "Dear Ada, Grace and Alan"}}) {
        qorbasic::BasicBlock label(0);
        ASSERT_THAT(labels::makeLabel(c.names.data(), c.names.size(), label), IsOk());
        EXPECT_STREQ(static_cast<const char *>(label.data()), c.text);
    }
}

TEST_F(LabelTest, KeepsTheLabelInTheBasicHeapAndNoScratchBehind) {
    const std::vector<const char *> names{"Barbara", "Edsger", "Donald", "Frances"};
    qorbasic::BasicBlock label(0);
    ASSERT_THAT(labels::makeLabel(names.data(), names.size(), label), IsOk());
    const qorbasic::host::Report report = host.report();
    EXPECT_EQ(report.basic.liveBlocks, 1u) << report;
    EXPECT_EQ(report.sub.liveBlocks, 0u) << report;
    EXPECT_GT(report.sub.allocations, 0u) << "the scratch text was not in the sub heap";
    EXPECT_TRUE(report.heldSuites.empty()) << report;
}

TEST(LabelWithoutSuiteTest, PassesTheHostsAnswerOnAndKeepsTheOldLabel) {
    qorbasic::host::testing::CheckedHost host;  // no Format Suite registered
    const char *const names[] = {"Ada"};
    qorbasic::BasicBlock label(4);
    void *const before = label.data();
    EXPECT_THAT(labels::makeLabel(names, 1, label), HasCode(kHostUnknownSuiteError));
    EXPECT_EQ(label.data(), before);
}

// Each allocation makeLabel makes fails in turn: it answers the host's code or throws
// std::bad_alloc, and gives back everything it took on every path.
TEST(LabelUnderAllocationFailuresTest, EveryErrorPathGivesEverythingBack) {
    ExpectCleanUnderAllocationFailures([](ReferenceHost &host) {
        ASSERT_TRUE(
            host.registerSuite(labels::formatSuiteName, labels::formatSuiteVersion, &fakeFormat));
        const std::vector<const char *> names{"Barbara", "Edsger", "Donald", "Frances"};
        qorbasic::BasicBlock label(0);
        const ErrorCode code = labels::makeLabel(names.data(), names.size(), label);
        if (code == 0) {
            EXPECT_STREQ(static_cast<const char *>(label.data()),
                         "Dear Barbara, Edsger, Donald and Frances");
        } else {
            EXPECT_THAT(code, HasCode(kHostOutOfMemoryError));
        }
    });
}

// A label made as it might be written against the C interface, with a seeded fault: the scratch
// block is not freed when the label's own block cannot be had.
ErrorCode makeLabelLeakingScratch(const char *name, qorbasic::BasicBlock &label) {
    void *scratch = nullptr;
    if (const ErrorCode code = QorSubAllocateBlock(64, &scratch)) {
        return code;
    }
    std::snprintf(static_cast<char *>(scratch), 64, "Dear %s", name);
    qorbasic::BasicBlock result(std::strlen(static_cast<char *>(scratch)) + 1);
    if (!result) {
        return result.code();  // the seeded fault: `scratch` stays live
    }
    std::memcpy(result.data(), scratch, result.size());
    QorSubFreeBlock(scratch);
    label = std::move(result);
    return 0;
}

void labelAda(ReferenceHost &) {
    qorbasic::BasicBlock label(0);          // request 1
    makeLabelLeakingScratch("Ada", label);  // requests 2 (scratch) and 3 (the label's block)
}

TEST(LabelUnderAllocationFailuresTest, TheSweepFindsTheRequestWhoseFailureLeaks) {
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures(labelAda),
                            "with request 3 failing (basic AllocateBlock of 9 bytes), the body "
                            "left the host unclean");
}

}  // namespace
