// SPDX-License-Identifier: MIT
// What the depot of call sites keeps and how a site is written, held to figures found apart from
// it: a stack's depth, thousands of distinct sites, a frame's offset in its module; and which
// site the records name for a resized block.
#if !defined(_WIN32)
#  include <dlfcn.h>
#  include <link.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_site.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

// Outside namespace qorbasic, whose functions a module without lines counts as QorBasic's.
namespace {

using namespace qorbasic::host;

using ::testing::EndsWith;
using ::testing::HasSubstr;

// ---- stack depth ------------------------------------------------------------

// A stand-in for a host operation that records `depth` frames of its caller's stack.
__attribute__((noinline)) SiteId stackOfThisCall(unsigned depth) {
    return captureStack(QORBASIC_CALLER(), depth);
}

// `levels` frames of its own, each a call that is no tail call, then the capture.
__attribute__((noinline)) SiteId stackBelow(unsigned levels, unsigned depth) {
    const SiteId site = levels == 0 ? stackOfThisCall(depth) : stackBelow(levels - 1, depth);
    asm volatile("" ::: "memory");
    return site;
}

TEST(SiteDepthTest, AStackKeepsTheFramesAskedAndNoMore) {
    for (const unsigned depth : {2U, 3U, 5U, 8U, 13U}) {
        const SiteId site = stackBelow(40, depth);
        EXPECT_EQ(recordedFrames(site).size(), depth) << "asked for " << depth;
    }
    EXPECT_EQ(recordedFrames(stackBelow(60, 1000)).size(), kMostSiteFrames)
        << "past the most a site keeps";
}

// ---- thousands of sites -------------------------------------------------------

// A stand-in for a host operation: the site is its caller's call.
__attribute__((noinline)) SiteId siteOfThisCall() {
    return captureCallSite(QORBASIC_CALLER());
}

// The site of one call of its own; each instance's code differs, so none is folded into another.
template <std::size_t N>
__attribute__((noinline)) SiteId callNumber() {
    const SiteId site = siteOfThisCall();
    asm volatile("" ::"r"(N) : "memory");
    return site;
}

template <std::size_t... N>
std::vector<SiteId (*)()> callsNumbered(std::index_sequence<N...>) {
    return {&callNumber<N>...};
}

// Far past the depot's first table of 1024 slots, which must grow over and over.
constexpr std::size_t kDistinctCalls = 3000;

TEST(SiteTableTest, ThousandsOfDistinctCallSitesKeepDistinctIdsFoundAgain) {
    const std::vector<SiteId (*)()> calls =
        callsNumbered(std::make_index_sequence<kDistinctCalls>());
    std::vector<SiteId> first;
    for (SiteId (*call)() : calls) {
        first.push_back(call());
    }
    EXPECT_EQ(std::set<SiteId>(first.begin(), first.end()).size(), kDistinctCalls);
    EXPECT_EQ(std::count(first.begin(), first.end(), kNoSite), 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i](), first[i]) << "call " << i << " found as another site";
        ASSERT_EQ(recordedFrames(first[i]).size(), 1U);
    }
}

// ---- a frame's offset -----------------------------------------------------------
#if !defined(_WIN32)

// The return address of the capture, beside its site.
struct Captured {
    SiteId site;
    std::uintptr_t returnAddress;
};

__attribute__((noinline)) Captured captureWithItsAddress() {
    const void *caller = QORBASIC_CALLER();
    return Captured{captureCallSite(caller), reinterpret_cast<std::uintptr_t>(caller)};
}

__attribute__((noinline)) Captured oneCapture() {
    const Captured captured = captureWithItsAddress();
    asm volatile("" ::: "memory");
    return captured;
}

