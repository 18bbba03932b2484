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

static AllocatorContext context;
/* Not const: every loop reloads it after each call, as the library must. */
BasicFuncs mallocTable = {NULL, NULL, allocateBlock, freeBlock, NULL, &context};

const BasicFuncs *MallocHostTable(void) {
    return &mallocTable;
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
