// SPDX-License-Identifier: MIT
// The profile the reference host and the checked table keep on request:
// each site's bytes at the peak, made and live, held to what the plug-in
// did, and the folded stacks and page written from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../checked_library/profile_plugin.h"
#include "mock_host.h"
#include "profile_recorder.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_profile.hpp"

namespace {

using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedTable;
using qorbasic::host::Profile;
using qorbasic::host::ProfileView;
using qorbasic::host::ReferenceHost;
using qorbasic::host::SiteProfile;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;

// A reference host whose table is installed and whose end says nothing:
// these tests leave blocks live on purpose.
class ProfiledHost : public ReferenceHost {
public:
    // Recording starts before the table is installed, so no request made through the table goes
    // unrecorded. The empty handler takes the place of the report on blocks still live at the end.
    ProfiledHost() {
        setUncleanEndHandler([](const qorbasic::host::Report &) {});
        recordProfile();
        SetUpBasicFuncs(&table());
    }
};

// The one site of `profile` whose bytes allocated are `bytes`.
const SiteProfile &siteAllocating(const Profile &profile, std::size_t bytes) {
    // A site is looked up by its total of allocated bytes, so a test must give its sites different
    // totals; among equal ones the first is taken. The reference returned points into `profile`,
    // which must outlive it.
    const auto site =
        std::find_if(profile.sites.begin(), profile.sites.end(),
                     [bytes](const SiteProfile &s) { return s.allocatedBytes == bytes; });
    EXPECT_NE(site, profile.sites.end()) << "no site allocated " << bytes << " bytes";
    // Static, so the reference returned when no site matches stays valid. The test has already
    // failed by then and goes on with zero counts.
    static const SiteProfile none;
    return site == profile.sites.end() ? none : *site;
}

TEST(ReferenceHostProfileTest, ThePluginOfKnownShapeHasEachSiteAtItsShare) {
    ProfiledHost host;
    ASSERT_EQ(RunPlugin(), 0);
    const Profile profile = host.profile();
    // One site for each of the plug-in's three uses, held, churned and leaked, however many blocks
    // each of them allocated.
    ASSERT_EQ(profile.sites.size(), 3u);

    const SiteProfile &held = siteAllocating(profile, kHeldBlocks * kHeldSize);
    const SiteProfile &churned = siteAllocating(profile, kChurnRounds * kChurnSize);
    const SiteProfile &leaked = siteAllocating(profile, kLeakedBlocks * kLeakedSize);
    EXPECT_STREQ(held.family, "basic");
    EXPECT_STREQ(churned.family, "sub");
    EXPECT_EQ(held.peakBlocks, kHeldBlocks);
    EXPECT_EQ(held.peakBytes, kHeldBlocks * kHeldSize);
    EXPECT_EQ(held.frees, kHeldBlocks);
    EXPECT_EQ(held.liveBytes, 0u);
    EXPECT_EQ(churned.allocations, kChurnRounds);
    // A churned block is freed before the next is allocated, so the site never holds more than
    // one, though its total grows with every round.
    EXPECT_EQ(churned.peakBlocks, 1u);
    EXPECT_EQ(churned.peakBytes, kChurnSize);
    EXPECT_EQ(churned.freedBytes, kChurnRounds * kChurnSize);
    EXPECT_EQ(leaked.liveBlocks, kLeakedBlocks);
    EXPECT_EQ(leaked.liveBytes, kLeakedBlocks * kLeakedSize);
    EXPECT_EQ(leaked.peakBytes, kLeakedBlocks * kLeakedSize);

    // At the peak the plug-in has the held blocks, one churned block and the leaked blocks live
    // together, so the three shares add up to the whole. The block count below is the same sum,
    // with 1 for the churned block.
    EXPECT_EQ(profile.peakBytes, held.peakBytes + churned.peakBytes + leaked.peakBytes);
    EXPECT_EQ(profile.peakBlocks, kHeldBlocks + 1 + kLeakedBlocks);
    EXPECT_EQ(profile.liveBytes, kLeakedBlocks * kLeakedSize);
    EXPECT_EQ(profile.sites.front().allocatedBytes, held.allocatedBytes)
        << "the sites come the most bytes at the peak first";
}

// Allocates a sub block of `size` bytes into *block and frees it: one site,
// however often it is called and however its callers' loops are unrolled.
[[gnu::noinline]] ErrorCode allocateAndFree(std::size_t size, void **block) {
    // A failed allocation returns its own code and skips the free, so *block is not read unless it
    // was filled in.
    const ErrorCode code = QorSubAllocateBlock(size, block);
    return code != 0 ? code : QorSubFreeBlock(*block);
}

// Each site's share of the peak is what it held then, whatever it held
// before or did after: the shares add up to the peak.
TEST(ReferenceHostProfileTest, ThePeakKeepsEachSitesBytesAsTheyWereThen) {
    ProfiledHost host;
    void *early = nullptr;
    void *peak = nullptr;
    void *late = nullptr;
    // The steps bring the live bytes to 100, 0, 150, then 170 and back to 150 three times, then 0.
    // The peak is therefore 150 + 20 = 170 bytes in two blocks.
    ASSERT_EQ(QorBasicAllocateBlock(100, &early), 0);
    ASSERT_EQ(QorBasicFreeBlock(early), 0);
    ASSERT_EQ(QorSubAllocateBlock(150, &peak), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(allocateAndFree(20, &late), 0);
    }
    ASSERT_EQ(QorSubFreeBlock(peak), 0);
    const Profile profile = host.profile();
    EXPECT_EQ(profile.peakBytes, 170u);
    EXPECT_EQ(profile.peakBlocks, 2u);
    // The first block was freed before the peak, so its site has no share of it, although it did
    // hold 100 bytes earlier.
    EXPECT_EQ(siteAllocating(profile, 100).peakBytes, 0u) << "it held nothing at the peak";
    EXPECT_EQ(siteAllocating(profile, 150).peakBytes, 150u) << "freed since";
    EXPECT_EQ(siteAllocating(profile, 150).liveBytes, 0u);
    // Three rounds of 20 bytes make the total of 60 by which the site is found, but just one of
    // its blocks was live at the peak.
    EXPECT_EQ(siteAllocating(profile, 60).peakBytes, 20u);
    EXPECT_EQ(siteAllocating(profile, 60).frees, 3u);
    EXPECT_LE(profile.peakNanoseconds, profile.nanoseconds);
}

TEST(ReferenceHostProfileTest, AResizeCountsItsBytesAtTheResizeAndTheOldOnesGone) {
    ProfiledHost host;
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(100, &block), 0);
    // The old 100 bytes are counted as freed at the allocating site, and the new 300 belong to the
    // site of this resize.
    ASSERT_EQ(QorBasicReallocateBlock(block, 300, &block), 0);
    const Profile profile = host.profile();
    const SiteProfile &allocated = siteAllocating(profile, 100);
    EXPECT_EQ(allocated.frees, 1u);
    EXPECT_EQ(allocated.liveBytes, 0u);
    // Found by its count of resizes, because resized bytes are kept apart from allocatedBytes, the
    // total that siteAllocating searches by.
    const auto resized = std::find_if(profile.sites.begin(), profile.sites.end(),
                                      [](const SiteProfile &s) { return s.resizes == 1; });
    ASSERT_NE(resized, profile.sites.end());
    EXPECT_EQ(resized->resizedBytes, 300u);
    EXPECT_EQ(resized->liveBytes, 300u);
    // 300 and not 400: the old and the new size are never counted live together.
    EXPECT_EQ(profile.peakBytes, 300u);
    // The profile was taken by value before this free, so the checks above saw the block live.
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
}

