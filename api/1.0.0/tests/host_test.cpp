// SPDX-License-Identifier: MIT
// The reference host, driven through the QorBasic library as a plug-in's
// unit test would drive it: suites, both heaps, misuse and the report.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::HeapStats;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

// Drives the host through the QorBasic calls and compares return codes, written slots and the
// counters in host.report(). SetUpBasicFuncs has to install the host's table before such a call
// can reach it, and only one host may live at a time. Suite and heap tests get a new host from a
// shared fixture, and each heap test runs twice, once per heap, through a record of function
// pointers. The observer and teardown tests build their own hosts, because they need a hook set
// early or have to watch a host being destroyed.
const int suiteA = 1;
// The tests compare the addresses of these two objects, not their values: two distinct objects
// show which registration an acquire found.
const int suiteB = 2;

// A plain reference host, not the kit's checked one: these tests misuse it on
// purpose and read what its report says.
class ReferenceHostTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and calls this before the body, so a body can
    // use the QorBasic calls at once and starts with zero counters.
    void SetUp() override { SetUpBasicFuncs(&host.table()); }

    // Lives as long as the fixture object. A second live host aborts, so a test on this fixture
    // must not build another.
    ReferenceHost host;
};

// ---- suites -----------------------------------------------------------------

TEST_F(ReferenceHostTest, AcquireFindsAnExactNameAndVersionMatch) {
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &suiteA));
    ASSERT_TRUE(host.registerSuite("Widget Suite", 2, &suiteB));
    // The pair of name and version is the key, so a different pointer does not make this a new
    // suite. The acquire of version 1 below still yields suiteA, which shows that the refused call
    // replaced nothing.
    EXPECT_FALSE(host.registerSuite("Widget Suite", 1, &suiteB)) << "a second registration";

    void *slot = nullptr;
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 2, &slot), 0);
    EXPECT_EQ(slot, &suiteB);
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);
    EXPECT_EQ(slot, &suiteA);

    struct Miss {
        const char *name;
        int32_t version;
        ErrorCode code;
    };
    // The name is judged before the version: an unregistered name gives the suite error even with
    // version 1, which another suite has. Names differ by case, and -1 is a version like any
    // other, not a wildcard.
    for (const Miss &miss : {Miss{"Gadget Suite", 1, kHostUnknownSuiteError},
                             Miss{"widget suite", 1, kHostUnknownSuiteError},
                             Miss{"Widget Suite", 3, kHostUnknownVersionError},
                             Miss{"Widget Suite", -1, kHostUnknownVersionError}}) {
        slot = &slot;  // a miss writes null over anything
        EXPECT_EQ(QorBasicAcquireSuite(miss.name, miss.version, &slot), miss.code) << miss.name;
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(QorBasicReleaseSuite(miss.name, miss.version), miss.code) << miss.name;
    }
    const Report report = host.report();
    // Two misses have an unknown name and two an unknown version. Each is tried once as an acquire
    // and once as a release, so each counter reaches 2 x 2 = 4.
    EXPECT_EQ(report.unknownSuiteRequests, 4u);
    EXPECT_EQ(report.unknownVersionRequests, 4u);
    EXPECT_EQ(report.misuse.total(), 0u) << "a miss is not misuse";
    // These give back the two acquisitions made at the top. They succeed only if the refused
    // releases in the loop left those references alone.
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 2), 0);
}

