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

// How far into a block a word holding the block's own address is looked
// for: as far as the C++ layer pads a block aligned to a page.
constexpr std::size_t kSelfWordReach = 4096;
// The offset findSelfWord answers where there is no such word.
constexpr std::size_t kNoSelfWord = static_cast<std::size_t>(-1);

// The offset of the first word of the block `self`, `count` bytes at an
// address aligned to a word, that holds the address `self` itself (as the
// header word of a padded block does), among the words at whole words from
// its start within the first kSelfWordReach bytes; kNoSelfWord if none.
std::size_t findSelfWord(const unsigned char *self, std::size_t count);

}  // namespace host
}  // namespace qorbasic

#endif
