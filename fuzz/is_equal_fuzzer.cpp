// SPDX-License-Identifier: MIT
// QorBasicIsEqual against a plain byte-by-byte reference, with each string
// ending exactly at the end of a readable page that an unreadable page
// follows: reading one byte past either terminating NUL crashes.
//
// Input: a flags byte (bit 0: first argument null, bit 1: second null,
// bit 2: the same pointer twice), then the two strings separated by a 0 byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One readable page followed by an unreadable one, mapped once.
class GuardedPage {
public:
    GuardedPage() {
        size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p =
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || mprotect(static_cast<char *>(p) + size_, size_, PROT_NONE) != 0) {
            __builtin_trap();
        }
        base_ = static_cast<char *>(p);
    }

    // Copies `length` bytes and a NUL so that the NUL is the page's last byte.
    const char *placeAtEnd(const uint8_t *bytes, size_t length) {
        if (length > size_ - 1) {
            length = size_ - 1;
        }
        char *start = base_ + size_ - length - 1;
        std::memcpy(start, bytes, length);
        start[length] = '\0';
        return start;
    }

private:
    size_t size_ = 0;
    char *base_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static GuardedPage first;
    static GuardedPage second;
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

    const char *a = first.placeAtEnd(rest, firstLength);
    const char *b = (flags & 4) != 0 ? a : second.placeAtEnd(secondStart, secondLength);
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
