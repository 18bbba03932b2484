// SPDX-License-Identifier: MIT
// The demo host program. It loads libqorbasic by path, as a real host does,
// installs the reference host's table, then loads the sample plug-in and
// runs it, tracing every call that reaches the host. Exits non-zero if the
// plug-in saw an unexpected result or the host's report shows a leak or
// misuse.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "greeting_suite.h"
#include "qorbasic_host.hpp"

namespace {

int32_t add(int32_t a, int32_t b) {
    return a + b;
}

const char *greeting() {
    return "Hello";
}

const GreetingSuite greetingSuite{add, greeting};

const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void *load(const char *path, int flags) {
    void *library = dlopen(path, flags);
    if (library == nullptr) {
        std::fprintf(stderr, "demo: cannot load %s: %s\n", path, dlerror());
    }
    return library;
}

void trace(const qorbasic::host::CallEvent &event) {
    std::printf("host     %-24s -> %-15s %-21s %-18s -> %s\n", event.exportName, event.operation,
                event.handleWord, event.detail.c_str(),
                qorbasic::host::describeCode(event.code).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBQORBASIC PLUGIN\n", argv[0]);
        return 2;
    }
    void *qorbasic = load(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (qorbasic == nullptr) {
        return 1;
    }
    auto setUp = reinterpret_cast<decltype(&SetUpBasicFuncs)>(dlsym(qorbasic, "SetUpBasicFuncs"));
    if (setUp == nullptr) {
        std::fprintf(stderr, "demo: %s has no SetUpBasicFuncs\n", argv[1]);
        return 1;
    }
    std::printf("demo     loaded %s\n", baseName(argv[1]));

    int failures = 0;
    {
        qorbasic::host::ReferenceHost host;
        host.registerSuite(GREETING_SUITE_NAME, GREETING_SUITE_VERSION,
                           const_cast<GreetingSuite *>(&greetingSuite));
        host.setCallObserver(trace);
        setUp(&host.table());
        std::printf("demo     installed the reference host, \"%s\" v%d registered\n",
                    GREETING_SUITE_NAME, GREETING_SUITE_VERSION);

        void *plugin = load(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (plugin == nullptr) {
            return 1;
        }
        auto run = reinterpret_cast<RunPluginProc>(dlsym(plugin, RUN_PLUGIN_SYMBOL));
        if (run == nullptr) {
            std::fprintf(stderr, "demo: %s has no %s\n", argv[2], RUN_PLUGIN_SYMBOL);
            return 1;
        }
        std::printf("demo     running plug-in %s\n", baseName(argv[2]));
        const int unexpected = run();
        dlclose(plugin);

        const qorbasic::host::Report report = host.report();
        std::cout << report;
        std::printf("demo     %d unexpected results\n", unexpected);
        failures = unexpected + (report.clean() ? 0 : 1);
    }
    dlclose(qorbasic);
    return failures == 0 ? 0 : 1;
}
