/* SPDX-License-Identifier: MIT */
/* The plug-in of the README's CMake project: one function that copies a
 * name into a block of the host's basic heap. */
#include <string.h>

#include "qorbasic.h"

/* Stores in *outCopy a copy of name in a new basic block, which the caller
 * frees with QorBasicFreeBlock; returns the host's code. */
ErrorCode my_plugin_copy_name(const char *name, char **outCopy) {
    const size_t size = strlen(name) + 1;
    void *block = NULL;
    const ErrorCode code = QorBasicAllocateBlock(size, &block);
    if (code == 0) {
        memcpy(block, name, size);
        *outCopy = (char *)block;
    }
    return code;
}
