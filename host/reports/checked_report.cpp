// SPDX-License-Identifier: MIT
// The checked table's report.
#include "qorbasic_checked_table.hpp"

#include <utility>

#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

std::size_t HostFaultCounts::total() const {
    return emptyResultSlot + blockAlreadyLive + slotWrittenOnFailure;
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
    const WritesChecked checked =
        (report.guarded ? WritesChecked::OutsideBlocks : WritesChecked::None) |
        (report.quarantined ? WritesChecked::AfterFree : WritesChecked::None) |
        (report.sampled ? WritesChecked::SampledBlocks : WritesChecked::None);
    std::vector<Finding> findings =
        leakFindings(report.heldSuites, report.basic.liveBlocks + report.sub.liveBlocks,
                     report.basic.liveBytes + report.sub.liveBytes);
    const std::vector<Finding> misused = misuseFindings(misuse, checked);
    findings.insert(findings.end(), misused.begin(), misused.end());
    findings.insert(findings.end(), {{faults.emptyResultSlot, "success with an empty result slot"},
                                     {faults.blockAlreadyLive, "block handed out while live"},
                                     {faults.slotWrittenOnFailure, "slot written on a failure"}});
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
    out << "  host faults: " << faults.emptyResultSlot << " success with an empty result slot, "
        << faults.blockAlreadyLive << " block handed out while live, "
        << faults.slotWrittenOnFailure << " slot written on a failure\n";
    return out;
}

}  // namespace host
}  // namespace qorbasic
