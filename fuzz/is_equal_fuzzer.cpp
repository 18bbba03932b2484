// SPDX-License-Identifier: MIT
// QorBasicIsEqual against a plain byte-by-byte reference, with each string
// ending exactly at the end of a readable page that an unreadable page
// follows: reading one byte past either terminating NUL crashes.
//
// Input: a flags byte (bit 0: first argument null, bit 1: second null,
// bit 2: the same pointer twice), then the two strings separated by a 0 byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "guarded_page.h"
#include "qorbasic.h"

namespace {

int referenceIsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
        if (a[i] == '\0') {
            return 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static GuardedPage first;
    static GuardedPage second;
    if (!first.ready() || !second.ready()) {
        __builtin_trap();
    }
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const uint8_t *rest = data + 1;
    const size_t restSize = size - 1;
    const auto *split = static_cast<const uint8_t *>(std::memchr(rest, 0, restSize));
    const size_t firstLength = split != nullptr ? static_cast<size_t>(split - rest) : restSize;
    const uint8_t *secondStart = split != nullptr ? split + 1 : rest + restSize;
    const size_t secondRoom = static_cast<size_t>(rest + restSize - secondStart);
    const auto *secondEnd = static_cast<const uint8_t *>(std::memchr(secondStart, 0, secondRoom));
    const size_t secondLength =
        secondEnd != nullptr ? static_cast<size_t>(secondEnd - secondStart) : secondRoom;

    const auto text = [](const uint8_t *bytes, size_t length) {
        return std::string(reinterpret_cast<const char *>(bytes), length);
    };
    const char *a = first.placeAtEnd(text(rest, firstLength));
    const char *b = (flags & 4) != 0 ? a : second.placeAtEnd(text(secondStart, secondLength));
    if ((flags & 1) != 0) {
        a = nullptr;
    }
    if ((flags & 2) != 0) {
        b = nullptr;
    }
    if (QorBasicIsEqual(a, b) != referenceIsEqual(a, b) ||
        QorBasicIsEqual(b, a) != referenceIsEqual(b, a)) {
        __builtin_trap();
    }
    return 0;
}
