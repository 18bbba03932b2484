// SPDX-License-Identifier: MIT
// A host whose five operations are GoogleMock methods, installed through a
// BasicFuncs of plain functions that forward to the live instance.
#ifndef QORBASIC_TESTS_SUPPORT_MOCK_HOST_H
#define QORBASIC_TESTS_SUPPORT_MOCK_HOST_H

#include <gmock/gmock.h>

#include <cstddef>

#include "qorbasic.h"

class MockHost {
public:
    MockHost();
    ~MockHost();
    MockHost(const MockHost &) = delete;
    MockHost &operator=(const MockHost &) = delete;

    MOCK_METHOD(ErrorCode, AcquireSuite,
                (void *reserved, const char *name, int32_t version, int32_t reservedZero,
                 void **outSuite));
    MOCK_METHOD(ErrorCode, ReleaseSuite,
                (void *reserved, const char *name, int32_t version, int32_t reservedZero));
    MOCK_METHOD(ErrorCode, AllocateBlock,
                (void *handle, size_t size, const char *label, void **outBlock));
    MOCK_METHOD(ErrorCode, FreeBlock, (void *handle, void *block));
    MOCK_METHOD(ErrorCode, ReallocateBlock,
                (void *handle, void *block, size_t size, const char *label, void **outBlock));

    // A table whose five operations reach this host, with `context`.
    BasicFuncs table(const AllocatorContext *context) const;
};

// A context whose every word holds a distinct recognisable value, so that a
// wrong word read shows as a wrong handle. `tag` tells two contexts apart.
AllocatorContext distinctContext(uintptr_t tag);

// The value distinctContext(tag) holds in word `word`.
void *contextWord(uintptr_t tag, size_t word);

#endif
