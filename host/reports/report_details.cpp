// SPDX-License-Identifier: MIT
#include "report_details.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <numeric>
#include <tuple>

#include "fault_filter.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

// Groups the live blocks of a record by family and allocation site, keeps details of refused calls
// and guard faults, and writes these findings as report text. The gathering functions fill vectors
// that their callers own and the writers only read them, so no state is held between calls.
// writeDetails drives the text: leaked groups, held suites, misuse details, then a count of what
// was not detailed. It needs the order that leakedBlocksOf gives, because the leak list is cut off
// after its first sites.
std::vector<LeakedBlocks> leakedBlocksOf(const BlockRecord &record) {
    std::map<std::pair<Family, SiteId>, LeakedBlocks> bySite;
    record.forEachLive([&bySite](const void *, const BlockEntry &entry) {
        const SiteId site = handedOutAt(entry.sites);
        LeakedBlocks &group = bySite[{entry.family, site}];
        // A group just created by the map has no blocks yet, so its smallest and largest must
        // start from this entry's size. A smallest left at zero would win each later std::min.
        if (group.blocks == 0) {
            group = LeakedBlocks{nameOf(entry.family), site, 0, 0, entry.size, entry.size};
        }
        // Blocks of 40 and 8 bytes from one family and site give 2 blocks, 48 bytes, smallest 8
        // and largest 40.
        ++group.blocks;
        group.bytes += entry.size;
        group.smallest = std::min(group.smallest, entry.size);
        group.largest = std::max(group.largest, entry.size);
    });
    std::vector<LeakedBlocks> leaked;
    leaked.reserve(bySite.size());
    std::transform(bySite.begin(), bySite.end(), std::back_inserter(leaked),
                   [](const auto &group) { return group.second; });
    // Orders by bytes, then by blocks, both descending: 96 bytes in 3 blocks comes before 96 bytes
    // in 1. Full ties keep the map's order of family and site, because the sort is stable.
    std::stable_sort(leaked.begin(), leaked.end(),
                     [](const LeakedBlocks &a, const LeakedBlocks &b) {
                         return std::tie(a.bytes, a.blocks) > std::tie(b.bytes, b.blocks);
                     });
    return leaked;
}

// Fills in what the call itself tells first, then adds what the record held, but only for a freed
// block or one live in the other family. For the other two standings it returns before `entry` is
// read.
MisuseDetail blockMisuse(BlockRecord::Standing standing, const char *operation, Family family,
                         const void *block, const BlockEntry &entry, SiteId call) {
    MisuseDetail detail;
    detail.operation = operation;
    detail.family = nameOf(family);
    detail.block = block;
    detail.call = call;
    switch (standing) {
    case BlockRecord::Standing::Freed: detail.kind = MisuseKind::FreedBlock; break;
    case BlockRecord::Standing::LiveInOtherFamily: detail.kind = MisuseKind::WrongFamily; break;
    case BlockRecord::Standing::Unknown:
    case BlockRecord::Standing::Live: return detail;
    }
    // The family of the record's entry, as opposed to `detail.family`, the one the call went
    // through. The two differ when a block is passed to the wrong family.
    detail.blockFamily = nameOf(entry.family);
    detail.blockSize = entry.size;
    detail.allocated = handedOutAt(entry.sites);
    detail.freed = entry.sites.freed;
    return detail;
}

void keepDetail(std::vector<MisuseDetail> &details, MisuseDetail detail) noexcept {
    if (details.size() >= kMisuseDetailsKept) {
        return;
    }
    // The function is noexcept, so an allocation failure that escaped from here would end the
    // program.
    try {
        details.push_back(std::move(detail));
    } catch (const std::bad_alloc &) {
        // The misuse goes undetailed; it is counted all the same.
    }
}

namespace {

// The last of the entries that `same` picks, if there are `limit` of them.
template <typename Entry, typename Same>
Entry *lastPastLimit(std::vector<Entry> &entries, std::size_t limit, Same same) {
    // Points into the vector itself, so that the caller can change the entry in place. It must be
    // used before anything is added, as growth may move the entries.
    Entry *last = nullptr;
    std::size_t count = 0;
    for (Entry &entry : entries) {
        if (same(entry)) {
            last = &entry;
            ++count;
        }
    }
    // With a limit of 3, two matches give null and the caller adds a new entry; three matches give
    // the third. A limit of 0 with no match also gives null, so the first of a kind is still
    // added.
    return count >= limit ? last : nullptr;
}

}  // namespace

void keepDetailLimited(std::vector<MisuseDetail> &details, MisuseDetail detail,
                       std::size_t limit) noexcept {
    // The block is not compared, so one call site that misuses many blocks is folded together.
    // With a limit of 2, five such misuses leave two details, and the second one's repeats has
    // grown by three.
    MisuseDetail *last = lastPastLimit(details, limit, [&detail](const MisuseDetail &kept) {
        return kept.kind == detail.kind && kept.call == detail.call;
    });
    if (last != nullptr) {
        ++last->repeats;
        return;
    }
    // The overall cap still holds here: once the list is full, a misuse from a new site is
    // dropped, while one matched above goes on being counted.
    keepDetail(details, std::move(detail));
}

