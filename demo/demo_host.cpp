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

// Takes two paths from the command line and brings a host, the library and a plug-in together in
// one process. main settles the arguments, opens the library, installs the host's table through
// it, then opens the plug-in and calls its entry point, while trace prints the calls the host
// observes. The host's report is taken after the plug-in is closed, and its verdict is added to
// the plug-in's own count to give the exit status.
const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void *load(const char *path, int flags) {
    void *library = dlopen(path, flags);
    if (library == nullptr) {
        // dlerror describes the latest dl failure, so it is read here, before another dl call can
        // replace the text.
        std::fprintf(stderr, "demo: cannot load %s: %s\n", path, dlerror());
    }
    return library;
}

const char usage[] =
    "usage: qorbasic_demo LIBQORBASIC PLUGIN\n"
    "       qorbasic_demo --help | --version\n"
    "\n"
    "Loads the QorBasic library LIBQORBASIC by its path, as a host program does, installs the\n"
    "reference host's table, then loads the plug-in PLUGIN and runs it, tracing every call that\n"
    "reaches the host, and prints the host's report.\n"
    "\n"
    "  LIBQORBASIC  the path of libqorbasic.so.1\n"
    "  PLUGIN       the path of a plug-in exporting RunPlugin (the greeting plug-in)\n"
    "  --help       print this text and exit\n"
    "  --version    print QorBasic's version and exit\n"
    "\n"
    "Exit status: 0 if the plug-in saw what it expected and the host's report is clean, 1 if\n"
    "not or if a library could not be loaded, 2 for a wrong argument.\n";

// What the command line asks for: a run (with its two paths), a text to print, or a refusal.
enum class Request { Run, Help, Version, Wrong };

// Options are looked for in order before the paths are counted, so `A --help` prints the help
// though a path is missing, while `--bad --help` is refused at `--bad`. A path that starts with
// '-' is taken for an option; written as ./-name it passes.
Request readArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Request::Help;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            return Request::Version;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "qorbasic_demo: unknown option '%s' (try --help)\n", argv[i]);
            return Request::Wrong;
        }
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "qorbasic_demo: expected the two paths LIBQORBASIC and PLUGIN, got %d "
                     "(try --help)\n",
                     argc - 1);
        return Request::Wrong;
    }
    return Request::Run;
}

void trace(const qorbasic::host::CallEvent &event) {
    std::printf("host     %-24s -> %-15s %-21s %-18s -> %s\n", event.exportName, event.operation,
                event.handleWord, event.detail.c_str(),
                qorbasic::host::describeCode(event.code).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    switch (readArguments(argc, argv)) {
    case Request::Run: break;
    case Request::Help: std::fputs(usage, stdout); return 0;
    case Request::Version:
        std::printf("qorbasic_demo (QorBasic) %d.%d.%d\n", QORBASIC_VERSION_MAJOR,
                    QORBASIC_VERSION_MINOR, QORBASIC_VERSION_PATCH);
        return 0;
    case Request::Wrong: return 2;
    }
    void *qorbasic = load(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (qorbasic == nullptr) {
        return 1;
    }
    // decltype does not evaluate its operand, so the header's declaration lends its type without
    // this program having to link against the export.
    auto setUp = reinterpret_cast<decltype(&SetUpBasicFuncs)>(dlsym(qorbasic, "SetUpBasicFuncs"));
    if (setUp == nullptr) {
        std::fprintf(stderr, "demo: %s has no SetUpBasicFuncs\n", argv[1]);
        return 1;
    }
    std::printf("demo     loaded %s\n", baseName(argv[1]));

    int failures = 0;
    {
        // The host lives in this inner block, so it is destroyed before the library that was given
        // its table is closed.
        qorbasic::host::ReferenceHost host;
        host.registerSuite(GREETING_SUITE_NAME, GREETING_SUITE_VERSION, &greetingSuite);
        host.setCallObserver(trace);
        setUp(&host.table());
        std::printf("demo     installed the reference host, \"%s\" v%d registered\n",
                    GREETING_SUITE_NAME, GREETING_SUITE_VERSION);

        // The table is already installed at this point, so the plug-in never runs ahead of it.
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
        // A plug-in that returns 0 but leaves a block live gives 0 + 1 = 1, so the leak alone
        // fails the run.
        failures = unexpected + (report.clean() ? 0 : 1);
    }
    dlclose(qorbasic);
    // Reduced to 0 or 1 because an exit status keeps only the low 8 bits: a count of 256 would
    // read as success.
    return failures == 0 ? 0 : 1;
}
