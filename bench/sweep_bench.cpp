// SPDX-License-Identifier: MIT
// The allocation-failure sweep's cost, over two plug-in bodies of 100, 1,000
// and 10,000 requests: a load of a document through the C calls, which gives
// back what it holds on a failure, and a load of records into standard
// containers over the C++ layer's allocators, which gives up at the first
// failure, as containers do, by a std::bad_alloc. Each is swept as the kit
// sweeps by default (the first two requests of each call site failing,
// each_site) and with every request failing in turn (every_request), in child
// processes forked at each request (children) and in this process, each run
// replaying the body from its start (in_process). Each reports the sweep's
// time, its runs and the requests of its run with none failing. Not part of
// bench/run's table; run with --benchmark_filter=^sweep/.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::SweepIsolation;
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

// A plug-in loading records into standard containers over the C++ layer's allocators, making
// `requests` requests when none fails: each record a name of 8 to 263 bytes in the basic heap
// and a node of a map in the sub heap. A failure throws out of the load, which gives up, and
// the containers give back what they hold as they are destroyed.
void loadRecords(std::size_t requests) {
    using Name = std::vector<char, qorbasic::BasicAllocator<char>>;
    using Records = std::map<std::size_t, Name, std::less<std::size_t>,
                             qorbasic::SubAllocator<std::pair<const std::size_t, Name>>>;
    try {
        Records records;
        for (std::size_t made = 0; made + 2 <= requests; made += 2) {
            Name name;
            name.resize(8 + (made * 37) % 256);
            records.emplace(made, std::move(name));
        }
    } catch (const std::bad_alloc &) {
        // Given up, as the containers' users do.
    }
}

void registerSweep(const std::string &name, void (*load)(std::size_t), std::size_t requests,
                   std::size_t triesPerSite, SweepIsolation isolation) {
    benchmark::internal::Benchmark *registered = benchmark::RegisterBenchmark(
        name.c_str(), [load, requests, triesPerSite, isolation](benchmark::State &state) {
            SweepOptions options;
            options.triesPerSite = triesPerSite;
            options.limit = SIZE_MAX;
            options.isolation = isolation;
            SweepOutcome outcome;
            for (auto _ : state) {
                outcome = qorbasic::host::sweepAllocationFailures(
                    [load, requests](ReferenceHost &host, std::size_t) {
                        SetUpBasicFuncs(&host.table());
                        load(requests);
                    },
                    options);
            }
            if (outcome.verdict != SweepOutcome::Verdict::Clean) {
                state.SkipWithError("the sweep was not clean");
            }
            state.counters["runs"] = static_cast<double>(outcome.runs);
            state.counters["requests"] = static_cast<double>(outcome.requests);
        });
    registered->Unit(benchmark::kMillisecond)->UseRealTime();
    if (triesPerSite == qorbasic::host::kEveryRequest && requests >= 10000) {
        registered->Iterations(1);  // seconds a sweep, in this process above all
    }
}

const bool registered = [] {
    struct Body {
        const char *name;
        void (*load)(std::size_t);
    };
    for (const Body &body : {Body{"document", loadDocument}, Body{"containers", loadRecords}}) {
        for (const std::size_t requests : {100, 1000, 10000}) {
            for (const SweepIsolation isolation :
                 {SweepIsolation::InProcess, SweepIsolation::Children}) {
                if (isolation == SweepIsolation::Children &&
                    !qorbasic::host::kSweepChildrenAvailable) {
                    continue;
                }
                const std::string where =
                    isolation == SweepIsolation::Children ? "/children/" : "/in_process/";
                const std::string size = std::to_string(requests);
                registerSweep(std::string("sweep/") + body.name + "/each_site" + where + size,
                              body.load, requests, SweepOptions{}.triesPerSite, isolation);
                registerSweep(std::string("sweep/") + body.name + "/every_request" + where + size,
                              body.load, requests, qorbasic::host::kEveryRequest, isolation);
            }
        }
    }
    return true;
}();

}  // namespace
