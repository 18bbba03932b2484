// SPDX-License-Identifier: MIT
// The host's report and the readable form of error codes.
#include "qorbasic_host.hpp"

#include "qorbasic.hpp"
#include "report_lines.h"

namespace qorbasic {
namespace host {

// Answers the questions asked of a host report, such as its totals, leaks and verdict, and writes
// it as text. The stream operator writes held suites, both heaps, misuse, guard faults, refused
// lookups, injected failures and last the verdict. That verdict rests on clean(), which joins
// leaks() with the misuse total, so the text and the callers of clean() agree. The request count
// adds successful and failed allocations and resizes and leaves out frees.
std::size_t HeapStats::requests() const {
    return allocations + reallocations + failedAllocations + injectedFailures;
}

// A kind left out of this sum would still be counted in its field but would not stop clean() from
// being true.
std::size_t MisuseCounts::total() const {
    return releaseWithoutAcquire + freedBlock + unknownBlock + wrongHeap + unknownHandle +
           writtenPastEnd + writtenBeforeStart + writtenAfterFree;
}

// Tests blocks, not bytes, so a live block of size zero is a leak too.
bool Report::leaks() const {
    return !heldSuites.empty() || basic.liveBlocks != 0 || sub.liveBlocks != 0;
}

// Injected failures, refused acquisitions and unknown suite requests do not count against a run.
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
    out << "  guard fault: " << (fault.kind == GuardFault::Kind::AfterFree ? "freed " : "")
        << fault.family << " block of " << fault.blockSize << " bytes written ";
    // The size is made signed before the subtraction below, since mixing it unsigned with an
    // offset could wrap.
    const auto size = static_cast<std::ptrdiff_t>(fault.blockSize);
    switch (fault.kind) {
    case GuardFault::Kind::PastEnd: {
        // Offsets count from the block's start, so its last own byte is size - 1. A 16-byte block
        // last written at offset 19 gives 19 - 16 + 1 = 4 bytes past its end.
        const std::ptrdiff_t reach = fault.lastWritten - size + 1;
        out << reach << bytesWord(reach) << " past its end";
        break;
    }
    case GuardFault::Kind::BeforeStart: {
        // The first offset is negative here: -4 reads as 4 bytes before the start.
        const std::ptrdiff_t reach = -fault.firstWritten;
        out << reach << bytesWord(reach) << " before its start";
        break;
    }
    case GuardFault::Kind::AfterFree: out << "after it was freed"; break;
    }
    out << " (bytes " << fault.firstWritten << " to " << fault.lastWritten << ")\n";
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

void writeMisuse(std::ostream &out, const MisuseCounts &misuse, WritesChecked checked) {
    out << "  misuse: " << misuse.releaseWithoutAcquire << " release without acquire, "
        << misuse.freedBlock << " freed block, " << misuse.unknownBlock << " unknown block, "
        << misuse.wrongHeap << " wrong heap, " << misuse.unknownHandle << " unknown handle";
    // Kinds that were not checked are left out, so that a zero is not read as a check that found
    // nothing.
    if (checked != WritesChecked::None) {
        out << ", " << misuse.writtenPastEnd << " written past end, " << misuse.writtenBeforeStart
            << " written before start";
    }
    if (checked == WritesChecked::OutsideAndAfterFree) {
        out << ", " << misuse.writtenAfterFree << " written after free";
    }
    out << '\n';
}

std::ostream &operator<<(std::ostream &out, const Report &report) {
    out << "host report\n";
    writeHeldSuites(out, report.heldSuites);
    writeHeap(out, "basic", report.basic);
    writeHeap(out, "sub", report.sub);
    const MisuseCounts &misuse = report.misuse;
    writeMisuse(out, misuse, WritesChecked::OutsideAndAfterFree);
    for (const GuardFault &fault : report.guardFaults) {
        writeGuardFault(out, fault);
    }
    out << "  unknown suite requests: " << report.unknownSuiteRequests << " by name, "
        << report.unknownVersionRequests << " by version\n";
    const std::size_t injected = report.basic.injectedFailures + report.sub.injectedFailures;
    out << "  injected failures: " << injected << " requests";
    // The first failure's details are read just when the heaps count one; otherwise its fields
    // describe no request.
    if (injected != 0) {
        const InjectedFailure &first = report.firstInjectedFailure;
        out << " (first: request " << first.request << ", " << first.family << ' '
            << first.operation << " of " << first.size << " bytes, answered "
            << describe(first.code) << ')';
    }
    out << ", " << report.refusedAcquisitions << " suite acquisitions\n";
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