TEST_F(ReferenceHostTest, ReleaseDropsOneReferenceAndRefusesOneTooMany) {
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &suiteA));
    void *slot = nullptr;
    // The suite is registered but nobody holds it, so the answer is the not-acquired code and not
    // one of the unknown codes.
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), kHostNotAcquiredError);
    // Overwriting the slot with the second acquire loses nothing, because a release goes by name
    // and version and not by pointer.
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);

    Report report = host.report();
    // Two acquisitions of the same suite give one entry with a count of 2, not two entries.
    ASSERT_EQ(report.heldSuites.size(), 1u);
    EXPECT_EQ(report.heldSuites[0].name, "Widget Suite");
    EXPECT_EQ(report.heldSuites[0].references, 2u);
    EXPECT_TRUE(report.leaks());

    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), kHostNotAcquiredError);
    report = host.report();
    EXPECT_TRUE(report.heldSuites.empty());
    // One release came before any acquire and one after the count had dropped from 2 to 0, which
    // makes 2.
    EXPECT_EQ(report.misuse.releaseWithoutAcquire, 2u);
    // Misuse stays on record: the report is unclean although no suite is held any more.
    EXPECT_FALSE(report.clean());
}

// ---- heaps ------------------------------------------------------------------

// One heap as a client reaches it through QorBasic.
struct HeapCalls {
    const char *name;
    ErrorCode (*allocate)(size_t, void **);
    ErrorCode (*reallocate)(void *, size_t, void **);
    ErrorCode (*free)(void *);
    // Frees through the other heap's family, so that a test can hand a block to the wrong heap.
    ErrorCode (*freeInOther)(void *);
    // A pointer to member, so that one test body can pick this heap's counters out of any Report
    // with `report.*heap.stats`.
    HeapStats Report::*stats;
    HeapStats Report::*otherStats;
};

// This record and subHeap mirror each other: the free function of one is freeInOther of the other,
// and stats and otherStats change places.
const HeapCalls basicHeap{"Basic",           QorBasicAllocateBlock, QorBasicReallocateBlock,
                          QorBasicFreeBlock, QorSubFreeBlock,       &Report::basic,
                          &Report::sub};
const HeapCalls subHeap{"Sub",           QorSubAllocateBlock, QorSubReallocateBlock,
                        QorSubFreeBlock, QorBasicFreeBlock,   &Report::sub,
                        &Report::basic};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeapCalls. Without it, a parameter would be printed as raw bytes.
void PrintTo(const HeapCalls &heap, std::ostream *out) {
    *out << heap.name;
}

class HeapTest : public ReferenceHostTest, public ::testing::WithParamInterface<HeapCalls> {
protected:
    // GoogleTest keeps the parameter alive while the test runs, so a reference is enough.
    const HeapCalls &heap = GetParam();
    // Asks the host for a new report on each call. A HeapStats saved in a local is a snapshot and
    // has to be read again after further heap calls.
    HeapStats stats() const { return host.report().*heap.stats; }
};

TEST_P(HeapTest, CountsLiveBlocksBytesAndPeaks) {
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(heap.allocate(100, &a), 0);
    ASSERT_EQ(heap.allocate(50, &b), 0);
    HeapStats now = stats();
    EXPECT_EQ(now.liveBlocks, 2u);
    EXPECT_EQ(now.liveBytes, 150u);

    // Shrinking a from 100 to 10 leaves 10 + 50 = 60 bytes live. The peak stays at 150, so the old
    // and new copies of a are not counted together, which would have given 160.
    ASSERT_EQ(heap.reallocate(a, 10, &a), 0);
    now = stats();
    EXPECT_EQ(now.liveBlocks, 2u);
    EXPECT_EQ(now.liveBytes, 60u);
    EXPECT_EQ(now.peakBytes, 150u);

    ASSERT_EQ(heap.free(a), 0);
    ASSERT_EQ(heap.free(b), 0);
    now = stats();
    EXPECT_EQ(now.liveBlocks, 0u);
    EXPECT_EQ(now.liveBytes, 0u);
    EXPECT_EQ(now.peakBlocks, 2u);
    EXPECT_EQ(now.peakBytes, 150u);
    // A resize has its own counter and adds to neither of the others: two allocations, one
    // reallocation and two frees, although the reference heap moves a resized block.
    EXPECT_EQ(now.allocations, 2u);
    EXPECT_EQ(now.reallocations, 1u);
    EXPECT_EQ(now.frees, 2u);
    EXPECT_EQ((host.report().*heap.otherStats).allocations, 0u) << "the other heap was used";
    EXPECT_TRUE(host.report().clean());
}

