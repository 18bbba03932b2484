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

}  // namespace host
}  // namespace qorbasic

#endif
