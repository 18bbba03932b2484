/* SPDX-License-Identifier: MIT */
/* A plug-in with seeded faults, each of which would corrupt or crash a host
 * whose blocks come straight from the C library: a double free, a resize
 * after free, a free into the other family, a free of memory no host gave
 * out, a release of a suite it never acquired, and a block it never frees.
 * Behind a checked table the host sees none of the faulty calls. */
#include <stdio.h>
#include <string.h>

#include "greeting_suite.h"
#include "qorbasic.h"

static int unexpected = 0;

static void call(const char *what, ErrorCode code) {
    printf("plug-in  %-40s = %ld\n", what, (long)code);
    unexpected += code != 0;
}

int RunPlugin(void) {
    void *basic = NULL;
    void *sub = NULL;
    void *kept = NULL;
    char onTheStack[16];
    unexpected = 0;

    call("QorBasicAllocateBlock(32, &basic)", QorBasicAllocateBlock(32, &basic));
    call("QorSubAllocateBlock(16, &sub)", QorSubAllocateBlock(16, &sub));
    call("QorBasicAllocateBlock(48, &kept)", QorBasicAllocateBlock(48, &kept));
    if (basic == NULL || sub == NULL || kept == NULL) {
        return unexpected + 1;
    }
    memset(kept, 0, 48);

    call("QorBasicFreeBlock(basic)", QorBasicFreeBlock(basic));
    call("QorBasicFreeBlock(basic), again", QorBasicFreeBlock(basic));
    call("QorBasicReallocateBlock(basic, 64, &basic)", QorBasicReallocateBlock(basic, 64, &basic));
    call("QorBasicFreeBlock(sub)", QorBasicFreeBlock(sub));
    call("QorSubFreeBlock(onTheStack)", QorSubFreeBlock(onTheStack));
    call("QorBasicReleaseSuite(\"Greeting Suite\", 2)",
         QorBasicReleaseSuite(GREETING_SUITE_NAME, GREETING_SUITE_VERSION));
    call("QorSubFreeBlock(sub)", QorSubFreeBlock(sub));
    /* kept is never freed */
    return unexpected;
}
