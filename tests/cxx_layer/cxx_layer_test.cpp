// SPDX-License-Identifier: MIT
// The C++ layer (qorbasic.hpp) against the reference host, whose report shows every acquisition,
// block and misuse, and against a host whose blocks start at odd addresses.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::FamilyCounts;
using qorbasic::host::MisuseKind;
using qorbasic::host::Report;
using qorbasic::host::testing::HasCode;
using qorbasic::host::testing::HostTest;
using qorbasic::host::testing::IsOk;

// ---- describe ---------------------------------------------------------------

TEST(CxxLayerDescribeTest, ShowsFourPrintableLettersQuotedAndAnyOtherCodeInDecimal) {
    struct Case {
        ErrorCode code;
        const char *text;
    };
    // 0x20207E20 consists of spaces and a tilde, the two ends of the printable range, so it is
    // quoted. The next two codes end in 1F and 7F, one step outside either end, and come out in
    // decimal. 0xC1424344 has a first byte above 7F and, as a signed 32-bit value, prints as a
    // negative number.
    for (const Case &c :
         {Case{0, "0"}, Case{kNullArgumentError, "'Parm'"}, Case{kHostOutOfMemoryError, "'Oom!'"},
          Case{0x20207E20, "'  ~ '"}, Case{0x5061721F, "1348563487"},  // a control byte
          Case{0x5061727F, "1348563583"},                              // DEL
          Case{static_cast<ErrorCode>(0xC1424344u), "-1052622012"}, Case{-1, "-1"},
          Case{12, "12"}}) {
        EXPECT_EQ(qorbasic::describe(c.code), c.text);
        EXPECT_EQ(qorbasic::host::describeCode(c.code), c.text) << "the host's text is the layer's";
    }
}

// ---- suite leases -----------------------------------------------------------

int widgetSuite = 42;

class CxxLayerLeaseTest : public HostTest {
protected:
    // Only version 1 is registered, so asking for version 2 fails unless a test registers it too.
    void SetUp() override { ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite)); }

    // Reads the first held entry alone, so the answer fits tests that hold a single version of the
    // suite; with nothing held the list is empty and the count is 0.
    std::size_t held() const {
        const Report report = host.report();
        return report.heldSuites.empty() ? 0 : report.heldSuites[0].references;
    }
};

using Lease = qorbasic::Suite<int>;

// The reference count is followed step by step: 1 for the first lease, 1 after the move, 2 with a
// second lease, 1 after the assignment, 9 in the vector and 0 after the scope.
TEST_F(CxxLayerLeaseTest, ReleasesEachAcquisitionOnceThroughMovesAndDestruction) {
    {
        Lease lease("Widget Suite", 1);
        ASSERT_TRUE(lease);
        EXPECT_THAT(lease.code(), IsOk());
        EXPECT_EQ(lease.get(), &widgetSuite);
        EXPECT_EQ(*lease, 42);
        EXPECT_EQ(held(), 1u);

        Lease moved(std::move(lease));
        // Reading the moved-from lease is intended: it must be empty, or its destructor would
        // release the same acquisition a second time.
        EXPECT_FALSE(lease);
        EXPECT_EQ(lease.get(), nullptr);
        EXPECT_TRUE(moved);
        EXPECT_EQ(held(), 1u);

        Lease other("Widget Suite", 1);
        EXPECT_EQ(held(), 2u);
        // Both leases hold a reference here. The assignment must release the one in other before
        // or while taking over the one in moved, which brings the count from 2 to 1.
        other = std::move(moved);
        EXPECT_EQ(held(), 1u) << "the assigned-to lease gave its own acquisition back";
        EXPECT_EQ(other.get(), &widgetSuite);

        std::vector<Lease> leases;
        leases.push_back(std::move(other));
        for (int i = 0; i < 8; ++i) {
            leases.emplace_back("Widget Suite", 1);  // growing moves the leases
        }
        // One lease moved in and eight made in place. A move that released or duplicated a
        // reference during growth would change this sum.
        EXPECT_EQ(held(), 9u);
    }
    EXPECT_EQ(held(), 0u);
    // A count of 0 alone would not reveal one release too many, so the misuse counter is checked
    // as well.
    EXPECT_EQ(host.report().misuse[MisuseKind::ReleaseWithoutAcquire], 0u);
}

