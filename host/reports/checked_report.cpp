// SPDX-License-Identifier: MIT
// The checked table's report.
#include "qorbasic_checked_table.hpp"

#include <cstdint>
#include <iterator>
#include <numeric>
#include <utility>

#include "fault_filter.h"
#include "qorbasic.hpp"
#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

// Writes the checked table's report as text and decides whether it is clean. Both public writers
// go through writeChecked, which differs for them by one flag. It gathers findings, the kinds
// checked and two callbacks for writeReport, then adds its own lines on quarantine, sampling, what
// was not checked, host faults and failures on purpose. The lines on modules and suppressions come
// last. The total here sums the host faults over every kind and feeds both clean() and the
// findings.
std::size_t HostFaultCounts::total() const {
    return std::accumulate(std::begin(byKind), std::end(byKind), std::size_t{0});
}

#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
void fillFormerNames(CheckedReport &report) {
    // The cast picks the overload for ReportCore; without it this function would call itself
    // without end. The base part fills the former names that both reports share.
    fillFormerNames(static_cast<ReportCore &>(report));
    HostFaultCounts &faults = report.hostFaults;
    faults.emptyResultSlot = faults[HostFaultKind::EmptyResultSlot];
    faults.blockAlreadyLive = faults[HostFaultKind::BlockAlreadyLive];
    faults.slotWrittenOnFailure = faults[HostFaultKind::SlotWrittenOnFailure];
}
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

// Stricter than the leaks and misuse alone: a fault of the host itself also makes the report
// unclean.
bool CheckedReport::clean() const {
    return !leaks() && misuse.total() == 0 && hostFaults.total() == 0;
}

namespace {

// The most requests failed on purpose the text names; the rest are counted.
constexpr std::size_t kFailuresOnPurposeWritten = 10;

void writeFamily(std::ostream &out, const char *name, const FamilyCounts &family) {
    out << "  " << name << " family: " << family.liveBlocks << " blocks, " << family.liveBytes
        << " bytes live; " << family.allocations << " allocated, " << family.reallocations
        << " resized, " << family.frees << " freed, "
        << family.failedRequests - family.injectedFailures << " failed by the host, "
        << family.injectedFailures << " failed on purpose\n";
}

// Each request failed on purpose, then what leaked after the first.
void writeFailuresOnPurpose(std::ostream &out, const CheckedReport &report) {
    const std::vector<InjectedFailure> &failures = report.failedOnPurpose;
    if (failures.empty()) {
        return;
    }
    for (std::size_t i = 0; i < failures.size() && i < kFailuresOnPurposeWritten; ++i) {
        const InjectedFailure &failure = failures[i];
        out << "  request " << failure.request << " failed on purpose at ";
        writeSite(out, failure.site, "      ");
        out << "\n    " << failure.family << ' ' << failure.operation << " of " << failure.size
            << plural(failure.size, " byte", " bytes") << ", answered " << describe(failure.code)
            << '\n';
    }
    // The total comes from the families' counters, not from the length of the list. With 13
    // injected failures and the limit of 10, the text ends with "and 3 more requests".
    const std::size_t all = report.basic.injectedFailures + report.sub.injectedFailures;
    if (all > kFailuresOnPurposeWritten) {
        const std::size_t more = all - kFailuresOnPurposeWritten;
        out << "  and " << more << plural(more, " more request", " more requests")
            << " failed on purpose\n";
    }
    // The early return for an empty list is what makes front() valid here.
    out << "  after request " << failures.front().request << " failed on purpose, ";
    if (!report.leaks()) {
        out << "nothing leaked\n";
        return;
    }
    std::size_t liveBlocks = 0;
    std::size_t liveBytes = 0;
    // Blocks and bytes are summed over the groups by allocation site. The sentence ends in a colon
    // because it introduces the details of the leaks.
    for (const LeakedBlocks &group : report.leakedBlocks) {
        liveBlocks += group.blocks;
        liveBytes += group.bytes;
    }
    out << liveBlocks << plural(liveBlocks, " block", " blocks") << " of " << liveBytes
        << plural(liveBytes, " byte", " bytes") << " and " << report.heldSuites.size()
        << plural(report.heldSuites.size(), " suite", " suites") << " leaked:\n";
}

std::string written(const Suppression &suppression) {
    std::string text = suppression.id;
    // SIZE_MAX stands for no limit and is not printed. With id leak, limit 3 and pattern parse the
    // result is leak[3]:parse; without a limit it is leak:parse.
    if (suppression.most != SIZE_MAX) {
        text += '[' + std::to_string(suppression.most) + ']';
    }
    return text + ':' + suppression.pattern;
}

// What the modules and the suppressions left out, a line each.
void writeLeftOut(std::ostream &out, const CheckedReport &report) {
    // With no modules listed, this line and its count of faults elsewhere are left out.
    if (!report.modules.empty()) {
        out << "  reported: the faults of";
        for (const std::string &module : report.modules) {
            out << ' ' << module;
        }
        const FaultsElsewhere &elsewhere = report.elsewhere;
        out << "; elsewhere: " << elsewhere.faults << plural(elsewhere.faults, " fault", " faults")
            << " of " << elsewhere.bytes << plural(elsewhere.bytes, " byte", " bytes")
            << ", not shown\n";
    }
    for (const SuppressionUse &use : report.suppressions) {
        out << "  suppression " << written(use.suppression);
        if (use.suppression.line != 0) {
            out << " (line " << use.suppression.line << ')';
        }
        // An unused suppression is still listed, so that one gone stale can be noticed.
        if (use.faults == 0) {
            out << ": matched nothing\n";
        } else {
            out << ": hid " << use.faults << plural(use.faults, " fault", " faults") << " of "
                << use.bytes << plural(use.bytes, " byte", " bytes") << '\n';
        }
    }
}

}  // namespace