void keepGuardFaultLimited(std::vector<GuardFault> &faults, const GuardFault &fault,
                           std::size_t limit) noexcept {
    // Matches on the allocation site rather than on where the fault was found, so blocks from one
    // site share the limit. Unlike keepDetail, this function sets no cap on the whole list.
    GuardFault *last = lastPastLimit(faults, limit, [&fault](const GuardFault &kept) {
        return kept.kind == fault.kind && kept.allocated == fault.allocated;
    });
    if (last != nullptr) {
        ++last->repeats;
        return;
    }
    try {
        faults.push_back(fault);
    } catch (const std::bad_alloc &) {
        // The fault goes unlisted; it is counted all the same.
    }
}

void writeFirstLine(std::ostream &out, const char *title,
                    const std::vector<std::pair<bool, const char *>> &verdicts,
                    const std::vector<Finding> &findings) {
    out << title << ": ";
    const char *separator = "";
    for (const auto &verdict : verdicts) {
        if (verdict.first) {
            out << separator << verdict.second;
            separator = " and ";
        }
    }
    // The separator doubles as a flag: it is still empty only if no verdict held. In that case the
    // findings are not written, whatever their counts.
    if (*separator == '\0') {
        out << "clean\n";
        return;
    }
    // The first non-zero finding is set off from the verdicts by a colon and later ones by commas.
    // If all counts are zero, the line ends after the verdict words.
    separator = ": ";
    for (const Finding &finding : findings) {
        if (finding.first != 0) {
            out << separator << finding.first << ' ' << finding.second;
            separator = ", ";
        }
    }
    out << '\n';
}

void writeSiteLine(std::ostream &out, const char *label, SiteId site) {
    out << "    " << label << ' ';
    writeSite(out, site, "      ");
    out << '\n';
}

namespace {

// "  [leak] leak: ", or at a fault "  live at the fault: ", which is no leak.
void writeLeakLabel(std::ostream &out, bool atAFault) {
    if (atAFault) {
        out << "  live at the fault: ";
    } else {
        out << "  [" << faultId(LeakKind::BlockLive) << "] leak: ";
    }
}

void writeLeaks(std::ostream &out, const std::vector<LeakedBlocks> &leaked, bool atAFault) {
    // The groups arrive with the most bytes first, so the ones cut off here are those that hold
    // the least.
    for (std::size_t i = 0; i < leaked.size() && i < kLeakSitesWritten; ++i) {
        const LeakedBlocks &group = leaked[i];
        writeLeakLabel(out, atAFault);
        writeLeakHeadline(out, group);
        out << ", allocated at ";
        writeSite(out, group.allocated, "      ");
        out << '\n';
    }
    // With 13 groups, ten are written and the last three are summed into one line; with exactly 10
    // there is no such line.
    if (leaked.size() > kLeakSitesWritten) {
        std::size_t blocks = 0;
        std::size_t bytes = 0;
        for (std::size_t i = kLeakSitesWritten; i < leaked.size(); ++i) {
            blocks += leaked[i].blocks;
            bytes += leaked[i].bytes;
        }
        const std::size_t sites = leaked.size() - kLeakSitesWritten;
        writeLeakLabel(out, atAFault);
        out << sites << " more " << plural(sites, "site", "sites") << " not shown, " << blocks
            << plural(blocks, " block", " blocks") << " of " << bytes << " bytes in all\n";
    }
}

void writeHeld(std::ostream &out, const HeldSuite &suite, bool atAFault) {
    if (atAFault) {
        out << "  suite held at the fault: ";
    } else {
        out << "  [" << faultId(LeakKind::SuiteHeld) << "] suite held: ";
    }
    writeHeldHeadline(out, suite);
    out << '\n';
    // Each distinct site once, in the order first seen, with its count.
    std::vector<std::pair<SiteId, std::size_t>> sites;
    for (const SiteId site : suite.acquiredAt) {
        // A linear search keeps the sites in the order first seen, which a map would not. Sites A,
        // B, A become A with 2 and B with 1, written as "acquired 2 times at" and "acquired at".
        const auto seen = std::find_if(sites.begin(), sites.end(),
                                       [site](const auto &entry) { return entry.first == site; });
        if (seen != sites.end()) {
            ++seen->second;
        } else {
            sites.emplace_back(site, 1);
        }
    }
    for (std::size_t i = 0; i < sites.size() && i < kAcquisitionSitesWritten; ++i) {
        out << "    acquired ";
        if (sites[i].second > 1) {
            out << sites[i].second << " times ";
        }
        out << "at ";
        writeSite(out, sites[i].first, "      ");
        out << '\n';
    }
    if (sites.size() > kAcquisitionSitesWritten) {
        // Counts distinct sites, not acquisitions: 7 sites give five lines and "2 more sites".
        out << "    and at " << sites.size() - kAcquisitionSitesWritten << " more sites\n";
    }
}

void writeBlockNamed(std::ostream &out, const MisuseDetail &detail) {
    out << detail.block;
    // An empty family means that the record had nothing on this block, so the address stands
    // alone.
    if (detail.blockFamily[0] != '\0') {
        out << ", a " << detail.blockFamily << " block of " << detail.blockSize
            << plural(detail.blockSize, " byte", " bytes");
    }
}

}  // namespace

