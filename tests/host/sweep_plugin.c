/* SPDX-License-Identifier: MIT */
#include "sweep_plugin.h"

#include <string.h>

#include "qorbasic.h"

/* Copies bytes into a new basic block; both offsets count lines down to make_copy's calls, so
   adding a line between breaks them. */
int make_copy_request_line = __LINE__ + 4;
int make_copy_copy_line = __LINE__ + 4;
char *make_copy(const char *text, size_t size) {
    void *copy = NULL;
    QorBasicAllocateBlock(size, &copy);
    memcpy(copy, text, size);
    return (char *)copy;
}
