/* SPDX-License-Identifier: MIT */
/* A plug-in for the demo's own test: it sees every result it expects and
 * reports nothing unexpected, yet leaves a block live, so that only the
 * host's report can tell that it is faulty. */
#include "qorbasic.h"

int RunPlugin(void) {
    void *kept = 0;
    return QorBasicAllocateBlock(24, &kept) == 0 && kept != 0 ? 0 : 1;
}
