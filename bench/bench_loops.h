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

#define QORBASIC_BENCH_LOOPS(prefix)                                       \
  long prefix##AcquireSuite(size_t calls, const char *name);               \
  long prefix##ReleaseSuite(size_t calls, const char *name);               \
  long prefix##AllocateBlock(size_t calls, void **slot);                   \
  long prefix##FreeBlock(size_t calls, void *block);                       \
  long prefix##ReallocateBlock(size_t calls, void *block, void **slot);    \
  long prefix##SubAllocateBlock(size_t calls, void **slot);                \
  long prefix##SubFreeBlock(size_t calls, void *block);                    \
  long prefix##SubReallocateBlock(size_t calls, void *block, void **slot); \
  long prefix##AllocateAndFree(size_t calls);                              \
  long prefix##IsEqual(size_t calls, const char *a, const char *b);        \
  long prefix##ClientIsEqual(size_t calls, const char *a, const char *b);

QORBASIC_BENCH_LOOPS(Plt)
QORBASIC_BENCH_LOOPS(NoPlt)

long PtrAcquireSuite(ErrorCode (*f)(const char *, int32_t, void **), size_t calls,
                     const char *name);
long PtrReleaseSuite(ErrorCode (*f)(const char *, int32_t), size_t calls, const char *name);
long PtrAllocateBlock(ErrorCode (*f)(size_t, void **), size_t calls, void **slot);
long PtrFreeBlock(ErrorCode (*f)(void *), size_t calls, void *block);
long PtrReallocateBlock(ErrorCode (*f)(void *, size_t, void **), size_t calls, void *block,
                        void **slot);

#ifdef __cplusplus
}
#endif

#endif