TEST_P(HeapTest, EveryBlockHasTheDocumentedAlignment) {
    // Holds every block until the loop is over, so that no later allocation can pass merely by
    // getting an earlier, aligned address again.
    std::vector<void *> blocks;
    for (const std::size_t size : {0, 1, 7, 24, 100, 4097}) {
        void *block = nullptr;
        ASSERT_EQ(heap.allocate(size, &block), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment, 0u)
            << size << " bytes";
        // Gives sizes that are mostly not round: 0 becomes 5, 7 becomes 26 and 4097 becomes 12296.
        // The new address has to be aligned as well, since a resize may move the block.
        ASSERT_EQ(heap.reallocate(block, size * 3 + 5, &block), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment, 0u)
            << size << " bytes resized";
        blocks.push_back(block);
    }
    for (void *block : blocks) {
        EXPECT_EQ(heap.free(block), 0);
    }
}

TEST_P(HeapTest, SizeZeroGivesDistinctLiveBlocks) {
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(heap.allocate(0, &a), 0);
    ASSERT_EQ(heap.allocate(0, &b), 0);
    EXPECT_NE(a, nullptr);
    // Two empty blocks must differ in address, or the host could not tell which of them a later
    // free means.
    EXPECT_NE(a, b);
    EXPECT_EQ(stats().liveBlocks, 2u);
    // Blocks of size 0 show only in the block count, so a leaked one is found through liveBlocks
    // and not through liveBytes.
    EXPECT_EQ(stats().liveBytes, 0u);

    void *c = nullptr;
    ASSERT_EQ(heap.allocate(8, &c), 0);
    ASSERT_EQ(heap.reallocate(c, 0, &c), 0) << "resizing to 0 is a resize, not a free";
    EXPECT_EQ(stats().liveBlocks, 3u);
    // Each block still needs its own free, including c, which now holds 0 bytes.
    for (void *block : {a, b, c}) {
        EXPECT_EQ(heap.free(block), 0);
    }
}

TEST_P(HeapTest, PeaksCountTheBlockJustMade) {
    void *a = nullptr;
    void *b = nullptr;
    void *c = nullptr;
    struct Step {
        // Kept as a callable so that the loop decides when it runs. The lambdas capture the
        // pointers by reference, so the resize in step 2 sees the address that step 0 stored in a.
        std::function<ErrorCode()> call;
        std::size_t peakBlocks;
        std::size_t peakBytes;
    };
    // Live bytes run 100, 150, 350 (300 + 50), 300, 300 and 380 (300 + 80). The free in step 3
    // lowers the live count but not the peak, and the empty block in step 4 raises the live blocks
    // only back to 2.
    const Step steps[] = {
        {[&] { return heap.allocate(100, &a); }, 1, 100},
        {[&] { return heap.allocate(50, &b); }, 2, 150},
        {[&] { return heap.reallocate(a, 300, &a); }, 2, 350},
        {[&] { return heap.free(b); }, 2, 350},
        {[&] { return heap.allocate(0, &b); }, 2, 350},
        {[&] { return heap.allocate(80, &c); }, 3, 380},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_EQ(steps[i].call(), 0) << "step " << i;
        // Read after every step, so a peak that was brought up to date only by the following call
        // would be noticed.
        const HeapStats now = stats();
        EXPECT_EQ(now.peakBlocks, steps[i].peakBlocks) << "step " << i;
        EXPECT_EQ(now.peakBytes, steps[i].peakBytes) << "step " << i;
    }
    for (void *block : {a, b, c}) {
        EXPECT_EQ(heap.free(block), 0);
    }
}

