/* SPDX-License-Identifier: MIT */
/*
 * qorbasic.h - the QorBasic C interface.
 *
 * QorBasic gives clients eleven plain exported functions for a host's basic
 * services: suites by name and version, string equality, and memory blocks
 * from two allocators (basic and sub). The library implements none of these
 * itself. The host installs a table of five operations and a pointer to its
 * allocator context with SetUpBasicFuncs; every other forwarding function
 * tests its pointer arguments, forwards to the matching host operation and
 * returns the host's code unchanged.
 *
 * Threads: the host installs the table before any client thread calls a
 * forwarding function, and does not replace it while calls may be running.
 * After that every function may run on any number of threads at once. The
 * library has no lock and no atomic operation; whether the host operations
 * tolerate concurrent calls is the host's concern.
 *
 * Ownership: suites, blocks, strings and the AllocatorContext belong to the
 * host or the client. The library copies the host's BasicFuncs and borrows
 * the AllocatorContext it points to; it allocates and frees nothing.
 *
 * The binary layout of every record below is fixed: hosts and existing
 * clients depend on it. Entries are never moved, removed or retyped.
 */
#ifndef QORBASIC_H
#define QORBASIC_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header and of the library it declares, as plain
 * integers for #if. The major version is the shared library's SOVERSION:
 * it changes only with the binary interface. */
#define QORBASIC_VERSION_MAJOR 1
#define QORBASIC_VERSION_MINOR 0
#define QORBASIC_VERSION_PATCH 0

/* QORBASIC_API marks the eleven exported functions. While the library itself
 * is built (QORBASIC_BUILD defined) it exports them on ELF; on Windows the
 * module-definition file alone decides the exports and their ordinals. */
#if defined(_WIN32)
#  if defined(QORBASIC_BUILD)
#    define QORBASIC_API
#  else
#    define QORBASIC_API __declspec(dllimport)
#  endif
#elif defined(QORBASIC_BUILD)
#  define QORBASIC_API __attribute__((visibility("default")))
#else
#  define QORBASIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The result of every function except QorBasicIsEqual, and of every host
 * operation. 0 means success; any other value except kNullArgumentError is
 * the host's own and passes through QorBasic unchanged. */
typedef int32_t ErrorCode;

/* The one error QorBasic produces itself: 'Parm' (0x5061726D), returned when
 * a pointer argument that a function tests is null, or when the host
 * operation that a call needs has not been installed. The host is not called
 * then. */
enum { kNullArgumentError = 0x5061726D };

/* The host's allocator context: a host-owned record of pointer-sized words.
 * QorBasic reads only the six handle words, afresh at every block call, and
 * hands each back unread as the first argument of one host block operation.
 * It never writes the record. The reserved words are the host's; the record
 * may extend past SubReallocateHandle. */
typedef struct AllocatorContext {
    void *Reserved0;
    /* Words 1 to 3: the first argument of AllocateBlock, FreeBlock and
     * ReallocateBlock for QorBasicAllocateBlock, QorBasicFreeBlock and
     * QorBasicReallocateBlock. */
    void *BasicAllocateHandle;
    void *BasicFreeHandle;
    void *BasicReallocateHandle;
    void *Reserved4To20[17];
    /* Words 21 to 23: the same for QorSubAllocateBlock, QorSubFreeBlock and
     * QorSubReallocateBlock. */
    void *SubAllocateHandle;
    void *SubFreeHandle;
    void *SubReallocateHandle;
} AllocatorContext;

/* The five host operations. Each returns an ErrorCode that QorBasic returns
 * to its caller unchanged; QorBasic inspects neither the code nor any result
 * slot after the call. */

/* Finds suite `name` at `version` and, on success, stores it in *outSuite.
 * QorBasic passes reserved = NULL and reservedZero = 0, a non-null name and
 * a non-null outSuite already set to NULL. */
