// SPDX-License-Identifier: MIT
// A C++ plug-in of a known shape, for profiles to be held to: one site holds
// most of the memory at the peak, one churns (the most bytes allocated,
// one block live at a time), and one leaks. Each site's line ends in a
// comment that the tests find it by; the sizes are in profile_plugin.h.
#include "profile_plugin.h"

#include <array>
#include <memory>

#include "qorbasic.hpp"

#if defined(_WIN32)
#  define PLUGIN_EXPORT __declspec(dllexport)
#else
#  define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Never freed: what the profile shows live at the end.
std::array<qorbasic::BasicBlock *, kLeakedBlocks> leaked;

[[gnu::noinline]] void leak_a_little() {
    for (qorbasic::BasicBlock *&block : leaked) {
        block = new qorbasic::BasicBlock(kLeakedSize); /* leaks */
    }
}

[[gnu::noinline]] bool churn() {
    for (std::size_t round = 0; round < kChurnRounds; ++round) {
        const qorbasic::SubBlock scratch(kChurnSize); /* churns */
        if (!scratch) {
            return false;
        }
        static_cast<char *>(scratch.data())[0] = static_cast<char>(round);
    }
    return true;
}

// Holds its blocks while the churn runs: the peak is all three sites' blocks.
[[gnu::noinline]] bool hold_tables() {
    std::array<std::unique_ptr<qorbasic::BasicBlock>, kHeldBlocks> tables;
    for (std::unique_ptr<qorbasic::BasicBlock> &table : tables) {
        table = std::make_unique<qorbasic::BasicBlock>(kHeldSize); /* holds */
        if (!*table) {
            return false;
        }
    }
    return churn();
}

}  // namespace

extern "C" PLUGIN_EXPORT int RunPlugin(void) {
    leak_a_little();
    return hold_tables() ? 0 : 1;
}
