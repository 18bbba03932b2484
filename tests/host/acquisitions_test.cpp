// SPDX-License-Identifier: MIT
// The count of suite acquisitions on its own: a release takes the latest
// acquisition of its suite, so that the sites left held are the oldest. The
// sites are ids the count never resolves.
#include <vector>

#include <gtest/gtest.h>

#include "acquisitions.h"

namespace {

using qorbasic::host::Acquisitions;
using qorbasic::host::SiteId;

TEST(AcquisitionsTest, AReleaseTakesTheLatestAcquisitionOfItsSuite) {
    Acquisitions acquisitions;
    acquisitions.add("Widget Suite", 1, 11);
    acquisitions.add("Widget Suite", 2, 21);
    acquisitions.add("Widget Suite", 1, 12);
    acquisitions.add("Widget Suite", 1, 13);

    SiteId site = 0;
    ASSERT_TRUE(acquisitions.take("Widget Suite", 1, &site));
    EXPECT_EQ(site, 13u);
    std::vector<qorbasic::host::HeldSuite> held = acquisitions.held();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].version, 1);
    EXPECT_EQ(held[0].acquiredAt, (std::vector<SiteId>{11, 12})) << "oldest first";
    EXPECT_EQ(held[1].acquiredAt, (std::vector<SiteId>{21}));

    ASSERT_TRUE(acquisitions.take("Widget Suite", 1, &site));
    EXPECT_EQ(site, 12u);
    ASSERT_TRUE(acquisitions.take("Widget Suite", 1, &site));
    EXPECT_EQ(site, 11u);
    site = 99;
    EXPECT_FALSE(acquisitions.take("Widget Suite", 1, &site));
    EXPECT_EQ(site, 99u) << "a release with none held changes nothing";
    EXPECT_EQ(acquisitions.held().size(), 1u);
}

}  // namespace
