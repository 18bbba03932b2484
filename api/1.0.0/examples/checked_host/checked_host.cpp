// SPDX-License-Identifier: MIT
// A small host program whose two allocator families are the C library's
// malloc, realloc and free, as many real hosts' are, with the checked table
// between it and its plug-ins. It loads each plug-in named on its command
// line behind a fresh checked table, runs it, traces every call, and prints
// the checked table's report. Exits 0 if every report is clean.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "greeting_suite.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host_codes.h"

namespace {

// The one suite this host serves, found by name and version.
ErrorCode findSuite(const char *name, int32_t version) {
    if (std::strcmp(name, GREETING_SUITE_NAME) != 0) {
        return kHostUnknownSuiteError;
    }
    return version == GREETING_SUITE_VERSION ? 0 : kHostUnknownVersionError;
}

ErrorCode acquireSuite(void *, const char *name, int32_t version, int32_t, void **outSuite) {
    const ErrorCode code = findSuite(name, version);
    if (code == 0) {
        *outSuite = const_cast<GreetingSuite *>(&greetingSuite);
    }
    return code;
}

ErrorCode releaseSuite(void *, const char *name, int32_t version, int32_t) {
    return findSuite(name, version);
}

// Both families' blocks come from the C library. A size of 0 still gives a
// block of its own.
ErrorCode allocateBlock(void *, size_t size, const char *, void **outBlock) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    *outBlock = block;
    return 0;
}

ErrorCode freeBlock(void *, void *block) {
    std::free(block);
    return 0;
}

ErrorCode reallocateBlock(void *, void *block, size_t size, const char *, void **outBlock) {
    void *resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr) {
        return kHostOutOfMemoryError;
    }
    *outBlock = resized;
    return 0;
}

// The handle words name the family; the operations need no more.
char basicFamily;
char subFamily;

AllocatorContext makeContext() {
    AllocatorContext context{};
    context.BasicAllocateHandle = context.BasicFreeHandle = context.BasicReallocateHandle =
        &basicFamily;
    context.SubAllocateHandle = context.SubFreeHandle = context.SubReallocateHandle = &subFamily;
    return context;
}

const AllocatorContext context = makeContext();
const BasicFuncs mallocHost{acquireSuite, releaseSuite,    allocateBlock,
                            freeBlock,    reallocateBlock, &context};

const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void trace(const qorbasic::host::CallEvent &event) {
    std::printf("checked  %-24s -> %-15s %-21s %-30s -> %s\n", event.exportName, event.operation,
                event.handleWord, event.detail.c_str(),
                qorbasic::host::describeCode(event.code).c_str());
}

// Runs one plug-in behind a fresh checked table; returns whether its report is clean.
bool runPlugin(const char *path) {
    std::printf("== plug-in %s\n", baseName(path));
    qorbasic::host::CheckedTable checked(mallocHost);
    checked.setCallObserver(trace);
    // The report is printed below, unclean or not.
    checked.setUncleanEndHandler([](const qorbasic::host::CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());

    void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "checked_host: cannot load %s: %s\n", path, dlerror());
        return false;
    }
    auto run = reinterpret_cast<RunPluginProc>(dlsym(plugin, RUN_PLUGIN_SYMBOL));
    if (run == nullptr) {
        std::fprintf(stderr, "checked_host: %s has no %s\n", path, RUN_PLUGIN_SYMBOL);
        dlclose(plugin);
        return false;
    }
    const int unexpected = run();
    dlclose(plugin);

    const qorbasic::host::CheckedReport report = checked.report();
    std::cout << report;
    std::printf("checked  %d unexpected results\n", unexpected);
    std::fflush(stdout);
    return report.clean();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN...\n", argv[0]);
        return 2;
    }
    int unclean = 0;
    for (int i = 1; i < argc; ++i) {
        unclean += runPlugin(argv[i]) ? 0 : 1;
    }
    return unclean == 0 ? 0 : 1;
}
