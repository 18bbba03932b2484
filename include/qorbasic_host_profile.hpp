// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_host_profile.hpp - a profile of a plug-in's memory: where it is held, where it
/// churns and where it leaked, by allocation site.
///
/// The reference host (ReferenceHost::recordProfile) and the checked table
/// (CheckedOptions::profile) keep one on request, from the record of blocks they keep anyway.
/// It is written as a page to open in a browser (writeProfilePage) and as folded stacks
/// (writeFoldedStacks), the text form that flame-graph tools read.
#ifndef QORBASIC_HOST_PROFILE_HPP
#define QORBASIC_HOST_PROFILE_HPP

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

/// The most points of live bytes over time that a profile keeps, whatever the run's length.
/// When they are all taken, every other point is dropped and points are taken half as often.
constexpr std::size_t kProfilePoints = 512;

/// The most allocation sites a profile tells apart, for each family.
/// Blocks of further sites are counted under kNoSite, "other sites".
constexpr std::size_t kProfileSitesKept = 16384;

/// What the blocks handed out at one site did, in one family.
/// A block is counted at the site that handed out its address: its allocation, or the
///   resize that moved it there.
struct SiteProfile {
    SiteId site = kNoSite;           ///< where the blocks were handed out; kNoSite: other sites
    const char *family = "";         ///< "basic" or "sub"
    std::size_t allocations = 0;     ///< successful AllocateBlock calls here
    std::size_t allocatedBytes = 0;  ///< the bytes they asked for
    std::size_t resizes = 0;         ///< successful ReallocateBlock calls here
    std::size_t resizedBytes = 0;    ///< the sizes they asked for
    std::size_t frees = 0;           ///< blocks of this site freed or resized away
    std::size_t freedBytes = 0;      ///< the sizes of those blocks
    std::size_t liveBlocks = 0;      ///< blocks of this site live when the profile was taken
    std::size_t liveBytes = 0;       ///< their bytes
    std::size_t peakBlocks = 0;      ///< blocks of this site live at the run's peak
    std::size_t peakBytes = 0;       ///< their bytes: the sum over all sites is Profile::peakBytes
};

/// The live bytes of each family at one moment.
struct ProfilePoint {
    std::uint64_t nanoseconds = 0;  ///< since the profile started
    std::size_t basicBytes = 0;     ///< live in the basic family
    std::size_t subBytes = 0;       ///< live in the sub family
};

/// A profile as it stands when taken.
/// Its memory is bounded: at most kProfileSitesKept sites for each family and
///   kProfilePoints points, about 100 bytes a site and 24 a point.
struct Profile {
    std::vector<SiteProfile> sites;  ///< every site with an event, the most bytes at the peak first
    std::size_t peakBytes = 0;       ///< the most bytes live at once, both families together
    std::size_t peakBlocks = 0;      ///< the blocks live at that moment
    std::uint64_t peakNanoseconds = 0;   ///< when the peak was first reached, since the start
    std::size_t liveBytes = 0;           ///< the bytes live when the profile was taken
    std::size_t liveBlocks = 0;          ///< the blocks live when the profile was taken
    std::uint64_t nanoseconds = 0;       ///< how long the profile had run when taken
    std::vector<ProfilePoint> timeline;  ///< live bytes over time, oldest first
};

/// What a flame graph or a folded-stack file weighs each site by.
enum class ProfileView {
    Peak,       ///< the bytes live at the run's peak
    Allocated,  ///< the bytes asked for, allocations and resizes: the churn
    Live        ///< the bytes live when the profile was taken: at the end, what leaked
};

/// Writes one line per site with bytes in `view` (sites with the same frames as one): its
///   frames, outermost first, joined by
///   ";", then a space and the bytes: the folded-stack form that flame-graph tools read.
/// A frame is named "FUNCTION (FILE:LINE)", or its module and offset where the module
///   has no debug information.
/// [any thread]
void writeFoldedStacks(std::ostream &out, const Profile &profile, ProfileView view);

/// Writes a page that needs nothing beside it and fetches nothing: flame graphs of the
///   bytes live at the peak, the bytes allocated and the bytes live at the end, by
///   allocation stack; a chart of each family's live bytes over time; and a table of the
///   sites with the most bytes at the peak.
/// Pointing at or clicking a frame shows its bytes, blocks and share.
/// `title` heads the page.
/// [any thread]
void writeProfilePage(std::ostream &out, const Profile &profile, const std::string &title);

/// One file of a profile, as profileFiles names and fills it.
struct ProfileFile {
    std::string path;  ///< where it goes
    std::string text;  ///< all it holds
};

/// The files of `profile` for the page at `path`: the page (writeProfilePage, with `title`),
///   then its folded stacks beside it, one file for each view: PATH-without-".html" +
///   ".peak.folded", ".allocated.folded" and ".live.folded".
/// For a program that writes files its own way.
/// [any thread]
std::vector<ProfileFile> profileFiles(const Profile &profile, const std::string &path,
                                      const std::string &title);

/// Writes each of profileFiles(profile, path, title) to its path, replacing what was there.
/// Returns false if a file could not be written.
/// [any thread]
bool writeProfileFiles(const Profile &profile, const std::string &path, const std::string &title);

}  // namespace host
}  // namespace qorbasic

#endif
