// SPDX-License-Identifier: MIT
// The shape of the profile plug-in (profile_plugin.cpp), for the tests that
// hold its profile to what it did.
#ifndef QORBASIC_TEST_PROFILE_PLUGIN_H
#define QORBASIC_TEST_PROFILE_PLUGIN_H

#include <cstddef>

constexpr std::size_t kLeakedBlocks = 3;
constexpr std::size_t kLeakedSize = 1000;
constexpr std::size_t kHeldBlocks = 32;
constexpr std::size_t kHeldSize = 32768;
constexpr std::size_t kChurnRounds = 20000;
constexpr std::size_t kChurnSize = 512;

extern "C" int RunPlugin(void);

#endif
