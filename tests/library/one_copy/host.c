/* SPDX-License-Identifier: MIT */
/* A host with plug-ins built apart from it: it loads its own copy of
 * libqorbasic, installs its table, then loads each plug-in and has it acquire
 * the host's suite. Last it lists every copy of the library mapped in the
 * process and checks that the one it loaded is the only one.
 *
 *   one_copy_host LIBRARY PLUGIN...  the host loads LIBRARY first
 *   one_copy_host - PLUGIN           no host copy: the plug-in's own serves it
 */
#if !defined(_WIN32)
#  define _GNU_SOURCE
#endif
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorbasic.h"

/* What differs by platform: loading, finding a symbol, and listing the
 * copies of the library mapped in the process by their full paths. */
enum { kMostCopies = 8, kPathBytes = 4096 };
/* Filled from the front by listCopies. copyCount is both the number of valid entries and the index
   of the next free one, so a path that fails to resolve leaves its slot to be reused. */
static char copies[kMostCopies][kPathBytes];
static int copyCount = 0;

#if defined(_WIN32)
#  include <windows.h>
/* After windows.h, which it needs. */
#  include <psapi.h>

static int fullPath(const char *path, char *out) {
    return GetFullPathNameA(path, kPathBytes, out, NULL) != 0;
}

/* A plug-in's imports are looked for in its own folder first, which takes
 * its full path. */
static void *openLibrary(const char *path, int isPlugin) {
    char full[kPathBytes];
    if (!fullPath(path, full)) {
        return NULL;
    }
    return (void *)LoadLibraryExA(full, NULL, isPlugin ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
}

static void *findSymbol(void *library, const char *name) {
    const FARPROC symbol = GetProcAddress((HMODULE)library, name);
    void *address;
    /* ISO C defines no conversion from a function pointer to an object pointer, so the bits are
       copied instead. This relies on both having the same size, as they do on Windows. */
    memcpy(&address, &symbol, sizeof address);
    return address;
}

static const char *lastError(void) {
    /* Static so that the text outlives the call; the next call overwrites it. */
    static char text[64];
    snprintf(text, sizeof text, "error %lu", (unsigned long)GetLastError());
    return text;
}

static void listCopies(void) {
    HMODULE modules[1024];
    DWORD bytes = 0;
    DWORD i;
    /* On failure copyCount stays 0, which main reports as other than one copy. */
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) {
        return;
    }
    for (i = 0; i < bytes / sizeof modules[0] && copyCount < kMostCopies; ++i) {
        char name[kPathBytes];
        const char *base;
        if (GetModuleFileNameA(modules[i], name, sizeof name) == 0) {
            continue;
        }
        base = strrchr(name, '\\');
        base = base ? base + 1 : name;
        /* File names on Windows ignore case, so the base name is compared that way. The slot is
           counted after its path is written. */
        if (_stricmp(base, "qorbasic.dll") == 0 && fullPath(name, copies[copyCount])) {
            ++copyCount;
        }
    }
}

static int samePath(const char *a, const char *b) {
    return _stricmp(a, b) == 0;
}
#else
#  include <dlfcn.h>
#  include <link.h>

