// SPDX-License-Identifier: MIT
// A third-party library built into a plug-in: the plug-in's authors name its folder as not
// theirs, so that reports blame the plug-in's call into it.
#ifndef QORBASIC_TESTS_CXX_PLUGINS_VENDOR_VENDOR_HPP
#define QORBASIC_TESTS_CXX_PLUGINS_VENDOR_VENDOR_HPP

#include <cstddef>

#include "qorbasic.h"

namespace vendor {

// The folder this header is in, as the debug information names it.
inline const char *folder() {
    return __FILE__;
}

// A buffer of `size` bytes from the basic allocator; null if it gave none.
inline void *buffer(std::size_t size) {
    void *block = nullptr;
    return QorBasicAllocateBlock(size, &block) == 0 ? block : nullptr;
}

}  // namespace vendor

#endif