TEST_F(CxxLayerLeaseTest, MoveAssignmentTakesOverTheOtherLeasesVersionToo) {
    int widgetTwo = 2;
    ASSERT_TRUE(host.registerSuite("Widget Suite", 2, &widgetTwo));
    // Looks an entry up by version, because held() reads only the first. Both returns must have
    // the same type for the lambda's deduced result, hence the std::size_t{0}.
    const auto heldOf = [this](std::int32_t version) {
        for (const qorbasic::host::HeldSuite &suite : host.report().heldSuites) {
            if (suite.version == version) {
                return suite.references;
            }
        }
        return std::size_t{0};
    };
    {
        Lease lease("Widget Suite", 1);
        Lease other("Widget Suite", 2);
        // The two leases differ in version and pointer but not in name. If the version stayed
        // behind, the destructor would release version 1, which is no longer held, and leave
        // version 2 acquired.
        lease = std::move(other);
        EXPECT_EQ(heldOf(1), 0u);
        EXPECT_EQ(heldOf(2), 1u);
        EXPECT_EQ(lease.get(), &widgetTwo);
    }
    EXPECT_EQ(heldOf(2), 0u) << "the release went to the old version";
    EXPECT_EQ(host.report().misuse[MisuseKind::ReleaseWithoutAcquire], 0u);
}

TEST_F(CxxLayerLeaseTest, AnEarlyReleaseIsTheOnlyRelease) {
    {
        Lease lease("Widget Suite", 1);
        // The release empties the lease at once, so the second call below finds nothing to give
        // back, and neither does the destructor.
        EXPECT_THAT(lease.release(), IsOk());
        EXPECT_FALSE(lease);
        EXPECT_EQ(lease.get(), nullptr);
        EXPECT_EQ(held(), 0u);
        EXPECT_THAT(lease.release(), HasCode(kNullArgumentError)) << "nothing is held";
    }
    EXPECT_EQ(host.report().misuse[MisuseKind::ReleaseWithoutAcquire], 0u);
}

TEST_F(CxxLayerLeaseTest, AFailedAcquisitionHoldsNothingAndReleasesNothing) {
    struct Case {
        const char *name;
        std::int32_t version;
        ErrorCode code;
    };
    // The cases fail on the name, on the version and on a null name. Each lease is destroyed at
    // the end of its turn, before the report is read.
    for (const Case &c : {Case{"Gadget Suite", 1, kHostUnknownSuiteError},
                          Case{"Widget Suite", 2, kHostUnknownVersionError},
                          Case{nullptr, 1, kNullArgumentError}}) {
        Lease lease(c.name, c.version);
        EXPECT_FALSE(lease);
        EXPECT_EQ(lease.get(), nullptr);
        EXPECT_THAT(lease.code(), HasCode(c.code));
    }
    const Report report = host.report();
    // The first case accounts for this count and the second for the next one; the null name adds
    // to neither.
    EXPECT_EQ(report.unknownSuiteRequests, 1u) << "a release reached the host";
    EXPECT_EQ(report.unknownVersionRequests, 1u) << "a release reached the host";
}

// ---- blocks -----------------------------------------------------------------

}  // namespace

// One family as the tests see it: its block type and its heap in the report.
// Named outside the anonymous namespace, so that the cases read
// CxxLayerBlockTest.Name<family::Basic>.
namespace family {
// Pointers to members let one test body pick its counts out of a report: heap is the family under
// test, other the one that must stay untouched.
struct Basic {
    using Block = qorbasic::BasicBlock;
    static constexpr FamilyCounts Report::*heap = &Report::basic;
    static constexpr FamilyCounts Report::*other = &Report::sub;
};
struct Sub {
    using Block = qorbasic::SubBlock;
    static constexpr FamilyCounts Report::*heap = &Report::sub;
    static constexpr FamilyCounts Report::*other = &Report::basic;
};
}  // namespace family

