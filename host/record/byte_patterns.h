// SPDX-License-Identifier: MIT
// Finding the bytes of a span that no longer hold the pattern written there:
// how guards and freed blocks show a stray write.
#ifndef QORBASIC_HOST_BYTE_PATTERNS_H
#define QORBASIC_HOST_BYTE_PATTERNS_H

#include <cstddef>
#include <cstring>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// Whether all `count` bytes hold `expected`.
bool holdsOnly(const unsigned char *bytes, std::size_t count, unsigned char expected);

// Finds the first and last of `count` bytes that are not `expected`; false
// if there is none.
bool findChanged(const unsigned char *bytes, std::size_t count, unsigned char expected,
                 std::size_t *first, std::size_t *last);

// A freed block's span as it is in quarantine: `front` bytes of
// kGuardBytePattern, `size` bytes of kFreedBytePattern and `rear` bytes of
// kGuardBytePattern, from `start`. Finds the first and last bytes changed,
// as offsets from `start`, and mends every changed byte; false if none is.
bool mendFreedSpan(unsigned char *start, std::size_t front, std::size_t size, std::size_t rear,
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

// While it lives, the word of a freed block at `offset` (or none, for
// kNoSelfWord) holds the freed pattern where it held the block's own
// address; then it holds the address again.
class SelfWordSetAside {
public:
    SelfWordSetAside(unsigned char *block, std::size_t offset)
        : word_(offset != kNoSelfWord && std::memcmp(block + offset, &block, sizeof block) == 0
                    ? block + offset
                    : nullptr),
          block_(block) {
        if (word_ != nullptr) {
            // cppcheck-suppress pointerSize ; the word is as wide as the address it held
            std::memset(word_, kFreedBytePattern, sizeof(void *));
        }
    }
    ~SelfWordSetAside() {
        if (word_ != nullptr) {
            std::memcpy(word_, &block_, sizeof block_);
        }
    }
    SelfWordSetAside(const SelfWordSetAside &) = delete;
    SelfWordSetAside &operator=(const SelfWordSetAside &) = delete;

private:
    unsigned char *word_;
    unsigned char *block_;
};

}  // namespace host
}  // namespace qorbasic

#endif
