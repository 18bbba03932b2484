// SPDX-License-Identifier: MIT
// Timing loops of the C++ layer (qorbasic.hpp) and of the same C calls written by hand, in a
// shared library of their own like every other loop. Each returns a sum of what the calls gave,
// so that no call can be left out.
#ifndef QORBASIC_BENCH_CXX_LAYER_LOOPS_H
#define QORBASIC_BENCH_CXX_LAYER_LOOPS_H

#include <cstddef>

// A container's allocation: allocate and deallocate eight words through std::allocator_traits
// over BasicAllocator, or QorBasicAllocateBlock and QorBasicFreeBlock with the failure check.
long LayerAllocatorLoop(std::size_t calls);
long HandAllocatorLoop(std::size_t calls);

// A BasicBlock of 64 bytes made and destroyed, or the same allocate and free by hand.
long LayerBlockLoop(std::size_t calls);
long HandBlockLoop(std::size_t calls);

// A Suite lease taken and dropped, or the same acquire and release by hand.
long LayerSuiteLoop(std::size_t calls, const char *name);
long HandSuiteLoop(std::size_t calls, const char *name);

#endif
