/* SPDX-License-Identifier: MIT */
/* A plug-in whose first fault, a block freed twice, comes while a block it
 * still holds has a byte written past its end: with guards, the report
 * taken at a stop on the first fault finds that byte as a fault too. */
#include <string.h>

#include "plugin_export.h"
#include "qorbasic.h"

PLUGIN_EXPORT int RunPlugin(void) {
    void *held = NULL;
    void *twice = NULL;
    ErrorCode code = QorSubAllocateBlock(24, &held);
    code |= QorBasicAllocateBlock(16, &twice);
    if (code != 0) {
        return 1;
    }
    memset(held, 0x2A, 25); /* one byte past the held block */
    (void)QorBasicFreeBlock(twice);
    (void)QorBasicFreeBlock(twice); /* the first fault */
    (void)QorSubFreeBlock(held);
    return 0;
}
