// SPDX-License-Identifier: MIT
// The findings a report names one by one, with their call sites: the live
// blocks grouped by where they were allocated, the suites held with where
// they were acquired, and each misuse refused. Both the reference host and
// the checked table gather and write them alike.
#ifndef QORBASIC_HOST_REPORT_DETAILS_H
#define QORBASIC_HOST_REPORT_DETAILS_H

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

#include "block_record.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// The most sites of leaked blocks a report writes; the rest are summed.
constexpr std::size_t kLeakSitesWritten = 10;
// The most distinct acquisition sites a report writes for one held suite.
constexpr std::size_t kAcquisitionSitesWritten = 5;

// The live blocks of `record`, grouped by family and site, the most bytes
// first.
std::vector<LeakedBlocks> leakedBlocksOf(const BlockRecord &record);

// The detail of a block call to `block` in `family`, refused for
// `standing`, with what the record held for the block.
MisuseDetail blockMisuse(BlockRecord::Standing standing, const char *operation, Family family,
                         const void *block, const BlockEntry &entry, SiteId call);

// Adds `detail` to `details` while they are fewer than kMisuseDetailsKept.
void keepDetail(std::vector<MisuseDetail> &details, MisuseDetail detail) noexcept;

// As keepDetail, but where `limit` details of the kind and call of
// `detail` are kept, it adds to the last one's repeats instead.
void keepDetailLimited(std::vector<MisuseDetail> &details, MisuseDetail detail,
                       std::size_t limit) noexcept;

// Adds `fault` to `faults`, or where `limit` faults of its kind and block
// site are kept, to the last one's repeats.
void keepGuardFaultLimited(std::vector<GuardFault> &faults, const GuardFault &fault,
                           std::size_t limit) noexcept;

// A count and what it counts, for a report's first line.
using Finding = std::pair<std::size_t, const char *>;

// The first line: `title`, the verdict words of the findings, then the
// non-zero findings: "host report: LEAKS and MISUSE: 2 blocks live, ...".
// `verdicts` pairs each verdict word with whether it holds; none: "clean".
void writeFirstLine(std::ostream &out, const char *title,
                    const std::vector<std::pair<bool, const char *>> &verdicts,
                    const std::vector<Finding> &findings);

// A line for each site of leaked blocks (at most kLeakSitesWritten, then
// one for the rest), each held suite with its acquisition sites, and each
// misuse detail with its sites; then, if `refused` is more than the
// details kept, how many were not detailed. `atAFault`: the report was
// taken at a fault while the client still runs, and its live blocks and
// suites held are written as such, not as leaks.
void writeDetails(std::ostream &out, const std::vector<LeakedBlocks> &leaked,
                  const std::vector<HeldSuite> &held, const std::vector<MisuseDetail> &details,
                  std::size_t refused, bool atAFault = false);

// What the text says of one group of leaked blocks, without its site:
// "1 basic block of 40 bytes".
void writeLeakHeadline(std::ostream &out, const LeakedBlocks &group);

// What the text says of a suite held, without its sites:
// "\"name\" v1, 2 acquisitions not released".
void writeHeldHeadline(std::ostream &out, const HeldSuite &suite);

// What the text says of one misuse refused, without its sites:
// "double free: basic FreeBlock of 0x..., a basic block of 16 bytes,
// already freed".
void writeMisuseHeadline(std::ostream &out, const MisuseDetail &detail);

// What the text says of one guard fault, without its sites: "sub block of
// 24 bytes written 1 byte past its end (bytes 24 to 24)".
void writeGuardFaultHeadline(std::ostream &out, const GuardFault &fault);

// "    LABEL SITE\n", the site's further frames indented below it.
void writeSiteLine(std::ostream &out, const char *label, SiteId site);

}  // namespace host
}  // namespace qorbasic

#endif
