// SPDX-License-Identifier: MIT
// Unit tests of a plug-in, run against the QorBasic reference host in
// process: no host application needed.
#include <gtest/gtest.h>

#include "name_tag.h"
#include "qorbasic_host.hpp"

namespace {

const char *helloPrefix() {
    return "Hello, ";
}

FormatSuite fakeFormat{helloPrefix};

// Installs a fresh reference host with the fake suite for every test and
// checks after it that the plug-in released and freed everything.
class NameTagTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.registerSuite(FORMAT_SUITE_NAME, FORMAT_SUITE_VERSION, &fakeFormat));
        SetUpBasicFuncs(&host.table());
    }

    qorbasic::host::ReferenceHost host;
};

TEST_F(NameTagTest, BuildsTheTagAndLeavesNothingBehind) {
    char *tag = nullptr;
    ASSERT_EQ(MakeNameTag("Ada", &tag), 0);
    EXPECT_STREQ(tag, "Hello, Ada");
    EXPECT_EQ(host.report().basic.liveBlocks, 1u);
    EXPECT_TRUE(host.report().heldSuites.empty()) << "the suite was not released";

    EXPECT_EQ(FreeNameTag(tag), 0);
    EXPECT_TRUE(host.report().clean()) << host.report();
}

TEST_F(NameTagTest, AForgottenFreeShowsAsALeak) {
    char *tag = nullptr;
    ASSERT_EQ(MakeNameTag("Grace", &tag), 0);
    EXPECT_TRUE(host.report().leaks());
    EXPECT_EQ(FreeNameTag(tag), 0);
    EXPECT_EQ(FreeNameTag(tag), kHostFreedBlockError) << "a double free is refused";
    EXPECT_EQ(host.report().misuse.freedBlock, 1u);
}

TEST(NameTagWithoutSuiteTest, PassesTheHostsAnswerOn) {
    qorbasic::host::ReferenceHost host;  // no Format Suite registered
    SetUpBasicFuncs(&host.table());
    char *tag = nullptr;
    EXPECT_EQ(MakeNameTag("Alan", &tag), kHostUnknownSuiteError);
    EXPECT_EQ(tag, nullptr);
    EXPECT_TRUE(host.report().clean());
}

}  // namespace