void writeLeakHeadline(std::ostream &out, const LeakedBlocks &group) {
    out << group.blocks << ' ' << group.family << ' ' << plural(group.blocks, "block", "blocks")
        << " of ";
    // Blocks of equal size are given one figure, others a range: "2 basic blocks of 8 to 40 bytes
    // (48 bytes in all)". The total is left out for a single block, where it would only repeat the
    // size.
    if (group.smallest == group.largest) {
        out << group.largest << plural(group.largest, " byte", " bytes");
    } else {
        out << group.smallest << " to " << group.largest << " bytes";
    }
    if (group.blocks > 1) {
        out << " (" << group.bytes << " bytes in all)";
    }
}

void writeHeldHeadline(std::ostream &out, const HeldSuite &suite) {
    out << '"' << suite.name << "\" v" << suite.version << ", " << suite.references
        << plural(suite.references, " acquisition", " acquisitions") << " not released";
}

void writeMisuseHeadline(std::ostream &out, const MisuseDetail &detail) {
    if (detail.kind == MisuseKind::FreedBlock) {
        // Builds a std::string so that the text is compared and not the pointers. Any operation
        // other than FreeBlock on a freed block is worded as a resize.
        out << (std::string(detail.operation) == "FreeBlock" ? "double free" : "resize after free");
    } else {
        out << faultLabel(detail.kind);
    }
    out << ": ";
    switch (detail.kind) {
    case MisuseKind::FreedBlock:
        out << detail.family << ' ' << detail.operation << " of ";
        writeBlockNamed(out, detail);
        out << ", already freed";
        break;
    case MisuseKind::WrongFamily:
        out << detail.family << ' ' << detail.operation << " of ";
        writeBlockNamed(out, detail);
        out << ", live in the other family";
        break;
    case MisuseKind::UnknownBlock:
        out << detail.family << ' ' << detail.operation << " of " << detail.block
            << ", an address never handed out";
        break;
    case MisuseKind::UnknownHandle:
        out << detail.operation << " with a handle that names neither family";
        break;
    case MisuseKind::ReleaseWithoutAcquire:
        out << detail.operation << " of \"" << detail.suite << "\" v" << detail.version
            << ", with no acquisition held";
        break;
    // Kinds without wording of their own fall back on the meaning that belongs to the kind.
    default: out << detail.operation << ", " << faultMeaning(detail.kind); break;
    }
    if (detail.repeats > 1) {
        out << ", " << detail.repeats << " times";
    }
}

namespace {

void writeMisuseDetail(std::ostream &out, const MisuseDetail &detail) {
    out << "  [" << faultId(detail.kind) << "] ";
    writeMisuseHeadline(out, detail);
    out << ", at ";
    writeSite(out, detail.call, "      ");
    out << '\n';
    // A site line appears only where a site was recorded; blockMisuse sets neither of these two
    // for a block the record does not know.
    if (detail.allocated != kNoSite) {
        writeSiteLine(out, "allocated at", detail.allocated);
    }
    if (detail.freed != kNoSite) {
        writeSiteLine(out, "first freed at", detail.freed);
    }
}

}  // namespace

void writeDetails(std::ostream &out, const std::vector<LeakedBlocks> &leaked,
                  const std::vector<HeldSuite> &held, const std::vector<MisuseDetail> &details,
                  std::size_t refused, bool atAFault) {
    writeLeaks(out, leaked, atAFault);
    for (const HeldSuite &suite : held) {
        writeHeld(out, suite, atAFault);
    }
    for (const MisuseDetail &detail : details) {
        writeMisuseDetail(out, detail);
    }
    // Adds up repeats rather than details, since one detail may stand for several refused calls.
    // Repeats of 1, 4 and 1 make 6, so 12 refused leaves "6 more misuses". The std::size_t start
    // value keeps the sum from being done in int.
    const std::size_t detailed = std::accumulate(
        details.begin(), details.end(), std::size_t{0},
        [](std::size_t sum, const MisuseDetail &detail) { return sum + detail.repeats; });
    // Also guards the unsigned subtraction, which would wrap to a huge number if fewer were
    // refused than detailed.
    if (refused > detailed) {
        const std::size_t more = refused - detailed;
        out << "  and " << more << plural(more, " more misuse", " more misuses")
            << " not detailed\n";
    }
}

}  // namespace host
}  // namespace qorbasic
