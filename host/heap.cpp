// SPDX-License-Identifier: MIT
#include "heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qorbasic {
namespace host {
namespace {

// The C allocator may answer 0 bytes with null; a heap block never is. No
// object can be larger than PTRDIFF_MAX bytes, so such a size fails here.
void *obtain(std::size_t size) {
    if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

Heap::~Heap() {
    for (const auto &entry : live_) {
        std::free(const_cast<void *>(entry.first));
    }
}

void Heap::noteLiveSize(std::size_t oldSize, std::size_t newSize) {
    stats_.liveBytes = stats_.liveBytes - oldSize + newSize;
    stats_.peakBlocks = std::max(stats_.peakBlocks, stats_.liveBlocks);
    stats_.peakBytes = std::max(stats_.peakBytes, stats_.liveBytes);
}

void *Heap::obtainLive(std::size_t size) {
    void *block = obtain(size);
    if (block == nullptr) {
        ++stats_.failedAllocations;
        return nullptr;
    }
    try {
        live_.emplace(block, size);
    } catch (const std::bad_alloc &) {
        std::free(block);
        ++stats_.failedAllocations;
        return nullptr;
    }
    freed_.erase(block);
    return block;
}

void Heap::release(void *block) {
    // The address goes on record before the block is freed: once freed, the
    // pointer's value is no longer to be used.
    try {
        freed_.insert(block);
    } catch (const std::bad_alloc &) {
        // The record of freed addresses only sharpens later diagnoses.
    }
    live_.erase(block);
    std::free(block);
}

bool Heap::allocate(std::size_t size, void **outBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    void *block = obtainLive(size);
    if (block == nullptr) {
        return false;
    }
    ++stats_.allocations;
    ++stats_.liveBlocks;
    noteLiveSize(0, size);
    *outBlock = block;
    return true;
}

bool Heap::free(void *block) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(block);
    if (found == live_.end()) {
        return false;
    }
    const std::size_t size = found->second;
    release(block);
    ++stats_.frees;
    --stats_.liveBlocks;
    noteLiveSize(size, 0);
    return true;
}

Heap::Resize Heap::reallocate(void *block, std::size_t size, void **outBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(block);
    if (found == live_.end()) {
        return Resize::NotLive;
    }
    const std::size_t oldSize = found->second;
    // A fresh block, copied into, rather than realloc: the old block stays
    // intact until the new one is on record.
    void *resized = obtainLive(size);
    if (resized == nullptr) {
        return Resize::OutOfMemory;
    }
    std::memcpy(resized, block, std::min(oldSize, size));
    release(block);
    ++stats_.reallocations;
    noteLiveSize(oldSize, size);
    *outBlock = resized;
    return Resize::Done;
}

BlockState Heap::stateOf(const void *block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.count(block) != 0) {
        return BlockState::Live;
    }
    return freed_.count(block) != 0 ? BlockState::Freed : BlockState::Unknown;
}

HeapStats Heap::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

}  // namespace host
}  // namespace qorbasic