namespace {

// The fixture's end check fails a test whose block was freed through the wrong family.
template <class Family>
class CxxLayerBlockTest : public HostTest {
protected:
    using Block = typename Family::Block;
    // Takes a new report on every call and returns the counts by value, so a result kept in a
    // variable does not follow later allocations.
    FamilyCounts heap() const { return host.report().*Family::heap; }
    FamilyCounts other() const { return host.report().*Family::other; }
};

// Numbered, as GoogleTest numbers a typed suite by default, so that the
// tests' names end in the family's type (a name generator is given all the
// same: clang's -pedantic refuses the macro without one).
struct FamilyNumber {
    template <class Family>
    static std::string GetName(int index) {
        return std::to_string(index);
    }
};

using Families = ::testing::Types<family::Basic, family::Sub>;
TYPED_TEST_SUITE(CxxLayerBlockTest, Families, FamilyNumber);

// Eleven blocks are allocated in all: those of 24, 8 and 4 bytes and eight of 16. Moves must
// neither allocate nor free, which the comparison of frees with allocations at the end confirms.
TYPED_TEST(CxxLayerBlockTest, FreesEachBlockOnceThroughItsOwnFamily) {
    using Block = typename TestFixture::Block;
    {
        Block block(24);
        ASSERT_TRUE(block);
        EXPECT_THAT(block.code(), IsOk());
        EXPECT_EQ(block.size(), 24u);
        std::memset(block.data(), 0x5A, block.size());
        EXPECT_EQ(this->heap().liveBlocks, 1u);

        Block moved(std::move(block));
        // The moved-from block must report no data and size 0; if it kept the pointer, the same
        // block would be freed twice.
        EXPECT_FALSE(block);
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(block.size(), 0u);

        Block other(8);
        // other gives up its 8 bytes, the first free of this test, and takes over the 24-byte
        // block together with its size.
        other = std::move(moved);
        EXPECT_EQ(this->heap().frees, 1u) << "the assigned-to block freed its own";
        EXPECT_EQ(other.size(), 24u);

        std::vector<Block> blocks;
        blocks.push_back(std::move(other));
        for (int i = 0; i < 8; ++i) {
            blocks.emplace_back(16);  // growing moves the blocks
        }
        // The 24-byte block moved into the vector plus eight of 16 bytes; the variables it was
        // moved out of own nothing any more.
        EXPECT_EQ(this->heap().liveBlocks, 9u);

        Block early(4);
        // An early free has to leave the object empty, so that the destructor does not free the
        // block again.
        EXPECT_THAT(early.free(), IsOk());
        EXPECT_FALSE(early);
        EXPECT_THAT(early.free(), HasCode(kNullArgumentError)) << "nothing is owned";
    }
    const FamilyCounts heap = this->heap();
    EXPECT_EQ(heap.liveBlocks, 0u);
    EXPECT_EQ(heap.frees, heap.allocations);
    // Both counts must be 0 for the sum to be 0, so a single check covers allocations and frees in
    // the wrong family.
    EXPECT_EQ(this->other().allocations + this->other().frees, 0u) << "the other heap was used";
}

TYPED_TEST(CxxLayerBlockTest, ResizeKeepsTheContentsAndOnFailureTheOldBlock) {
    using Block = typename TestFixture::Block;
    Block block(8);
    // Seven letters and the terminator fill the 8 bytes exactly, so the string comparisons below
    // also show that the last byte survived.
    std::memcpy(block.data(), "abcdefg", 8);
    ASSERT_THAT(block.resize(4096), IsOk());
    EXPECT_EQ(block.size(), 4096u);
    EXPECT_STREQ(static_cast<const char *>(block.data()), "abcdefg");

    void *const before = block.data();
    // No host can serve SIZE_MAX bytes. As with realloc, the failure must leave the old block
    // owned, with its address, size and contents unchanged.
    EXPECT_THAT(block.resize(SIZE_MAX), HasCode(kHostOutOfMemoryError));
    EXPECT_EQ(block.data(), before);
    EXPECT_EQ(block.size(), 4096u);
    EXPECT_STREQ(static_cast<const char *>(block.data()), "abcdefg");
    EXPECT_EQ(this->heap().liveBlocks, 1u);

    // Ownership passes to none, which frees the 4096 bytes at the end of the test; block is left
    // empty for the check below.
    Block none(std::move(block));
    EXPECT_THAT(block.resize(16), HasCode(kNullArgumentError)) << "nothing is owned";
}

TYPED_TEST(CxxLayerBlockTest, AFailedAllocationOwnsNothingAndFreesNothing) {
    using Block = typename TestFixture::Block;
    {
        Block block(SIZE_MAX);
        EXPECT_FALSE(block);
        EXPECT_THAT(block.code(), HasCode(kHostOutOfMemoryError));
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(block.size(), 0u);
    }
    // Read after the scope has closed, so the destructor has already run: a free of the block that
    // was never obtained would be counted by now.
    EXPECT_EQ(this->heap().failedRequests, 1u);
    EXPECT_EQ(this->heap().frees, 0u);
}

// ---- allocators and containers ----------------------------------------------

using qorbasic::BasicAllocator;
using qorbasic::SubAllocator;

using SubString = std::basic_string<char, std::char_traits<char>, SubAllocator<char>>;
// A string this long must allocate, which makes its block countable in the report.
const char longText[] = "a text too long for any string's own small buffer";

static_assert(BasicAllocator<int>() == BasicAllocator<std::string>(), "one family is one heap");
// With this trait a container may take over another's storage on move assignment without comparing
// the allocators.
static_assert(std::allocator_traits<SubAllocator<int>>::is_always_equal::value, "stateless");
// A container may rebind its allocator to void, as node-based and small-buffer containers do.
static_assert(std::is_same<std::allocator_traits<BasicAllocator<int>>::rebind_alloc<void>,
                           BasicAllocator<void>>::value,
              "rebinding to void keeps the family");
static_assert(SubAllocator<void>() == SubAllocator<int>(),
              "an allocator of void is a complete type, equal to its family's others");

using CxxLayerContainerTest = HostTest;

// Both comparisons of two allocators of one family, of the same or of different value types.
template <class A, class B>
void expectEqualAllocators(const A &a, const B &b) {
    // Both operators in both operand orders, because for different value types a == b and b == a
    // are separate instantiations.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(b != a);
}

TEST(CxxLayerAllocatorTest, AllocatorsOfOneFamilyCompareEqualWhateverTheirType) {
    expectEqualAllocators(BasicAllocator<int>(), BasicAllocator<int>());
    expectEqualAllocators(BasicAllocator<int>(), BasicAllocator<std::string>());
    expectEqualAllocators(SubAllocator<char>(), SubAllocator<char>());
    expectEqualAllocators(SubAllocator<char>(), SubAllocator<std::uint64_t>());
}

// A size hidden from the compiler, whose object-size checks refuse a constant one too large.
std::size_t hidden(std::size_t size) {
    volatile std::size_t copy = size;
    return copy;
}

TEST_F(CxxLayerContainerTest, ContainersTakeTheirMemoryFromTheirFamilysHeap) {
    {
        std::vector<int, BasicAllocator<int>> numbers(100, 7);
        // allocate_shared places the value and its control block in one allocation, so this adds
        // one basic block, not two.
        const auto shared = std::allocate_shared<long>(BasicAllocator<long>(), 5L);
        SubString text(longText);
        std::map<int, SubString, std::less<int>, SubAllocator<std::pair<const int, SubString>>>
            names;
        // The names are short enough for the strings' internal buffers, so each entry costs its
        // map node and no further block.
        names.emplace(1, "one");
        names.emplace(2, "two");
        std::pmr::vector<int> pooled({1, 2, 3}, &qorbasic::subResource());
        std::pmr::string pmrText(longText, &qorbasic::basicResource());

        const Report report = host.report();
        EXPECT_EQ(report.basic.liveBlocks, 3u) << report;  // vector, shared_ptr, pmr::string
        EXPECT_EQ(report.sub.liveBlocks, 4u) << report;    // string, two map nodes, pmr::vector
        // A lower bound: the vector's 100 ints and the text with its terminator are certain, while
        // the control block and spare capacity come on top.
        EXPECT_GE(report.basic.liveBytes, 100 * sizeof(int) + sizeof(longText));
        EXPECT_EQ(numbers[99] + *shared, 12);
        EXPECT_EQ(names.at(2), "two");
        EXPECT_EQ(text, longText);
    }
    const Report report = host.report();
    EXPECT_EQ(report.basic.frees, 3u);
    EXPECT_EQ(report.sub.frees, 4u);
}

TEST_F(CxxLayerContainerTest, ARefusedOrOversizedRequestThrowsBadAlloc) {
    // One-byte elements make the product SIZE_MAX itself, which does not overflow, so the request
    // reaches the host and is counted as refused there.
    EXPECT_THROW(BasicAllocator<char>().allocate(SIZE_MAX), std::bad_alloc);
    EXPECT_EQ(host.report().basic.failedRequests, 1u);
    // A quarter of SIZE_MAX times 8 bytes is about twice what std::size_t holds. Wrapped, it would
    // become a different, smaller request, so it has to be caught before the host is called.
    EXPECT_THROW(SubAllocator<std::uint64_t>().allocate(SIZE_MAX / 4), std::bad_array_new_length);
    EXPECT_EQ(host.report().sub.failedRequests, 0u) << "an overflowing size reached the host";
    // The size alone fits, but padding for alignment 8 adds a pointer and 7 bytes, which carries
    // SIZE_MAX - 8 past the limit. The sub heap's count of 0 below shows that the host was not
    // asked.
    EXPECT_THROW(static_cast<void>(qorbasic::subResource().allocate(hidden(SIZE_MAX - 8), 8)),
                 std::bad_alloc);
    EXPECT_THROW(static_cast<void>(qorbasic::subResource().allocate(hidden(SIZE_MAX - 8), 64)),
                 std::bad_array_new_length);
    // PTRDIFF_MAX plus the padding still fits std::size_t, so this request does reach the host, as
    // the basic heap's second refusal.
    EXPECT_THROW(static_cast<void>(qorbasic::basicResource().allocate(PTRDIFF_MAX, 64)),
                 std::bad_alloc);
    EXPECT_EQ(host.report().sub.failedRequests, 0u);
    EXPECT_EQ(host.report().basic.failedRequests, 2u);
}

// A type aligned beyond std::max_align_t, which no host promises.
struct alignas(64) Wide {
    // The array fills the struct to exactly 64 bytes, so in a vector every element is aligned if
    // the first one is. Tests write to byte 63, the last one, to see that the whole element
    // survives.
    unsigned char bytes[64];
};

static_assert(std::is_base_of<std::bad_alloc, qorbasic::AllocationFailure>::value,
              "a handler of std::bad_alloc catches the layer's failures");

// What an allocation of one kind throws when the host refuses it: the host's own code.
TEST_F(CxxLayerContainerTest, ARefusalThrowsTheHostsCode) {
    struct Case {
        const char *what;
        std::function<void()> allocate;
    };
    const ErrorCode refusal = 0x4E6F7065;  // 'Nope'
    // The cases cover an allocator with an ordinary type and with an over-aligned one, and a
    // resource with a small and with a large alignment. On each route the host's code has to
    // arrive unchanged in the exception.
    for (const Case &c : {
             Case{"BasicAllocator<int>", [] { BasicAllocator<int>().allocate(3); }},
             Case{"SubAllocator over-aligned", [] { SubAllocator<Wide>().allocate(2); }},
             Case{"basicResource",
                  [] { static_cast<void>(qorbasic::basicResource().allocate(24, 8)); }},
             Case{"subResource padded",
                  [] { static_cast<void>(qorbasic::subResource().allocate(24, 256)); }},
         }) {
        // Armed anew in every turn, so that the first request the case makes is the one refused.
        host.failRequest(1, qorbasic::host::Families::Both, refusal);
        // Starts at 0, which differs from the refusal, so a case that throws nothing fails the
        // comparison.
        ErrorCode thrown = 0;
        try {
            c.allocate();
        } catch (const qorbasic::AllocationFailure &failure) {
            thrown = failure.code();
        }
        EXPECT_THAT(thrown, HasCode(refusal)) << c.what;
    }
    host.failNoRequests();
}

TEST_F(CxxLayerContainerTest, AResourceTakesUnpaddedBlocksUpToTheAlignmentTheHostPromises) {
    constexpr std::size_t promised = qorbasic::host::kBlockAlignment;
    struct Case {
        // The resources are shared objects and are held by reference; allocation and deallocation
        // have to go through the same one.
        std::pmr::memory_resource &resource;
        FamilyCounts Report::*heap;
        std::size_t alignment;
        std::size_t blockBytes;  // what the host is asked for 24 bytes
    };
    // An unpadded request asks for exactly 24 bytes. A padded one adds a pointer and alignment - 1
    // bytes, the furthest a start may have to shift. With 8-byte pointers, the default resource at
    // alignment 8 asks for 24 + 8 + 7 = 39 bytes, while at alignment 1 it needs no padding.
    for (const Case &c : {
             Case{qorbasic::basicResource<promised>(), &Report::basic, 1, 24},
             Case{qorbasic::basicResource<promised>(), &Report::basic, promised, 24},
             Case{qorbasic::subResource<promised>(), &Report::sub, promised, 24},
             Case{qorbasic::subResource<promised>(), &Report::sub, 2 * promised,
                  24 + sizeof(void *) + 2 * promised - 1},
             Case{qorbasic::basicResource(), &Report::basic, 1, 24},
             Case{qorbasic::basicResource(), &Report::basic, 8, 24 + sizeof(void *) + 7},
         }) {
        void *pointer = c.resource.allocate(24, c.alignment);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % c.alignment, 0u);
        // Each turn frees its block before the next begins, so these totals describe this one
        // allocation.
        const FamilyCounts heap = host.report().*c.heap;
        EXPECT_EQ(heap.liveBlocks, 1u);
        EXPECT_EQ(heap.liveBytes, c.blockBytes) << "aligned to " << c.alignment;
        c.resource.deallocate(pointer, 24, c.alignment);
        EXPECT_EQ((host.report().*c.heap).liveBlocks, 0u) << "aligned to " << c.alignment;
    }
    // The two lay out the same request differently, one with padding and one without, so a block
    // must return to the kind of resource that gave it.
    EXPECT_FALSE(qorbasic::basicResource<promised>().is_equal(qorbasic::basicResource()))
        << "neither frees what the other gave";
    EXPECT_TRUE(qorbasic::subResource<promised>().is_equal(qorbasic::subResource<promised>()));
}

