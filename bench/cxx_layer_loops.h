// SPDX-License-Identifier: MIT
// Timing loops of the C++ layer (qorbasic.hpp) and of the same C calls written by hand, in a
// shared library of their own like every other loop. Each returns a sum of what the calls gave,
// so that no call can be left out.
#ifndef QORBASIC_BENCH_CXX_LAYER_LOOPS_H
#define QORBASIC_BENCH_CXX_LAYER_LOOPS_H

#include <cstddef>
#include <memory_resource>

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

// A std::pmr::unordered_map<int, int> of a few dozen entries churned through `resource`: each
// call inserts one key and, once the map is full, erases the oldest, so each call allocates one
// node and frees one.
long ChurnLoop(std::pmr::memory_resource *resource, std::size_t calls);

// The basic allocator's memory resource padding every block, and the one that takes unpadded
// blocks up to the alignment of the C library's malloc, which the malloc host's blocks have.
std::pmr::memory_resource *PaddedResource();
std::pmr::memory_resource *UnpaddedResource();

#endif
