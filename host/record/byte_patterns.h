// SPDX-License-Identifier: MIT
// Finding the bytes of a span that no longer hold the pattern written there:
// how guards and freed blocks show a stray write.
#ifndef QORBASIC_HOST_BYTE_PATTERNS_H
#define QORBASIC_HOST_BYTE_PATTERNS_H

#include <cstddef>

namespace qorbasic {
namespace host {

// Whether all `count` bytes hold `expected`.
bool holdsOnly(const unsigned char *bytes, std::size_t count, unsigned char expected);

// Finds the first and last of `count` bytes that are not `expected`; false
// if there is none.
bool findChanged(const unsigned char *bytes, std::size_t count, unsigned char expected,
                 std::size_t *first, std::size_t *last);

// A freed block's span as it is held back: `front` bytes of
// kGuardBytePattern, `size` bytes of kFreedBytePattern and `rear` bytes of
// kGuardBytePattern, from `start`. Finds the first and last bytes changed,
// as offsets from `start`, and mends every changed byte; false if none is.
bool mendFreedSpan(unsigned char *start, std::size_t front, std::size_t size, std::size_t rear,
                   std::size_t *first, std::size_t *last);

}  // namespace host
}  // namespace qorbasic

#endif
