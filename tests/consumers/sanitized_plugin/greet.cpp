// SPDX-License-Identifier: MIT
#include "greet.hpp"

#include <cstdio>
#include <cstring>

#include "qorbasic.h"

namespace greet {
namespace {

// A copy of `name` as a C string, which the caller frees; null when the
// host has no memory. Its block has no byte for the terminator.
char *copyOf(const char *name) {
    const std::size_t length = std::strlen(name);
    void *block = nullptr;
    if (QorBasicAllocateBlock(length, &block) != 0) {  // fault: lost
        return nullptr;
    }
    char *copy = static_cast<char *>(block);
    std::memcpy(copy, name, length);
    copy[length] = '\0';  // fault: overrun
    return copy;
}

}  // namespace

qorbasic::BasicBlock greeting(const char *name) {
    const char *copy = copyOf(name);
    if (copy == nullptr) {
        return qorbasic::BasicBlock(0);
    }
    const std::size_t size = std::strlen("Hello, ") + std::strlen(copy) + 1;
    qorbasic::BasicBlock text(size);
    if (text) {
        (void)std::snprintf(static_cast<char *>(text.data()), size, "Hello, %s", copy);
    }
    // The copy is never freed.
    return text;
}

}  // namespace greet
