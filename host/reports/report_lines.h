// SPDX-License-Identifier: MIT
// What the reference host's report and the checked table's report share:
// the lines both write, and how a host that ends unclean tells of it.
#ifndef QORBASIC_HOST_REPORT_LINES_H
#define QORBASIC_HOST_REPORT_LINES_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// `one` if `count` is 1, else `many`: "1 block", "2 blocks".
inline const char *plural(std::size_t count, const char *one, const char *many) {
    return count == 1 ? one : many;
}

// "  suites held: none", or each suite with its references, and a newline.
void writeHeldSuites(std::ostream &out, const std::vector<HeldSuite> &suites);

// Which kinds of misuse a report's host checks, by MisuseKind.
using KindsChecked = std::array<bool, kMisuseKindCount>;

// The kinds the reference host checks: every one but UsedAfterFree, which
// only the checked table's sampled blocks show.
KindsChecked hostKinds();

// The kinds a call is refused for, those with a code: every host checks
// them.
KindsChecked refusedKinds();

// The kinds the checked table checks: those refused; with guards or
// sampling, the writes outside blocks; with a quarantine, the writes after
// free; with sampling, the uses after free.
KindsChecked checkedTableKinds(bool guarded, bool quarantined, bool sampled);

// The kind of misuse a guard fault counts as.
constexpr MisuseKind misuseKindOf(GuardFault::Kind kind) {
    return kind == GuardFault::Kind::PastEnd       ? MisuseKind::WrittenPastEnd
           : kind == GuardFault::Kind::BeforeStart ? MisuseKind::WrittenBeforeStart
           : kind == GuardFault::Kind::AfterFree   ? MisuseKind::WrittenAfterFree
                                                   : MisuseKind::UsedAfterFree;
}

// Each kind of misuse checked, with its count, as the misuse line names it.
std::vector<std::pair<std::size_t, const char *>> misuseFindings(const MisuseCounts &misuse,
                                                                 const KindsChecked &checked);

// The live blocks, their bytes and the suites held, with their names.
std::vector<std::pair<std::size_t, const char *>> leakFindings(const std::vector<HeldSuite> &suites,
                                                               std::size_t liveBlocks,
                                                               std::size_t liveBytes);

// "  HEADING: " and each non-zero count with what it counts, or "none"; and
// a newline. A kind that is never seen adds nothing to the line.
void writeCountsLine(std::ostream &out, const char *heading,
                     const std::vector<std::pair<std::size_t, const char *>> &findings);

// The misuse line: writeCountsLine of each kind checked.
void writeMisuse(std::ostream &out, const MisuseCounts &misuse, const KindsChecked &checked);

// "  guard fault: " and what the fault says, and a newline; then its sites,
// a line each.
void writeGuardFault(std::ostream &out, const GuardFault &fault);

// The guard faults, those of one kind, family and sites in one entry: one
// as writeGuardFault writes it, more with their count, the range of their
// sizes and reaches, and the first one's bytes and finding call.
void writeGuardFaults(std::ostream &out, const std::vector<GuardFault> &faults);

// What one host's report adds to the lines every report writes.
struct ReportParts {
    const char *title;  // "host report"
    // The verdict words after LEAKS and MISUSE, each with whether it holds.
    std::vector<std::pair<bool, const char *>> verdicts;
    // The counts the first line names after the leaks and the misuse.
    std::vector<std::pair<std::size_t, const char *>> findings;
    KindsChecked checked;  // the kinds of misuse the host checks
    // Writes a family's line: "  basic heap: ...".
    void (*writeFamily)(std::ostream &out, const char *name, const FamilyCounts &family);
    // Writes what comes after the first line, before the findings; may be empty.
    std::function<void(std::ostream &out)> writeBeforeFindings;
    // Taken at a fault while the client still runs: what is live or held is
    // no leak, and is written as live at the fault.
    bool atAFault = false;
};

// The lines every report writes: the first line (the title, the verdicts
// and the non-zero counts), the details of the leaks, suites and misuse,
// the guard faults, the suites held, a line for each family and the misuse
// line. The report's own lines follow.
void writeReport(std::ostream &out, const ReportCore &report, const ReportParts &parts);

// Fills the former, deprecated fields of `report`'s counts from the counts
// by kind, as the report is handed out.
void fillFormerNames(ReportCore &report);
// The same for a checked table's report, its host faults too.
void fillFormerNames(struct CheckedReport &report);

// At a host's end: hands an unclean report to `handler`, or prints it to
// standard error where there is no handler; a clean report goes nowhere.
template <typename AnyReport>
void tellUncleanEnd(const AnyReport &last, const std::function<void(const AnyReport &)> &handler) {
    if (last.clean()) {
        return;
    }
    if (handler) {
        handler(last);
        return;
    }
    std::ostringstream text;
    text << last;
    (void)std::fputs(text.str().c_str(), stderr);
}

}  // namespace host
}  // namespace qorbasic

#endif
