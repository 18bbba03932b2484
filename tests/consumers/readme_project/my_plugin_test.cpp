// SPDX-License-Identifier: MIT
// The test of the README's CMake project: the plug-in's function against
// the reference host, with the GoogleTest kit, which fails the test on a
// block left live.
#include "qorbasic_host_testing.hpp"

extern "C" ErrorCode my_plugin_copy_name(const char *name, char **outCopy);

namespace {

using qorbasic::host::testing::IsOk;

class MyPluginTest : public qorbasic::host::testing::HostTest {};

TEST_F(MyPluginTest, CopiesTheNameIntoABasicBlock) {
    char *copy = nullptr;
    ASSERT_THAT(my_plugin_copy_name("Widget", &copy), IsOk());
    EXPECT_STREQ(copy, "Widget");
    EXPECT_EQ(host.report().basic.liveBlocks, 1U);
    EXPECT_THAT(QorBasicFreeBlock(copy), IsOk());
}

}  // namespace
