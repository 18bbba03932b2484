// SPDX-License-Identifier: MIT
// The layout users have: the host's operations in this executable, the
// calling loop in a plug-in it loads with dlopen, and QorBasic between them.
// The plug-in's allocate-and-free pairs go through QorBasic, through the
// host's table called by the plug-in itself, and through a minimal
// forwarding library, one after another in this one process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bench_host.h"
#include "layout_plugin.h"
#include "minimal_forwarder.h"
#include "qorbasic.h"

namespace {

constexpr std::size_t calls = 1000;

void registerLayout(const char *name, void *plugin, const char *loopName) {
    const auto loop = reinterpret_cast<LayoutLoop>(dlsym(plugin, loopName));
    benchmark::RegisterBenchmark(name, [loop, loopName](benchmark::State &state) {
        if (loop == nullptr) {
            state.SkipWithError(loopName);
            return;
        }
        const BasicFuncs *table = BenchHostTable();
        for (auto _ : state) {
            benchmark::DoNotOptimize(loop(table, calls));
        }
        // One item a pair.
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
    });
}

}  // namespace

int main(int argc, char **argv) {
    SetUpBasicFuncs(BenchHostTable());
    MinimalForwarderSetUp(BenchHostTable());
    void *plugin = dlopen(QORBASIC_BENCH_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    registerLayout("layout/qorbasic", plugin, "LayoutQorBasicPairs");
    registerLayout("layout/table", plugin, "LayoutTablePairs");
    registerLayout("layout/minimal", plugin, "LayoutMinimalPairs");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
