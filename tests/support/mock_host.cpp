// SPDX-License-Identifier: MIT
#include "mock_host.h"

#include <cstring>

namespace {

// Bridges a table of plain function pointers, which cannot carry an object, to the mock's methods.
// The constructor publishes the instance in liveHost, each free function forwards its arguments
// there unchanged, and the destructor clears it. A MockHost must therefore be alive whenever a
// table's operation is called.
MockHost *liveHost = nullptr;

ErrorCode acquireSuite(void *reserved, const char *name, int32_t version, int32_t reservedZero,
                       void **outSuite) {
    return liveHost->AcquireSuite(reserved, name, version, reservedZero, outSuite);
}
ErrorCode releaseSuite(void *reserved, const char *name, int32_t version, int32_t reservedZero) {
    return liveHost->ReleaseSuite(reserved, name, version, reservedZero);
}
ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    return liveHost->AllocateBlock(handle, size, label, outBlock);
}
ErrorCode freeBlock(void *handle, void *block) {
    return liveHost->FreeBlock(handle, block);
}
ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                          void **outBlock) {
    return liveHost->ReallocateBlock(handle, block, size, label, outBlock);
}

constexpr size_t contextWords = sizeof(AllocatorContext) / sizeof(void *);

}  // namespace

MockHost::MockHost() {
    liveHost = this;
}

MockHost::~MockHost() {
    liveHost = nullptr;
}

BasicFuncs MockHost::table(const AllocatorContext *context) const {
    return BasicFuncs{acquireSuite, releaseSuite,    allocateBlock,
                      freeBlock,    reallocateBlock, context};
}

void *contextWord(uintptr_t tag, size_t word) {
    // Tag 2, word 3 gives 0x20103. The result is a number in pointer form, to be compared and not
    // dereferenced.
    return reinterpret_cast<void *>(tag * 0x10000 + 0x100 + word);
}

AllocatorContext distinctContext(uintptr_t tag) {
    void *words[contextWords];
    for (size_t word = 0; word < contextWords; ++word) {
        words[word] = contextWord(tag, word);
    }
    AllocatorContext context;
    // contextWords is a rounded-down quotient, so a context whose size is not a whole number of
    // pointers fails here instead of being left partly unfilled.
    static_assert(sizeof context == sizeof words, "the context is a record of words");
    std::memcpy(&context, words, sizeof context);
    return context;
}