typedef ErrorCode (*AcquireSuiteProc)(void *reserved, const char *name, int32_t version,
                                      int32_t reservedZero, void **outSuite);

/* Gives back one acquisition of suite `name` at `version`. QorBasic passes
 * reserved = NULL, reservedZero = 0 and a non-null name. */
typedef ErrorCode (*ReleaseSuiteProc)(void *reserved, const char *name, int32_t version,
                                      int32_t reservedZero);

/* Allocates `size` bytes (possibly 0) from the heap behind `handle` and, on
 * success, stores the block in *outBlock. `label` is always "" (never NULL);
 * outBlock is never NULL and QorBasic never writes it. */
typedef ErrorCode (*AllocateBlockProc)(void *handle, size_t size, const char *label,
                                       void **outBlock);

/* Frees `block` (never NULL) through the heap behind `handle`. */
typedef ErrorCode (*FreeBlockProc)(void *handle, void *block);

/* Resizes `block` (never NULL) to `size` bytes (possibly 0) through the heap
 * behind `handle` and, on success, stores the resized block in *outBlock.
 * `label` is always ""; outBlock is never NULL and QorBasic never writes it. */
typedef ErrorCode (*ReallocateBlockProc)(void *handle, void *block, size_t size, const char *label,
                                         void **outBlock);

/* The table the host fills and hands to SetUpBasicFuncs. */
typedef struct BasicFuncs {
    AcquireSuiteProc AcquireSuite; /* for QorBasicAcquireSuite */
    ReleaseSuiteProc ReleaseSuite; /* for QorBasicReleaseSuite */
    /* Each block operation serves both allocator families. */
    AllocateBlockProc AllocateBlock;
    FreeBlockProc FreeBlock;
    ReallocateBlockProc ReallocateBlock;
    const AllocatorContext *Context; /* borrowed; read by the six block functions */
} BasicFuncs;

/* The layout is fixed for 64-bit builds; these checks stop any change. */
#if defined(__cplusplus)
#  define QORBASIC_STATIC_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define QORBASIC_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#else
#  define QORBASIC_STATIC_ASSERT_NAME2(line) qorbasic_static_assert_##line
#  define QORBASIC_STATIC_ASSERT_NAME(line) QORBASIC_STATIC_ASSERT_NAME2(line)
#  define QORBASIC_STATIC_ASSERT(cond, what) \
    typedef char QORBASIC_STATIC_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

QORBASIC_STATIC_ASSERT(sizeof(void *) == 8, "QorBasic is a 64-bit interface");
QORBASIC_STATIC_ASSERT(sizeof(ErrorCode) == 4, "ErrorCode is 32 bits");
QORBASIC_STATIC_ASSERT(sizeof(BasicFuncs) == 48, "BasicFuncs is six words");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, AcquireSuite) == 0, "BasicFuncs entry 0");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, ReleaseSuite) == 8, "BasicFuncs entry 1");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, AllocateBlock) == 16, "BasicFuncs entry 2");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, FreeBlock) == 24, "BasicFuncs entry 3");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, ReallocateBlock) == 32, "BasicFuncs entry 4");
QORBASIC_STATIC_ASSERT(offsetof(BasicFuncs, Context) == 40, "BasicFuncs entry 5");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, BasicAllocateHandle) == 8, "context word 1");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, BasicFreeHandle) == 16, "context word 2");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, BasicReallocateHandle) == 24, "context word 3");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, SubAllocateHandle) == 168, "context word 21");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, SubFreeHandle) == 176, "context word 22");
QORBASIC_STATIC_ASSERT(offsetof(AllocatorContext, SubReallocateHandle) == 184, "context word 23");

#undef QORBASIC_STATIC_ASSERT
#undef QORBASIC_STATIC_ASSERT_NAME
#undef QORBASIC_STATIC_ASSERT_NAME2