static void *openLibrary(const char *path, int isPlugin) {
    (void)isPlugin;
    /* RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
       keeps the host's copy from lending its symbols to libraries loaded later, so a plug-in must
       reach libqorbasic through its own dependency. */
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

static void *findSymbol(void *library, const char *name) {
    return dlsym(library, name);
}

static const char *lastError(void) {
    /* May be NULL when no error is pending; fail accepts that and leaves the detail out. */
    return dlerror();
}

static int fullPath(const char *path, char *out) {
    char resolved[PATH_MAX];
    /* realpath follows symbolic links, so a link and its target give the same text. The length
       test leaves room for the terminator: 4095 characters fit, 4096 do not. */
    if (realpath(path, resolved) == NULL || strlen(resolved) >= kPathBytes) {
        return 0;
    }
    strcpy(out, resolved);
    return 1;
}

/* Called by dl_iterate_phdr for each loaded object. A nonzero return would end the walk early, so
   it answers 0 whether or not the object matched. */
static int noteCopy(struct dl_phdr_info *info, size_t size, void *unused) {
    const char *base = strrchr(info->dlpi_name, '/');
    (void)size;
    (void)unused;
    base = base ? base + 1 : info->dlpi_name;
    /* Comparing 14 characters matches the bare name and also versioned ones such as
       libqorbasic.so.1. The bound on copyCount is tested before copies is indexed with it. */
    if (strncmp(base, "libqorbasic.so", 14) == 0 && copyCount < kMostCopies &&
        fullPath(info->dlpi_name, copies[copyCount])) {
        ++copyCount;
    }
    return 0;
}

static void listCopies(void) {
    dl_iterate_phdr(noteCopy, NULL);
}

static int samePath(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}
#endif

/* Its address is what counts: main compares pointers to tell the host's suite from any other, and
   the value is not read. */
static const int hostSuite = 42;
static int acquisitions = 0;

/* Hands out the same suite whatever name and version are asked for, and counts the call so that
   main can match the total against the number of plug-ins. */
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

/* Returns 1 so that main can leave with the message in one statement. Where main goes on instead,
   it ignores the result and counts the failure itself. */
static int fail(const char *what, const char *detail) {
    fprintf(stderr, "FAILED: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

/* Exits with 0 when all checks hold, 1 when one fails and 2 on wrong usage. A library that does
   not load ends the run at once; a wrong answer is counted and the run goes on, so the mapped
   copies are still listed. */
int main(int argc, char **argv) {
    const int hostLoads = argc > 1 && strcmp(argv[1], "-") != 0;
    /* Full path of the host's copy, in the form listCopies stores, so the two can be compared at
       the end. It is filled only when the host loads a copy. */
    char expected[kPathBytes] = "";
    int i, failures = 0;
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY|- PLUGIN...\n", argv[0]);
        return 2;
    }
    if (hostLoads) {
        void *library = openLibrary(argv[1], 0);
        void (*setUp)(const BasicFuncs *);
        /* Only AcquireSuite is filled in, the one operation pluginAcquire asks for. */
        BasicFuncs table = {acquireSuite, NULL, NULL, NULL, NULL, NULL};
        if (library == NULL) {
            return fail("the host's copy does not load", lastError());
        }
        *(void **)&setUp = findSymbol(library, "SetUpBasicFuncs");
        if (setUp == NULL || !fullPath(argv[1], expected)) {
            return fail("the host's copy has no SetUpBasicFuncs", argv[1]);
        }
        /* Must come before the plug-ins are called, or their requests would find no host table. */
        setUp(&table);
        printf("host: loaded its copy %s and installed its table\n", expected);
    } else {
        printf("host: loaded no copy of libqorbasic and installed no table\n");
    }

    for (i = 2; i < argc; ++i) {
        void *plugin = openLibrary(argv[i], 1);
        ErrorCode (*pluginAcquire)(void **);
        /* Starts as NULL so that a call which writes nothing can be told from one that delivers a
           suite. */
        void *suite = NULL;
        ErrorCode code;
        if (plugin == NULL) {
            return fail("a plug-in does not load", lastError());
        }
        *(void **)&pluginAcquire = findSymbol(plugin, "pluginAcquire");
        if (pluginAcquire == NULL) {
            return fail("a plug-in has no pluginAcquire", argv[i]);
        }
        code = pluginAcquire(&suite);
        printf("plug-in %s: QorBasicAcquireSuite returned 0x%08X, %s\n", argv[i], (unsigned)code,
               suite == &hostSuite ? "the host's suite"
                                   : (suite == NULL ? "no suite" : "an unknown suite"));
        /* With a host copy, success means code 0 and the address of hostSuite. Without one no
           table was installed, so the plug-in's copy must refuse with kNullArgumentError and leave
           the slot NULL. */
        if (hostLoads ? (code != 0 || suite != &hostSuite)
                      : (code != kNullArgumentError || suite != NULL)) {
            ++failures;
            fail(hostLoads ? "the plug-in did not reach the host's table"
                           : "the plug-in's own copy answered other than 'Parm'",
                 argv[i]);
        }
    }
    /* argv holds the program and LIBRARY before the plug-ins: with two plug-ins argc is 4 and two
       calls are due. This catches a lost or repeated call even when the answers looked right. */
    if (hostLoads && acquisitions != argc - 2) {
        ++failures;
        fail("the host's AcquireSuite did not see one call per plug-in", NULL);
    }

    /* Nothing has been unloaded by now, so a second copy brought in by any of the plug-ins would
       still be mapped and show up here. */
    listCopies();
    printf("copies of libqorbasic mapped: %d\n", copyCount);
    for (i = 0; i < copyCount; ++i) {
        printf("  %s\n", copies[i]);
    }
    /* Zero fails as well as two: even without a host copy, the plug-in's own must be mapped. In
       that case there is no expected path to compare. */
    if (copyCount != 1) {
        ++failures;
        fail("the process maps other than one copy of libqorbasic", NULL);
    } else if (hostLoads && !samePath(copies[0], expected)) {
        ++failures;
        fail("the copy mapped is not the host's", copies[0]);
    }
    return failures == 0 ? 0 : 1;
}
