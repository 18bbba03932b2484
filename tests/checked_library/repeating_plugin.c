/* SPDX-License-Identifier: MIT */
/* A plug-in that meets one fault 100000 times at one call: it frees a block,
 * then frees it again and again, for the report's duplicate limit to keep
 * as one entry with its count. */
#include "plugin_export.h"
#include "qorbasic.h"

enum { kRepeats = 100000 };

PLUGIN_EXPORT int RunPlugin(void) {
    void *block = NULL;
    int refused = 0;
    int i;
    if (QorBasicAllocateBlock(16, &block) != 0 || QorBasicFreeBlock(block) != 0) {
        return 1;
    }
    for (i = 0; i < kRepeats; ++i) {
        refused += QorBasicFreeBlock(block) != 0; /* freed again */
    }
    return refused == kRepeats ? 0 : 1;
}