/* Installs the host's table: copies the six entries of *table, replacing the
 * whole installed table, Context included. The host's BasicFuncs may change
 * or go away once this returns; the AllocatorContext it points to is
 * borrowed and must stay alive, at the same address, while block functions
 * may be called. A null entry installs a stand-in that answers
 * kNullArgumentError without calling anything; a null Context does so for
 * all six block functions. SetUpBasicFuncs(NULL) does nothing and keeps the
 * installed table. May be called again, but never while other threads may be
 * calling QorBasic. */
QORBASIC_API void SetUpBasicFuncs(const BasicFuncs *table);

/* Acquires suite `name` at `version` from the host. Returns
 * kNullArgumentError, writing nothing, if outSuite is NULL. Otherwise sets
 * *outSuite to NULL first; then returns kNullArgumentError if name is NULL,
 * or forwards to the host's AcquireSuite and returns its code, the slot
 * holding whatever the host stored. Returns kNullArgumentError, the slot
 * NULL, if no AcquireSuite is installed. Any thread, after installation.
 * The suite belongs to the host; the caller owns name and the slot. */
QORBASIC_API ErrorCode QorBasicAcquireSuite(const char *name, int32_t version, void **outSuite);

/* Gives back suite `name` at `version`. Returns kNullArgumentError if name
 * is NULL or no ReleaseSuite is installed; otherwise the host's
 * ReleaseSuite's code. Any thread, after installation. */
QORBASIC_API ErrorCode QorBasicReleaseSuite(const char *name, int32_t version);

/* Returns 1 if a and b are both non-null and hold the same bytes up to and
 * including their terminating NUL, else 0 (either or both NULL give 0). The
 * comparison is exact: case-sensitive, no locale, no length limit; it reads
 * nothing past either NUL. Needs no installation; any thread. */
QORBASIC_API int QorBasicIsEqual(const char *a, const char *b);

/* Does nothing and returns 0. Needs no installation; any thread. */
QORBASIC_API ErrorCode QorBasicUndefined(void);

/* Allocates `size` bytes (any value, 0 included, passed on untested) from the
 * host's basic allocator (BasicAllocateHandle). Returns kNullArgumentError if
 * outBlock is NULL or no allocator is installed; otherwise the host's
 * AllocateBlock's code. Never writes *outBlock: on failure the slot holds
 * what the host left there. Any thread, after installation. The block
 * belongs to the host's basic allocator. */
QORBASIC_API ErrorCode QorBasicAllocateBlock(size_t size, void **outBlock);

/* Frees `block` through the host's basic allocator (BasicFreeHandle).
 * Returns kNullArgumentError if block is NULL (freeing NULL is an error) or
 * no allocator is installed; otherwise the host's FreeBlock's code. QorBasic
 * does not check that the block came from this allocator. Any thread, after
 * installation. */
QORBASIC_API ErrorCode QorBasicFreeBlock(void *block);

/* Resizes `block` to `size` bytes (0 included, passed on; not a free) through
 * the host's basic allocator (BasicReallocateHandle). Returns
 * kNullArgumentError if block or outBlock is NULL (a null block is no fresh
 * allocation) or no allocator is installed; otherwise the host's
 * ReallocateBlock's code. Never writes *outBlock. Any thread, after
 * installation. */
QORBASIC_API ErrorCode QorBasicReallocateBlock(void *block, size_t size, void **outBlock);

/* As QorBasicAllocateBlock, through the sub-allocator (SubAllocateHandle). */
QORBASIC_API ErrorCode QorSubAllocateBlock(size_t size, void **outBlock);

/* As QorBasicFreeBlock, through the sub-allocator (SubFreeHandle). */
QORBASIC_API ErrorCode QorSubFreeBlock(void *block);

/* As QorBasicReallocateBlock, through the sub-allocator (SubReallocateHandle). */
QORBASIC_API ErrorCode QorSubReallocateBlock(void *block, size_t size, void **outBlock);

#ifdef __cplusplus
}
#endif

#endif /* QORBASIC_H */