TEST(ReferenceHostProfileTest, TheTimelineIsBoundedInTimeOrderAndEndsAsTheRunDoes) {
    ProfiledHost host;
    std::array<void *, 4> blocks{};
    // 20000 rounds of four allocations and four frees make 160000 changes, so the timeline has to
    // stay within its bound without a point for each change.
    for (int round = 0; round < 20000; ++round) {
        for (void *&block : blocks) {
            ASSERT_EQ(QorSubAllocateBlock(64, &block), 0);
        }
        for (void *block : blocks) {
            ASSERT_EQ(QorSubFreeBlock(block), 0);
        }
    }
    void *kept = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(10, &kept), 0);
    const Profile profile = host.profile();
    ASSERT_GE(profile.timeline.size(), 2u);
    EXPECT_LE(profile.timeline.size(), qorbasic::host::kProfilePoints + 1);
    EXPECT_EQ(profile.timeline.front().nanoseconds, 0u);
    // The comparison is strict, so two points with the same time still count as sorted.
    EXPECT_TRUE(
        std::is_sorted(profile.timeline.begin(), profile.timeline.end(),
                       [](const auto &a, const auto &b) { return a.nanoseconds < b.nanoseconds; }));
    // The last point must show the state at the end, 10 basic bytes from `kept` and no sub bytes,
    // even when points in between were left out.
    EXPECT_EQ(profile.timeline.back().basicBytes, 10u);
    EXPECT_EQ(profile.timeline.back().subBytes, 0u);
    const auto most =
        std::max_element(profile.timeline.begin(), profile.timeline.end(),
                         [](const auto &a, const auto &b) { return a.subBytes < b.subBytes; });
    // Blocks of 64 bytes, at most four at a time, allow 0, 64, 128, 192 or 256 live bytes. A point
    // that averaged several states could show some other number.
    EXPECT_EQ(most->subBytes % 64, 0u);
    EXPECT_LE(most->subBytes, 4u * 64);
    ASSERT_EQ(QorBasicFreeBlock(kept), 0);
}

