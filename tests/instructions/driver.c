/* SPDX-License-Identifier: MIT */
/* Calls every export `calls` times on one path, for counting the
 * instructions each executes: "forward" takes the forwarding path (and the
 * same pointer twice for QorBasicIsEqual), "null" the null-argument path.
 * The host is the tests' trivial host. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorbasic.h"
#include "test_host.h"

static char sink;

int main(int argc, char **argv) {
    static AllocatorContext context;
    const BasicFuncs table = TestHostTable(&context);
    const int forward = argc == 3 && strcmp(argv[1], "forward") == 0;
    const long calls = argc == 3 ? atol(argv[2]) : 0;
    void *slot = NULL;
    void *block = &sink;
    const char *text = "Suite";
    long sum = 0;
    if (argc != 3 || (!forward && strcmp(argv[1], "null") != 0) || calls <= 0) {
        fprintf(stderr, "usage: %s forward|null CALLS\n", argv[0]);
        return 2;
    }
    testHost.writesSlot = 1;
    testHost.slotValue = &sink;
    SetUpBasicFuncs(&table);
    for (long i = 0; i < calls; ++i) {
        sum += QorBasicAcquireSuite(forward ? text : NULL, 1, &slot);
        sum += QorBasicReleaseSuite(forward ? text : NULL, 1);
        sum += QorBasicIsEqual(forward ? text : NULL, text);
        sum += QorBasicUndefined();
        sum += QorBasicAllocateBlock(8, forward ? &slot : NULL);
        sum += QorBasicFreeBlock(forward ? block : NULL);
        sum += QorBasicReallocateBlock(forward ? block : NULL, 8, &slot);
        sum += QorSubAllocateBlock(8, forward ? &slot : NULL);
        sum += QorSubFreeBlock(forward ? block : NULL);
        sum += QorSubReallocateBlock(forward ? block : NULL, 8, &slot);
    }
    printf("%ld\n", sum);
    return 0;
}
