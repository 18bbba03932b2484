/* SPDX-License-Identifier: MIT */
#include "name_tag.h"

#include <string.h>

/* Builds a tag by holding the host's suite just long enough to read its prefix, then copying
   prefix and name into one basic-allocator block that the caller owns on success. */
ErrorCode MakeNameTag(const char *name, char **outTag) {
    void *slot = NULL;
    void *block = NULL;
    const FormatSuite *format;
    size_t prefixLength, nameLength;
    ErrorCode code = QorBasicAcquireSuite(FORMAT_SUITE_NAME, FORMAT_SUITE_VERSION, &slot);
    if (code != 0) {
        return code;
    }
    format = (const FormatSuite *)slot;
    prefixLength = strlen(format->Prefix());
    nameLength = strlen(name);
    code = QorBasicAllocateBlock(prefixLength + nameLength + 1, &block);
    if (code == 0) {
        memcpy(block, format->Prefix(), prefixLength);
        memcpy((char *)block + prefixLength, name, nameLength + 1);
        *outTag = (char *)block;
    }
    /* Reached when the allocation failed too, so both outcomes release the suite and return the
       allocation's code. */
    QorBasicReleaseSuite(FORMAT_SUITE_NAME, FORMAT_SUITE_VERSION);
    return code;
}

ErrorCode FreeNameTag(char *tag) {
    return QorBasicFreeBlock(tag);
}