TEST(ReferenceHostProfileTest, NoProfileIsKeptUnlessAskedFor) {
    // A plain host without recordProfile. The block is freed as well, so the host ends with
    // nothing live.
    ReferenceHost host;
    SetUpBasicFuncs(&host.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    EXPECT_TRUE(host.profile().sites.empty());
    EXPECT_EQ(host.profile().peakBytes, 0u);
}

// The checked table keeps the same profile; a free the host refuses leaves
// the block counted live, as it is.
TEST(CheckedTableProfileTest, AFreeTheHostRefusesLeavesTheBlockLive) {
    MockHost mock;
    alignas(16) static char storage[32];
    // The mock hands out `storage` through the fourth argument, the pointer to the block. The size
    // is matched exactly, so the checked table must pass the 24 bytes on unchanged.
    EXPECT_CALL(mock, AllocateBlock(_, 24, _, _))
        .WillOnce(DoAll(SetArgPointee<3>(storage), Return(0)));
    // The first free is refused with 77 and the second accepted. The mock expects exactly these
    // two calls, both with the same address.
    EXPECT_CALL(mock, FreeBlock(_, storage)).WillOnce(Return(77)).WillOnce(Return(0));
    const AllocatorContext context = distinctContext(1);
    CheckedOptions options;
    options.profile = true;
    CheckedTable checked(mock.table(&context), options);
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(24, &block), 0);
    // The host's code comes back to the caller unchanged, and the refused free must not be
    // counted.
    EXPECT_EQ(QorBasicFreeBlock(block), 77);
    Profile profile = checked.profile();
    ASSERT_EQ(profile.sites.size(), 1u);
    EXPECT_EQ(profile.sites[0].frees, 0u);
    EXPECT_EQ(profile.sites[0].liveBytes, 24u);
    EXPECT_EQ(profile.liveBytes, 24u);
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    // A profile is a copy made when it is asked for, so it has to be taken again to show the
    // second free.
    profile = checked.profile();
    EXPECT_EQ(profile.sites[0].frees, 1u);
    EXPECT_EQ(profile.liveBytes, 0u);
}

// Past the sites a family keeps apart, new sites count as "other sites",
// while the sites kept go on counting as their own.
TEST(ProfileRecorderTest, SitesPastTheBoundCountTogetherAndTheKeptOnesStayApart) {
    using qorbasic::host::Family;
    using qorbasic::host::kProfileSitesKept;
    qorbasic::host::ProfileRecorder recorder;
    const auto site = [](std::size_t n) { return static_cast<qorbasic::host::SiteId>(n + 1); };
    // The first kProfileSitesKept sites get an entry each. The remaining five, with 8 bytes each,
    // share the entry for other sites.
    for (std::size_t n = 0; n < kProfileSitesKept + 5; ++n) {
        recorder.handedOut(Family::Basic, site(n), 8, false);
    }
    // Site 0 already has its entry, so it still counts as its own when the bound has been reached:
    // 8 + 100 = 108 live bytes in two allocations.
    recorder.handedOut(Family::Basic, site(0), 100, false);
    // This site is one of the five that share an entry, so its free is taken from the shared
    // count: 5 * 8 - 8 = 32 bytes stay live.
    recorder.gone(Family::Basic, site(kProfileSitesKept + 1), 8);
    // The same site in the other family has an entry of its own there, because the bound applies
    // to each family separately.
    recorder.handedOut(Family::Sub, site(kProfileSitesKept + 1), 16, false);
    const Profile profile = recorder.take();
    // The basic family's kept sites, its shared entry and the one sub site.
    ASSERT_EQ(profile.sites.size(), kProfileSitesKept + 2);
    const auto of = [&](qorbasic::host::SiteId id, const char *family) {
        return *std::find_if(profile.sites.begin(), profile.sites.end(), [&](const SiteProfile &s) {
            // `family` is a C string, so it is made a std::string to compare the text and not the
            // pointers.
            return s.site == id && std::string(s.family) == family;
        });
    };
    EXPECT_EQ(of(site(0), "basic").allocations, 2u);
    EXPECT_EQ(of(site(0), "basic").liveBytes, 108u);
    const SiteProfile others = of(qorbasic::host::kNoSite, "basic");
    EXPECT_EQ(others.allocations, 5u);
    EXPECT_EQ(others.frees, 1u);
    EXPECT_EQ(others.liveBytes, 32u);
    EXPECT_EQ(of(site(kProfileSitesKept + 1), "sub").liveBytes, 16u) << "each family has its own";
}