// Starts from the kinds refusedKinds() marks and adds what each mode can detect. Guards or
// sampling add writes past either end, the quarantine adds writes after free, and sampling also
// adds use after free. With all three off, the starting set is returned unchanged.
KindsChecked checkedTableKinds(bool guarded, bool quarantined, bool sampled) {
    KindsChecked checked = refusedKinds();
    const auto check = [&checked](MisuseKind kind) {
        checked[static_cast<std::size_t>(kind)] = true;
    };
    if (guarded || sampled) {
        check(MisuseKind::WrittenPastEnd);
        check(MisuseKind::WrittenBeforeStart);
    }
    if (quarantined) {
        check(MisuseKind::WrittenAfterFree);
    }
    if (sampled) {
        check(MisuseKind::UsedAfterFree);
    }
    return checked;
}

namespace {

void writeChecked(std::ostream &out, const CheckedReport &report, bool atAFault) {
    const HostFaultCounts &faults = report.hostFaults;
    // The lambda captures the report by reference because the callback receives nothing but the
    // stream. That holds as long as parts is used within this call.
    ReportParts parts{"checked table report",
                      {{faults.total() != 0, "HOST FAULTS"}},
                      {},
                      checkedTableKinds(report.guarded, report.quarantined, report.sampled),
                      writeFamily,
                      [&report](std::ostream &to) { writeFailuresOnPurpose(to, report); }};
    // byKind is indexed by the value of HostFaultKind, so the index converts straight to the kind
    // for its label.
    for (std::size_t i = 0; i < kHostFaultKindCount; ++i) {
        parts.findings.emplace_back(faults.byKind[i], faultLabel(static_cast<HostFaultKind>(i)));
    }
    parts.atAFault = atAFault;
    writeReport(out, report, parts);
    if (report.quarantined) {
        out << "  quarantine: " << report.quarantinedBlocks << " freed blocks, "
            << report.quarantinedBytes << " bytes\n";
    }
    if (report.sampled) {
        out << "  sampled: " << report.sampledLive << " blocks live on pages of their own\n";
    }
    std::vector<const char *> unchecked;
    if (!report.guarded) {
        // With sampling on, writes around sampled blocks are checked even without guards, so the
        // text narrows the gap to the blocks not sampled.
        unchecked.push_back(report.sampled ? "writes outside blocks not sampled (guards are off)"
                                           : "writes outside blocks (guards are off)");
    }
    if (!report.quarantined) {
        unchecked.push_back("writes into freed blocks");
    }
    if (!unchecked.empty()) {
        out << "  not checked: ";
        // The separator starts empty and becomes a comma after the first item, so two items print
        // with one comma between them and none at the end.
        const char *separator = "";
        for (const char *what : unchecked) {
            out << separator << what;
            separator = ", ";
        }
        out << '\n';
    }
    std::vector<Finding> breaches;
    for (std::size_t i = 0; i < kHostFaultKindCount; ++i) {
        breaches.emplace_back(faults.byKind[i], faultLabel(static_cast<HostFaultKind>(i)));
    }
    writeCountsLine(out, "host faults", breaches);
    // The line also appears when nothing failed but requests were counted, which tells "0 of 40"
    // from a run that did not count.
    if (report.requestsCounted != 0 || !report.failedOnPurpose.empty()) {
        const std::size_t failed = report.basic.injectedFailures + report.sub.injectedFailures;
        out << "  failed on purpose: " << failed << " of " << report.requestsCounted
            << plural(report.requestsCounted, " request", " requests") << " counted\n";
    }
    writeLeftOut(out, report);
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const CheckedReport &report) {
    writeChecked(out, report, false);
    return out;
}

void writeReportAtAFault(std::ostream &out, const CheckedReport &report) {
    writeChecked(out, report, true);
}

}  // namespace host
}  // namespace qorbasic
