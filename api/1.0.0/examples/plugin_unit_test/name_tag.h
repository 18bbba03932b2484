/* SPDX-License-Identifier: MIT */
/* A plug-in's code under test: builds a name tag in a block of the host's
 * basic allocator, using the host's "Format Suite". */
#ifndef NAME_TAG_H
#define NAME_TAG_H

#include "qorbasic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FORMAT_SUITE_NAME "Format Suite"
#define FORMAT_SUITE_VERSION 1

typedef struct FormatSuite {
    const char *(*Prefix)(void);
} FormatSuite;

/* Stores in *outTag a new block holding the host's prefix followed by
 * `name`. The caller frees it with FreeNameTag. */
ErrorCode MakeNameTag(const char *name, char **outTag);

ErrorCode FreeNameTag(char *tag);

#ifdef __cplusplus
}
#endif

#endif
