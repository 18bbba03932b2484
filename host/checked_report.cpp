// SPDX-License-Identifier: MIT
// The checked table's report.
#include "qorbasic_checked_table.hpp"

#include <utility>

#include "report_lines.h"

namespace qorbasic {
namespace host {

// Sums up what a checked table found and prints it as text. The totals feed leaks() and clean(),
// and the output operator prints the counts by topic and ends with a verdict drawn from the same
// tests, so the printed words agree with clean(). Nothing here changes the report.
std::size_t HostFaultCounts::total() const {
    return emptyResultSlot + blockAlreadyLive + slotWrittenOnFailure;
}

bool CheckedReport::leaks() const {
    return !heldSuites.empty() || basic.liveBlocks != 0 || sub.liveBlocks != 0;
}

// Requests the host failed do not count against a report, since refusing memory is no fault of
// either side.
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
    out << "checked table report\n";
    writeHeldSuites(out, report.heldSuites);
    writeFamily(out, "basic", report.basic);
    writeFamily(out, "sub", report.sub);
    const MisuseCounts &misuse = report.misuse;
    // Guards decide what the report may claim: without them, writes outside blocks are listed as
    // not checked, so that silence is not read as a pass.
    if (report.guarded) {
        writeMisuse(out, misuse, WritesChecked::OutsideBlocks);
        for (const GuardFault &fault : report.guardFaults) {
            writeGuardFault(out, fault);
        }
        out << "  not checked: writes into freed blocks\n";
    } else {
        writeMisuse(out, misuse, WritesChecked::None);
        out << "  not checked: writes outside blocks (guards are off), writes into freed blocks\n";
    }
    const HostFaultCounts &faults = report.hostFaults;
    out << "  host faults: " << faults.emptyResultSlot << " success with an empty result slot, "
        << faults.blockAlreadyLive << " block handed out while live, "
        << faults.slotWrittenOnFailure << " slot written on a failure\n";
    out << "  verdict: ";
    // Empty before the first finding and " and " after it, so leaks with misuse read "LEAKS and
    // MISUSE".
    const char *separator = "";
    for (const auto &finding :
         {std::make_pair(report.leaks(), "LEAKS"), std::make_pair(misuse.total() != 0, "MISUSE"),
          std::make_pair(faults.total() != 0, "HOST FAULTS")}) {
        if (finding.first) {
            out << separator << finding.second;
            separator = " and ";
        }
    }
    // clean() is true exactly when none of the three findings holds, so the verdict line is never
    // left empty.
    out << (report.clean() ? "clean\n" : "\n");
    return out;
}

}  // namespace host
}  // namespace qorbasic