TEST_F(CxxLayerContainerTest, ContainersChurnThroughAnUnpaddedResource) {
    constexpr std::size_t promised = qorbasic::host::kBlockAlignment;
    {
        // Wide pushes the nodes' alignment beyond what the host promises, so they are padded,
        // while the bucket array is not: one container uses both layouts of the same resource.
        std::pmr::unordered_map<int, Wide> map(&qorbasic::subResource<promised>());
        for (int i = 0; i < 200; ++i) {
            map[i].bytes[63] = static_cast<unsigned char>(i);
            if (i % 3 == 0) {
                // Erases a key from the lower half while the map still grows: i = 0 removes 0, 3
                // removes 1, 6 removes 3. The 67 keys removed are all different and present, so
                // 133 entries remain.
                map.erase(i / 2);
            }
        }
        for (const auto &entry : map) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&entry.second) % alignof(Wide), 0u);
            EXPECT_EQ(entry.second.bytes[63], static_cast<unsigned char>(entry.first));
        }
        // 133 nodes and one bucket array. Arrays outgrown by rehashing must already have been
        // freed.
        EXPECT_EQ(host.report().sub.liveBlocks, map.size() + 1) << "the nodes and the buckets";
    }
    EXPECT_EQ(host.report().sub.liveBlocks, 0u);
}

