// SPDX-License-Identifier: MIT
// Containers of a widely used container library over the C++ layer's allocators: its node-based
// and small-buffer containers rebind their allocator to void, and must take every block from the
// family they were given and free it there.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <boost/container/list.hpp>
#include <boost/container/map.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/container/stable_vector.hpp>

#include "qorbasic.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::BasicAllocator;
using qorbasic::SubAllocator;
using qorbasic::host::FamilyCounts;
using qorbasic::host::Report;

// Fills each container past any buffer of its own, then checks that its blocks are live in
// `used` and none in `unused`, and that destroying it frees them all.
template <template <class> class FamilyAllocator>
void churn(FamilyCounts Report::*used, FamilyCounts Report::*unused,
           qorbasic::host::testing::TestReferenceHost &host) {
    {
        boost::container::list<int, FamilyAllocator<int>> list;
        boost::container::small_vector<int, 4, FamilyAllocator<int>> small;
        boost::container::stable_vector<int, FamilyAllocator<int>> stable;
        boost::container::map<int, int, std::less<int>, FamilyAllocator<std::pair<const int, int>>>
            map;
        for (int i = 0; i < 50; ++i) {
            list.push_back(i);
            small.push_back(i);
            stable.push_back(i);
            map.emplace(i, -i);
        }
        EXPECT_EQ(list.back() + small[49] + stable[49] + map.at(49), 98);
        const Report live = host.report();
        EXPECT_GE((live.*used).liveBlocks, 50u + 50u + 50u) << live;
        EXPECT_EQ((live.*unused).liveBlocks, 0u) << live;
    }
    const Report after = host.report();
    EXPECT_EQ((after.*used).liveBlocks, 0u) << after;
    EXPECT_GT((after.*used).frees, 150u);
}

TEST(CxxLayerBoostContainersTest, NodeAndSmallBufferContainersUseTheirFamilyOnly) {
    qorbasic::host::testing::TestReferenceHost host;
    churn<BasicAllocator>(&Report::basic, &Report::sub, host);
    churn<SubAllocator>(&Report::sub, &Report::basic, host);
}

}  // namespace
