// SPDX-License-Identifier: MIT
#include "profile_recorder.h"

#include <algorithm>
#include <mutex>

namespace qorbasic {
namespace host {
namespace {

// The family goes in the lowest bit of the key, so one site has a separate key in each family.
// `mask` must be a power of two less one: site 5 in Sub gives key 11, and the product's high half
// is folded onto the bits the mask keeps.
std::size_t slotOf(Family family, SiteId site, std::size_t mask) {
    const std::uint64_t key = (std::uint64_t{site} << 1) | indexOf(family);
    const std::uint64_t product = key * 0x9E3779B97F4A7C15U;
    return static_cast<std::size_t>(product ^ (product >> 32)) & mask;
}

}  // namespace

ProfileRecorder::ProfileRecorder() : start_(std::chrono::steady_clock::now()) {
    // Room for every point is taken here, so change(), which thins the points once they reach
    // kProfilePoints, never grows the vector.
    points_.reserve(kProfilePoints);
    points_.push_back(ProfilePoint{});
}

std::uint64_t ProfileRecorder::sinceStart() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start_)
                                          .count());
}

// Finds or makes the tally by linear probing; requires lock_ held. A slot holds a tally's index
// plus one, 0 meaning empty. The table stays at most half full, so a probe always meets an empty
// slot: it starts at 64 slots and goes to 256 when the 33rd tally may be needed.
ProfileRecorder::Tally &ProfileRecorder::tallyOf(Family family, SiteId site) {
    if (2 * (tallies_.size() + 1) > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, 4 * slots_.size()), 0);
        for (std::size_t i = 0; i < tallies_.size(); ++i) {
            std::size_t at = slotOf(tallies_[i].family, tallies_[i].site, slots_.size() - 1);
            while (slots_[at] != 0) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::size_t at = slotOf(family, site, slots_.size() - 1);
    while (slots_[at] != 0) {
        Tally &tally = tallies_[slots_[at] - 1];
        if (tally.site == site && tally.family == family) {
            return tally;
        }
        at = (at + 1) & (slots_.size() - 1);
    }
    if (site != kNoSite) {
        // A site not kept apart yet: counted with the other sites once the
        // family keeps as many as it may.
        if (sitesKept_[indexOf(family)] == kProfileSitesKept) {
            // Goes one level deep at most, as kNoSite skips this branch. sitesKept_ never falls,
            // so a site once counted here stays here, and its later frees meet the tally its
            // allocations went to.
            return tallyOf(family, kNoSite);
        }
        ++sitesKept_[indexOf(family)];
    }
    // The current stamp with zero peak counts says that this tally held nothing at the latest
    // peak.
    tallies_.push_back(Tally{site, family, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, peakStamp_});
    slots_[at] = static_cast<std::uint32_t>(tallies_.size());
    return tallies_.back();
}

// An old stamp means the tally has not changed since the latest peak, so its live counts are still
// its share of it. This spares a walk over all tallies at each new peak, but must run before the
// live counts change.
void ProfileRecorder::catchUp(Tally &tally) const {
    if (tally.peakStamp != peakStamp_) {
        tally.peakBlocks = tally.liveBlocks;
        tally.peakBytes = tally.liveBytes;
        tally.peakStamp = peakStamp_;
    }
}

