/* SPDX-License-Identifier: MIT */
#include "test_host.h"

#include <stdlib.h>

#include "qorbasic_host_codes.h"

TestHost testHost;

static void writeSlot(void **slot) {
    if (slot != NULL && testHost.writesSlot) {
        *slot = testHost.slotValue;
    }
}

/* Serves one call as the host is set up to, without recording it. */
static ErrorCode serve(TestHostOperation operation, size_t size, void *block, void **slot) {
    if (testHost.mallocs) {
        void *served = NULL;
        if (operation == kTestHostFreeBlock) {
            free(block);
        } else if (operation == kTestHostAllocateBlock || operation == kTestHostReallocateBlock) {
            served = operation == kTestHostAllocateBlock ? malloc(size) : realloc(block, size);
            if (served == NULL) {
                return kHostOutOfMemoryError;
            }
            *slot = served;
        } else {
            writeSlot(slot);
        }
    } else {
        writeSlot(slot);
    }
    return testHost.codes[operation];
}

/* Whether a call must be built in full: to be recorded, or answered. */
static int observed(void) {
    return testHost.records || testHost.answer != NULL;
}

static ErrorCode observe(TestHostCall *call) {
    ErrorCode code;
    if (call->slot != NULL) {
        call->slotOnEntry = *call->slot;
    }
    code = serve(call->operation, call->size, call->block, call->slot);
    if (testHost.records) {
        ++testHost.calls;
        testHost.last = *call;
    }
    return testHost.answer != NULL ? testHost.answer(call, code) : code;
}

static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostAcquireSuite,
                             .first = reserved,
                             .name = name,
                             .version = version,
                             .reservedZero = reservedZero,
                             .slot = outSuite};
        return observe(&call);
    }
    writeSlot(outSuite);
    return testHost.codes[kTestHostAcquireSuite];
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostReleaseSuite,
                             .first = reserved,
                             .name = name,
                             .version = version,
                             .reservedZero = reservedZero};
        return observe(&call);
    }
    return testHost.codes[kTestHostReleaseSuite];
}

static ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostAllocateBlock,
                             .first = handle,
                             .size = size,
                             .label = label,
                             .slot = outBlock};
        return observe(&call);
    }
    return serve(kTestHostAllocateBlock, size, NULL, outBlock);
}

static ErrorCode freeBlock(void *handle, void *block) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostFreeBlock, .first = handle, .block = block};
        return observe(&call);
    }
    return serve(kTestHostFreeBlock, 0, block, NULL);
}

static ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                                 void **outBlock) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostReallocateBlock,
                             .first = handle,
                             .size = size,
                             .label = label,
                             .block = block,
                             .slot = outBlock};
        return observe(&call);
    }
    return serve(kTestHostReallocateBlock, size, block, outBlock);
}

BasicFuncs TestHostTable(const AllocatorContext *context) {
    BasicFuncs table;
    table.AcquireSuite = acquireSuite;
    table.ReleaseSuite = releaseSuite;
    table.AllocateBlock = allocateBlock;
    table.FreeBlock = freeBlock;
    table.ReallocateBlock = reallocateBlock;
    table.Context = context;
    return table;
}
