// SPDX-License-Identifier: MIT
// The host's report and the readable form of error codes.
#include "qorbasic_host.hpp"

#include "qorbasic.hpp"
#include "report_lines.h"

namespace qorbasic {
namespace host {

std::size_t MisuseCounts::total() const {
    return releaseWithoutAcquire + freedBlock + unknownBlock + wrongHeap + unknownHandle;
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

}  // namespace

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

void writeMisuse(std::ostream &out, const MisuseCounts &misuse) {
    out << "  misuse: " << misuse.releaseWithoutAcquire << " release without acquire, "
        << misuse.freedBlock << " freed block, " << misuse.unknownBlock << " unknown block, "
        << misuse.wrongHeap << " wrong heap, " << misuse.unknownHandle << " unknown handle\n";
}

std::ostream &operator<<(std::ostream &out, const Report &report) {
    out << "host report\n";
    writeHeldSuites(out, report.heldSuites);
    writeHeap(out, "basic", report.basic);
    writeHeap(out, "sub", report.sub);
    const MisuseCounts &misuse = report.misuse;
    writeMisuse(out, misuse);
    out << "  unknown suite requests: " << report.unknownSuiteRequests << " by name, "
        << report.unknownVersionRequests << " by version\n";
    out << "  verdict: "
        << (report.clean()                          ? "clean"
            : report.leaks() && misuse.total() != 0 ? "LEAKS and MISUSE"
            : report.leaks()                        ? "LEAKS"
                                                    : "MISUSE")
        << '\n';
    return out;
}

}  // namespace host
}  // namespace qorbasic