// A profile of two sites as written, one of them the sites beyond those
// kept apart, recorded in two parts.
Profile twoSites(qorbasic::host::SiteId site) {
    // The totals set below follow from the sites: 400 + 20 + 5 = 425 bytes at the peak and 0 + 20
    // + 5 = 25 live.
    Profile profile;
    SiteProfile known;
    known.site = site;
    known.family = "basic";
    known.allocatedBytes = 700;
    known.resizedBytes = 50;
    known.peakBytes = 400;
    known.liveBytes = 0;
    SiteProfile others;
    others.family = "sub";
    others.allocatedBytes = 20;
    others.peakBytes = 20;
    others.liveBytes = 20;
    // Recorded apart, read the same: written as one.
    SiteProfile moreOthers = others;
    moreOthers.allocatedBytes = moreOthers.peakBytes = moreOthers.liveBytes = 5;
    profile.sites = {known, others, moreOthers};
    profile.peakBytes = 425;
    profile.liveBytes = 25;
    return profile;
}

// Makes one real allocation to get a site whose frames the writers can print. The host is gone
// when the id is used, so the id must stay usable without it. The block is left live, which
// ProfiledHost passes over in silence.
qorbasic::host::SiteId aSite() {
    ProfiledHost host;
    void *block = nullptr;
    EXPECT_EQ(QorBasicAllocateBlock(8, &block), 0);
    return host.profile().sites.at(0).site;
}

TEST(ProfileWritersTest, FoldedStacksWeighEachSiteByTheView) {
    const qorbasic::host::SiteId site = aSite();
    const Profile profile = twoSites(site);
    const auto folded = [&](ProfileView view) {
        std::ostringstream out;
        qorbasic::host::writeFoldedStacks(out, profile, view);
        return out.str();
    };
    // The known site's frames, then its bytes; then the other sites as one.
    const auto lines = [&](ProfileView view) {
        std::vector<std::string> split;
        std::istringstream in(folded(view));
        for (std::string line; std::getline(in, line);) {
            split.push_back(line);
        }
        return split;
    };
    // Frames may themselves contain spaces, so the number is taken after the last one. A line with
    // no space, or with nothing before it, gives an empty string and fails the comparison.
    const auto bytesAfterFrames = [](const std::string &line) {
        const std::size_t space = line.rfind(' ');
        return space == std::string::npos || space == 0 ? std::string() : line.substr(space + 1);
    };
    // The known site weighs 400 at the peak, and 700 + 50 = 750 allocated, since resized bytes
    // count in that view. The two entries without a site add up to 20 + 5 = 25 in both views.
    for (const auto &[view, bytes] : {std::make_pair(ProfileView::Peak, "400"),
                                      std::make_pair(ProfileView::Allocated, "750")}) {
        const std::vector<std::string> written = lines(view);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(bytesAfterFrames(written[0]), bytes) << written[0];
        EXPECT_EQ(written[1], "other sites 25");
    }
    // The known site has 0 live bytes in this view and is left out, so the merged line is the
    // whole output.
    EXPECT_EQ(folded(ProfileView::Live), "other sites 25\n") << "a site with no bytes has no line";
}

TEST(ProfileWritersTest, ThePageCarriesItsDataWhereNoTextCanEndTheScript) {
    const Profile profile = twoSites(aSite());
    std::ostringstream out;
    // The title holds a closing script tag and quotes, either of which could end the data early if
    // it were written as it is.
    qorbasic::host::writeProfilePage(out, profile, "</script><b>\"plug-in\"</b>");
    const std::string page = out.str();
    // The placeholder in the page's template must have been replaced by the data.
    EXPECT_EQ(page.find("/*PROFILE_DATA*/"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find(R"("title":"\u003c/script\u003e\u003cb\u003e\"plug-in\"\u003c/b\u003e")"),
              std::string::npos);
    EXPECT_NE(page.find(R"("label":"other sites","family":"sub")"), std::string::npos);
    // Counts every occurrence of "http" in the page, moving on one character after each match. The
    // one allowed is the namespace name that SVG elements are created with, which is not fetched.
    std::size_t addresses = 0;
    for (std::size_t at = page.find("http"); at != std::string::npos;
         at = page.find("http", at + 1)) {
        ++addresses;
    }
    EXPECT_EQ(addresses, 1u) << "the page names no address but the SVG namespace's";
    EXPECT_NE(page.find("\"http://www.w3.org/2000/svg\""), std::string::npos);
    // No script or stylesheet is loaded from elsewhere, so the page works as a single file.
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

}  // namespace
