// SPDX-License-Identifier: MIT
// The allocation-failure sweep's cost: a plug-in's load of a document of 100,
// 1,000 and 10,000 requests, swept as the kit sweeps by default (the first
// two requests of each call site failing, sweep/each_site/N) and with every
// request failing in turn (sweep/every_request/N). Each reports the sweep's
// time, its runs and the requests of its run with none failing. Not part of
// bench/run's table; run with --benchmark_filter=^sweep/.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::SweepOptions;
using qorbasic::host::SweepOutcome;

// A plug-in loading a document of records, making `requests` allocation requests when none
// fails: each record a 48-byte sub-heap node and a basic-heap name of 8 to 263 bytes, all kept
// until the end, and an index of them in the basic heap, doubled as it fills. On a failure it
// gives back everything it holds, as a correct plug-in does.
void loadDocument(std::size_t requests) {
    std::vector<void *> records;  // even positions nodes (sub), odd ones names (basic)
    records.reserve(requests);
    void *index = nullptr;
    std::size_t capacity = 0;
    bool failed = false;
    for (std::size_t made = 0; made < requests && !failed; ++made) {
        void *block = nullptr;
        if (records.size() == capacity) {
            const std::size_t grown = capacity == 0 ? 16 : 2 * capacity;
            void *moved = nullptr;
            failed = (index == nullptr
                          ? QorBasicAllocateBlock(grown * sizeof(void *), &moved)
                          : QorBasicReallocateBlock(index, grown * sizeof(void *), &moved)) != 0;
            if (!failed) {
                index = moved;
                capacity = grown;
            }
        } else if (records.size() % 2 == 0) {
            failed = QorSubAllocateBlock(48, &block) != 0;
        } else {
            failed = QorBasicAllocateBlock(8 + (made * 37) % 256, &block) != 0;
        }
        if (block != nullptr) {
            static_cast<void **>(index)[records.size()] = block;
            records.push_back(block);
        }
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
        (void)(at % 2 == 0 ? QorSubFreeBlock(records[at]) : QorBasicFreeBlock(records[at]));
    }
    if (index != nullptr) {
        (void)QorBasicFreeBlock(index);
    }
}

void registerSweep(const std::string &name, std::size_t requests, std::size_t triesPerSite) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [requests, triesPerSite](benchmark::State &state) {
                                     SweepOptions options;
                                     options.triesPerSite = triesPerSite;
                                     options.limit = SIZE_MAX;
                                     SweepOutcome outcome;
                                     for (auto _ : state) {
                                         outcome = qorbasic::host::sweepAllocationFailures(
                                             [requests](ReferenceHost &host, std::size_t) {
                                                 SetUpBasicFuncs(&host.table());
                                                 loadDocument(requests);
                                             },
                                             options);
                                     }
                                     if (outcome.verdict != SweepOutcome::Verdict::Clean) {
                                         state.SkipWithError("the sweep was not clean");
                                     }
                                     state.counters["runs"] = static_cast<double>(outcome.runs);
                                     state.counters["requests"] =
                                         static_cast<double>(outcome.requests);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

const bool registered = [] {
    for (const std::size_t requests : {100, 1000, 10000}) {
        const std::string size = std::to_string(requests);
        registerSweep("sweep/each_site/" + size, requests, SweepOptions{}.triesPerSite);
        registerSweep("sweep/every_request/" + size, requests, qorbasic::host::kEveryRequest);
    }
    return true;
}();

}  // namespace
