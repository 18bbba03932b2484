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

namespace {

constexpr int threadCount = 16;
// Has to divide evenly by 10, as the loop cycles through ten kinds of call and the totals expect
// the same number of each.
constexpr int callsPerThread = 20000;

// What the host received: one counter per operation and allocator family.
struct Received {
    std::atomic<long> acquire{0}, release{0};
    // Indexed by the result of familyOf: 0 for Basic, 1 for Sub.
    std::array<std::atomic<long>, 2> allocate{}, free{}, reallocate{};
    std::atomic<long> wrongArguments{0};
};
// Written by the host functions on all threads at once, hence atomics; the test reads it after the
// threads are joined.
Received received;

// Distinct addresses that serve as the two families' handles. Their contents are not used.
char basicHandle, subHandle;
char suiteStorage;

// Each operation answers a code it derives from its arguments, so the
// caller can tell that exactly its own answer came back.
ErrorCode codeFor(uintptr_t value) {
    // Host and caller compute the code separately from the same arguments, so an answer meant for
    // another call shows as a mismatch. Clearing the top bit keeps it from being negative:
    // codeFor(1) is 506952113, and -1 is left for rejected calls.
    return static_cast<ErrorCode>(value * 2654435761u) & 0x7FFFFFFF;
}

// Tells the families apart by address alone; -1 means the handle is neither and must not be used
// as an index.
int familyOf(void *handle) {
    return handle == &basicHandle ? 0 : handle == &subHandle ? 1 : -1;
}

ErrorCode acquireSuite(void *reserved, const char *name, int32_t version, int32_t zero,
                       void **outSuite) {
    // *outSuite is read before it is written below: the test passes a slot holding null, and the
    // host must find it so.
    if (reserved != nullptr || zero != 0 || name == nullptr || *outSuite != nullptr) {
        ++received.wrongArguments;
    }
    // Counted even when an argument was wrong, so the call totals and wrongArguments report
    // separate faults.
    ++received.acquire;
    *outSuite = &suiteStorage;
    return codeFor(static_cast<uint32_t>(version));
}

ErrorCode releaseSuite(void *reserved, const char *, int32_t version, int32_t zero) {
    if (reserved != nullptr || zero != 0) {
        ++received.wrongArguments;
    }
    ++received.release;
    // One more than the version, so that a release and an acquire of the same version answer
    // differently.
    return codeFor(static_cast<uint32_t>(version) + 1);
}

ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    const int family = familyOf(handle);
    // Rejected calls are left out of the family's count, and the caller sees -1 as a mismatch too.
    if (family < 0 || label == nullptr || *label != '\0') {
        ++received.wrongArguments;
        return -1;
    }
    // The requested size itself is handed back as the block, so the caller can check the slot
    // without any memory being allocated.
    ++received.allocate[family];
    *outBlock = reinterpret_cast<void *>(size);
    return codeFor(size);
}

ErrorCode freeBlock(void *handle, void *block) {
    const int family = familyOf(handle);
    if (family < 0) {
        ++received.wrongArguments;
        return -1;
    }
    ++received.free[family];
    // The code depends on the block alone, which shows that the pointer arrived unchanged; it is
    // not dereferenced.
    return codeFor(reinterpret_cast<uintptr_t>(block));
}

ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                          void **outBlock) {
    const int family = familyOf(handle);
    if (family < 0 || label == nullptr || *label != '\0') {
        ++received.wrongArguments;
        return -1;
    }
    // The block goes back as it came and nothing is moved. The code mixes size and block, so for 6
    // and 7 it is codeFor(6 ^ 7), which is codeFor(1).
    ++received.reallocate[family];
    *outBlock = block;
    return codeFor(size ^ reinterpret_cast<uintptr_t>(block));
}

class StressTest : public LoadedLibraryTest {
protected:
    void SetUp() override {
        // The base class loads a fresh copy of the library and fills api, which the test needs
        // before it can install its table.
        LoadedLibraryTest::SetUp();
        received.acquire = received.release = received.wrongArguments = 0;
        // The counters are set one by one because an array of atomics cannot be copied over.
        for (auto *counters : {&received.allocate, &received.free, &received.reallocate}) {
            for (std::atomic<long> &counter : *counters) {
                counter = 0;
            }
        }
    }
};

