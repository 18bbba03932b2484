// SPDX-License-Identifier: MIT
// The call benchmarks: every forwarding export against its floor, through
// the PLT, with -fno-plt and through dlsym pointers, on the null path and on
// several threads; an allocate-and-free pair on a malloc-backed host against
// its floor; and QorBasicIsEqual against the strcmp wrapper a client would
// write. The timing loops run in shared libraries; this program only
// registers and drives them.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "bench_loops.h"
#include "malloc_host.h"
#include "qorbasic.h"

namespace {

constexpr size_t calls = 1000;
const char *const suiteName = "Bench Suite";
char blockStorage[64];
void *const block = blockStorage;
thread_local void *slot = nullptr;

// The export `name` as a pointer, looked up by its name, as a host would.
#define EXPORTED(name) reinterpret_cast<decltype(&::name)>(dlsym(RTLD_DEFAULT, #name))

using Loop = long (*)();

// Each loop makes `calls` calls; the items processed are calls, so that
// bench/report.py reads the time per call from the rate.
void registerLoop(const std::string &name, Loop loop, int threads = 0) {
    auto *registered = benchmark::RegisterBenchmark(name.c_str(), [loop](benchmark::State &state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(loop());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls));
    });
    if (threads > 0) {
        registered->Threads(threads);
    }
}

// One operation in every calling mode.
struct Operation {
    const char *name;
    Loop floor, plt, noplt, dlsym, null;
};

const Operation operations[] = {
    {"acquire", [] { return FloorAcquireSuite(calls, suiteName); },
     [] { return PltAcquireSuite(calls, suiteName); },
     [] { return NoPltAcquireSuite(calls, suiteName); },
     [] {
         static auto f = EXPORTED(QorBasicAcquireSuite);
         return PtrAcquireSuite(f, calls, suiteName);
     },
     [] { return PltAcquireSuite(calls, nullptr); }},
    {"release", [] { return FloorReleaseSuite(calls, suiteName); },
     [] { return PltReleaseSuite(calls, suiteName); },
     [] { return NoPltReleaseSuite(calls, suiteName); },
     [] {
         static auto f = EXPORTED(QorBasicReleaseSuite);
         return PtrReleaseSuite(f, calls, suiteName);
     },
     [] { return PltReleaseSuite(calls, nullptr); }},
    {"allocate", [] { return FloorBasicAllocateBlock(calls); },
     [] { return PltAllocateBlock(calls, &slot); }, [] { return NoPltAllocateBlock(calls, &slot); },
     [] {
         static auto f = EXPORTED(QorBasicAllocateBlock);
         return PtrAllocateBlock(f, calls, &slot);
     },
     [] { return PltAllocateBlock(calls, nullptr); }},
    {"free", [] { return FloorBasicFreeBlock(calls, block); },
     [] { return PltFreeBlock(calls, block); }, [] { return NoPltFreeBlock(calls, block); },
     [] {
         static auto f = EXPORTED(QorBasicFreeBlock);
         return PtrFreeBlock(f, calls, block);
     },
     [] { return PltFreeBlock(calls, nullptr); }},
    {"reallocate", [] { return FloorBasicReallocateBlock(calls, block); },
     [] { return PltReallocateBlock(calls, block, &slot); },
     [] { return NoPltReallocateBlock(calls, block, &slot); },
     [] {
         static auto f = EXPORTED(QorBasicReallocateBlock);
         return PtrReallocateBlock(f, calls, block, &slot);
     },
     [] { return PltReallocateBlock(calls, nullptr, &slot); }},
    {"sub_allocate", [] { return FloorSubAllocateBlock(calls); },
     [] { return PltSubAllocateBlock(calls, &slot); },
     [] { return NoPltSubAllocateBlock(calls, &slot); },
     [] {
         static auto f = EXPORTED(QorSubAllocateBlock);
         return PtrAllocateBlock(f, calls, &slot);
     },
     [] { return PltSubAllocateBlock(calls, nullptr); }},
    {"sub_free", [] { return FloorSubFreeBlock(calls, block); },
     [] { return PltSubFreeBlock(calls, block); }, [] { return NoPltSubFreeBlock(calls, block); },
     [] {
         static auto f = EXPORTED(QorSubFreeBlock);
         return PtrFreeBlock(f, calls, block);
     },
     [] { return PltSubFreeBlock(calls, nullptr); }},
    {"sub_reallocate", [] { return FloorSubReallocateBlock(calls, block); },
     [] { return PltSubReallocateBlock(calls, block, &slot); },
     [] { return NoPltSubReallocateBlock(calls, block, &slot); },
     [] {
         static auto f = EXPORTED(QorSubReallocateBlock);
         return PtrReallocateBlock(f, calls, block, &slot);
     },
     [] { return PltSubReallocateBlock(calls, nullptr, &slot); }},
};

