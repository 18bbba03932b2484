// SPDX-License-Identifier: MIT
// A C++ client and a tiny recording host in one program: installs the host,
// makes one round trip through every QorBasic family and checks what the
// host received; then puts the installed checked table in front of the same
// host, which never sees a double free; then does the same round trip against
// the installed reference host and reads its report. Exits 0 when everything
// matched.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::MisuseKind;

// The table's entries are captureless lambdas and cannot carry state of their own, so they log
// their calls here, in the order the host sees them.
std::vector<std::string> received;
// Only the addresses of these two matter: they are the heap handles, and heapName tells the
// families apart by comparing against them.
char basicHeap, subHeap;
int widgetSuite = 7;

// A handle of neither heap becomes "?", which matches no expected line, so a call sent with a
// wrong handle shows up in the comparison.
std::string heapName(void *heap) {
    return heap == &basicHeap ? "basic" : heap == &subHeap ? "sub" : "?";
}

// The table stores the context as a pointer, so the context has to outlive every use of the table;
// main keeps its own in static storage.
BasicFuncs hostTable(const AllocatorContext *context) {
    BasicFuncs table{};
    table.AcquireSuite = [](void *, const char *name, int32_t version, int32_t,
                            void **out) -> ErrorCode {
        received.push_back("acquire " + std::string(name) + " " + std::to_string(version));
        *out = &widgetSuite;
        return 0;
    };
    table.ReleaseSuite = [](void *, const char *name, int32_t, int32_t) -> ErrorCode {
        received.push_back("release " + std::string(name));
        return 0;
    };
    table.AllocateBlock = [](void *heap, size_t size, const char *, void **out) -> ErrorCode {
        // The log records the size the caller asked for, not the one byte more that malloc gets: a
        // request for 10 reads "allocate basic 10".
        received.push_back("allocate " + heapName(heap) + " " + std::to_string(size));
        *out = std::malloc(size + 1);
        return 0;
    };
    table.FreeBlock = [](void *heap, void *block) -> ErrorCode {
        received.push_back("free " + heapName(heap));
        std::free(block);
        return 0;
    };
    table.ReallocateBlock = [](void *heap, void *block, size_t size, const char *,
                               void **out) -> ErrorCode {
        received.push_back("reallocate " + heapName(heap) + " " + std::to_string(size));
        *out = std::realloc(block, size + 1);
        return 0;
    };
    table.Context = context;
    return table;
}

}  // namespace

int main() {
    static AllocatorContext context{};
    context.BasicAllocateHandle = context.BasicFreeHandle = context.BasicReallocateHandle =
        &basicHeap;
    context.SubAllocateHandle = context.SubFreeHandle = context.SubReallocateHandle = &subHeap;
    const BasicFuncs table = hostTable(&context);
    SetUpBasicFuncs(&table);

    void *suite = nullptr;
    void *block = nullptr;
    int failures = 0;
    // The whole condition collapses to 0 or 1 before it is added, so failures counts failed lines,
    // not failed conditions.
    failures += QorBasicAcquireSuite("Widget Suite", 3, &suite) != 0 || suite != &widgetSuite;
    failures += QorBasicAllocateBlock(10, &block) != 0;
    // The old address is passed by value before the call stores the new one, so block can be both
    // input and output.
    failures += QorBasicReallocateBlock(block, 20, &block) != 0;
    failures += QorBasicFreeBlock(block) != 0;
    failures += QorSubAllocateBlock(30, &block) != 0;
    failures += QorSubReallocateBlock(block, 40, &block) != 0;
    failures += QorSubFreeBlock(block) != 0;
    // The null has to be refused before it reaches the host: the expected log holds a single "free
    // sub", from the line above.
    failures += QorSubFreeBlock(nullptr) != kNullArgumentError;
    failures += QorBasicReleaseSuite("Widget Suite", 3) != 0;
    failures += QorBasicIsEqual("x", "x") != 1 || QorBasicUndefined() != 0;

    const std::vector<std::string> expected{"acquire Widget Suite 3",
                                            "allocate basic 10",
                                            "reallocate basic 20",
                                            "free basic",
                                            "allocate sub 30",
                                            "reallocate sub 40",
                                            "free sub",
                                            "release Widget Suite"};
    if (received != expected) {
        ++failures;
        for (const std::string &call : received) {
            std::printf("host received: %s\n", call.c_str());
        }
    }

    {
        qorbasic::host::CheckedTable checked(table);
        SetUpBasicFuncs(&checked.table());
        // Dropping the first round's log lets the size check below count this round alone.
        received.clear();
        failures += QorBasicAllocateBlock(10, &block) != 0;
        failures += QorBasicFreeBlock(block) != 0;
        // block still holds the address just freed. The checked table has to answer this call
        // itself, or the block would reach std::free twice.
        failures += QorBasicFreeBlock(block) != kHostFreedBlockError;
        // One allocation and one free; a third entry would be the double free passed on.
        failures += received.size() != 2;
        failures += checked.report().misuse[MisuseKind::FreedBlock] != 1;
        // The misuse above is deliberate, so a handler that does nothing is put in place before
        // checked is destroyed at the brace.
        checked.setUncleanEndHandler([](const qorbasic::host::CheckedReport &) {});
    }

    qorbasic::host::ReferenceHost referenceHost;
    referenceHost.registerSuite("Widget Suite", 3, &widgetSuite);
    SetUpBasicFuncs(&referenceHost.table());
    failures += QorBasicAcquireSuite("Widget Suite", 3, &suite) != 0 || suite != &widgetSuite;
    failures += QorSubAllocateBlock(8, &block) != 0;
    // Taken while the block and the suite are both still held; the calls below give them back, and
    // only a fresh report shows that.
    const qorbasic::host::Report held = referenceHost.report();
    failures += held.sub.liveBlocks != 1 || held.heldSuites.size() != 1;
    failures += QorSubFreeBlock(block) != 0;
    failures += QorBasicReleaseSuite("Widget Suite", 3) != 0;
    failures += !referenceHost.report().clean();

    std::printf("%s\n", failures == 0 ? "round trip ok" : "round trip FAILED");
    return failures == 0 ? 0 : 1;
}
