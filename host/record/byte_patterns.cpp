// SPDX-License-Identifier: MIT
#include "byte_patterns.h"

#include <algorithm>
#include <cstring>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// The usual case is a guard or a freed block that nothing wrote: all its
// bytes hold the first one, which holds `expected`, when the span equals
// itself moved one byte on. The C library compares that many bytes at a
// time, and a sanitizer checks the span once rather than at every load.
bool holdsOnly(const unsigned char *bytes, std::size_t count, unsigned char expected) {
    return count == 0 || (bytes[0] == expected && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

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
    while (*lastChanged == expected) {
        --lastChanged;
    }
    *first = static_cast<std::size_t>(firstChanged - bytes);
    *last = static_cast<std::size_t>(lastChanged - bytes);
    return true;
}

bool mendFreedSpan(unsigned char *start, std::size_t front, std::size_t size, std::size_t rear,
                   std::size_t *first, std::size_t *last) {
    if (holdsOnly(start, front, kGuardBytePattern) &&
        holdsOnly(start + front, size, kFreedBytePattern) &&
        holdsOnly(start + front + size, rear, kGuardBytePattern)) {
        return false;
    }
    const std::size_t span = front + size + rear;
    const auto expected = [front, size](std::size_t at) {
        return at >= front && at - front < size ? kFreedBytePattern : kGuardBytePattern;
    };
    *first = span;
    *last = 0;
    for (std::size_t at = 0; at < span; ++at) {
        if (start[at] != expected(at)) {
            *first = std::min(*first, at);
            *last = at;
            start[at] = expected(at);
        }
    }
    return *first != span;
}

std::size_t findSelfWord(const unsigned char *self, std::size_t count) {
    const std::size_t reach = std::min(count, kSelfWordReach + sizeof self);
    for (std::size_t at = 0; at + sizeof self <= reach; at += sizeof self) {
        const unsigned char *word = nullptr;
        std::memcpy(&word, self + at, sizeof word);
        if (word == self) {
            return at;
        }
    }
    return kNoSelfWord;
}

}  // namespace host
}  // namespace qorbasic
