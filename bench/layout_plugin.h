/* SPDX-License-Identifier: MIT */
/* The plug-in of the layout users have: its timing loops, which the host
 * executable finds with dlsym. Each makes `calls` pairs of a 64-byte
 * allocate and its free, and returns the sum of the codes. */
#ifndef QORBASIC_BENCH_LAYOUT_PLUGIN_H
#define QORBASIC_BENCH_LAYOUT_PLUGIN_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Through QorBasicAllocateBlock and QorBasicFreeBlock. */
long LayoutQorBasicPairs(const BasicFuncs *table, size_t calls);

/* Through the host's own table, as a plug-in handed it would call it. */
long LayoutTablePairs(const BasicFuncs *table, size_t calls);

/* Through the minimal forwarding library. */
long LayoutMinimalPairs(const BasicFuncs *table, size_t calls);

typedef long (*LayoutLoop)(const BasicFuncs *table, size_t calls);

#ifdef __cplusplus
}
#endif

#endif