// The reference host guards its blocks: a resource, padded or not, whose own bookkeeping wrote
// outside the block it took from the host would be misuse, and fail the test.
TEST_F(CxxLayerContainerTest, ResourcesWriteNothingOutsideTheHostsBlocks) {
    constexpr std::size_t promised = qorbasic::host::kBlockAlignment;
    for (std::pmr::memory_resource *resource :
         {&qorbasic::basicResource(), &qorbasic::subResource(),
          &qorbasic::basicResource<promised>(), &qorbasic::subResource<promised>()}) {
        // Nine powers of two, from 1 to 256, cover requests below, at and above the host's own
        // alignment.
        for (std::size_t alignment = 1; alignment <= 256; alignment *= 2) {
            // Zero is included: such a request takes a block from the host as well, and that block
            // has to be freed like the others.
            for (const std::size_t bytes : {0, 1, 7, 8, 24, 100}) {
                void *pointer = resource->allocate(bytes, alignment);
                std::memset(pointer, 0x5A, bytes);  // every byte asked for is the caller's
                resource->deallocate(pointer, bytes, alignment);
            }
        }
    }
    const Report report = host.report();
    EXPECT_EQ(report.misuse.total(), 0u) << report;
    // Four resources, nine alignments and six sizes make 216 blocks, each taken from the host and
    // freed once.
    EXPECT_EQ(report.basic.frees + report.sub.frees, 4 * 9 * 6u);
}

