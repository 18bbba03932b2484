// SPDX-License-Identifier: MIT
// The host's report and the readable form of error codes.
#include "qorbasic_host.hpp"

#include "qorbasic.hpp"
#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

std::size_t HeapStats::requests() const {
    return allocations + reallocations + failedAllocations + injectedFailures;
}

std::size_t MisuseCounts::total() const {
    return releaseWithoutAcquire + freedBlock + unknownBlock + wrongHeap + unknownHandle +
           writtenPastEnd + writtenBeforeStart + writtenAfterFree + usedAfterFree;
}

bool Report::leaks() const {
    return !heldSuites.empty() || basic.liveBlocks != 0 || sub.liveBlocks != 0;
}

bool Report::clean() const {
    return !leaks() && misuse.total() == 0;
}

std::string describeCode(ErrorCode code) {
    return describe(code);
}

namespace {

void writeHeap(std::ostream &out, const char *name, const HeapStats &heap) {
    out << "  " << name << " heap: " << heap.liveBlocks << " blocks, " << heap.liveBytes
        << " bytes live (peak " << heap.peakBlocks << " blocks, " << heap.peakBytes << " bytes); "
        << heap.allocations << " allocated, " << heap.reallocations << " resized, " << heap.frees
        << " freed, " << heap.failedAllocations << " out of memory\n";
}

// "byte" or "bytes" after a count.
const char *bytesWord(std::ptrdiff_t count) {
    return count == 1 ? " byte" : " bytes";
}

}  // namespace

void writeGuardFault(std::ostream &out, const GuardFault &fault) {
    const bool freed =
        fault.kind == GuardFault::Kind::AfterFree || fault.kind == GuardFault::Kind::UsedAfterFree;
    // A fault caught at the instruction may have been a read.
    const char *access = fault.atInstruction ? "reached " : "written ";
    out << (fault.atInstruction ? "  page fault: " : "  guard fault: ") << (freed ? "freed " : "")
        << fault.family << " block of " << fault.blockSize << " bytes ";
    const auto size = static_cast<std::ptrdiff_t>(fault.blockSize);
    switch (fault.kind) {
    case GuardFault::Kind::PastEnd: {
        const std::ptrdiff_t reach = fault.lastWritten - size + 1;
        out << access << reach << bytesWord(reach) << " past its end";
        break;
    }
    case GuardFault::Kind::BeforeStart: {
        const std::ptrdiff_t reach = -fault.firstWritten;
        out << access << reach << bytesWord(reach) << " before its start";
        break;
    }
    case GuardFault::Kind::AfterFree: out << "written after it was freed"; break;
    case GuardFault::Kind::UsedAfterFree: out << "used after it was freed"; break;
    }
    out << " (bytes " << fault.firstWritten << " to " << fault.lastWritten << ")\n";
    writeSiteLine(out, "allocated at", fault.allocated);
    if (freed) {
        writeSiteLine(out, "freed at", fault.freed);
    }
    if (fault.atInstruction) {
        writeSiteLine(out, "by the instruction at", fault.foundBy);
    } else if (fault.foundBy != kNoSite) {
        writeSiteLine(out, "found by the call at", fault.foundBy);
    } else {
        out << "    found when the report was taken\n";
    }
}

void writeHeldSuites(std::ostream &out, const std::vector<HeldSuite> &suites) {
    out << "  suites held:";
    if (suites.empty()) {
        out << " none";
    }
    for (const HeldSuite &suite : suites) {
        out << " \"" << suite.name << "\" v" << suite.version << " x" << suite.references;
    }
    out << '\n';
}

std::vector<Finding> misuseFindings(const MisuseCounts &misuse, WritesChecked checked) {
    std::vector<Finding> findings{{misuse.releaseWithoutAcquire, "release without acquire"},
                                  {misuse.freedBlock, "freed block"},
                                  {misuse.unknownBlock, "unknown block"},
                                  {misuse.wrongHeap, "wrong heap"},
                                  {misuse.unknownHandle, "unknown handle"}};
    if (checks(checked, WritesChecked::OutsideBlocks | WritesChecked::SampledBlocks)) {
        findings.insert(findings.end(), {{misuse.writtenPastEnd, "written past end"},
                                         {misuse.writtenBeforeStart, "written before start"}});
    }
    if (checks(checked, WritesChecked::AfterFree)) {
        findings.emplace_back(misuse.writtenAfterFree, "written after free");
    }
    if (checks(checked, WritesChecked::SampledBlocks)) {
        findings.emplace_back(misuse.usedAfterFree, "used after free");
    }
    return findings;
}

std::vector<Finding> leakFindings(const std::vector<HeldSuite> &suites, std::size_t liveBlocks,
                                  std::size_t liveBytes) {
    return {{liveBlocks, liveBlocks == 1 ? "block live" : "blocks live"},
            {liveBytes, liveBytes == 1 ? "byte live" : "bytes live"},
            {suites.size(), suites.size() == 1 ? "suite held" : "suites held"}};
}

void writeMisuse(std::ostream &out, const MisuseCounts &misuse, WritesChecked checked) {
    out << "  misuse:";
    const char *separator = " ";
    for (const Finding &finding : misuseFindings(misuse, checked)) {
        out << separator << finding.first << ' ' << finding.second;
        separator = ", ";
    }
    out << '\n';
}

std::ostream &operator<<(std::ostream &out, const Report &report) {
    const MisuseCounts &misuse = report.misuse;
    std::vector<Finding> findings =
        leakFindings(report.heldSuites, report.basic.liveBlocks + report.sub.liveBlocks,
                     report.basic.liveBytes + report.sub.liveBytes);
    const std::vector<Finding> misused = misuseFindings(misuse, WritesChecked::OutsideAndAfterFree);
    findings.insert(findings.end(), misused.begin(), misused.end());
    writeFirstLine(out, "host report", {{report.leaks(), "LEAKS"}, {misuse.total() != 0, "MISUSE"}},
                   findings);
    writeDetails(out, report.leakedBlocks, report.heldSuites, report.misuseDetails,
                 misuse.total() - report.guardFaults.size());
    for (const GuardFault &fault : report.guardFaults) {
        writeGuardFault(out, fault);
    }
    writeHeldSuites(out, report.heldSuites);
    writeHeap(out, "basic", report.basic);
    writeHeap(out, "sub", report.sub);
    writeMisuse(out, misuse, WritesChecked::OutsideAndAfterFree);
    out << "  unknown suite requests: " << report.unknownSuiteRequests << " by name, "
        << report.unknownVersionRequests << " by version\n";
    const std::size_t injected = report.basic.injectedFailures + report.sub.injectedFailures;
    out << "  injected failures: " << injected << " requests";
    if (injected != 0) {
        const InjectedFailure &first = report.firstInjectedFailure;
        out << " (first: request " << first.request << ", " << first.family << ' '
            << first.operation << " of " << first.size << " bytes, answered "
            << describe(first.code) << ", at ";
        writeSite(out, first.site, "      ");
        out << ')';
    }
    out << ", " << report.refusedAcquisitions << " suite acquisitions\n";
    return out;
}

}  // namespace host
}  // namespace qorbasic
