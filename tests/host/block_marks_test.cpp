// SPDX-License-Identifier: MIT
// What AddressSanitizer sees of host blocks, in a build with it: a block's
// bytes are the client's while it is live, its guards are poisoned, and so
// is a block in quarantine after its free; a write into a guard stops at the
// writing line with AddressSanitizer's report; and the host's own reads of
// guards and quarantined blocks (at a free, a resize, a report) pass. The same
// through the reference host, a checked table over a malloc host and a
// checked table over the reference host. Elsewhere each test is skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "test_host.h"

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QORBASIC_TEST_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define QORBASIC_TEST_ASAN 1
#endif

#ifdef QORBASIC_TEST_ASAN
#  include <sanitizer/asan_interface.h>
#endif

namespace {

using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedTable;
using qorbasic::host::ReferenceHost;

bool poisoned(const void *block, std::ptrdiff_t at) {
#ifdef QORBASIC_TEST_ASAN
    return __asan_address_is_poisoned(static_cast<const unsigned char *>(block) + at) != 0;
#else
    (void)block;
    (void)at;
    return false;
#endif
}

// The hosts that serve the plug-in's calls, installed while it lives.
struct Hosts {
    virtual ~Hosts() = default;
};

struct ReferenceOnly : Hosts {
    ReferenceOnly() { SetUpBasicFuncs(&host.table()); }
    ReferenceHost host;
};

CheckedOptions guarded() {
    CheckedOptions options;
    options.guardBlocks = true;
    return options;
}

struct CheckedOverMalloc : Hosts {
    CheckedOverMalloc() { SetUpBasicFuncs(&checked.table()); }
    static BasicFuncs mallocTable(AllocatorContext &context, char (&handles)[6]) {
        testHost = TestHost{};
        testHost.mallocs = 1;
        context = TestHostContext(handles);
        return TestHostTable(&context);
    }
    char handles[6] = {};
    AllocatorContext context{};
    BasicFuncs table = mallocTable(context, handles);
    CheckedTable checked{table, guarded()};
};

struct CheckedOverReference : Hosts {
    CheckedOverReference() { SetUpBasicFuncs(&checked.table()); }
    ReferenceHost host;
    CheckedTable checked{host.table(), guarded()};
};

struct Layers {
    const char *name;
    std::unique_ptr<Hosts> (*make)();
    // Whether a freed block stays poisoned: the reference host holds it
    // back; a malloc host has it back at once, to hand out again.
    bool holdsFreedBlocks;
};

void PrintTo(const Layers &layer, std::ostream *out) {
    *out << layer.name;
}

const Layers layers[] = {
    {"reference_host", [] { return std::unique_ptr<Hosts>(new ReferenceOnly); }, true},
    {"checked_table_over_malloc", [] { return std::unique_ptr<Hosts>(new CheckedOverMalloc); },
     false},
    {"checked_table_over_the_reference_host",
     [] { return std::unique_ptr<Hosts>(new CheckedOverReference); }, true},
};

class BlockMarksTest : public ::testing::TestWithParam<Layers> {
protected:
    void SetUp() override {
#ifndef QORBASIC_TEST_ASAN
        GTEST_SKIP() << "not built with AddressSanitizer";
#endif
        hosts = GetParam().make();
    }

    // Expects the `size` bytes at `block` usable and the bytes just around
    // them poisoned.
    static void expectLiveAndGuarded(const void *block, std::size_t size) {
        const auto end = static_cast<std::ptrdiff_t>(size);
        for (std::ptrdiff_t at = 0; at < end; ++at) {
            ASSERT_FALSE(poisoned(block, at)) << "byte " << at << " of " << size;
        }
        EXPECT_TRUE(poisoned(block, -1));
        EXPECT_TRUE(poisoned(block, end));
    }

    std::unique_ptr<Hosts> hosts;
};

TEST_P(BlockMarksTest, LiveBytesAreTheClientsAndGuardsAndQuarantinedBlocksArePoisoned) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
    expectLiveAndGuarded(block, 10);
    ASSERT_EQ(QorBasicReallocateBlock(block, 40, &block), 0);
    expectLiveAndGuarded(block, 40);
    void *other = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(0, &other), 0);
    EXPECT_TRUE(poisoned(other, 0)) << "a block of no bytes has none to use";
    ASSERT_EQ(QorSubFreeBlock(other), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    if (GetParam().holdsFreedBlocks) {
        EXPECT_TRUE(poisoned(block, 0));
        EXPECT_TRUE(poisoned(block, 39));
    }
}

TEST_P(BlockMarksTest, TheHostsOwnReadsOfGuardsAndQuarantinedBlocksPass) {
    void *blocks[64] = {};
    for (std::size_t i = 0; i < std::size(blocks); ++i) {
        ASSERT_EQ(QorBasicAllocateBlock(i, &blocks[i]), 0);
    }
    for (std::size_t i = 0; i < std::size(blocks); i += 2) {
        ASSERT_EQ(QorBasicReallocateBlock(blocks[i], 3 * i + 1, &blocks[i]), 0);
        ASSERT_EQ(QorBasicFreeBlock(blocks[i]), 0);
    }
    // Each layer's report reads every live block's guards, and the
    // reference host's every quarantined block.
    if (auto *reference = dynamic_cast<ReferenceOnly *>(hosts.get())) {
        const qorbasic::host::Report report = reference->host.report();
        EXPECT_EQ(report.misuse.total(), 0u) << report;
    } else if (auto *checked = dynamic_cast<CheckedOverReference *>(hosts.get())) {
        EXPECT_EQ(checked->checked.report().misuse.total(), 0u);
        EXPECT_EQ(checked->host.report().misuse.total(), 0u);
    } else if (auto *overMalloc = dynamic_cast<CheckedOverMalloc *>(hosts.get())) {
        EXPECT_EQ(overMalloc->checked.report().misuse.total(), 0u);
    }
    for (std::size_t i = 1; i < std::size(blocks); i += 2) {
        expectLiveAndGuarded(blocks[i], i);
        ASSERT_EQ(QorBasicFreeBlock(blocks[i]), 0);
    }
}

// The plug-in's write one byte past its block, on the line overrunLine names.
constexpr int overrunLine = __LINE__ + 2;
void writeOnePast(unsigned char *block, std::size_t size) {
    block[size] = 0x2A;
}

TEST_P(BlockMarksTest, AWriteIntoAGuardStopsAtTheWritingLine) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
    const std::string file = __FILE__;
    EXPECT_DEATH(
        writeOnePast(static_cast<unsigned char *>(block), 10),
        "AddressSanitizer: use-after-poison.*WRITE of size 1.*#0 [^\n]*writeOnePast[^\n]*" +
            file.substr(file.find_last_of('/') + 1) + ":" + std::to_string(overrunLine));
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
}

INSTANTIATE_TEST_SUITE_P(EachLayer, BlockMarksTest, ::testing::ValuesIn(layers),
                         [](const ::testing::TestParamInfo<Layers> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