// ---- a host whose blocks start at odd addresses --------------------------------

// One heap of the odd host: every block is `offset` bytes into a block of the C allocator, so
// with an offset of 1 no block is aligned to 2 or more, and with 8 every block is aligned to 8 and
// none to 16. Frees of anything it did not give out are refused and counted.
struct OddHeap {
    std::size_t offset = 1;
    // The address handed out is not one that std::free accepts, so the original pointer is kept
    // under it.
    std::map<void *, unsigned char *> live;  // block -> the C allocator's block
    std::size_t allocations = 0;
    std::size_t refused = 0;
};

// At namespace scope because the context passes their addresses as heap handles; the fixture
// resets both before each test.
OddHeap oddBasic;
OddHeap oddSub;

ErrorCode oddAllocate(void *handle, std::size_t size, const char *, void **outBlock) {
    auto &heap = *static_cast<OddHeap *>(handle);
    // The spare 32 bytes cover the largest shift: up to 15 to reach a multiple of 16, plus an
    // offset of at most 8 in these tests.
    auto *raw = static_cast<unsigned char *>(std::malloc(32 + size));
    if (raw == nullptr) {
        return kHostOutOfMemoryError;
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to a multiple of 16, then steps off it by the offset. If raw lies 8 past such a
    // multiple, the block starts at raw + 8 + 1 with offset 1. The outer remainder turns a shift
    // of 16 into 0 when raw is already aligned.
    unsigned char *block = raw + ((16 - start % 16) % 16) + heap.offset;
    heap.live.emplace(block, raw);
    ++heap.allocations;
    *outBlock = block;
    return 0;
}

ErrorCode oddFree(void *handle, void *block) {
    auto &heap = *static_cast<OddHeap *>(handle);
    // The lookup needs the exact address in this very heap, so a pointer shifted by padding, or
    // one of the other family, is not found.
    const auto found = heap.live.find(block);
    if (found == heap.live.end()) {
        ++heap.refused;
        return kHostUnknownBlockError;
    }
    // The entry still holds the pointer to free, so it is erased only afterwards.
    std::free(found->second);
    heap.live.erase(found);
    return 0;
}

class CxxLayerOddHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new heap starts with offset 1, whatever offset the test before it left behind.
        oddBasic = OddHeap{};
        oddSub = OddHeap{};
        context.BasicAllocateHandle = context.BasicFreeHandle = &oddBasic;
        context.SubAllocateHandle = context.SubFreeHandle = &oddSub;
        // Suites and reallocation have no entry here, so tests with this fixture must keep to
        // allocating and freeing.
        const BasicFuncs table{nullptr, nullptr, oddAllocate, oddFree, nullptr, &context};
        SetUpBasicFuncs(&table);
    }

    // Runs after the test body, when its local containers have been destroyed, so anything still
    // live was really lost.
    void TearDown() override {
        for (const OddHeap *heap : {&oddBasic, &oddSub}) {
            EXPECT_TRUE(heap->live.empty()) << "a block was not freed";
            EXPECT_EQ(heap->refused, 0u) << "a free went to the wrong family or address";
        }
    }

    // A member, because the installed table points to it for the whole test.
    AllocatorContext context{};
};

