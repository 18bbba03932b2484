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

bool CheckedReport::clean() const {
    return !leaks() && misuse.total() == 0 && hostFaults.total() == 0;
}

namespace {

void writeFamily(std::ostream &out, const char *name, const FamilyCounts &family) {
    out << "  " << name << " family: " << family.liveBlocks << " blocks, " << family.liveBytes
        << " bytes live; " << family.allocations << " allocated, " << family.reallocations
        << " resized, " << family.frees << " freed, " << family.failedRequests
        << " failed by the host\n";
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const CheckedReport &report) {
    const HostFaultCounts &faults = report.hostFaults;
    ReportParts parts{"checked table report",
                      {{faults.total() != 0, "HOST FAULTS"}},
                      {},
                      refusedKinds(),
                      writeFamily};
    const auto check = [&parts](MisuseKind kind) {
        parts.checked[static_cast<std::size_t>(kind)] = true;
    };
    if (report.guarded || report.sampled) {
        check(MisuseKind::WrittenPastEnd);
        check(MisuseKind::WrittenBeforeStart);
    }
    if (report.quarantined) {
        check(MisuseKind::WrittenAfterFree);
    }
    if (report.sampled) {
        check(MisuseKind::UsedAfterFree);
    }
    for (std::size_t i = 0; i < kHostFaultKindCount; ++i) {
        parts.findings.emplace_back(faults.byKind[i], faultLabel(static_cast<HostFaultKind>(i)));
    }
    writeReport(out, report, parts);
    if (report.quarantined) {
        out << "  held back: " << report.heldBackBlocks << " freed blocks, " << report.heldBackBytes
            << " bytes\n";
    }
    if (report.sampled) {
        out << "  sampled: " << report.sampledLive << " blocks live on pages of their own\n";
    }
    std::vector<const char *> unchecked;
    if (!report.guarded) {
        unchecked.push_back(report.sampled ? "writes outside blocks not sampled (guards are off)"
                                           : "writes outside blocks (guards are off)");
    }
    if (!report.quarantined) {
        unchecked.push_back("writes into freed blocks");
    }
    if (!unchecked.empty()) {
        out << "  not checked: ";
        const char *separator = "";
        for (const char *what : unchecked) {
            out << separator << what;
            separator = ", ";
        }
        out << '\n';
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
