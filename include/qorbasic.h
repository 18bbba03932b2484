/* SPDX-License-Identifier: MIT */
/**
 * \file
 * qorbasic.h - the QorBasic C interface.
 *
 * QorBasic gives clients plain exported functions for a host's basic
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
 * Each function's comment gives its checks, its result and its lifetime
 * rules one to a line, and ends with the one tag that says when it may be
 * called; docs/reference/tags.md defines the tags.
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

/** The major version of this header and of the library it declares, a plain integer for `#if`.
 * It is the shared library's SOVERSION: it changes only with the binary interface. */
#define QORBASIC_VERSION_MAJOR 1
/** The minor version, a plain integer for `#if`. */
#define QORBASIC_VERSION_MINOR 0
/** The patch version, a plain integer for `#if`. */
#define QORBASIC_VERSION_PATCH 0

/** \def QORBASIC_API
 * Marks the exported functions.
 * While the library itself is built (QORBASIC_BUILD defined) it exports them on ELF.
 * On Windows the module-definition file alone decides the exports and their ordinals; clients see
 *   `__declspec(dllimport)`. */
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

/** The result of every function except QorBasicIsEqual, and of every host
 * operation. 0 means success; any other value except kNullArgumentError is
 * the host's own and passes through QorBasic unchanged. */
typedef int32_t ErrorCode;

/** The code QorBasic produces itself. */
enum {
    /** The one error QorBasic produces itself: 'Parm' (0x5061726D), returned when
     * a pointer argument that a function tests is null, or when the host
     * operation that a call needs has not been installed. The host is not called
     * then. */
    kNullArgumentError = 0x5061726D
};

/** The host's allocator context: a host-owned record of pointer-sized words.
 * QorBasic reads only the six handle words, afresh at every block call, and
 * hands each back unread as the first argument of one host block operation.
 * It never writes the record. The reserved words are the host's; the record
 * may extend past SubReallocateHandle. */
typedef struct AllocatorContext {
    void *Reserved0; /**< word 0: the host's; QorBasic never reads it */
    /* Words 1 to 3: the first argument of AllocateBlock, FreeBlock and
     * ReallocateBlock for QorBasicAllocateBlock, QorBasicFreeBlock and
     * QorBasicReallocateBlock. */
    void *BasicAllocateHandle;   /**< word 1: AllocateBlock's, for QorBasicAllocateBlock */
    void *BasicFreeHandle;       /**< word 2: FreeBlock's, for QorBasicFreeBlock */
    void *BasicReallocateHandle; /**< word 3: ReallocateBlock's, for QorBasicReallocateBlock */
    void *Reserved4To20[17];     /**< words 4 to 20: the host's; QorBasic never reads them */
    /* Words 21 to 23: the same for QorSubAllocateBlock, QorSubFreeBlock and
     * QorSubReallocateBlock. */
    void *SubAllocateHandle;   /**< word 21: AllocateBlock's, for QorSubAllocateBlock */
    void *SubFreeHandle;       /**< word 22: FreeBlock's, for QorSubFreeBlock */
    void *SubReallocateHandle; /**< word 23: ReallocateBlock's, for QorSubReallocateBlock */
} AllocatorContext;

/* The five host operations. QorBasic calls each on its caller's thread, on
 * any number of threads at once, and returns its code unchanged; it
 * inspects neither the code nor any result slot after the call. */

/** Finds suite `name` at `version`; on success stores it in *outSuite.
 * On failure leaves *outSuite NULL.
 * QorBasic passes reserved NULL and reservedZero 0.
 * name is never NULL.
 * outSuite is never NULL, and *outSuite is NULL on entry. */
typedef ErrorCode (*AcquireSuiteProc)(void *reserved, const char *name, int32_t version,
                                      int32_t reservedZero, void **outSuite);

/** Gives back one acquisition of suite `name` at `version`.
 * QorBasic passes reserved NULL and reservedZero 0.
 * name is never NULL. */
typedef ErrorCode (*ReleaseSuiteProc)(void *reserved, const char *name, int32_t version,
                                      int32_t reservedZero);

/** Allocates `size` bytes (possibly 0) from the allocator behind `handle`; on
 *   success stores the block in *outBlock.
 * On failure stores NULL in *outBlock or leaves it as it is.
 * label holds "" and is never NULL.
 * label is one and the same pointer at every block call of both families.
 * outBlock is never NULL, and QorBasic never writes *outBlock. */
typedef ErrorCode (*AllocateBlockProc)(void *handle, size_t size, const char *label,
                                       void **outBlock);

/** Frees `block` through the allocator behind `handle`.
 * block is never NULL. */
typedef ErrorCode (*FreeBlockProc)(void *handle, void *block);

