/* SPDX-License-Identifier: MIT */
#include "malloc_host.h"

#include <stdlib.h>

static ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    (void)handle;
    (void)label;
    *outBlock = malloc(size);
    return *outBlock != NULL ? 0 : 1;
}

static ErrorCode freeBlock(void *handle, void *block) {
    (void)handle;
    free(block);
    return 0;
}

static size_t countedBlocks = 0;
static size_t countedBytes = 0;

static ErrorCode countingAllocateBlock(void *handle, size_t size, const char *label,
                                       void **outBlock) {
    ++countedBlocks;
    countedBytes += size;
    return allocateBlock(handle, size, label, outBlock);
}

static AllocatorContext context;
/* Not const: every loop reloads it after each call, as the library must. */
BasicFuncs mallocTable = {NULL, NULL, allocateBlock, freeBlock, NULL, &context};
static const BasicFuncs countingMallocTable = {NULL,      NULL, countingAllocateBlock,
                                               freeBlock, NULL, &context};

const BasicFuncs *MallocHostTable(void) {
    return &mallocTable;
}

const BasicFuncs *CountingMallocHostTable(void) {
    countedBlocks = 0;
    countedBytes = 0;
    return &countingMallocTable;
}

double CountingMallocHostBytesPerBlock(void) {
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