void ProfileRecorder::change(Tally &tally, long blocks, std::ptrdiff_t bytes) {
    catchUp(tally);
    // A negative change wraps when cast, and the unsigned addition wraps back: adding -1 takes one
    // away.
    tally.liveBlocks += static_cast<std::size_t>(blocks);
    tally.liveBytes += static_cast<std::size_t>(bytes);
    liveBlocks_ += static_cast<std::size_t>(blocks);
    liveBytes_ += static_cast<std::size_t>(bytes);
    familyBytes_[indexOf(tally.family)] += static_cast<std::size_t>(bytes);
    const bool peak = liveBytes_ > peakBytes_;
    if (peak) {
        peakBytes_ = liveBytes_;
        peakBlocks_ = liveBlocks_;
        peakNanoseconds_ = sinceStart();
        // With 100 bytes live at site A, 50 more at B make a peak of 150. Only B is brought up to
        // date now; A stores its 100 when it next changes.
        ++peakStamp_;
        catchUp(tally);
    }
    if (++events_ % pointEvery_ != 0) {
        return;
    }
    if (points_.size() == kProfilePoints) {
        // Every other point goes, the first (the start) staying, and points
        // come half as often.
        for (std::size_t i = 0; 2 * i < points_.size(); ++i) {
            points_[i] = points_[2 * i];
        }
        points_.resize(kProfilePoints / 2);
        pointEvery_ *= 2;
    }
    points_.push_back(ProfilePoint{peak ? peakNanoseconds_ : sinceStart(),
                                   familyBytes_[indexOf(Family::Basic)],
                                   familyBytes_[indexOf(Family::Sub)]});
}

void ProfileRecorder::handedOut(Family family, SiteId site, std::size_t size, bool resized) {
    const std::lock_guard<SpinLock> hold(lock_);
    Tally &tally = tallyOf(family, site);
    ++(resized ? tally.resizes : tally.allocations);
    (resized ? tally.resizedBytes : tally.allocatedBytes) += size;
    change(tally, 1, static_cast<std::ptrdiff_t>(size));
}

// Called for a block taken to be resized as well as for one freed, so `frees` counts both, and
// allocations plus resizes less frees equals the live blocks.
void ProfileRecorder::gone(Family family, SiteId site, std::size_t size) {
    const std::lock_guard<SpinLock> hold(lock_);
    Tally &tally = tallyOf(family, site);
    ++tally.frees;
    tally.freedBytes += size;
    change(tally, -1, -static_cast<std::ptrdiff_t>(size));
}

// Undoes gone(), but through change(): it counts as another event, and can set a new peak if other
// blocks were handed out in between.
void ProfileRecorder::back(Family family, SiteId site, std::size_t size) {
    const std::lock_guard<SpinLock> hold(lock_);
    Tally &tally = tallyOf(family, site);
    --tally.frees;
    tally.freedBytes -= size;
    change(tally, 1, static_cast<std::ptrdiff_t>(size));
}

Profile ProfileRecorder::take() const {
    Profile profile;
    {
        const std::lock_guard<SpinLock> hold(lock_);
        profile.sites.reserve(tallies_.size());
        for (const Tally &tally : tallies_) {
            // The choice catchUp() would make, without storing it, as the tallies are const here.
            const bool current = tally.peakStamp == peakStamp_;
            profile.sites.push_back(SiteProfile{
                tally.site, nameOf(tally.family), tally.allocations, tally.allocatedBytes,
                tally.resizes, tally.resizedBytes, tally.frees, tally.freedBytes, tally.liveBlocks,
                tally.liveBytes, current ? tally.peakBlocks : tally.liveBlocks,
                current ? tally.peakBytes : tally.liveBytes});
        }
        profile.peakBytes = peakBytes_;
        profile.peakBlocks = peakBlocks_;
        profile.peakNanoseconds = peakNanoseconds_;
        profile.liveBytes = liveBytes_;
        profile.liveBlocks = liveBlocks_;
        profile.timeline = points_;
        // The timeline ends where the profile is taken.
        profile.nanoseconds = sinceStart();
        // Added to the copy only, so the recorder's own points keep their spacing and their limit.
        profile.timeline.push_back(ProfilePoint{profile.nanoseconds,
                                                familyBytes_[indexOf(Family::Basic)],
                                                familyBytes_[indexOf(Family::Sub)]});
    }
    // Sorted after the lock is released, so that threads noting blocks do not wait for it. Sites
    // with equal peak bytes stay in the order they were first met.
    std::stable_sort(
        profile.sites.begin(), profile.sites.end(),
        [](const SiteProfile &a, const SiteProfile &b) { return a.peakBytes > b.peakBytes; });
    return profile;
}

}  // namespace host
}  // namespace qorbasic
