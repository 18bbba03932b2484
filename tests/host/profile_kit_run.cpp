// SPDX-License-Identifier: MIT
// A plug-in test as its author writes one, run by the test
// host.kit_writes_each_tests_profile with QORBASIC_TEST_PROFILE set: the
// plug-in of known shape leaks on purpose, so the test fails, and its
// profile shows where the memory was held, churned and leaked.
#include <gtest/gtest.h>

#include "../checked_library/profile_plugin.h"
#include "qorbasic_host_testing.hpp"

namespace {

class ProfiledPlugin : public qorbasic::host::testing::HostTest {};

TEST_F(ProfiledPlugin, RunsItsShape) {
    EXPECT_EQ(RunPlugin(), 0);
}

}  // namespace
