// SPDX-License-Identifier: MIT
#include "block_guards.h"

#include <cstdint>
#include <cstring>

#include "block_marks.h"
#include "byte_patterns.h"

namespace qorbasic {
namespace host {
namespace {

// The rear guard of a block of `size` bytes.
std::size_t rearOf(std::size_t size) {
    // The outer remainder turns a full step into none: with an alignment of 16, size 20 gives 12,
    // but size 32 gives 16 and then 0.
    const std::size_t rounding = (kBlockAlignment - size % kBlockAlignment) % kBlockAlignment;
    return rounding + kGuardBytesAfter;
}

}  // namespace

void BlockGuards::markHandedOut(const unsigned char *block, std::size_t size) const {
    forbidGuards(block, size);
    marks::handOut(block, size, leastGuard());
}

// The rear guard can be as short as kGuardBytesAfter, when no rounding is needed, so the smaller
// of that and the front guard holds on both sides for every size.
std::size_t BlockGuards::leastGuard() const {
    return front_ < kGuardBytesAfter ? front_ : kGuardBytesAfter;
}

void BlockGuards::allowGuards(const unsigned char *block, std::size_t size) const {
    marks::allow(block - front_, front_);
    marks::allow(block + size, rearOf(size));
}

void BlockGuards::forbidGuards(const unsigned char *block, std::size_t size) const {
    marks::forbid(block - front_, front_);
    marks::forbid(block + size, rearOf(size));
}

std::size_t BlockGuards::paddedSize(std::size_t size) const {
    const std::size_t guards = front_ + rearOf(size);
    // Compared before adding, because the sum itself could wrap to a small number.
    return size > SIZE_MAX - guards ? SIZE_MAX : size + guards;
}

void BlockGuards::write(unsigned char *block, std::size_t size) const {
    std::memset(block - front_, kGuardBytePattern, front_);
    std::memset(block + size, kGuardBytePattern, rearOf(size));
}

// Does not change the marks itself, so a caller using the memory tools brackets it with
// allowGuards and forbidGuards. Entries of faults past the returned count are left as they were.
std::size_t BlockGuards::check(unsigned char *block, std::size_t size, const char *family,
                               GuardFault (&faults)[2]) const {
    std::size_t found = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    const auto frontBytes = static_cast<std::ptrdiff_t>(front_);
    if (findChanged(block - front_, front_, kGuardBytePattern, &first, &last)) {
        // With a front guard of 32 bytes, a change at index 30 is reported as -2, counted from the
        // block's start.
        faults[found++] = GuardFault{GuardFault::Kind::BeforeStart, family, size,
                                     static_cast<std::ptrdiff_t>(first) - frontBytes,
                                     static_cast<std::ptrdiff_t>(last) - frontBytes};
        std::memset(block - front_, kGuardBytePattern, front_);
    }
    const std::size_t rear = rearOf(size);
    if (findChanged(block + size, rear, kGuardBytePattern, &first, &last)) {
        // Index 0 of the rear guard is the first byte past the block, so a one-byte overrun of 20
        // bytes is reported at offset 20.
        faults[found++] = GuardFault{GuardFault::Kind::PastEnd, family, size,
                                     static_cast<std::ptrdiff_t>(size + first),
                                     static_cast<std::ptrdiff_t>(size + last)};
        std::memset(block + size, kGuardBytePattern, rear);
    }
    return found;
}

}  // namespace host
}  // namespace qorbasic
