// SPDX-License-Identifier: MIT
// The profile that a record of blocks keeps on request: for each allocation
// site and family, what its blocks did (allocations, resizes and frees,
// with bytes), what is live now and what was live at the run's peak, and
// each family's live bytes over time at a bounded number of points.
//
// The peak's share of each site is exact without a copy at every new peak:
// a site keeps the peak's stamp it last saw, and a site that has not
// changed since a later peak held then what it holds now.
#ifndef QORBASIC_HOST_PROFILE_RECORDER_H
#define QORBASIC_HOST_PROFILE_RECORDER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "call_site.h"
#include "family.h"
#include "qorbasic_host_profile.hpp"
#include "spin_lock.h"

namespace qorbasic {
namespace host {

class ProfileRecorder {
public:
    ProfileRecorder();

    // A block of `size` bytes handed out at `site` in `family`: by an
    // allocation, or a resize that handed out its address.
    void handedOut(Family family, SiteId site, std::size_t size, bool resized);
    // A block that `site` handed out left: freed, or resized away.
    void gone(Family family, SiteId site, std::size_t size);
    // Undoes gone() for a block the host would not free or resize after all.
    void back(Family family, SiteId site, std::size_t size);

    // The profile as it stands.
    Profile take() const;

private:
    struct Tally {
        SiteId site;
        Family family;
        std::size_t allocations, allocatedBytes, resizes, resizedBytes, frees, freedBytes;
        std::size_t liveBlocks, liveBytes, peakBlocks, peakBytes;
        std::uint64_t peakStamp;  // the peak whose share peakBlocks and peakBytes hold
    };

    // The tally of `site` in `family`, made if new; requires the lock held.
    Tally &tallyOf(Family family, SiteId site);
    // Brings `tally`'s share of the peak up to date; requires the lock held.
    void catchUp(Tally &tally) const;
    // Adds `blocks` and `bytes` (either sign) to what is live at `tally`
    // and notes a new peak or a point over time; requires the lock held.
    void change(Tally &tally, long blocks, std::ptrdiff_t bytes);
    std::uint64_t sinceStart() const;

    mutable SpinLock lock_;
    const std::chrono::steady_clock::time_point start_;
    std::vector<Tally> tallies_;
    std::vector<std::uint32_t> slots_;  // open addressing: index + 1 into tallies_, 0 empty
    std::size_t sitesKept_[kFamilyCount] = {};
    std::size_t liveBlocks_ = 0;
    std::size_t liveBytes_ = 0;
    std::size_t familyBytes_[kFamilyCount] = {};
    std::size_t peakBlocks_ = 0;
    std::size_t peakBytes_ = 0;
    std::uint64_t peakNanoseconds_ = 0;
    std::uint64_t peakStamp_ = 0;
    std::vector<ProfilePoint> points_;
    std::uint64_t pointEvery_ = 1;  // events between two points
    std::uint64_t events_ = 0;
};

}  // namespace host
}  // namespace qorbasic

#endif
