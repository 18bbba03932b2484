/* SPDX-License-Identifier: MIT */
#include "bench_host.h"

#include "test_host.h"

/* Aligned as a real heap's blocks are, so that typed allocators may use it. */
static _Alignas(64) char sink;

/* Static, so the address handed to TestHostTable stays valid for as long as the table is in use. */
static AllocatorContext context;
/* Not const: every loop reloads it after each call, as the library must. */
static BasicFuncs benchTable;

/* Must run before any floor loop: until then benchTable is all zero and its function pointers are
   null. It may be called again, as the malloc benchmarks do to put this host back, and returns the
   same address each time. It rewrites testHost and benchTable without a lock, so no other thread
   may be calling through them meanwhile. */
const BasicFuncs *BenchHostTable(void) {
    /* Members not named here are zero, so the assignment below also clears whatever an earlier
       setup left in testHost. */
    static const TestHost trivial = {.writesSlot = 1, .slotValue = &sink};
    testHost = trivial;
    benchTable = TestHostTable(&context);
    return &benchTable;
}

long FloorAcquireSuite(size_t calls, const char *name) {
    long sum = 0;
    void *suite;
    for (size_t i = 0; i < calls; ++i) {
        /* Cleared on each pass, so that every call starts from an empty slot and not from the
           pointer the last call left. */
        suite = NULL;
        sum += benchTable.AcquireSuite(NULL, name, 1, 0, &suite);
    }
    return sum;
}

/* Releases `calls` times with no matching acquire, which works because the trivial host answers
   each call alike. */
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

/* Token pasting forms both the function names and the handle members: Basic gives
   FloorBasicFreeBlock, which reads BasicFreeHandle. The names must match the declarations in
   bench_host.h. The free and reallocate loops pass the same block on every pass, so they suit only
   a host that never really frees it; on a malloc-backed one the second pass would free it twice. */
FLOOR_BLOCK_LOOPS(Basic)
FLOOR_BLOCK_LOOPS(Sub)
