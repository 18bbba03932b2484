/* SPDX-License-Identifier: MIT */
/* A plug-in with three faults, one to a line, for the checked library to
 * find: a block it never frees, a block it frees twice and a byte it writes
 * past the end of a block. Behind the checked library the host never sees
 * the second free, and with guards the stray byte lands in a guard. */
#include <string.h>

#include "plugin_export.h"
#include "qorbasic.h"

/* Each fault's line ends in a comment that the tests find it by. */
PLUGIN_EXPORT int RunPlugin(void) {
    void *kept = NULL;
    void *twice = NULL;
    void *overrun = NULL;
    ErrorCode code = QorBasicAllocateBlock(40, &kept); /* leaked */
    code |= QorBasicAllocateBlock(16, &twice);         /* freed twice */
    code |= QorSubAllocateBlock(24, &overrun);         /* overrun */
    if (code != 0) {
        return 1;
    }
    (void)QorBasicFreeBlock(twice); /* first free */
    (void)QorBasicFreeBlock(twice); /* second free */
    memset(overrun, 0x2A, 25);
    (void)QorSubFreeBlock(overrun); /* free of the overrun block */
    return 0;
}