TEST_P(HeapTest, AResizeGivesTheOldBlockBack) {
    void *old = nullptr;
    ASSERT_EQ(heap.allocate(32, &old), 0);
    // A separate slot keeps the old address at hand, which the stale calls below need.
    void *resized = nullptr;
    ASSERT_EQ(heap.reallocate(old, 64, &resized), 0);
    ASSERT_NE(resized, old) << "the reference heap moves every resized block";
    EXPECT_EQ(stats().liveBlocks, 1u);
    EXPECT_EQ(heap.free(old), kHostFreedBlockError) << "the old block is still live";
    // The refused resize must leave `resized` as it was, because the next line frees the live
    // block through it.
    EXPECT_EQ(heap.reallocate(old, 8, &resized), kHostFreedBlockError);
    EXPECT_EQ(heap.free(resized), 0);
    EXPECT_EQ(stats().liveBlocks, 0u);
}

TEST_P(HeapTest, ResizeKeepsTheContentsUpToTheSmallerSize) {
    void *block = nullptr;
    ASSERT_EQ(heap.allocate(64, &block), 0);
    for (int i = 0; i < 64; ++i) {
        // Because 7 is odd, the 64 values are all different modulo 256 (i = 37 gives 259, stored
        // as 3), so a shifted or partial copy would show.
        static_cast<unsigned char *>(block)[i] = static_cast<unsigned char>(i * 7);
    }
    ASSERT_EQ(heap.reallocate(block, 4096, &block), 0);
    // Only the first 40 bytes have survived both moves by contract, so the loop below stops there.
    ASSERT_EQ(heap.reallocate(block, 40, &block), 0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(static_cast<unsigned char *>(block)[i], static_cast<unsigned char>(i * 7)) << i;
    }
    EXPECT_EQ(heap.free(block), 0);
}

TEST_P(HeapTest, RefusesMisuseWithItsOwnCodeAndCountsIt) {
    void *block = nullptr;
    ASSERT_EQ(heap.allocate(32, &block), 0);
    // Stays live to the end, so that the final count shows the refusals did not touch a
    // neighbouring block.
    void *other = nullptr;
    ASSERT_EQ(heap.allocate(16, &other), 0);

    // Through the other family's handle: refused, and the block stays live.
    EXPECT_EQ(heap.freeInOther(block), kHostWrongHeapError);
    EXPECT_EQ(stats().liveBlocks, 2u);

    // Stack memory, so its address cannot be one that a heap gave out.
    char never[16];
    // The slot holds its own address, a non-null value that no block can have, so any write to it
    // would be seen.
    void *slot = &slot;
    EXPECT_EQ(heap.free(never), kHostUnknownBlockError);
    EXPECT_EQ(heap.reallocate(never, 8, &slot), kHostUnknownBlockError);
    EXPECT_EQ(slot, &slot) << "a refused resize wrote the slot";

    ASSERT_EQ(heap.free(block), 0);
    EXPECT_EQ(heap.free(block), kHostFreedBlockError);
    EXPECT_EQ(heap.reallocate(block, 8, &slot), kHostFreedBlockError);
    // That the block was freed outweighs the wrong family: the code is the freed one, and
    // wrongHeap does not rise.
    EXPECT_EQ(heap.freeInOther(block), kHostFreedBlockError);

    const Report report = host.report();
    // One free through the other family, two calls on `never`, and three on the freed block: a
    // free, a resize and a free through the other family.
    EXPECT_EQ(report.misuse.wrongHeap, 1u);
    EXPECT_EQ(report.misuse.unknownBlock, 2u);
    EXPECT_EQ(report.misuse.freedBlock, 3u);
    EXPECT_EQ((report.*heap.stats).liveBlocks, 1u);
    EXPECT_EQ(heap.free(other), 0);
    EXPECT_FALSE(host.report().clean());
}