/** Resizes `block` to `size` bytes (possibly 0) through the allocator behind
 *   `handle`; on success stores the resized block in *outBlock.
 * On failure leaves `block` as it was and *outBlock untouched: it may be the
 *   caller's only pointer to the block.
 * block is never NULL.
 * label holds "" and is never NULL.
 * label is one and the same pointer at every block call of both families.
 * outBlock is never NULL, and QorBasic never writes *outBlock. */
typedef ErrorCode (*ReallocateBlockProc)(void *handle, void *block, size_t size, const char *label,
                                         void **outBlock);

/** The table the host fills and hands to SetUpBasicFuncs. */
typedef struct BasicFuncs {
    AcquireSuiteProc AcquireSuite; /**< for QorBasicAcquireSuite */
    ReleaseSuiteProc ReleaseSuite; /**< for QorBasicReleaseSuite */
    /* Each block operation serves both allocator families. */
    AllocateBlockProc AllocateBlock;     /**< for QorBasicAllocateBlock, QorSubAllocateBlock */
    FreeBlockProc FreeBlock;             /**< for QorBasicFreeBlock, QorSubFreeBlock */
    ReallocateBlockProc ReallocateBlock; /**< for QorBasicReallocateBlock, QorSubReallocateBlock */
    const AllocatorContext *Context;     /**< borrowed; read by the six block functions */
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

/** Installs the host's table, replacing the installed one whole, Context included.
 * table NULL: does nothing and keeps the installed table.
 * Copies the six entries: *table may change or go away once this returns.
 * A null entry: the calls that need it return kNullArgumentError, calling nothing.
 * A null Context: all six block functions return kNullArgumentError, calling nothing.
 * Nothing of a table installed before stays in use, its Context included.
 * The AllocatorContext is borrowed: it must stay alive, at the same address,
 *   while block functions may be called.
 * May be called again.
 * [never while other calls run] */
QORBASIC_API void SetUpBasicFuncs(const BasicFuncs *table);

/** Acquires suite `name` at `version` from the host's AcquireSuite.
 * outSuite NULL: returns kNullArgumentError and writes nothing.
 * Otherwise sets *outSuite to NULL before anything else.
 * name NULL, or no AcquireSuite installed: returns kNullArgumentError.
 * Otherwise returns the host's code; *outSuite holds what the host stored.
 * The suite belongs to the host; name and the slot stay the caller's.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorBasicAcquireSuite(const char *name, int32_t version, void **outSuite);

/** Gives back suite `name` at `version` through the host's ReleaseSuite.
 * name NULL, or no ReleaseSuite installed: returns kNullArgumentError.
 * Otherwise returns the host's code.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorBasicReleaseSuite(const char *name, int32_t version);

/** Tells whether two strings are equal.
 * Returns 1 if a and b hold the same bytes up to and including their NUL, else 0.
 * a or b NULL (or both): returns 0.
 * Exact: case-sensitive, no locale, no length limit.
 * Reads nothing past either terminating NUL.
 * [any thread, no installation needed] */
QORBASIC_API int QorBasicIsEqual(const char *a, const char *b);

/** Does nothing.
 * Returns 0.
 * [any thread, no installation needed] */
QORBASIC_API ErrorCode QorBasicUndefined(void);

/** Allocates `size` bytes through the host's AllocateBlock with BasicAllocateHandle.
 * size is passed on untested, 0 included.
 * outBlock NULL, or no AllocateBlock or Context installed: returns kNullArgumentError.
 * Otherwise returns the host's code.
 * Never writes *outBlock: it holds what the host left there.
 * The block belongs to the host's basic allocator.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorBasicAllocateBlock(size_t size, void **outBlock);

/** Frees `block` through the host's FreeBlock with BasicFreeHandle.
 * block NULL (freeing NULL is an error), or no FreeBlock or Context installed:
 *   returns kNullArgumentError.
 * Otherwise returns the host's code.
 * Does not check that the block came from this allocator.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorBasicFreeBlock(void *block);

/** Resizes `block` to `size` bytes through the host's ReallocateBlock with
 *   BasicReallocateHandle.
 * size is passed on untested; 0 is a resize, not a free.
 * block NULL (no fresh allocation), outBlock NULL, or no ReallocateBlock or
 *   Context installed: returns kNullArgumentError.
 * Otherwise returns the host's code.
 * Never writes *outBlock: it holds what the host left there.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorBasicReallocateBlock(void *block, size_t size, void **outBlock);

/** As QorBasicAllocateBlock, with SubAllocateHandle: the sub-allocator's block.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorSubAllocateBlock(size_t size, void **outBlock);

/** As QorBasicFreeBlock, with SubFreeHandle.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorSubFreeBlock(void *block);

/** As QorBasicReallocateBlock, with SubReallocateHandle.
 * [any thread, after SetUpBasicFuncs] */
QORBASIC_API ErrorCode QorSubReallocateBlock(void *block, size_t size, void **outBlock);

#ifdef __cplusplus
}
#endif

#endif /* QORBASIC_H */
