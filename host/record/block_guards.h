// SPDX-License-Identifier: MIT
// The guard bytes around a block, as the checked table lays them out: a
// front guard of a chosen size before the block, and after it a rear guard
// from its end to the next multiple of kBlockAlignment and kGuardBytesAfter
// bytes more, every byte kGuardBytePattern.
#ifndef QORBASIC_HOST_BLOCK_GUARDS_H
#define QORBASIC_HOST_BLOCK_GUARDS_H

#include <cstddef>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

class BlockGuards {
public:
    // Guards with a front guard of `front` bytes.
    explicit BlockGuards(std::size_t front) : front_(front) {}

    // The bytes before a block.
    std::size_t front() const { return front_; }

    // The bytes a guarded block of `size` takes, guards included; SIZE_MAX
    // when that is more than a size_t holds.
    std::size_t paddedSize(std::size_t size) const;

    // Writes both guards of the block of `size` bytes at `block`.
    void write(unsigned char *block, std::size_t size) const;

    // Tells the memory tools (block_marks.h) that the client may use the
    // block of `size` bytes at `block` and that no one may touch its guards.
    void markHandedOut(const unsigned char *block, std::size_t size) const;

    // Tells them that the owner reads or mends both guards now (allow), or
    // is done with them (forbid).
    void allowGuards(const unsigned char *block, std::size_t size) const;
    void forbidGuards(const unsigned char *block, std::size_t size) const;

    // The bytes of guard that lie on either side of every block.
    std::size_t leastGuard() const;

    // Checks both guards of the block of `size` bytes at `block`. Stores a
    // fault of `family` in `faults` for each guard found changed, and makes
    // that guard whole; returns how many it stored.
    std::size_t check(unsigned char *block, std::size_t size, const char *family,
                      GuardFault (&faults)[2]) const;

private:
    std::size_t front_;
};

}  // namespace host
}  // namespace qorbasic

#endif