TEST_P(HeapTest, AnswersAnImpossibleSizeWithOutOfMemory) {
    void *slot = &slot;
    EXPECT_EQ(heap.allocate(SIZE_MAX, &slot), kHostOutOfMemoryError);
    // Unlike a missed suite, which nulls the slot, a failed allocation leaves it as it was.
    EXPECT_EQ(slot, &slot);

    void *block = nullptr;
    ASSERT_EQ(heap.allocate(4, &block), 0);
    // Four bytes include the terminating zero, which EXPECT_STREQ needs when it reads the block
    // back.
    std::memcpy(block, "abc", 4);
    void *resized = &slot;
    EXPECT_EQ(heap.reallocate(block, SIZE_MAX, &resized), kHostOutOfMemoryError);
    EXPECT_EQ(resized, &slot);
    EXPECT_STREQ(static_cast<char *>(block), "abc") << "a failed resize lost the block";
    // The refused allocation and the refused resize each count once.
    EXPECT_EQ(stats().failedAllocations, 2u);
    EXPECT_EQ(heap.free(block), 0);
    // Running out of memory is neither a leak nor misuse, so the verdict stays good once the block
    // is freed.
    EXPECT_TRUE(host.report().clean());
}

// The lambda gives each instance a readable ending, as in
// BothHeaps/HeapTest.SizeZeroGivesDistinctLiveBlocks/Sub. GoogleTest requires these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothHeaps, HeapTest, ::testing::Values(basicHeap, subHeap),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReferenceHostTest, RefusesAHandleThatNamesNeitherHeap) {
    int stranger = 0;
    void *slot = nullptr;
    // Goes straight to the table, because the QorBasic functions take no handle and so cannot pass
    // a foreign one.
    const BasicFuncs &table = host.table();
    EXPECT_EQ(table.AllocateBlock(&stranger, 8, "", &slot), kHostUnknownHandleError);
    // &slot is no block either, yet the handle error comes back: the handle is judged before the
    // block.
    EXPECT_EQ(table.FreeBlock(&stranger, &slot), kHostUnknownHandleError);
    EXPECT_EQ(table.ReallocateBlock(nullptr, &slot, 8, "", &slot), kHostUnknownHandleError);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(host.report().misuse.unknownHandle, 3u);
}

// ---- the call observer --------------------------------------------------------

struct ExpectedEvent {
    const char *exportName;
    const char *operation;
    // Suite operations have no handle, so "-" stands in its place.
    const char *handleWord;
    // Name and version for a suite, the requested size for an allocation or resize, and empty for
    // a free.
    const char *detail;
    ErrorCode code;
};

