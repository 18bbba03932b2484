/* SPDX-License-Identifier: MIT */
#include "test_host.h"

#include <stdlib.h>

#include "qorbasic_host_codes.h"

/* Implements the five table operations on top of this one global, which tests set up directly.
   Each operation takes one of two paths: when calls are recorded or an answer callback is set, it
   packs its arguments into a TestHostCall and passes it through observe; otherwise it goes
   straight to the matching serve function. Both paths end in the same serving code, so turning
   recording on does not change what the host answers. */
TestHost testHost;

static void writeSlot(void **slot) {
    /* A null slot is tolerated, which lets calls without a result share this path. */
    if (slot != NULL && testHost.writesSlot) {
        *slot = testHost.slotValue;
    }
}

/* Each serves one call as the host is set up to, without recording it. */
static ErrorCode serveSlot(TestHostOperation operation, void **slot) {
    writeSlot(slot);
    return testHost.codes[operation];
}

static ErrorCode serveAllocate(size_t size, void **slot) {
    if (testHost.mallocs) {
        /* In this mode slotValue and writesSlot are ignored, and the slot must be a valid pointer. */
        void *const block = malloc(size);
        if (block == NULL) {
            return kHostOutOfMemoryError;
        }
        *slot = block;
        /* The configured code is returned even though the block was stored, so a test that sets a
           nonzero code here still has a block to free. */
        return testHost.codes[kTestHostAllocateBlock];
    }
    return serveSlot(kTestHostAllocateBlock, slot);
}

static ErrorCode serveFree(void *block) {
    /* Outside malloc mode the block is not touched, so any address may be passed. */
    if (testHost.mallocs) {
        free(block);
    }
    return testHost.codes[kTestHostFreeBlock];
}

static ErrorCode serveReallocate(void *block, size_t size, void **slot) {
    if (testHost.mallocs) {
        void *const resized = realloc(block, size);
        /* A failed realloc leaves the old block allocated and the slot unwritten, so the caller
           still owns the old block. */
        if (resized == NULL) {
            return kHostOutOfMemoryError;
        }
        *slot = resized;
        return testHost.codes[kTestHostReallocateBlock];
    }
    return serveSlot(kTestHostReallocateBlock, slot);
}

static ErrorCode serve(const TestHostCall *call) {
    switch (call->operation) {
    case kTestHostAllocateBlock: return serveAllocate(call->size, call->slot);
    case kTestHostFreeBlock: return serveFree(call->block);
    case kTestHostReallocateBlock: return serveReallocate(call->block, call->size, call->slot);
    /* Both suite operations land here. A release has a null slot, so only its code matters. */
    default: return serveSlot(call->operation, call->slot);
    }
}

/* Whether a call must be built in full: to be recorded, or answered. */
static int observed(void) {
    /* Skipping the record when nobody looks at it keeps the plain path short and free of writes to
       testHost. */
    return testHost.records || testHost.answer != NULL;
}

static ErrorCode observe(TestHostCall *call) {
    ErrorCode code;
    /* The slot must be read before serve, which may overwrite it. The read also means that a
       caller's slot variable has to be initialised. */
    if (call->slot != NULL) {
        call->slotOnEntry = *call->slot;
    }
    code = serve(call);
    if (testHost.records) {
        ++testHost.calls;
        /* The copy keeps the pointers, not what they point at: last.slot, last.name and last.label
           are only good to follow while the caller's data lives. */
        testHost.last = *call;
    }
    /* The callback runs last, so it sees the slot as served and its return value replaces the
       host's code. For example, with codes[operation] at 0 and a callback returning 1, the caller
       gets 1. */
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
    return serveSlot(kTestHostAcquireSuite, outSuite);
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    if (observed()) {
        /* Leaving slot out makes it null, which tells observe and writeSlot that there is no
           result to read or write. */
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
    return serveAllocate(size, outBlock);
}

static ErrorCode freeBlock(void *handle, void *block) {
    if (observed()) {
        TestHostCall call = {.operation = kTestHostFreeBlock, .first = handle, .block = block};
        return observe(&call);
    }
    return serveFree(block);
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
    return serveReallocate(block, size, outBlock);
}

BasicFuncs TestHostTable(const AllocatorContext *context) {
    BasicFuncs table;
    table.AcquireSuite = acquireSuite;
    table.ReleaseSuite = releaseSuite;
    table.AllocateBlock = allocateBlock;
    table.FreeBlock = freeBlock;
    table.ReallocateBlock = reallocateBlock;
    /* Only the pointer is stored, so the context must outlive the table's use, and it may be
       filled in after the table is made. */
    table.Context = context;
    return table;
}

AllocatorContext TestHostContext(char handles[6]) {
    /* Clears whatever the six assignments below do not set. The handles point into the caller's
       array, which must outlive the context; subtracting its start from a received handle gives
       the index, such as 4 for SubFreeHandle. */
    AllocatorContext context = {0};
    context.BasicAllocateHandle = &handles[0];
    context.BasicFreeHandle = &handles[1];
    context.BasicReallocateHandle = &handles[2];
    context.SubAllocateHandle = &handles[3];
    context.SubFreeHandle = &handles[4];
    context.SubReallocateHandle = &handles[5];
    return context;
}
