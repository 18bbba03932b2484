// SPDX-License-Identifier: MIT
// Registers the C++ layer's loops beside the same C calls made by hand: call/layer/NAME and
// call/hand/NAME, which bench/report.py divides.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "cxx_layer_loops.h"

namespace {

constexpr std::size_t calls = 1000;
const char *const suiteName = "Bench Suite";

using Loop = long (*)();

void registerPair(const std::string &name, Loop layer, Loop hand) {
    for (const auto &variant : {std::make_pair("layer", layer), std::make_pair("hand", hand)}) {
        const Loop loop = variant.second;
        benchmark::RegisterBenchmark(
            ("call/" + std::string(variant.first) + "/" + name).c_str(),
            [loop](benchmark::State &state) {
                for (auto _ : state) {
                    benchmark::DoNotOptimize(loop());
                }
                state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
            });
    }
}

const bool registered = [] {
    registerPair(
        "allocator", [] { return LayerAllocatorLoop(calls); },
        [] { return HandAllocatorLoop(calls); });
    registerPair(
        "block", [] { return LayerBlockLoop(calls); }, [] { return HandBlockLoop(calls); });
    registerPair(
        "suite", [] { return LayerSuiteLoop(calls, suiteName); },
        [] { return HandSuiteLoop(calls, suiteName); });
    return true;
}();

}  // namespace
