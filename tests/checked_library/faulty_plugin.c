/* SPDX-License-Identifier: MIT */
/* A plug-in with three faults, one to a line, for the checked library to
 * find: a block it never frees, a block it frees twice and a byte it writes
 * past the end of a block. Behind the checked library the host never sees
 * the second free, and with guards the stray byte lands in a guard. */
#include <string.h>

#include "qorbasic.h"

#if defined(_WIN32)
#  define PLUGIN_EXPORT __declspec(dllexport)
#else
#  define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

PLUGIN_EXPORT int RunPlugin(void) {
    void *kept = NULL;
    void *twice = NULL;
    void *overrun = NULL;
    if (QorBasicAllocateBlock(40, &kept) != 0 || QorBasicAllocateBlock(16, &twice) != 0 ||
        QorSubAllocateBlock(24, &overrun) != 0) {
        return 1;
    }
    (void)QorBasicFreeBlock(twice);
    (void)QorBasicFreeBlock(twice);
    memset(overrun, 0x2A, 25);
    (void)QorSubFreeBlock(overrun);
    return 0;
}
