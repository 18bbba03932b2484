// SPDX-License-Identifier: MIT
// A C++ plug-in, built optimised with debug information, that leaks through a container over the
// C++ layer's allocator and through a memory resource, and keeps a third-party part whose folder
// QORBASIC_CHECK_NOT_MINE names. Each leak's line ends in a comment that the tests find it by.
#include <memory_resource>
#include <vector>

#include "plugin_export.h"
#include "qorbasic.hpp"

namespace {

void *volatile kept = nullptr;

}  // namespace

extern "C" PLUGIN_EXPORT int RunPlugin(void) {
    auto *numbers = new std::vector<int, qorbasic::BasicAllocator<int>>;
    numbers->push_back(7);  // vector growth
    kept = numbers;
    auto *longs = new std::pmr::vector<long>(&qorbasic::subResource());
    longs->push_back(7);  // pmr vector
    kept = longs;
    return 0;
}