// Two strings far apart in memory, in different cache sets and aligned
// differently, equal or differing as asked.
struct StringPair {
    std::vector<char> storage = std::vector<char>(2u << 20);
    const char *a = nullptr;
    const char *b = nullptr;
};

enum class Kind { Equal, DifferLast, DifferFirst, SamePointer };

StringPair *makePair(size_t length, Kind kind) {
    auto *pair = new StringPair;  // lives for the whole run
    char *a = pair->storage.data() + 3;
    char *b = pair->storage.data() + (1u << 20) + 64 * 17 + 11;
    std::memset(a, 'q', length);
    std::memset(b, 'q', length);
    a[length] = b[length] = '\0';
    if (kind == Kind::DifferLast) {
        b[length - 1] = 'r';
    } else if (kind == Kind::DifferFirst) {
        b[0] = 'r';
    }
    pair->a = a;
    pair->b = kind == Kind::SamePointer ? a : b;
    return pair;
}

void registerEquality(const std::string &name, size_t length, Kind kind) {
    const StringPair *pair = makePair(length, kind);
    const size_t batch = length >= 4096 ? 16 : calls;
    for (const bool library : {false, true}) {
        benchmark::RegisterBenchmark(
            ("equal/" + std::string(library ? "qorbasic" : "client") + "/" + name).c_str(),
            [pair, batch, library](benchmark::State &state) {
                for (auto _ : state) {
                    benchmark::DoNotOptimize(library ? PltIsEqual(batch, pair->a, pair->b)
                                                     : PltClientIsEqual(batch, pair->a, pair->b));
                }
            });
    }
}

// The core's clock as the timed loops see it: a chain of dependent
// additions, one cycle each, eight to an iteration so that the loop's own
// work runs beside the chain. The clock the system reports may be lower than
// the one the core runs at.
long addChain(size_t iterations) {
    long value = 0;
    for (size_t i = 0; i < iterations; ++i) {
#if defined(__x86_64__)
        __asm__ volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(value));
#elif defined(__aarch64__)
        __asm__ volatile(
            "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
            "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1"
            : "+r"(value));
#else
#  error "no dependent-addition chain for this architecture"
#endif
    }
    return value;
}

void registerClock() {
    benchmark::RegisterBenchmark("call/clock/add_chain", [](benchmark::State &state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(addChain(calls));
        }
        // One item a cycle.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls * 8));
    });
}

// Runs `loop` with the malloc-backed host installed, and puts the trivial
// host back afterwards. Benchmarks run one after another, so no call is in
// flight while the table changes.
void registerMallocPair(const std::string &name, Loop loop) {
    benchmark::RegisterBenchmark(name.c_str(), [loop](benchmark::State &state) {
        SetUpBasicFuncs(MallocHostTable());
        for (auto _ : state) {
            benchmark::DoNotOptimize(loop());
        }
        SetUpBasicFuncs(BenchHostTable());
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls));
    });
}

}  // namespace

int main(int argc, char **argv) {
    SetUpBasicFuncs(BenchHostTable());

    for (const Operation &op : operations) {
        const std::string name = op.name;
        registerLoop("call/floor/" + name, op.floor);
        registerLoop("call/plt/" + name, op.plt);
        registerLoop("call/noplt/" + name, op.noplt);
        registerLoop("call/dlsym/" + name, op.dlsym);
        registerLoop("call/null/" + name, op.null);
    }
    registerClock();
    registerMallocPair("pair/floor/malloc", [] { return FloorMallocAllocateAndFree(calls); });
    registerMallocPair("pair/plt/malloc", [] { return PltAllocateAndFree(calls); });
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads = 1; threads <= std::min(8, cores); threads *= 2) {
        for (const Operation &op : operations) {
            if (std::strcmp(op.name, "allocate") == 0 || std::strcmp(op.name, "acquire") == 0) {
                registerLoop(std::string("threads/floor/") + op.name, op.floor, threads);
                registerLoop(std::string("threads/plt/") + op.name, op.plt, threads);
            }
        }
    }
    for (const size_t length : {0, 8, 32, 256, 4096, 65536}) {
        registerEquality("equal" + std::to_string(length), length, Kind::Equal);
        if (length > 0) {
            registerEquality("last" + std::to_string(length), length, Kind::DifferLast);
        }
    }
    registerEquality("first256", 256, Kind::DifferFirst);
    registerEquality("first4096", 4096, Kind::DifferFirst);
    registerEquality("same0", 0, Kind::SamePointer);
    registerEquality("same65536", 65536, Kind::SamePointer);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
