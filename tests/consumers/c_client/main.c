/* SPDX-License-Identifier: MIT */
/* A C client and a tiny host in one program: installs the host, then makes
 * one round trip through every QorBasic family. Exits 0 when every call
 * returned what it should. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorbasic.h"

/* Drives the installed client functions against host callbacks that each add one to hostCalls
   before they return. main fills a context with two heap handles and a table with the callbacks,
   installs the table, and only then makes its calls, passing each result to check. Mismatches are
   printed and counted rather than ending the run, and the final count of host calls shows which
   requests got through to the callbacks. */
static int widgetSuite = 7;
static char basicHeap, subHeap;
static int hostCalls = 0;

static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    (void)reserved;
    (void)reservedZero;
    ++hostCalls;
    if (strcmp(name, "Widget Suite") != 0 || version != 1) {
        return 0x4E6F7065; /* 'Nope' */
    }
    *outSuite = &widgetSuite;
    return 0;
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    (void)reserved;
    (void)name;
    (void)version;
    (void)reservedZero;
    ++hostCalls;
    return 0;
}

static ErrorCode allocateBlock(void *heap, size_t size, const char *label, void **outBlock) {
    (void)label;
    ++hostCalls;
    if (heap != &basicHeap && heap != &subHeap) {
        return 1;
    }
    *outBlock = malloc(size + 1);
    /* The byte added to the size keeps a request for 0 bytes, which main makes on the sub heap,
       from becoming malloc(0), whose NULL result would read here as error 2. */
    return *outBlock != NULL ? 0 : 2;
}

static ErrorCode freeBlock(void *heap, void *block) {
    (void)heap;
    ++hostCalls;
    free(block);
    return 0;
}

static ErrorCode reallocateBlock(void *heap, void *block, size_t size, const char *label,
                                 void **outBlock) {
    void *resized = realloc(block, size + 1);
    (void)heap;
    (void)label;
    ++hostCalls;
    /* A failed realloc leaves the old block allocated, so the output stays unwritten and the old
       pointer remains usable. */
    if (resized == NULL) {
        return 2;
    }
    *outBlock = resized;
    return 0;
}

static int failures = 0;

static void check(const char *what, long got, long wanted) {
    if (got != wanted) {
        printf("FAILED %s: %ld, expected %ld\n", what, got, wanted);
        ++failures;
    }
}

int main(void) {
    static AllocatorContext context;
    BasicFuncs table;
    void *suite = NULL;
    void *block = NULL;

    context.BasicAllocateHandle = context.BasicFreeHandle = context.BasicReallocateHandle =
        &basicHeap;
    context.SubAllocateHandle = context.SubFreeHandle = context.SubReallocateHandle = &subHeap;
    table.AcquireSuite = acquireSuite;
    table.ReleaseSuite = releaseSuite;
    table.AllocateBlock = allocateBlock;
    table.FreeBlock = freeBlock;
    table.ReallocateBlock = reallocateBlock;
    table.Context = &context;
    SetUpBasicFuncs(&table);

    check("acquire", QorBasicAcquireSuite("Widget Suite", 1, &suite), 0);
    check("the suite", suite == &widgetSuite, 1);
    /* The callback accepts version 1 alone, so this expects its refusal code to come back
       unchanged. */
    check("acquire v2", QorBasicAcquireSuite("Widget Suite", 2, &suite), 0x4E6F7065);
    check("equal", QorBasicIsEqual("Widget", "Widget"), 1);
    check("undefined", QorBasicUndefined(), 0);
    check("allocate", QorBasicAllocateBlock(16, &block), 0);
    check("reallocate", QorBasicReallocateBlock(block, 32, &block), 0);
    check("free", QorBasicFreeBlock(block), 0);
    check("sub allocate", QorSubAllocateBlock(0, &block), 0);
    check("sub reallocate", QorSubReallocateBlock(block, 8, &block), 0);
    check("sub free", QorSubFreeBlock(block), 0);
    check("free null", QorBasicFreeBlock(NULL), kNullArgumentError);
    check("release", QorBasicReleaseSuite("Widget Suite", 1), 0);
    /* Two acquisitions, one release and three calls on each heap make 2 + 1 + 3 + 3 = 9. The
       comparison, the undefined call and the free of NULL must therefore be answered without the
       host. */
    check("host calls", hostCalls, 9);
    printf("%s\n", failures == 0 ? "round trip ok" : "round trip FAILED");
    return failures == 0 ? 0 : 1;
}
