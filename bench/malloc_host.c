/* SPDX-License-Identifier: MIT */
#include "malloc_host.h"

#include "test_host.h"

/* Builds a malloc-backed host table, with or without counting. Both set-up functions refill the
   same testHost and mallocTable, so the latest call decides whether blocks are counted, even for a
   table pointer returned earlier. One of them must run before the floor loop, which calls through
   mallocTable. */
static size_t countedBlocks = 0;
static size_t countedBytes = 0;

/* Counts each allocate request whatever its code, and hands that code back unchanged. */
static ErrorCode countingAnswer(const TestHostCall *call, ErrorCode code) {
    if (call->operation == kTestHostAllocateBlock) {
        ++countedBlocks;
        countedBytes += call->size;
    }
    return code;
}

static AllocatorContext context;
/* Not const: every loop reloads it after each call, as the library must. */
static BasicFuncs mallocTable;

static const BasicFuncs *setUp(TestHostAnswer answer) {
    const TestHost host = {.answer = answer, .mallocs = 1};
    testHost = host;
    mallocTable = TestHostTable(&context);
    return &mallocTable;
}

const BasicFuncs *MallocHostTable(void) {
    return setUp(NULL);
}

const BasicFuncs *CountingMallocHostTable(void) {
    countedBlocks = 0;
    countedBytes = 0;
    return setUp(countingAnswer);
}

double CountingMallocHostBytesPerBlock(void) {
    /* With no blocks the division is skipped; 2 blocks totalling 192 bytes give 96.0. */
    return countedBlocks == 0 ? 0.0 : (double)countedBytes / (double)countedBlocks;
}

long FloorMallocAllocateAndFree(size_t calls) {
    long sum = 0;
    void *block;
    for (size_t i = 0; i < calls; ++i) {
        sum += mallocTable.AllocateBlock(mallocTable.Context->BasicAllocateHandle, 64, "", &block);
        sum += mallocTable.FreeBlock(mallocTable.Context->BasicFreeHandle, block);
    }
    return sum;
}