TEST_F(CxxLayerOddHostTest, ResourcesHonourEveryAlignmentAndFreeThroughTheirOwnFamily) {
    struct Family {
        std::pmr::memory_resource &resource;
        OddHeap &heap;
        OddHeap &other;
    };
    // The second turn expects the basic heap to be empty, which holds only because the first turn
    // frees all its blocks.
    for (const Family &family : {Family{qorbasic::basicResource(), oddBasic, oddSub},
                                 Family{qorbasic::subResource(), oddSub, oddBasic}}) {
        struct Allocation {
            void *pointer;
            std::size_t bytes;
            std::size_t alignment;
        };
        // All blocks stay live until the counts are compared: 13 alignments from 1 to 4096 times
        // three sizes gives 39 in each family.
        std::vector<Allocation> allocations;
        for (std::size_t alignment = 1; alignment <= 4096; alignment *= 2) {
            for (const std::size_t bytes : {std::size_t{1}, std::size_t{24}, std::size_t{4097}}) {
                void *pointer = family.resource.allocate(bytes, alignment);
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % alignment, 0u)
                    << bytes << " bytes aligned to " << alignment;
                // If this fill reached the layer's own bookkeeping, the deallocation below would
                // hand the host a wrong address, and TearDown would find a refused free.
                std::memset(pointer, 0xA5, bytes);  // every byte asked for is the caller's
                allocations.push_back({pointer, bytes, alignment});
            }
        }
        EXPECT_EQ(family.heap.live.size(), allocations.size());
        EXPECT_TRUE(family.other.live.empty());
        for (const Allocation &a : allocations) {
            // A memory resource must be given the same size and alignment as at allocation; the
            // layer is not told anything else about the block.
            family.resource.deallocate(a.pointer, a.bytes, a.alignment);
        }
        EXPECT_TRUE(family.heap.live.empty());
    }
    EXPECT_TRUE(qorbasic::basicResource().is_equal(qorbasic::basicResource()));
    EXPECT_FALSE(qorbasic::basicResource().is_equal(qorbasic::subResource()));
}

// An over-aligned type in a container of each family, grown so that its storage moves.
template <template <class> class FamilyAllocator>
void fillWideVector(OddHeap &heap) {
    std::vector<Wide, FamilyAllocator<Wide>> wides;
    for (int i = 0; i < 40; ++i) {
        wides.push_back(Wide{});
        wides.back().bytes[63] = static_cast<unsigned char>(i);
        // Checked after every push, because each growth moves the elements to new storage that has
        // to be aligned again.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wides.data()) % alignof(Wide), 0u);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(wides[static_cast<std::size_t>(i)].bytes[63], static_cast<unsigned char>(i));
    }
    // However often the vector grew, only its current storage may remain; the blocks it outgrew
    // were given back.
    EXPECT_EQ(heap.live.size(), 1u);
}