TEST(CallObserverTest, SeesEveryHostOperationAsTheHostServedIt) {
    ReferenceHost host;
    std::vector<qorbasic::host::CallEvent> events;
    // Set before the first operation, so that none is missed. Registering a suite is not an
    // operation of the table and gives no event.
    host.setCallObserver(
        [&events](const qorbasic::host::CallEvent &event) { events.push_back(event); });
    SetUpBasicFuncs(&host.table());
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &suiteA));

    void *slot = nullptr;
    void *block = nullptr;
    void *subBlock = nullptr;
    int stranger = 0;
    QorBasicAcquireSuite("Widget Suite", 1, &slot);
    QorBasicAcquireSuite("Gadget Suite", 3, &slot);
    QorBasicReleaseSuite("Widget Suite", 1);
    QorBasicAllocateBlock(24, &block);
    // A basic block resized through the sub family is refused, so `block` is still valid for the
    // resize on the next line.
    QorSubReallocateBlock(block, 8, &slot);
    QorBasicReallocateBlock(block, 32, &block);
    QorBasicFreeBlock(block);
    QorSubAllocateBlock(0, &subBlock);
    QorSubFreeBlock(subBlock);
    QorBasicFreeBlock(nullptr);  // refused by QorBasic: the host sees nothing
    host.table().FreeBlock(&stranger, &slot);

    // Eleven calls give ten events, since the null free never reaches the host. The order is the
    // order of the calls, and refused calls appear with their error code.
    const ExpectedEvent expected[] = {
        {"QorBasicAcquireSuite", "AcquireSuite", "-", "\"Widget Suite\" v1", 0},
        {"QorBasicAcquireSuite", "AcquireSuite", "-", "\"Gadget Suite\" v3",
         kHostUnknownSuiteError},
        {"QorBasicReleaseSuite", "ReleaseSuite", "-", "\"Widget Suite\" v1", 0},
        {"QorBasicAllocateBlock", "AllocateBlock", "BasicAllocateHandle", "size 24", 0},
        {"QorSubReallocateBlock", "ReallocateBlock", "SubReallocateHandle", "size 8",
         kHostWrongHeapError},
        {"QorBasicReallocateBlock", "ReallocateBlock", "BasicReallocateHandle", "size 32", 0},
        {"QorBasicFreeBlock", "FreeBlock", "BasicFreeHandle", "", 0},
        {"QorSubAllocateBlock", "AllocateBlock", "SubAllocateHandle", "size 0", 0},
        {"QorSubFreeBlock", "FreeBlock", "SubFreeHandle", "", 0},
        {"?", "FreeBlock", "unknown handle", "", kHostUnknownHandleError},
    };
    // Has to stop the test on a mismatch, since the loop indexes `expected` by the number of
    // events.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const qorbasic::host::CallEvent &event = events[i];
        const ExpectedEvent &want = expected[i];
        EXPECT_STREQ(event.exportName, want.exportName) << "event " << i;
        EXPECT_STREQ(event.operation, want.operation) << "event " << i;
        EXPECT_STREQ(event.handleWord, want.handleWord) << "event " << i;
        EXPECT_EQ(event.detail, want.detail) << "event " << i;
        EXPECT_EQ(event.code, want.code) << "event " << i;
    }
}

// ---- the report ---------------------------------------------------------------

TEST(ReportTest, EachLeakAndEachKindOfMisuseAloneMakesAReportUnclean) {
    struct Case {
        const char *what;
        // Puts exactly one fault into an otherwise empty report.
        std::function<void(Report &)> make;
        bool leaks;
    };
    const Case cases[] = {
        {"a suite held",
         [](Report &r) {
             r.heldSuites.push_back({"Widget Suite", 1, 1});
         },
         true},
        {"a basic block live", [](Report &r) { r.basic.liveBlocks = 1; }, true},
        {"a sub block live", [](Report &r) { r.sub.liveBlocks = 1; }, true},
        {"a release without acquire", [](Report &r) { r.misuse.releaseWithoutAcquire = 1; }, false},
        {"a freed block", [](Report &r) { r.misuse.freedBlock = 1; }, false},
        {"an unknown block", [](Report &r) { r.misuse.unknownBlock = 1; }, false},
        {"a wrong heap", [](Report &r) { r.misuse.wrongHeap = 1; }, false},
        {"an unknown handle", [](Report &r) { r.misuse.unknownHandle = 1; }, false},
        {"a write past the end", [](Report &r) { r.misuse.writtenPastEnd = 1; }, false},
        {"a write before the start", [](Report &r) { r.misuse.writtenBeforeStart = 1; }, false},
        {"a write after free", [](Report &r) { r.misuse.writtenAfterFree = 1; }, false},
    };
    for (const Case &c : cases) {
        Report report;
        c.make(report);
        EXPECT_EQ(report.leaks(), c.leaks) << c.what;
        EXPECT_FALSE(report.clean()) << c.what;
        // A leak leaves the misuse total at 0, while each kind of misuse must add its 1, so a
        // counter left out of total() would fail here.
        EXPECT_EQ(report.misuse.total(), c.leaks ? 0u : 1u) << c.what;
    }
    // None of these counters affects the verdict. Live blocks are a separate field and stay 0
    // here.
    Report probing;
    probing.unknownSuiteRequests = probing.unknownVersionRequests = 3;
    probing.refusedAcquisitions = 1;
    probing.basic.allocations = probing.basic.frees = 2;
    EXPECT_TRUE(probing.clean()) << "probing for suites, refusals on purpose and freeing all";
}

