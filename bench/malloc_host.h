/* SPDX-License-Identifier: MIT */
/* The tests' trivial host answering block calls with the C library's malloc
 * and free, as many real hosts do (aligned as malloc's are), and the floor
 * loop that calls it straight through its table. Built as a shared library
 * of its own. */
#ifndef QORBASIC_BENCH_MALLOC_HOST_H
#define QORBASIC_BENCH_MALLOC_HOST_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the host up and returns its table. */
const BasicFuncs *MallocHostTable(void);

/* Sets the same host up counting the blocks and bytes asked of it from the
 * moment this returns its table (the host MallocHostTable sets up, which is
 * timed, does no counting). */
const BasicFuncs *CountingMallocHostTable(void);
/* The bytes asked per block since CountingMallocHostTable; 0 for none. */
double CountingMallocHostBytesPerBlock(void);

/* Allocates 64 bytes and frees them, `calls` times, through the table;
 * returns the sum of the codes. */
long FloorMallocAllocateAndFree(size_t calls);

#ifdef __cplusplus
}
#endif

#endif
