/* SPDX-License-Identifier: MIT */
/* A plug-in with one fault that only the checked table's quarantine or its
 * sampled pages see, chosen when it is built: DEPTH_FAULT is 1 for a write
 * into a block after its free, 2 for a write one byte past a block's end,
 * 3 for a read of a block after its free. Each fault's line ends in a
 * comment that the tests find it by. */
#include <stddef.h>

#include "plugin_export.h"
#include "qorbasic.h"

#if DEPTH_FAULT == 3
/* What a read after free saw, kept so that the read is made. */
static volatile unsigned char seen;
#endif

PLUGIN_EXPORT int RunPlugin(void) {
    void *block = NULL;
    if (QorBasicAllocateBlock(32, &block) != 0) { /* allocated */
        return 1;
    }
#if DEPTH_FAULT == 1
    int i;
    (void)QorBasicFreeBlock(block);              /* freed */
    ((volatile unsigned char *)block)[7] = 0x2A; /* written after free */
    for (i = 0; i < 8; ++i) {
        void *later = NULL;
        if (QorBasicAllocateBlock(32, &later) == 0) {
            (void)QorBasicFreeBlock(later); /* a later free */
        }
    }
#elif DEPTH_FAULT == 2
    ((volatile unsigned char *)block)[32] = 0x2A; /* written past the end */
    (void)QorBasicFreeBlock(block);
#else
    (void)QorBasicFreeBlock(block);              /* freed before the read */
    seen = ((volatile unsigned char *)block)[3]; /* read after free */
#endif
    return 0;
}
