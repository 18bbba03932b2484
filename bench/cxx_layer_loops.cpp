// SPDX-License-Identifier: MIT
#include "cxx_layer_loops.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <unordered_map>

#include "qorbasic.hpp"

// Times the C++ layer against the C calls beneath it: each Layer loop has a Hand twin doing the
// same work, so the gap between their times is what the layer costs. ChurnLoop instead compares
// memory resources, such as the two returned at the end, by running one map workload through
// whichever it is given.
long LayerAllocatorLoop(std::size_t calls) {
    using Allocator = qorbasic::BasicAllocator<std::uint64_t>;
    using Traits = std::allocator_traits<Allocator>;
    Allocator allocator;
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        std::uint64_t *words = Traits::allocate(allocator, 8);
        // The low bit of a pointer aligned for std::uint64_t is 0, so the sum stays 0 while still
        // depending on every pointer.
        sum += static_cast<long>(reinterpret_cast<std::uintptr_t>(words) & 1);
        Traits::deallocate(allocator, words, 8);
    }
    return sum;
}

long HandAllocatorLoop(std::size_t calls) {
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        void *words = nullptr;
        // A failure leaves the loop by exception, so the sum carries no error codes, unlike the
        // block and suite loops.
        if (QorBasicAllocateBlock(8 * sizeof(std::uint64_t), &words) != 0) {
            throw std::bad_alloc();
        }
        sum += static_cast<long>(reinterpret_cast<std::uintptr_t>(words) & 1);
        QorBasicFreeBlock(words);
    }
    return sum;
}

long LayerBlockLoop(std::size_t calls) {
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        const qorbasic::BasicBlock block(64);
        sum += block.code();
    }
    return sum;
}

long HandBlockLoop(std::size_t calls) {
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        void *block = nullptr;
        const ErrorCode code = QorBasicAllocateBlock(64, &block);
        sum += code;
        // A failed call adds its code to the sum and the loop goes on with nothing to free.
        if (code == 0 && block != nullptr) {
            QorBasicFreeBlock(block);
        }
    }
    return sum;
}

long LayerSuiteLoop(std::size_t calls, const char *name) {
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        const qorbasic::Suite<char> suite(name, 1);
        sum += suite.code();
    }
    return sum;
}

long HandSuiteLoop(std::size_t calls, const char *name) {
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        void *suite = nullptr;
        const ErrorCode code = QorBasicAcquireSuite(name, 1, &suite);
        sum += code;
        // Only a successful acquire is released, which keeps the two calls paired.
        if (code == 0) {
            QorBasicReleaseSuite(name, 1);
        }
    }
    return sum;
}

long ChurnLoop(std::pmr::memory_resource *resource, std::size_t calls) {
    constexpr int entries = 48;
    std::pmr::unordered_map<int, int> map(resource);
    // Sizing the buckets first means that filling up to 48 entries causes no rehash inside the
    // loop.
    map.reserve(entries);
    long sum = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        const int key = static_cast<int>(i);
        map.emplace(key, key);
        // Keys 0 to 47 only fill the map. Key 48 makes it 49 entries, then key 0 goes and it is
        // back to 48.
        if (key >= entries) {
            map.erase(key - entries);
        }
        sum += static_cast<long>(map.size());
    }
    return sum;
}

std::pmr::memory_resource *PaddedResource() {
    return &qorbasic::basicResource();
}

std::pmr::memory_resource *UnpaddedResource() {
    return &qorbasic::basicResource<alignof(std::max_align_t)>();
}
