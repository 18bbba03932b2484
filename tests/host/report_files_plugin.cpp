// SPDX-License-Identifier: MIT
// C++ plug-in code with two faults, through the C++ layer, for the kit's
// report files to name: a block kept by a cache that forgets it when a
// second block cannot be had, and a block freed behind its owner's back.
// Each fault's line ends in a comment that the check finds it by.
#include "report_files_plugin.h"

#include <cstring>
#include <utility>

#include "qorbasic.hpp"

namespace plugin {

bool Cache::fill(const char *key, std::size_t bytes) {
    qorbasic::BasicBlock keyBlock(std::strlen(key) + 1);
    if (!keyBlock) {
        return false;
    }
    std::memcpy(keyBlock.data(), key, std::strlen(key) + 1);
    void *raw = nullptr;
    if (QorBasicAllocateBlock(bytes, &raw) != 0) { /* leaked */
        return false;
    }
    qorbasic::SubBlock index(bytes / 8 + 1);
    if (!index) {
        return false;  // the fault: raw is not freed
    }
    (void)QorBasicFreeBlock(raw);
    key_ = std::move(keyBlock);
    return true;
}

void freeBehindTheOwner() {
    qorbasic::BasicBlock block(16);
    if (block) {
        (void)QorBasicFreeBlock(block.data()); /* freed behind the owner */
    }
} /* the owner's free */

}  // namespace plugin
