/* SPDX-License-Identifier: MIT */
#include "bench_host.h"

/* Aligned as a real heap's blocks are, so that typed allocators may use it. */
static _Alignas(64) char sink;

static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    (void)reserved;
    (void)name;
    (void)version;
    (void)reservedZero;
    *outSuite = &sink;
    return 0;
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    (void)reserved;
    (void)name;
    (void)version;
    (void)reservedZero;
    return 0;
}

static ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    (void)handle;
    (void)size;
    (void)label;
    *outBlock = &sink;
    return 0;
}

static ErrorCode freeBlock(void *handle, void *block) {
    (void)handle;
    (void)block;
    return 0;
}

static ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                                 void **outBlock) {
    (void)handle;
    (void)size;
    (void)label;
    *outBlock = block;
    return 0;
}

static AllocatorContext context;
/* Not const: every loop reloads it after each call, as the library must. */
BasicFuncs benchTable = {acquireSuite, releaseSuite,    allocateBlock,
                         freeBlock,    reallocateBlock, &context};

const BasicFuncs *BenchHostTable(void) {
    return &benchTable;
}

long FloorAcquireSuite(size_t calls, const char *name) {
    long sum = 0;
    void *suite;
    for (size_t i = 0; i < calls; ++i) {
        suite = NULL;
        sum += benchTable.AcquireSuite(NULL, name, 1, 0, &suite);
    }
    return sum;
}

long FloorReleaseSuite(size_t calls, const char *name) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += benchTable.ReleaseSuite(NULL, name, 1, 0);
    }
    return sum;
}

/* The three block floors of one allocator family, each reading the family's
 * handle word afresh at every call, as the library does. */
#define FLOOR_BLOCK_LOOPS(Family)                                                                  \
  long Floor##Family##AllocateBlock(size_t calls) {                                                \
    long sum = 0;                                                                                  \
    void *block;                                                                                   \
    for (size_t i = 0; i < calls; ++i) {                                                           \
      sum += benchTable.AllocateBlock(benchTable.Context->Family##AllocateHandle, 64, "", &block); \
    }                                                                                              \
    return sum;                                                                                    \
  }                                                                                                \
                                                                                                   \
  long Floor##Family##FreeBlock(size_t calls, void *block) {                                       \
    long sum = 0;                                                                                  \
    for (size_t i = 0; i < calls; ++i) {                                                           \
      sum += benchTable.FreeBlock(benchTable.Context->Family##FreeHandle, block);                  \
    }                                                                                              \
    return sum;                                                                                    \
  }                                                                                                \
                                                                                                   \
  long Floor##Family##ReallocateBlock(size_t calls, void *block) {                                 \
    long sum = 0;                                                                                  \
    void *resized;                                                                                 \
    for (size_t i = 0; i < calls; ++i) {                                                           \
      sum += benchTable.ReallocateBlock(benchTable.Context->Family##ReallocateHandle, block, 64,   \
                                        "", &resized);                                             \
    }                                                                                              \
    return sum;                                                                                    \
  }

FLOOR_BLOCK_LOOPS(Basic)
FLOOR_BLOCK_LOOPS(Sub)