TEST_F(ReferenceHostTest, TheReportNamesWhatLeakedAndTheMisuse) {
    ASSERT_TRUE(host.registerSuite("Widget Suite", 7, &suiteA));
    void *slot = nullptr;
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 7, &slot), 0);
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(24, &block), 0);
    // The refused free adds misuse and leaves the block live, so a single report shows both halves
    // of the verdict.
    EXPECT_EQ(QorBasicFreeBlock(block), kHostWrongHeapError);

    std::ostringstream text;
    text << host.report();
    EXPECT_NE(text.str().find("\"Widget Suite\" v7 x1"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("sub heap: 1 blocks, 24 bytes live"), std::string::npos);
    EXPECT_NE(text.str().find("1 wrong heap"), std::string::npos);
    EXPECT_NE(text.str().find("verdict: LEAKS and MISUSE"), std::string::npos);
    EXPECT_EQ(QorSubFreeBlock(block), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 7), 0);
}

TEST(HostTeardownTest, PrintsAnUncleanReportAndLeavesTheTableSafe) {
    ::testing::internal::CaptureStderr();
    {
        // The inner scope destroys the host while stderr is still captured, since the report is
        // printed as the host ends.
        ReferenceHost host;
        SetUpBasicFuncs(&host.table());
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("basic heap: 1 blocks, 10 bytes live"), std::string::npos) << printed;
    EXPECT_NE(printed.find("verdict: LEAKS"), std::string::npos);

    // The installed table outlives the host: late calls are refused.
    void *slot = nullptr;
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), kHostNotRunningError);
    EXPECT_EQ(QorBasicAllocateBlock(10, &slot), kHostNotRunningError);
    // The address is no block, but a host that is gone answers with the not-running code before
    // that matters.
    EXPECT_EQ(QorSubFreeBlock(&slot), kHostNotRunningError);
}

TEST(HostTeardownTest, AnUncleanEndHandlerGetsTheReportOnceInPlaceOfThePrint) {
    // Declared outside both scopes, because the handler writes to it while a host is being
    // destroyed.
    std::vector<Report> handed;
    ::testing::internal::CaptureStderr();
    {
        ReferenceHost host;
        // Copies the report, so that it can be read after the host has ended.
        host.setUncleanEndHandler([&handed](const Report &last) { handed.push_back(last); });
        SetUpBasicFuncs(&host.table());
        void *block = nullptr;
        ASSERT_EQ(QorSubAllocateBlock(12, &block), 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].sub.liveBlocks, 1u);
    EXPECT_EQ(handed[0].sub.liveBytes, 12u);

    ::testing::internal::CaptureStderr();
    {
        ReferenceHost host;
        host.setUncleanEndHandler([&handed](const Report &last) { handed.push_back(last); });
        host.setUncleanEndHandler(nullptr);  // the print again
        SetUpBasicFuncs(&host.table());
        void *block = nullptr;
        ASSERT_EQ(QorSubAllocateBlock(12, &block), 0);
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("verdict: LEAKS"), std::string::npos);
    // Still the one report from the first host: the handler that was set and then cleared did not
    // run.
    EXPECT_EQ(handed.size(), 1u);
}

TEST(HostTeardownTest, ACleanHostPrintsNothing) {
    ::testing::internal::CaptureStderr();
    {
        ReferenceHost host;
        SetUpBasicFuncs(&host.table());
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
        ASSERT_EQ(QorBasicFreeBlock(block), 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(HostDeathTest, ASecondLiveHostAborts) {
    ReferenceHost first;
    // The statement runs in a child process, so the abort does not end the test program. The text
    // is a pattern matched against what the child writes to stderr.
    EXPECT_DEATH({ ReferenceHost second; }, "a second ReferenceHost");
}

}  // namespace
