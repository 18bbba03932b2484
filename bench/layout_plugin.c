/* SPDX-License-Identifier: MIT */
#include "layout_plugin.h"

#include "minimal_forwarder.h"

/* A loop of `calls` pairs, each ALLOCATE into `block` and then FREE of it,
 * summing their codes; `table` is the host's, for the loop that uses it. */
#define PAIRS(name, ALLOCATE, FREE)                                                         \
  __attribute__((visibility("default"))) long name(const BasicFuncs *table, size_t calls) { \
    long sum = 0;                                                                           \
    void *block;                                                                            \
    (void)table;                                                                            \
    for (size_t i = 0; i < calls; ++i) {                                                    \
      sum += ALLOCATE;                                                                      \
      sum += FREE;                                                                          \
    }                                                                                       \
    return sum;                                                                             \
  }

PAIRS(LayoutQorBasicPairs, QorBasicAllocateBlock(64, &block), QorBasicFreeBlock(block))
PAIRS(LayoutTablePairs, table->AllocateBlock(table->Context->BasicAllocateHandle, 64, "", &block),
      table->FreeBlock(table->Context->BasicFreeHandle, block))
PAIRS(LayoutMinimalPairs, MinimalForwarderAllocateBlock(64, &block),
      MinimalForwarderFreeBlock(block))
