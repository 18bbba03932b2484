/* SPDX-License-Identifier: MIT */
/* The tests' trivial host: five operations that answer the codes set in
 * testHost, write one value to the result slot or serve blocks from malloc,
 * and record what they received. Plain C, so that C programs, benchmarks
 * and the Windows tests link it as well as C++ tests. One host per process
 * (per shared library that links it). */
#ifndef QORBASIC_TESTS_SUPPORT_TEST_HOST_H
#define QORBASIC_TESTS_SUPPORT_TEST_HOST_H

#include <stddef.h>

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The five operations, in table order. */
typedef enum TestHostOperation {
    kTestHostAcquireSuite,
    kTestHostReleaseSuite,
    kTestHostAllocateBlock,
    kTestHostFreeBlock,
    kTestHostReallocateBlock,
    kTestHostOperations
} TestHostOperation;

/* One call as an operation received it. An argument the operation does not
 * take stays null or zero. */
typedef struct TestHostCall {
    TestHostOperation operation;
    /* The reserved pointer of a suite call, the allocator handle of a block call. */
    void *first;
    const char *name;
    int32_t version;
    int32_t reservedZero;
    size_t size;
    const char *label;
    void *block;
    /* The result slot (null for the calls that take none), and what it held on entry. */
    void **slot;
    void *slotOnEntry;
} TestHostCall;

/* Answers one call, given the code the host would answer; it may write the
 * call's slot itself, after the host has served the call. */
typedef ErrorCode (*TestHostAnswer)(const TestHostCall *call, ErrorCode code);

/* What the host answers and what it has recorded. Zeroed, it answers 0,
 * writes no slot and records nothing. */
typedef struct TestHost {
    /* The code each operation answers, by TestHostOperation. */
    ErrorCode codes[kTestHostOperations];
    /* When set, answers every call (called from any thread). */
    TestHostAnswer answer;
    /* When writesSlot is set, every call with a slot writes slotValue to it. */
    int writesSlot;
    void *slotValue;
    /* When mallocs is set, the block calls are served by malloc, free and
     * realloc instead, and answer kHostOutOfMemoryError where those fail. */
    int mallocs;
    /* When records is set, the host counts the calls and keeps the last one
     * (from one thread at a time only). */
    int records;
    long calls;
    TestHostCall last;
} TestHost;

/* The one host the table's operations serve. */
extern TestHost testHost;

/* A table whose five operations are the host's, with `context`. */
BasicFuncs TestHostTable(const AllocatorContext *context);

/* A context whose six handle words point at handles[0] to handles[5], in the
 * order the words stand (basic allocate, free, reallocate, then the sub
 * family's), so that a handle received tells which word it came from. */
AllocatorContext TestHostContext(char handles[6]);

#ifdef __cplusplus
}
#endif

#endif
