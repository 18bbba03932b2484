// SPDX-License-Identifier: MIT
// A C++ plug-in of a known shape, for profiles to be held to: one site holds
// most of the memory at the peak, one churns (the most bytes allocated,
// one block live at a time), and one leaks. Each site's line ends in a
// comment that the tests find it by; the sizes are in profile_plugin.h.
#include "profile_plugin.h"

#include <array>
#include <memory>

#include "plugin_export.h"
#include "qorbasic.hpp"

namespace {

// Each site is the one call in a function of its own, so that no compiler
// makes it two sites by unrolling the loop around it.

// Never freed: what the profile shows live at the end.
std::array<qorbasic::BasicBlock *, kLeakedBlocks> leaked;

[[gnu::noinline]] qorbasic::BasicBlock *leak_one() {
    return new qorbasic::BasicBlock(kLeakedSize); /* leaks */
}

[[gnu::noinline]] bool churn_once(std::size_t round) {
    const qorbasic::SubBlock scratch(kChurnSize); /* churns */
    if (!scratch) {
        return false;
    }
    static_cast<char *>(scratch.data())[0] = static_cast<char>(round);
    return true;
}

[[gnu::noinline]] std::unique_ptr<qorbasic::BasicBlock> hold_table() {
    return std::make_unique<qorbasic::BasicBlock>(kHeldSize); /* holds */
}

// Holds its blocks while the churn runs: the peak is all three sites' blocks.
[[gnu::noinline]] bool hold_tables_and_churn() {
    std::array<std::unique_ptr<qorbasic::BasicBlock>, kHeldBlocks> tables;
    for (std::unique_ptr<qorbasic::BasicBlock> &table : tables) {
        table = hold_table();
        if (!*table) {
            return false;
        }
    }
    for (std::size_t round = 0; round < kChurnRounds; ++round) {
        if (!churn_once(round)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" PLUGIN_EXPORT int RunPlugin(void) {
    for (qorbasic::BasicBlock *&block : leaked) {
        block = leak_one();
    }
    return hold_tables_and_churn() ? 0 : 1;
}
