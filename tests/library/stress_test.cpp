// SPDX-License-Identifier: MIT
// Many threads making mixed calls through one installed table at once,
// against a host that counts what it receives with atomics: no call lost,
// none doubled, every code returned unchanged.
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "loaded_library_test.h"
#include "test_host.h"

namespace {

constexpr int threadCount = 16;
// Has to be a multiple of 10, since each thread picks its call by i % 10 and the totals are
// compared exactly: 20000 gives 2000 calls of each kind per thread.
constexpr int callsPerThread = 20000;

// What the host received: one counter per operation and allocator family.
struct Received {
    std::atomic<long> acquire{0}, release{0};
    // Indexed by the result of familyOf: 0 for Basic, 1 for Sub.
    std::array<std::atomic<long>, 2> allocate{}, free{}, reallocate{};
    std::atomic<long> wrongArguments{0};
};
Received received;

// Only the addresses of these matter; they serve as handles that tell the families apart.
char basicHandle, subHandle;
char suiteStorage;

// Each operation answers a code it derives from its arguments, so the
// caller can tell that exactly its own answer came back.
ErrorCode codeFor(uintptr_t value) {
    // The mask keeps 31 bits, so a code is never negative and cannot be mistaken for the -1 that
    // answer returns for a bad call. The multiplier is odd, so values below 2^31 all get different
    // codes: 0 gives 0 and 1 gives 506952113.
    return static_cast<ErrorCode>(value * 2654435761u) & 0x7FFFFFFF;
}

// Returns -1 for any other handle, including the null that suite calls carry, so callers must test
// the result before using it as an index.
int familyOf(void *handle) {
    return handle == &basicHandle ? 0 : handle == &subHandle ? 1 : -1;
}

bool wellLabelled(const TestHostCall *call) {
    return call->label != nullptr && *call->label == '\0';
}

// The host's answer to every call: counts it by operation and family, notes
// wrong arguments, writes the slot and answers its code.
ErrorCode answer(const TestHostCall *call, ErrorCode) {
    const int family = familyOf(call->first);
    switch (call->operation) {
    case kTestHostAcquireSuite:
        // A suite call with wrong arguments is noted but still counted and answered. A bad block
        // call instead leaves the switch, because without a valid family there is no counter to
        // raise.
        if (call->first != nullptr || call->reservedZero != 0 || call->name == nullptr ||
            call->slotOnEntry != nullptr) {
            ++received.wrongArguments;
        }
        ++received.acquire;
        *call->slot = &suiteStorage;
        return codeFor(static_cast<uint32_t>(call->version));
    case kTestHostReleaseSuite:
        if (call->first != nullptr || call->reservedZero != 0) {
            ++received.wrongArguments;
        }
        ++received.release;
        // The added 1 gives a release a different code from an acquisition of the same version.
        return codeFor(static_cast<uint32_t>(call->version) + 1);
    case kTestHostAllocateBlock:
        if (family < 0 || !wellLabelled(call)) {
            break;
        }
        ++received.allocate[family];
        *call->slot = reinterpret_cast<void *>(call->size);
        return codeFor(call->size);
    case kTestHostFreeBlock:
        if (family < 0) {
            break;
        }
        ++received.free[family];
        return codeFor(reinterpret_cast<uintptr_t>(call->block));
    case kTestHostReallocateBlock:
        if (family < 0 || !wellLabelled(call)) {
            break;
        }
        ++received.reallocate[family];
        *call->slot = call->block;
        // Mixes both arguments into the code, so the caller's check depends on the size and the
        // block together.
        return codeFor(call->size ^ reinterpret_cast<uintptr_t>(call->block));
    case kTestHostOperations: break;
    }
    ++received.wrongArguments;
    return -1;
}

class LibraryStressTest : public LoadedLibraryTest {
protected:
    void SetUp() override {
        LoadedLibraryTest::SetUp();
        testHost = TestHost{};
        testHost.answer = answer;
        // These counters and testHost are globals that outlive a test, so each test has to start
        // them afresh.
        received.acquire = received.release = received.wrongArguments = 0;
        for (auto *counters : {&received.allocate, &received.free, &received.reallocate}) {
            for (std::atomic<long> &counter : *counters) {
                counter = 0;
            }
        }
    }
};

TEST_F(LibraryStressTest, ManyThreadsLoseNoCallAndGetTheirOwnCodes) {
    static AllocatorContext context;
    // All handles of a family share one address, which is what lets familyOf recognise the family
    // from any of its calls.
    context.BasicAllocateHandle = context.BasicFreeHandle = context.BasicReallocateHandle =
        &basicHandle;
    context.SubAllocateHandle = context.SubFreeHandle = context.SubReallocateHandle = &subHandle;
    const BasicFuncs table = TestHostTable(&context);
    // Installed before the first thread starts and not replaced while threads run, so they all
    // call through the same table.
    api.SetUpBasicFuncs(&table);

    std::atomic<long> mismatches{0};
    std::atomic<long> nullAnswers{0};
    std::vector<std::thread> threads;
    const QorBasicApi qb = api;
    for (int t = 0; t < threadCount; ++t) {
        // t and the export table are captured by value, as t changes while threads run. The
        // atomics are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([t, qb, &mismatches, &nullAnswers] {
            // Tallied locally and added to the shared atomics once at the end, so threads do not
            // contend over them on every call.
            long wrong = 0;
            long refused = 0;
            for (int i = 0; i < callsPerThread; ++i) {
                // The step of 1000003 exceeds callsPerThread, so no two threads share a value:
                // thread 0 uses 0 to 19999 and thread 1 starts at 1000003.
                const auto value = static_cast<uintptr_t>(t) * 1000003u + static_cast<uintptr_t>(i);
                void *slot = nullptr;
                // The low bit makes the pointer non-null for every value, so frees and resizes get
                // past the null test. For value 4 the block is 5.
                void *const block = reinterpret_cast<void *>(value | 1);
                switch (i % 10) {
                case 0:
                    // The comparisons bind tighter than ||, so a wrong code, a wrong slot or both
                    // add exactly 1.
                    wrong += qb.QorBasicAcquireSuite("S", static_cast<int32_t>(value), &slot) !=
                                 codeFor(static_cast<uint32_t>(value)) ||
                             slot != &suiteStorage;
                    break;
                case 1:
                    wrong += qb.QorBasicReleaseSuite("S", static_cast<int32_t>(value)) !=
                             codeFor(static_cast<uint32_t>(value) + 1);
                    break;
                case 2:
                    wrong += qb.QorBasicAllocateBlock(value, &slot) != codeFor(value) ||
                             slot != reinterpret_cast<void *>(value);
                    break;
                case 3: wrong += qb.QorSubAllocateBlock(value, &slot) != codeFor(value); break;
                case 4: wrong += qb.QorBasicFreeBlock(block) != codeFor(value | 1); break;
                case 5: wrong += qb.QorSubFreeBlock(block) != codeFor(value | 1); break;
                case 6:
                    // value ^ (value | 1) is 1 for an even value and 0 for an odd one, so even
                    // threads expect codeFor(1) here and odd threads codeFor(0).
                    wrong += qb.QorBasicReallocateBlock(block, value, &slot) !=
                             codeFor(value ^ (value | 1));
                    break;
                case 7:
                    wrong += qb.QorSubReallocateBlock(block, value, &slot) !=
                             codeFor(value ^ (value | 1));
                    break;
                case 8:
                    // Two refusals per pass. If either call reached the host, it would push that
                    // counter past perKind or raise wrongArguments.
                    refused += qb.QorBasicFreeBlock(nullptr) == kNullArgumentError;
                    refused += qb.QorSubAllocateBlock(value, nullptr) == kNullArgumentError;
                    break;
                case 9:
                    wrong += qb.QorBasicIsEqual("same", "same") != 1 || qb.QorBasicUndefined() != 0;
                    break;
                }
            }
            mismatches += wrong;
            nullAnswers += refused;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    // 16 * 20000 / 10 = 32000 calls of each kind, so 64000 refusals. A host counter below 32000
    // means a lost call, one above it a doubled call.
    const long perKind = static_cast<long>(threadCount) * callsPerThread / 10;
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(nullAnswers.load(), 2 * perKind);
    EXPECT_EQ(received.wrongArguments.load(), 0);
    EXPECT_EQ(received.acquire.load(), perKind);
    EXPECT_EQ(received.release.load(), perKind);
    for (int family = 0; family < 2; ++family) {
        EXPECT_EQ(received.allocate[family].load(), perKind) << family;
        EXPECT_EQ(received.free[family].load(), perKind) << family;
        EXPECT_EQ(received.reallocate[family].load(), perKind) << family;
    }
}

}  // namespace
