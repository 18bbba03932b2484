// SPDX-License-Identifier: MIT
// A host that knows nothing of checking: both allocator families served by
// the C library's malloc, realloc and free, then the plug-in's greeting
// printed. Run behind the checked library, the checked table guards the
// plug-in's blocks.
#include <cstdio>
#include <cstdlib>

#include "greet.hpp"
#include "qorbasic.h"
#include "qorbasic_host_codes.h"

namespace {

ErrorCode noSuite(void *, const char *, std::int32_t, std::int32_t, void **) {
    return kHostUnknownSuiteError;
}

ErrorCode noRelease(void *, const char *, std::int32_t, std::int32_t) {
    return kHostUnknownSuiteError;
}

ErrorCode allocateBlock(void *, std::size_t size, const char *, void **outBlock) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    *outBlock = block;
    return 0;
}

ErrorCode freeBlock(void *, void *block) {
    std::free(block);
    return 0;
}

ErrorCode reallocateBlock(void *, void *block, std::size_t size, const char *, void **outBlock) {
    void *resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr) {
        return kHostOutOfMemoryError;
    }
    *outBlock = resized;
    return 0;
}

char handles[6];
const AllocatorContext context{nullptr, &handles[0], &handles[1], &handles[2],
                               {},      &handles[3], &handles[4], &handles[5]};
const BasicFuncs table{noSuite, noRelease, allocateBlock, freeBlock, reallocateBlock, &context};

}  // namespace

int main() {
    SetUpBasicFuncs(&table);
    {
        const qorbasic::BasicBlock text = greet::greeting("Ada");
        std::printf("%s\n", text ? static_cast<const char *>(text.data()) : "(no memory)");
    }
    SetUpBasicFuncs(nullptr);
    return 0;
}
