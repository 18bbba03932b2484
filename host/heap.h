// SPDX-License-Identifier: MIT
// One heap of the reference host: real blocks from the C allocator, with
// every live block and every freed address on record, so that misuse can be
// told apart and refused instead of reaching the allocator.
#ifndef QORBASIC_HOST_HEAP_H
#define QORBASIC_HOST_HEAP_H

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

enum class BlockState { Live, Freed, Unknown };

class Heap {
public:
    Heap() = default;
    ~Heap();  // frees every block still live
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    // Stores a new block of `size` bytes in *outBlock. A size of 0 gives a
    // unique live block with no usable bytes. Returns false, *outBlock
    // untouched, if no memory could be had.
    bool allocate(std::size_t size, void **outBlock);

    // Frees `block` if it is live here; returns false otherwise.
    bool free(void *block);

    enum class Resize { Done, NotLive, OutOfMemory };
    // Moves a live `block` to a new block of `size` bytes (0 included),
    // keeping the contents up to the smaller size, and stores it in
    // *outBlock. On any failure the block and *outBlock stay as they were.
    Resize reallocate(void *block, std::size_t size, void **outBlock);

    BlockState stateOf(const void *block) const;
    HeapStats stats() const;

private:
    // These three require mutex_ held.
    void noteLiveSize(std::size_t oldSize, std::size_t newSize);
    // A new block of `size` bytes already on record as live; null, counted
    // as a failed allocation, if the memory or its record could not be had.
    void *obtainLive(std::size_t size);
    // Frees a live block and records its address as freed.
    void release(void *block);

    mutable std::mutex mutex_;
    std::unordered_map<const void *, std::size_t> live_;  // block -> size
    std::unordered_set<const void *> freed_;              // freed and not handed out since
    HeapStats stats_;
};

}  // namespace host
}  // namespace qorbasic

#endif
