// SPDX-License-Identifier: MIT
// The plug-in's test, as its author writes it with the kit.
#include <gtest/gtest.h>

#include "greet.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using GreetTest = qorbasic::host::testing::HostTest;

TEST_F(GreetTest, GreetsByName) {
    const qorbasic::BasicBlock text = greet::greeting("Ada");
    ASSERT_TRUE(text);
    EXPECT_STREQ(static_cast<const char *>(text.data()), "Hello, Ada");
}

}  // namespace
