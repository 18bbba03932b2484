// SPDX-License-Identifier: MIT
// The cost of loading QorBasic: dlopen, the dlsym for each export a host
// makes, and dlclose, against a minimal library with one function linked
// the same way. This program links neither, so every cycle really loads and unloads.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "export_names.h"

namespace {

void loadCycle(benchmark::State &state, const char *path, bool minimal) {
    for (auto _ : state) {
        void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            state.SkipWithError(dlerror());
            return;
        }
        for (const char *name : qorbasicExportNames) {
            benchmark::DoNotOptimize(dlsym(library, minimal ? "MinimalFunction" : name));
        }
        dlclose(library);
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("load/qorbasic", loadCycle, QORBASIC_LIBRARY_PATH, false);
    benchmark::RegisterBenchmark("load/minimal", loadCycle, MINIMAL_LIBRARY_PATH, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
