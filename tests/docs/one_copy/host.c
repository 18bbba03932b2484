/* SPDX-License-Identifier: MIT */
/* A host with plug-ins built apart from it: it loads its own copy of
 * libqorbasic, installs its table, then loads each plug-in and has it acquire
 * the host's suite. Last it lists every copy of libqorbasic mapped in the
 * process and checks that the one it loaded is the only one.
 *
 *   one_copy_host LIBRARY PLUGIN...  the host loads LIBRARY first
 *   one_copy_host - PLUGIN           no host copy: the plug-in's own serves it
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorbasic.h"

static const int hostSuite = 42;
static int acquisitions = 0;

static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    (void)reserved;
    (void)name;
    (void)version;
    (void)reservedZero;
    ++acquisitions;
    *outSuite = (void *)&hostSuite;
    return 0;
}

/* The copies of libqorbasic mapped in this process, as real paths. */
enum { kMostCopies = 8 };
static char copies[kMostCopies][PATH_MAX];
static int copyCount = 0;

static int noteCopy(struct dl_phdr_info *info, size_t size, void *unused) {
    const char *base = strrchr(info->dlpi_name, '/');
    (void)size;
    (void)unused;
    base = base ? base + 1 : info->dlpi_name;
    if (strncmp(base, "libqorbasic.so", 14) == 0 && copyCount < kMostCopies &&
        realpath(info->dlpi_name, copies[copyCount]) != NULL) {
        ++copyCount;
    }
    return 0;
}

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "FAILED: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

int main(int argc, char **argv) {
    const int hostLoads = argc > 1 && strcmp(argv[1], "-") != 0;
    char expected[PATH_MAX] = "";
    int i, failures = 0;
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY|- PLUGIN...\n", argv[0]);
        return 2;
    }
    if (hostLoads) {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        void (*setUp)(const BasicFuncs *);
        BasicFuncs table = {acquireSuite, NULL, NULL, NULL, NULL, NULL};
        if (library == NULL) {
            return fail("the host's copy does not load", dlerror());
        }
        *(void **)&setUp = dlsym(library, "SetUpBasicFuncs");
        if (setUp == NULL || realpath(argv[1], expected) == NULL) {
            return fail("the host's copy has no SetUpBasicFuncs", argv[1]);
        }
        setUp(&table);
        printf("host: loaded its copy %s and installed its table\n", expected);
    } else {
        printf("host: loaded no copy of libqorbasic and installed no table\n");
    }

    for (i = 2; i < argc; ++i) {
        void *plugin = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        ErrorCode (*pluginAcquire)(void **);
        void *suite = NULL;
        ErrorCode code;
        if (plugin == NULL) {
            return fail("a plug-in does not load", dlerror());
        }
        *(void **)&pluginAcquire = dlsym(plugin, "pluginAcquire");
        if (pluginAcquire == NULL) {
            return fail("a plug-in has no pluginAcquire", argv[i]);
        }
        code = pluginAcquire(&suite);
        printf("plug-in %s: QorBasicAcquireSuite returned 0x%08X, %s\n", argv[i], (unsigned)code,
               suite == &hostSuite ? "the host's suite"
                                   : (suite == NULL ? "no suite" : "an unknown suite"));
        if (hostLoads ? (code != 0 || suite != &hostSuite)
                      : (code != kNullArgumentError || suite != NULL)) {
            ++failures;
            fail(hostLoads ? "the plug-in did not reach the host's table"
                           : "the plug-in's own copy answered other than 'Parm'",
                 argv[i]);
        }
    }
    if (hostLoads && acquisitions != argc - 2) {
        ++failures;
        fail("the host's AcquireSuite did not see one call per plug-in", NULL);
    }

    dl_iterate_phdr(noteCopy, NULL);
    printf("copies of libqorbasic mapped: %d\n", copyCount);
    for (i = 0; i < copyCount; ++i) {
        printf("  %s\n", copies[i]);
    }
    if (copyCount != 1) {
        ++failures;
        fail("the process maps other than one copy of libqorbasic", NULL);
    } else if (hostLoads && strcmp(copies[0], expected) != 0) {
        ++failures;
        fail("the copy mapped is not the host's", copies[0]);
    }
    return failures == 0 ? 0 : 1;
}
