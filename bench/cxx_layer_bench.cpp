// SPDX-License-Identifier: MIT
// Registers the C++ layer's loops beside the same C calls made by hand: call/layer/NAME and
// call/hand/NAME, which bench/report.py divides; and a container's churn through the memory
// resources, padded and unpadded, on the malloc host, beside the same churn through
// std::pmr::new_delete_resource(): churn/NAME, each with the bytes asked per block.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <utility>

#include "bench_host.h"
#include "cxx_layer_loops.h"
#include "malloc_host.h"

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

// Counts the blocks and bytes asked of the resource above it, for the new_delete_resource row.
class CountingResource final : public std::pmr::memory_resource {
public:
    explicit CountingResource(std::pmr::memory_resource *upstream) : upstream_(upstream) {}
    double bytesPerBlock() const {
        return blocks_ == 0 ? 0.0 : static_cast<double>(bytes_) / static_cast<double>(blocks_);
    }

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++blocks_;
        bytes_ += bytes;
        return upstream_->allocate(bytes, alignment);
    }
    void do_deallocate(void *pointer, std::size_t bytes, std::size_t alignment) override {
        upstream_->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        return this == &other;
    }

    std::pmr::memory_resource *upstream_;
    std::size_t blocks_ = 0;
    std::size_t bytes_ = 0;
};

// The churn through `resource` with the malloc host installed, timed; then once more, untimed,
// counting the bytes asked per block of the heap below: the host's for QorBasic's resources,
// operator new's for new_delete_resource. The trivial host is put back afterwards.
void registerChurn(const std::string &name, std::pmr::memory_resource *(*resource)()) {
    benchmark::RegisterBenchmark(("churn/" + name).c_str(), [resource](benchmark::State &state) {
        SetUpBasicFuncs(MallocHostTable());
        for (auto _ : state) {
            benchmark::DoNotOptimize(ChurnLoop(resource(), calls));
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
        double bytesPerBlock = 0;
        if (resource() == std::pmr::new_delete_resource()) {
            CountingResource counting(resource());
            ChurnLoop(&counting, calls);
            bytesPerBlock = counting.bytesPerBlock();
        } else {
            SetUpBasicFuncs(CountingMallocHostTable());
            ChurnLoop(resource(), calls);
            bytesPerBlock = CountingMallocHostBytesPerBlock();
        }
        state.counters["bytes_per_block"] = bytesPerBlock;
        SetUpBasicFuncs(BenchHostTable());
    });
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
    registerChurn("new_delete", [] { return std::pmr::new_delete_resource(); });
    registerChurn("padded", PaddedResource);
    registerChurn("unpadded", UnpaddedResource);
    return true;
}();

}  // namespace
