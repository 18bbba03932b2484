// SPDX-License-Identifier: MIT
#include "byte_patterns.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qorbasic {
namespace host {

// Eight bytes at a time, for the usual case of a guard or a freed block
// that nothing wrote.
bool holdsOnly(const unsigned char *bytes, std::size_t count, unsigned char expected) {
    constexpr std::uint64_t ones = 0x0101010101010101U;
    // Repeats the byte in all eight positions: 0xAB becomes 0xABABABABABABABAB. No product exceeds
    // 0xFF, so nothing carries.
    const std::uint64_t pattern = ones * expected;
    std::uint64_t differs = 0;
    std::size_t at = 0;
    for (; at + sizeof pattern <= count; at += sizeof pattern) {
        std::uint64_t word = 0;
        // Copying allows bytes to start at any alignment.
        std::memcpy(&word, bytes + at, sizeof word);
        differs |= word ^ pattern;
    }
    // Handles the tail of up to seven bytes: of 19, two words cover 16 and this loop the last 3.
    for (; at < count; ++at) {
        differs |= static_cast<std::uint64_t>(bytes[at] ^ expected);
    }
    return differs == 0;
}

// Leaves *first and *last untouched when it returns false, as it does for a count of zero.
// Expecting 0xDD, the bytes DD 00 DD 01 DD give first 1 and last 3.
bool findChanged(const unsigned char *bytes, std::size_t count, unsigned char expected,
                 std::size_t *first, std::size_t *last) {
    if (holdsOnly(bytes, count, expected)) {
        return false;
    }
    const unsigned char *end = bytes + count;
    const unsigned char *firstChanged =
        std::find_if(bytes, end, [expected](unsigned char byte) { return byte != expected; });
    if (firstChanged == end) {
        return false;
    }
    const unsigned char *lastChanged = end - 1;
    // Needs no lower bound, since the changed byte already found stops it.
    while (*lastChanged == expected) {
        --lastChanged;
    }
    *first = static_cast<std::size_t>(firstChanged - bytes);
    *last = static_cast<std::size_t>(lastChanged - bytes);
    return true;
}

}  // namespace host
}  // namespace qorbasic
