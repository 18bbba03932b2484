/* SPDX-License-Identifier: MIT */
/* The least a forwarding library can be: it keeps the host's table pointer
 * and passes each call on through it, with no argument test and no copy of
 * the table. The plug-in layout's benchmark sets QorBasic beside it. */
#ifndef QORBASIC_BENCH_MINIMAL_FORWARDER_H
#define QORBASIC_BENCH_MINIMAL_FORWARDER_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps `table`, which must outlive every call. */
void MinimalForwarderSetUp(const BasicFuncs *table);

/* The host's AllocateBlock with the basic allocate handle and an empty label. */
ErrorCode MinimalForwarderAllocateBlock(size_t size, void **outBlock);

/* The host's FreeBlock with the basic free handle. */
ErrorCode MinimalForwarderFreeBlock(void *block);

#ifdef __cplusplus
}
#endif

#endif
