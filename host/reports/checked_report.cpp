// SPDX-License-Identifier: MIT
// The checked table's report.
#include "qorbasic_checked_table.hpp"

#include <utility>

#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

std::size_t HostFaultCounts::total() const {
    std::size_t sum = 0;
    for (const std::size_t count : byKind) {
        sum += count;
    }
    return sum;
}

bool CheckedReport::leaks() const {
    return !heldSuites.empty() || basic.liveBlocks != 0 || sub.liveBlocks != 0;
}

bool CheckedReport::clean() const {
    return !leaks() && misuse.total() == 0 && hostFaults.total() == 0;
}

namespace {

void writeFamily(std::ostream &out, const char *name, const BlockCounts &family) {
    out << "  " << name << " family: " << family.liveBlocks << " blocks, " << family.liveBytes
        << " bytes live; " << family.allocations << " allocated, " << family.reallocations
        << " resized, " << family.frees << " freed, " << family.failedRequests
        << " failed by the host\n";
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const CheckedReport &report) {
    const MisuseCounts &misuse = report.misuse;
    const HostFaultCounts &faults = report.hostFaults;
    KindsChecked checked = refusedKinds();
    if (report.guarded) {
        checked[static_cast<std::size_t>(MisuseKind::WrittenPastEnd)] = true;
        checked[static_cast<std::size_t>(MisuseKind::WrittenBeforeStart)] = true;
    }
    std::vector<Finding> findings =
        leakFindings(report.heldSuites, report.basic.liveBlocks + report.sub.liveBlocks,
                     report.basic.liveBytes + report.sub.liveBytes);
    const std::vector<Finding> misused = misuseFindings(misuse, checked);
    findings.insert(findings.end(), misused.begin(), misused.end());
    for (std::size_t i = 0; i < kHostFaultKindCount; ++i) {
        findings.emplace_back(faults.byKind[i], faultLabel(static_cast<HostFaultKind>(i)));
    }
    writeFirstLine(out, "checked table report",
                   {{report.leaks(), "LEAKS"},
                    {misuse.total() != 0, "MISUSE"},
                    {faults.total() != 0, "HOST FAULTS"}},
                   findings);
    writeDetails(out, report.leakedBlocks, report.heldSuites, report.misuseDetails,
                 misuse.total() - report.guardFaults.size());
    for (const GuardFault &fault : report.guardFaults) {
        writeGuardFault(out, fault);
    }
    writeHeldSuites(out, report.heldSuites);
    writeFamily(out, "basic", report.basic);
    writeFamily(out, "sub", report.sub);
    writeMisuse(out, misuse, checked);
    if (report.guarded) {
        out << "  not checked: writes into freed blocks\n";
    } else {
        out << "  not checked: writes outside blocks (guards are off), writes into freed blocks\n";
    }
    out << "  host faults:";
    const char *separator = " ";
    for (std::size_t i = 0; i < kHostFaultKindCount; ++i) {
        out << separator << faults.byKind[i] << ' ' << faultLabel(static_cast<HostFaultKind>(i));
        separator = ", ";
    }
    out << '\n';
    return out;
}

}  // namespace host
}  // namespace qorbasic
