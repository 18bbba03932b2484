/* SPDX-License-Identifier: MIT */
/* The benchmarks' host: the tests' trivial host behind a BasicFuncs, every
 * operation answering 0 and handing out one 64-byte-aligned block, and the
 * floor loops that call it straight through the table, reading the handle
 * word the way the library does. Built as its own shared library, so that
 * every timed call runs between shared libraries. */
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
long FloorAllocateBlock(size_t calls);
long FloorFreeBlock(size_t calls, void *block);
long FloorReallocateBlock(size_t calls, void *block);

#ifdef __cplusplus
}
#endif

#endif
