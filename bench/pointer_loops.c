/* SPDX-License-Identifier: MIT */
#include "bench_loops.h"

long PtrAcquireSuite(ErrorCode (*f)(const char *, int32_t, void **), size_t calls,
                     const char *name) {
    long sum = 0;
    void *suite;
    for (size_t i = 0; i < calls; ++i) {
        sum += f(name, 1, &suite);
    }
    return sum;
}

long PtrReleaseSuite(ErrorCode (*f)(const char *, int32_t), size_t calls, const char *name) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += f(name, 1);
    }
    return sum;
}

long PtrAllocateBlock(ErrorCode (*f)(size_t, void **), size_t calls, void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += f(64, slot);
    }
    return sum;
}

long PtrFreeBlock(ErrorCode (*f)(void *), size_t calls, void *block) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += f(block);
    }
    return sum;
}

long PtrReallocateBlock(ErrorCode (*f)(void *, size_t, void **), size_t calls, void *block,
                        void **slot) {
    long sum = 0;
    for (size_t i = 0; i < calls; ++i) {
        sum += f(block, 64, slot);
    }
    return sum;
}
