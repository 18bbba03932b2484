/* SPDX-License-Identifier: MIT */
#include "minimal_forwarder.h"

/* Forwards block calls through one stored table pointer, read again on each call, so
   MinimalForwarderSetUp must come before the first of them. */
static const BasicFuncs *installed;

void MinimalForwarderSetUp(const BasicFuncs *table) {
    installed = table;
}

ErrorCode MinimalForwarderAllocateBlock(size_t size, void **outBlock) {
    return installed->AllocateBlock(installed->Context->BasicAllocateHandle, size, "", outBlock);
}

ErrorCode MinimalForwarderFreeBlock(void *block) {
    return installed->FreeBlock(installed->Context->BasicFreeHandle, block);
}