TEST_F(CxxLayerOddHostTest, AnAllocatorPadsATypeAlignedBeyondMaxAlign) {
    // With offset 1 the host's blocks are not even aligned to 2, so only padding can bring the
    // elements to a multiple of 64.
    fillWideVector<BasicAllocator>(oddBasic);
    EXPECT_TRUE(oddSub.live.empty());
    fillWideVector<SubAllocator>(oddSub);
    // More than one allocation proves that the storage did move, without which the checks in the
    // loop would say little.
    EXPECT_GT(oddSub.allocations, 1u);
    // TearDown: every block was freed, through its own family.
}

// An unpadded request takes the host's block when it is aligned as the request asked, whatever
// the resource's HostAlignment, and gives it back, throwing code 0, when it is not.
TEST_F(CxxLayerOddHostTest, AnUnpaddedResourceChecksTheAlignmentTheRequestAsked) {
    struct Case {
        std::pmr::memory_resource &resource;
        OddHeap &heap;
        std::size_t offset;
        std::size_t bytes;
        std::size_t alignment;
        bool served;
    };
    // With offset 8 a block is aligned to 8 but not to 16. A request for alignment 8 or 4 is
    // therefore served even where the resource's parameter is 16, and one for 16 is refused. With
    // offset 1 only alignment 1 can be served.
    for (const Case &c : {Case{qorbasic::basicResource<16>(), oddBasic, 1, 24, 1, true},
                          Case{qorbasic::basicResource<16>(), oddBasic, 1, 24, 16, false},
                          Case{qorbasic::subResource<8>(), oddSub, 1, 24, 4, false},
                          Case{qorbasic::basicResource<16>(), oddBasic, 8, 8, 8, true},
                          Case{qorbasic::subResource<16>(), oddSub, 8, 8, 4, true},
                          Case{qorbasic::basicResource<16>(), oddBasic, 8, 24, 16, false}}) {
        c.heap.offset = c.offset;
        const std::size_t before = c.heap.allocations;
        void *block = nullptr;
        // The refusal is expected to carry code 0, so the start value has to differ from 0 to show
        // that something was thrown.
        ErrorCode thrown = -1;
        try {
            block = c.resource.allocate(c.bytes, c.alignment);
        } catch (const qorbasic::AllocationFailure &failure) {
            thrown = failure.code();
        }
        const std::string which = std::to_string(c.bytes) + " bytes aligned to " +
                                  std::to_string(c.alignment) + " from blocks " +
                                  std::to_string(c.offset) + " bytes off 16";
        // Exactly one request per case: a misaligned block must not lead to a second attempt, with
        // padding or without.
        EXPECT_EQ(c.heap.allocations, before + 1) << which;
        if (c.served) {
            ASSERT_NE(block, nullptr) << which;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u) << which;
            // The heap's map is keyed by the addresses the host gave out, so finding the pointer
            // there shows that it was passed on unshifted.
            EXPECT_EQ(c.heap.live.count(block), 1u) << which << ": not the host's own block";
            c.resource.deallocate(block, c.bytes, c.alignment);
        } else {
            EXPECT_EQ(thrown, 0) << which << ": a block that broke the alignment was not refused";
        }
        // Holds on both paths: a served block was deallocated above, and a refused one must have
        // been returned before the exception left the resource.
        EXPECT_TRUE(c.heap.live.empty()) << which;
    }
    // The basic heap still has offset 8 from the last case, so its blocks are never aligned to 32
    // and the result must come from padding.
    void *padded = qorbasic::basicResource<16>().allocate(24, 32);  // beyond HostAlignment
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(padded) % 32, 0u);
    qorbasic::basicResource<16>().deallocate(padded, 24, 32);
}

TEST_F(CxxLayerOddHostTest, AnAllocatorGivesBackABlockNotAlignedForItsType) {
    // The type needs more than the odd address offers, and an allocator of an ordinary type does
    // not pad, so it has to fail even though the host had memory.
    EXPECT_THROW(BasicAllocator<std::uint64_t>().allocate(4), std::bad_alloc);
    // The host did serve the request once, which separates this failure from a refusal; the next
    // check shows that the block went back.
    EXPECT_EQ(oddBasic.allocations, 1u);
    EXPECT_TRUE(oddBasic.live.empty()) << "the misaligned block was kept";

    // The host's odd address is accepted as it stands here. The string is destroyed before
    // TearDown looks for blocks left live.
    SubString text(longText);  // characters need no alignment
    EXPECT_EQ(oddSub.live.size(), 1u);
}

}  // namespace