TEST(SiteOffsetTest, AFrameIsWrittenAtTheOffsetOfItsCallInItsModule) {
    const Captured captured = oneCapture();
    Dl_info info{};
    struct link_map *module = nullptr;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    ASSERT_NE(dladdr1(reinterpret_cast<void *>(captured.returnAddress), &info,
                      reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP),
              0);
    ASSERT_NE(module, nullptr);
    // The call instruction is the byte before the return address.
    const std::uintptr_t offset = captured.returnAddress - 1 - module->l_addr;
    const std::vector<SiteFrame> frames = siteFrames(captured.site);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().offset, offset);
    std::ostringstream text;
    writeSite(text, captured.site);
    std::ostringstream expected;
    expected << "+0x" << std::hex << offset << (frames.front().file.empty() ? "" : ")");
    EXPECT_THAT(text.str(), EndsWith(expected.str()));
}
#endif

// ---- a resized block's site ----------------------------------------------------

// The line of a site's blamed frame, if it is in this file.
unsigned lineHere(SiteId site) {
    const SiteFrame frame = blamedFrame(site);
    const std::string file = __FILE__;
    return frame.file == file ? frame.line : 0;
}

// A block allocated on one line and resized to a new address on another.
struct Resized {
    void *block = nullptr;
    unsigned allocatedLine = 0;
    unsigned resizedLine = 0;
};

__attribute__((noinline)) Resized allocateThenResize() {
    Resized made;
    made.allocatedLine = __LINE__ + 1;
    EXPECT_EQ(QorBasicAllocateBlock(8, &made.block), 0);
    made.resizedLine = __LINE__ + 1;
    EXPECT_EQ(QorBasicReallocateBlock(made.block, 4096, &made.block), 0);
    asm volatile("" ::: "memory");
    return made;
}

// What a fault of a resized block leaves in a report: the site it names as the block's.
struct ResizedFault {
    const char *name;
    // Makes the fault with the block; returns the site the report names for the block.
    SiteId (*make)(const Resized &resized, const std::function<ReportCore()> &report);
};

const ResizedFault kResizedFaults[] = {
    {"leak",
     [](const Resized &, const std::function<ReportCore()> &report) {
         const ReportCore taken = report();
         return taken.leakedBlocks.empty() ? kNoSite : taken.leakedBlocks[0].allocated;
     }},
    {"double_free",
     [](const Resized &resized, const std::function<ReportCore()> &report) {
         EXPECT_EQ(QorBasicFreeBlock(resized.block), 0);
         EXPECT_NE(QorBasicFreeBlock(resized.block), 0);
         const ReportCore taken = report();
         return taken.misuseDetails.empty() ? kNoSite : taken.misuseDetails[0].allocated;
     }},
    {"overrun",
     [](const Resized &resized, const std::function<ReportCore()> &report) {
         static_cast<volatile unsigned char *>(resized.block)[4096] = 1;
         EXPECT_EQ(QorBasicFreeBlock(resized.block), 0);
         const ReportCore taken = report();
         return taken.guardFaults.empty() ? kNoSite : taken.guardFaults[0].allocated;
     }},
};

class SiteOfAResizeTest : public ::testing::TestWithParam<ResizedFault> {};

TEST_P(SiteOfAResizeTest, TheReferenceHostNamesTheResizeThatHandedOutTheAddress) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});
    SetUpBasicFuncs(&host.table());
    const Resized resized = allocateThenResize();
    const SiteId named = GetParam().make(resized, [&host] { return host.report(); });
    ASSERT_NE(named, kNoSite);
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_EQ(lineHere(named), resized.resizedLine)
        << "allocated on line " << resized.allocatedLine;
}

TEST_P(SiteOfAResizeTest, TheCheckedTableNamesTheResizeThatHandedOutTheAddress) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});
    CheckedOptions options;
    options.guardBlocks = true;
    CheckedTable checked(host.table(), options);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    const Resized resized = allocateThenResize();
    const SiteId named = GetParam().make(resized, [&checked] { return checked.report(); });
    ASSERT_NE(named, kNoSite);
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_EQ(lineHere(named), resized.resizedLine)
        << "allocated on line " << resized.allocatedLine;
}

INSTANTIATE_TEST_SUITE_P(EachFault, SiteOfAResizeTest, ::testing::ValuesIn(kResizedFaults),
                         [](const ::testing::TestParamInfo<ResizedFault> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
