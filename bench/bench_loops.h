/* SPDX-License-Identifier: MIT */
/* Timing loops over the QorBasic exports, in shared libraries of their own.
 * loops.c is built twice: calling through the PLT (names prefixed Plt) and
 * with -fno-plt (prefixed NoPlt). The Ptr loops call through pointers, such
 * as those dlsym returns. Each loop returns the sum of what the calls
 * returned. AllocateAndFree allocates 64 bytes and frees them; ClientIsEqual
 * calls the client's own strcmp wrapper, for comparison with IsEqual. */
#ifndef QORBASIC_BENCH_LOOPS_H
#define QORBASIC_BENCH_LOOPS_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The loops of loops.c, one a row: X(NAME, PARAMETERS, CALL), where the loop
 * NAME takes PARAMETERS and runs CALL `calls` times, CALL adding what it
 * returns to `sum` (it may use `scratch`, a pointer of the loop's own). */
#define QORBASIC_BENCH_LOOPS(X)                                                           \
  X(AcquireSuite, (size_t calls, const char *name),                                       \
    sum += QorBasicAcquireSuite(name, 1, &scratch))                                       \
  X(ReleaseSuite, (size_t calls, const char *name), sum += QorBasicReleaseSuite(name, 1)) \
  X(AllocateBlock, (size_t calls, void **slot), sum += QorBasicAllocateBlock(64, slot))   \
  X(FreeBlock, (size_t calls, void *block), sum += QorBasicFreeBlock(block))              \
  X(ReallocateBlock, (size_t calls, void *block, void **slot),                            \
    sum += QorBasicReallocateBlock(block, 64, slot))                                      \
  X(SubAllocateBlock, (size_t calls, void **slot), sum += QorSubAllocateBlock(64, slot))  \
  X(SubFreeBlock, (size_t calls, void *block), sum += QorSubFreeBlock(block))             \
  X(SubReallocateBlock, (size_t calls, void *block, void **slot),                         \
    sum += QorSubReallocateBlock(block, 64, slot))                                        \
  X(AllocateAndFree, (size_t calls), sum += QorBasicAllocateBlock(64, &scratch);          \
    sum += QorBasicFreeBlock(scratch))                                                    \
  X(IsEqual, (size_t calls, const char *a, const char *b), OPAQUE(a); OPAQUE(b);          \
    sum += QorBasicIsEqual(a, b))                                                         \
  X(ClientIsEqual, (size_t calls, const char *a, const char *b), OPAQUE(a); OPAQUE(b);    \
    sum += ClientIsEqual(a, b))

#define QORBASIC_BENCH_DECLARE_PLT(name, parameters, call) long Plt##name parameters;
#define QORBASIC_BENCH_DECLARE_NOPLT(name, parameters, call) long NoPlt##name parameters;
QORBASIC_BENCH_LOOPS(QORBASIC_BENCH_DECLARE_PLT)
QORBASIC_BENCH_LOOPS(QORBASIC_BENCH_DECLARE_NOPLT)
#undef QORBASIC_BENCH_DECLARE_PLT
#undef QORBASIC_BENCH_DECLARE_NOPLT

/* The loops of pointer_loops.c, which call through the pointer f. */
#define QORBASIC_BENCH_POINTER_LOOPS(X)                                                      \
  X(PtrAcquireSuite,                                                                         \
    (ErrorCode(*f)(const char *, int32_t, void **), size_t calls, const char *name),         \
    sum += f(name, 1, &scratch))                                                             \
  X(PtrReleaseSuite, (ErrorCode(*f)(const char *, int32_t), size_t calls, const char *name), \
    sum += f(name, 1))                                                                       \
  X(PtrAllocateBlock, (ErrorCode(*f)(size_t, void **), size_t calls, void **slot),           \
    sum += f(64, slot))                                                                      \
  X(PtrFreeBlock, (ErrorCode(*f)(void *), size_t calls, void *block), sum += f(block))       \
  X(PtrReallocateBlock,                                                                      \
    (ErrorCode(*f)(void *, size_t, void **), size_t calls, void *block, void **slot),        \
    sum += f(block, 64, slot))

#define QORBASIC_BENCH_DECLARE(name, parameters, call) long name parameters;
QORBASIC_BENCH_POINTER_LOOPS(QORBASIC_BENCH_DECLARE)
#undef QORBASIC_BENCH_DECLARE

/* The one timing loop: the function NAME(PARAMETERS), which runs CALL
 * `calls` times and returns the sum of what the calls returned. */
#define QORBASIC_BENCH_DEFINE_LOOP(name, parameters, call) \
  long name parameters {                                   \
    long sum = 0;                                          \
    void *scratch = NULL;                                  \
    (void)scratch;                                         \
    for (size_t i = 0; i < calls; ++i) {                   \
      call;                                                \
    }                                                      \
    return sum;                                            \
  }

#ifdef __cplusplus
}
#endif

#endif
