/* SPDX-License-Identifier: MIT */
/* A host that knows nothing of checking, as most hosts a plug-in author
 * meets: it links the library by name, serves the greeting suite and both
 * allocator families from the C library's malloc, realloc and free, and
 * runs each plug-in named on its command line under a table of its own,
 * installed before the plug-in is loaded. Exits with the number of
 * plug-ins that saw an unexpected result, or 100 if one cannot be run.
 * It runs up to kMaxPlugins plug-ins. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "greeting_suite.h"
#include "qorbasic.h"
#include "qorbasic_host_codes.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

static ErrorCode findSuite(const char *name, int32_t version) {
    if (strcmp(name, GREETING_SUITE_NAME) != 0) {
        return kHostUnknownSuiteError;
    }
    return version == GREETING_SUITE_VERSION ? 0 : kHostUnknownVersionError;
}

static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    const ErrorCode code = findSuite(name, version);
    (void)reserved;
    (void)reservedZero;
    if (code == 0) {
        *outSuite = (void *)&greetingSuite;
    }
    return code;
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    (void)reserved;
    (void)reservedZero;
    return findSuite(name, version);
}

/* A size of 0 still gets a block of its own. */
static ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    void *block = malloc(size == 0 ? 1 : size);
    (void)handle;
    (void)label;
    if (block == NULL) {
        return kHostOutOfMemoryError;
    }
    *outBlock = block;
    return 0;
}

static ErrorCode freeBlock(void *handle, void *block) {
    (void)handle;
    free(block);
    return 0;
}

static ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                                 void **outBlock) {
    void *resized = realloc(block, size == 0 ? 1 : size);
    (void)handle;
    (void)label;
    if (resized == NULL) {
        return kHostOutOfMemoryError;
    }
    *outBlock = resized;
    return 0;
}

/* Loads the plug-in at `path` and runs it: what RunPlugin returns, or -1. */
static int runPlugin(const char *path) {
    RunPluginProc run;
#if defined(_WIN32)
    HMODULE plugin = LoadLibraryA(path);
    if (plugin == NULL) {
        fprintf(stderr, "malloc host: cannot load %s (error %lu)\n", path,
                (unsigned long)GetLastError());
        return -1;
    }
    run = (RunPluginProc)(void (*)(void))GetProcAddress(plugin, RUN_PLUGIN_SYMBOL);
#else
    void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == NULL) {
        fprintf(stderr, "malloc host: cannot load %s: %s\n", path, dlerror());
        return -1;
    }
    *(void **)&run = dlsym(plugin, RUN_PLUGIN_SYMBOL);
#endif
    if (run == NULL) {
        fprintf(stderr, "malloc host: %s has no %s\n", path, RUN_PLUGIN_SYMBOL);
        return -1;
    }
    return run();
}

enum { kMaxPlugins = 4 };

int main(int argc, char **argv) {
    /* One context for each plug-in, so that each run installs a table of its
     * own. They stay alive to the end: the last table is still installed. */
    static AllocatorContext contexts[kMaxPlugins + 1];
    static char families[2];
    int failed = 0;
    int i;
    if (argc > kMaxPlugins + 1) {
        fprintf(stderr, "malloc host: at most %d plug-ins\n", kMaxPlugins);
        return 100;
    }
    for (i = 1; i < argc; ++i) {
        AllocatorContext *context = &contexts[i];
        BasicFuncs table = {acquireSuite, releaseSuite,    allocateBlock,
                            freeBlock,    reallocateBlock, NULL};
        int unexpected;
        context->BasicAllocateHandle = context->BasicFreeHandle = context->BasicReallocateHandle =
            &families[0];
        context->SubAllocateHandle = context->SubFreeHandle = context->SubReallocateHandle =
            &families[1];
        table.Context = context;
        SetUpBasicFuncs(&table);
        unexpected = runPlugin(argv[i]);
        printf("malloc host: %s: %d unexpected results\n", argv[i], unexpected);
        if (unexpected < 0) {
            return 100;
        }
        failed += unexpected != 0;
    }
    return failed;
}
