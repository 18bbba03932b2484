/* SPDX-License-Identifier: MIT */
#include "bench_loops.h"
#include "client_equal.h"

#define PASTE2(a, b) a##b
#define PASTE(a, b) PASTE2(a, b)
#define LOOP(name) PASTE(LOOP_PREFIX, name)

/* Hides a pointer's value from the optimiser, so that no call is hoisted. */
#define OPAQUE(p) __asm__ volatile("" : "+r"(p))

long LOOP(AcquireSuite)(size_t calls, const char *name) {
    long sum = 0;
    void *suite;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicAcquireSuite(name, 1, &suite);
    }
    return sum;
}

long LOOP(ReleaseSuite)(size_t calls, const char *name) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicReleaseSuite(name, 1);
    }
    return sum;
}

long LOOP(AllocateBlock)(size_t calls, void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicAllocateBlock(64, slot);
    }
    return sum;
}

long LOOP(FreeBlock)(size_t calls, void *block) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicFreeBlock(block);
    }
    return sum;
}

long LOOP(ReallocateBlock)(size_t calls, void *block, void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicReallocateBlock(block, 64, slot);
    }
    return sum;
}

long LOOP(SubAllocateBlock)(size_t calls, void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorSubAllocateBlock(64, slot);
    }
    return sum;
}

long LOOP(SubFreeBlock)(size_t calls, void *block) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorSubFreeBlock(block);
    }
    return sum;
}

long LOOP(SubReallocateBlock)(size_t calls, void *block, void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorSubReallocateBlock(block, 64, slot);
    }
    return sum;
}

long LOOP(AllocateAndFree)(size_t calls) {
    long sum = 0;
    void *block;
    for (size_t i = 0; i < calls; ++i) {
        sum += QorBasicAllocateBlock(64, &block);
        sum += QorBasicFreeBlock(block);
    }
    return sum;
}

long LOOP(IsEqual)(size_t calls, const char *a, const char *b) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        OPAQUE(a);
        OPAQUE(b);
        sum += QorBasicIsEqual(a, b);
    }
    return sum;
}

long LOOP(ClientIsEqual)(size_t calls, const char *a, const char *b) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        OPAQUE(a);
        OPAQUE(b);
        sum += ClientIsEqual(a, b);
    }
    return sum;
}