TEST_F(StressTest, ManyThreadsLoseNoCallAndGetTheirOwnCodes) {
    // The table holds a pointer to this context, and static storage keeps it valid beyond the test
    // body.
    static AllocatorContext context;
    // One address serves all three operations of a family, so the handle tells the host which
    // family was called, not which operation.
    context.BasicAllocateHandle = context.BasicFreeHandle = context.BasicReallocateHandle =
        &basicHandle;
    context.SubAllocateHandle = context.SubFreeHandle = context.SubReallocateHandle = &subHandle;
    const BasicFuncs table{acquireSuite, releaseSuite,    allocateBlock,
                           freeBlock,    reallocateBlock, &context};
    // Has to come before the threads start, since their first calls already expect this host's
    // answers.
    api.SetUpBasicFuncs(&table);

    std::atomic<long> mismatches{0};
    std::atomic<long> nullAnswers{0};
    std::vector<std::thread> threads;
    // Each thread's lambda takes its own copy of the resolved pointers and so does not touch the
    // fixture.
    const QorBasicApi qb = api;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, qb, &mismatches, &nullAnswers] {
            // Plain counters of this thread, merged into the shared atomics after its last call.
            long wrong = 0;
            long refused = 0;
            for (int i = 0; i < callsPerThread; ++i) {
                // Threads work on separate ranges, because the step between them, 1000003, is
                // larger than the 20000 values each one uses. Thread 1 at step 4 has 1000007.
                const auto value = static_cast<uintptr_t>(t) * 1000003u + static_cast<uintptr_t>(i);
                void *slot = nullptr;
                // Never null, so cases 4 to 7 cannot be taken for the null calls of case 8.
                void *const block = reinterpret_cast<void *>(value | 1);
                switch (i % 10) {
                case 0:
                    wrong += qb.QorBasicAcquireSuite("S", static_cast<int32_t>(value), &slot) !=
                                 codeFor(static_cast<uint32_t>(value)) ||
                             slot != &suiteStorage;
                    break;
                case 1:
                    wrong += qb.QorBasicReleaseSuite("S", static_cast<int32_t>(value)) !=
                             codeFor(static_cast<uint32_t>(value) + 1);
                    break;
                case 2:
                    // Checks the code and the slot: the host stores the size as the block, so
                    // value must come back in both forms.
                    wrong += qb.QorBasicAllocateBlock(value, &slot) != codeFor(value) ||
                             slot != reinterpret_cast<void *>(value);
                    break;
                case 3: wrong += qb.QorSubAllocateBlock(value, &slot) != codeFor(value); break;
                case 4: wrong += qb.QorBasicFreeBlock(block) != codeFor(value | 1); break;
                case 5: wrong += qb.QorSubFreeBlock(block) != codeFor(value | 1); break;
                case 6:
                    wrong += qb.QorBasicReallocateBlock(block, value, &slot) !=
                             codeFor(value ^ (value | 1));
                    break;
                case 7:
                    wrong += qb.QorSubReallocateBlock(block, value, &slot) !=
                             codeFor(value ^ (value | 1));
                    break;
                case 8:
                    // These count the expected refusals, not errors. A call that slipped through
                    // to the host would also push its family's total past perKind.
                    refused += qb.QorBasicFreeBlock(nullptr) == kNullArgumentError;
                    refused += qb.QorSubAllocateBlock(value, nullptr) == kNullArgumentError;
                    break;
                case 9:
                    // Calls that need no answer from the host: they must give 1 and 0 and leave
                    // its counters alone.
                    wrong += qb.QorBasicIsEqual("same", "same") != 1 || qb.QorBasicUndefined() != 0;
                    break;
                }
            }
            mismatches += wrong;
            nullAnswers += refused;
        });
    }
    // Joining makes the threads' counts final and visible here, and ends their use of the local
    // atomics.
    for (std::thread &thread : threads) {
        thread.join();
    }

    // 320000 rounds in ten kinds give 32000 of each.
    const long perKind = static_cast<long>(threadCount) * callsPerThread / 10;
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(nullAnswers.load(), 2 * perKind);
    EXPECT_EQ(received.wrongArguments.load(), 0);
    EXPECT_EQ(received.acquire.load(), perKind);
    EXPECT_EQ(received.release.load(), perKind);
    // Equality catches both directions: a lost call leaves a total short, a doubled one makes it
    // too large.
    for (int family = 0; family < 2; ++family) {
        EXPECT_EQ(received.allocate[family].load(), perKind) << family;
        EXPECT_EQ(received.free[family].load(), perKind) << family;
        EXPECT_EQ(received.reallocate[family].load(), perKind) << family;
    }
}

}  // namespace
