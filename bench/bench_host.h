/* SPDX-License-Identifier: MIT */
/* The benchmarks' host: the tests' trivial host behind a BasicFuncs, every
 * operation answering 0 and handing out one 64-byte-aligned block, and the
 * floor loops that call it straight through the table, reading the handle
 * word the way the library does. Built as its own shared library for the
 * call benchmarks, so that every timed call runs between shared libraries,
 * and into the plug-in layout's executable, where a real host's operations
 * live. */
#ifndef QORBASIC_BENCH_HOST_H
#define QORBASIC_BENCH_HOST_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the host up and returns its table. */
const BasicFuncs *BenchHostTable(void);

/* Each returns the sum of the codes, so that no call can be left out. */
long FloorAcquireSuite(size_t calls, const char *name);
long FloorReleaseSuite(size_t calls, const char *name);
long FloorBasicAllocateBlock(size_t calls);
long FloorBasicFreeBlock(size_t calls, void *block);
long FloorBasicReallocateBlock(size_t calls, void *block);
long FloorSubAllocateBlock(size_t calls);
long FloorSubFreeBlock(size_t calls, void *block);
long FloorSubReallocateBlock(size_t calls, void *block);

#ifdef __cplusplus
}
#endif

#endif
