// SPDX-License-Identifier: MIT
// The host's report and the readable form of error codes.
#include "qorbasic_host.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "fault_filter.h"
#include "qorbasic.hpp"
#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {

std::size_t FamilyCounts::requests() const {
    // `failedRequests` takes in the injected failures too, so they count as requests made.
    return allocations + reallocations + failedRequests;
}

std::size_t MisuseCounts::total() const {
    // The std::size_t start value sets the type the sum is kept in.
    return std::accumulate(std::begin(byKind), std::end(byKind), std::size_t{0});
}

bool ReportCore::leaks() const {
    // A suite still held is a leak by itself, even with no block live in either family.
    return !heldSuites.empty() || basic.liveBlocks != 0 || sub.liveBlocks != 0;
}

bool Report::clean() const {
    // Only leaks and misuse count here: failed requests, unknown suites and injected failures
    // leave a report clean.
    return !leaks() && misuse.total() == 0;
}

std::string describeCode(ErrorCode code) {
    return describe(code);
}

namespace {

void writeHeap(std::ostream &out, const char *name, const FamilyCounts &heap) {
    // "Out of memory" is what remains of the failed requests once the injected ones are taken off;
    // operator<< gives those on a line of their own.
    out << "  " << name << " heap: " << heap.liveBlocks << " blocks, " << heap.liveBytes
        << " bytes live (peak " << heap.peakBlocks << " blocks, " << heap.peakBytes << " bytes); "
        << heap.allocations << " allocated, " << heap.reallocations << " resized, " << heap.frees
        << " freed, " << heap.failedRequests - heap.injectedFailures << " out of memory\n";
}

// "byte" or "bytes" after a count.
const char *bytesWord(std::ptrdiff_t count) {
    return count == 1 ? " byte" : " bytes";
}

}  // namespace

namespace {

// Whether a fault of `kind` is in a freed block.
bool freedKind(GuardFault::Kind kind) {
    return kind == GuardFault::Kind::AfterFree || kind == GuardFault::Kind::UsedAfterFree;
}

// How many bytes past the end or before the start a fault reached; 0 for
// a write after free, which reaches nowhere.
std::ptrdiff_t reachOf(const GuardFault &fault) {
    switch (fault.kind) {
    case GuardFault::Kind::PastEnd:
        // Offsets count from the block's start, so the first byte past a block of 16 is 16; a last
        // offset of 19 gives 19 - 16 + 1 = 4 bytes. The size is cast so that the sum is done in
        // signed numbers.
        return fault.lastWritten - static_cast<std::ptrdiff_t>(fault.blockSize) + 1;
    // Offsets before the start are negative: a first offset of -3 is a reach of 3.
    case GuardFault::Kind::BeforeStart: return -fault.firstWritten;
    case GuardFault::Kind::AfterFree:
    case GuardFault::Kind::UsedAfterFree: break;
    }
    return 0;
}

// The faults of one kind in blocks of one family from one site (and, for
// writes after free, freed at one site), as one entry writes them.
struct FaultGroup {
    // Points into the vector given to writeGuardFaults, which must stay unchanged while the groups
    // are in use. It also stands for the group's kind, family and sites.
    const GuardFault *first;
    std::size_t count;  // the writes the entries stand for, their repeats summed
    std::size_t smallest;
    std::size_t largest;
    std::ptrdiff_t leastReach;
    std::ptrdiff_t mostReach;
};

bool sameGroup(const GuardFault &a, const GuardFault &b) {
    // Families are C strings, so their text is compared and not their addresses. `foundBy` is left
    // out on purpose of the key: faults found at different places share an entry, which then names
    // the place for the first one only.
    return a.kind == b.kind && std::strcmp(a.family, b.family) == 0 && a.allocated == b.allocated &&
           a.freed == b.freed && a.atInstruction == b.atInstruction;
}

// "N" or "N to M", and `unit` after it.
void writeRange(std::ostream &out, std::ptrdiff_t least, std::ptrdiff_t most, const char *unit) {
    out << least;
    if (most != least) {
        out << " to " << most;
    }
    out << unit;
}

void writeGroup(std::ostream &out, const FaultGroup &group) {
    const GuardFault &fault = *group.first;
    // The count is still that of the first fault alone, so no other has joined the group and the
    // fuller form for a single fault is used.
    if (group.count == fault.repeats) {
        writeGuardFault(out, fault);
        return;
    }
    const bool freed = freedKind(fault.kind);
    out << "  [" << faultId(misuseKindOf(fault.kind)) << "] "
        << (fault.atInstruction ? "page fault: " : "guard fault: ") << group.count << ' '
        << (freed ? "freed " : "") << fault.family << " blocks of ";
    // Sizes and reaches are ranges over the whole group, and a range whose ends are equal is
    // written as one number.
    writeRange(out, static_cast<std::ptrdiff_t>(group.smallest),
               static_cast<std::ptrdiff_t>(group.largest), " bytes");
    out << (fault.kind == GuardFault::Kind::UsedAfterFree ? ", each "
            : fault.atInstruction                         ? ", each reached "
                                                          : ", each written ");
    switch (fault.kind) {
    case GuardFault::Kind::PastEnd:
        writeRange(out, group.leastReach, group.mostReach,
                   group.mostReach == 1 ? " byte" : " bytes");
        out << " past its end";
        break;
    case GuardFault::Kind::BeforeStart:
        writeRange(out, group.leastReach, group.mostReach,
                   group.mostReach == 1 ? " byte" : " bytes");
        out << " before its start";
        break;
    case GuardFault::Kind::AfterFree: out << "after it was freed"; break;
    case GuardFault::Kind::UsedAfterFree: out << "used after it was freed"; break;
    }
    // Offsets are not merged across the group, so the ones shown are marked as the first fault's.
    out << " (the first: bytes " << fault.firstWritten << " to " << fault.lastWritten << ")\n";
    writeSiteLine(out, "allocated at", fault.allocated);
    if (freed) {
        writeSiteLine(out, "freed at", fault.freed);
    }
    // `atInstruction` is tested first because it changes what `foundBy` means: the instruction at
    // fault itself, and otherwise the call that came upon the damage. With neither, the fault was
    // found by the report.
    if (fault.atInstruction) {
        writeSiteLine(out, "the first by the instruction at", fault.foundBy);
    } else if (fault.foundBy != kNoSite) {
        writeSiteLine(out, "the first found by the call at", fault.foundBy);
    } else {
        out << "    the first found when the report was taken\n";
    }
}

}  // namespace

void writeGuardFaultHeadline(std::ostream &out, const GuardFault &fault) {
    // A fault caught at the instruction may have been a read.
    const char *access = fault.atInstruction ? "reached " : "written ";
    // Writes no indent, ID or line end, so that a caller can set the headline in a line of its
    // own, as writeGuardFault does.
    out << (freedKind(fault.kind) ? "freed " : "") << fault.family << " block of "
        << fault.blockSize << " bytes ";
    const std::ptrdiff_t reach = reachOf(fault);
    switch (fault.kind) {
    case GuardFault::Kind::PastEnd:
        out << access << reach << bytesWord(reach) << " past its end";
        break;
    case GuardFault::Kind::BeforeStart:
        out << access << reach << bytesWord(reach) << " before its start";
        break;
    case GuardFault::Kind::AfterFree: out << "written after it was freed"; break;
    case GuardFault::Kind::UsedAfterFree: out << "used after it was freed"; break;
    }
    // The offsets are written as recorded, counted from the block's start, so they are negative
    // for bytes before it.
    out << " (bytes " << fault.firstWritten << " to " << fault.lastWritten << ')';
    if (fault.repeats > 1) {
        out << ", " << fault.repeats << " times";
    }
}

void writeGuardFault(std::ostream &out, const GuardFault &fault) {
    out << "  [" << faultId(misuseKindOf(fault.kind)) << "] "
        << (fault.atInstruction ? "page fault: " : "guard fault: ");
    writeGuardFaultHeadline(out, fault);
    out << '\n';
    writeSiteLine(out, "allocated at", fault.allocated);
    // Only the kinds in a freed block have a freeing site to name.
    if (freedKind(fault.kind)) {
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

void writeGuardFaults(std::ostream &out, const std::vector<GuardFault> &faults) {
    std::vector<FaultGroup> groups;
    for (const GuardFault &fault : faults) {
        // Groups keep the order in which their first faults came. Each fault is looked up by a
        // walk over all groups so far, so the time grows with faults times groups.
        const auto known =
            std::find_if(groups.begin(), groups.end(),
                         [&fault](const FaultGroup &g) { return sameGroup(*g.first, fault); });
        const std::ptrdiff_t reach = reachOf(fault);
        if (known == groups.end()) {
            // A new group starts with both ends of each range at this fault's own values, so the
            // std::min and std::max below need no special first case.
            groups.push_back(
                FaultGroup{&fault, fault.repeats, fault.blockSize, fault.blockSize, reach, reach});
            continue;
        }
        // Two PastEnd faults that share a group, one of 1 write 4 bytes past a block of 16 and one
        // of 3 writes 1 byte past a block of 32, come out as 4 blocks of 16 to 32 bytes, each
        // written 1 to 4 bytes past its end.
        known->count += fault.repeats;
        known->smallest = std::min(known->smallest, fault.blockSize);
        known->largest = std::max(known->largest, fault.blockSize);
        known->leastReach = std::min(known->leastReach, reach);
        known->mostReach = std::max(known->mostReach, reach);
    }
    for (const FaultGroup &group : groups) {
        writeGroup(out, group);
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

KindsChecked hostKinds() {
    KindsChecked kinds{};
    kinds.fill(true);
    // A kind set to false is left out of the findings by misuseFindings, whatever its count.
    // MisuseCounts::total() does not look at this table.
    kinds[static_cast<std::size_t>(MisuseKind::UsedAfterFree)] = false;
    return kinds;
}

KindsChecked refusedKinds() {
    KindsChecked kinds{};
    for (std::size_t i = 0; i < kMisuseKindCount; ++i) {
        // A kind is taken as refused when faultCode has an error code for it; 0 stands for none.
        kinds[i] = faultCode(static_cast<MisuseKind>(i)) != 0;
    }
    return kinds;
}

std::vector<Finding> misuseFindings(const MisuseCounts &misuse, const KindsChecked &checked) {
    std::vector<Finding> findings;
    for (std::size_t i = 0; i < kMisuseKindCount; ++i) {
        // Counts of 0 are kept in the list, in the order of the kinds; writeCountsLine is what
        // passes over them.
        if (checked[i]) {
            findings.emplace_back(misuse.byKind[i], faultLabel(static_cast<MisuseKind>(i)));
        }
    }
    return findings;
}

std::vector<Finding> leakFindings(const std::vector<HeldSuite> &suites, std::size_t liveBlocks,
                                  std::size_t liveBytes) {
    // The three entries are always there, zeros included, and each label is chosen to agree with
    // its own count.
    return {{liveBlocks, liveBlocks == 1 ? "block live" : "blocks live"},
            {liveBytes, liveBytes == 1 ? "byte live" : "bytes live"},
            {suites.size(), suites.size() == 1 ? "suite held" : "suites held"}};
}

void writeCountsLine(std::ostream &out, const char *heading, const std::vector<Finding> &findings) {
    out << "  " << heading << ':';
    // The separator also tells whether anything has been written: it starts as a space and turns
    // to a comma and a space at the first finding, so one that is still a space below means
    // "none".
    const char *separator = " ";
    for (const Finding &finding : findings) {
        if (finding.first != 0) {
            out << separator << finding.first << ' ' << finding.second;
            separator = ", ";
        }
    }
    if (*separator == ' ') {
        out << " none";
    }
    out << '\n';
}

void writeMisuse(std::ostream &out, const MisuseCounts &misuse, const KindsChecked &checked) {
    writeCountsLine(out, "misuse", misuseFindings(misuse, checked));
}

#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
// The old names are plain copies, not views, so this must run after the counts are complete; a
// count changed later leaves them behind. They are marked deprecated, hence the warning turned off
// around this function.
void fillFormerNames(ReportCore &report) {
    MisuseCounts &misuse = report.misuse;
    misuse.releaseWithoutAcquire = misuse[MisuseKind::ReleaseWithoutAcquire];
    misuse.freedBlock = misuse[MisuseKind::FreedBlock];
    misuse.unknownBlock = misuse[MisuseKind::UnknownBlock];
    misuse.wrongHeap = misuse[MisuseKind::WrongFamily];
    misuse.unknownHandle = misuse[MisuseKind::UnknownHandle];
    misuse.writtenPastEnd = misuse[MisuseKind::WrittenPastEnd];
    misuse.writtenBeforeStart = misuse[MisuseKind::WrittenBeforeStart];
    misuse.writtenAfterFree = misuse[MisuseKind::WrittenAfterFree];
    for (FamilyCounts *family : {&report.basic, &report.sub}) {
        // The old count leaves out the injected failures, which `failedRequests` takes in, so this
        // one is a difference and not a straight copy.
        family->failedAllocations = family->failedRequests - family->injectedFailures;
        family->heldBackBlocks = family->quarantinedBlocks;
        family->heldBackBytes = family->quarantinedBytes;
    }
}
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

void writeReport(std::ostream &out, const ReportCore &report, const ReportParts &parts) {
    const MisuseCounts &misuse = report.misuse;
    const std::size_t liveBlocks = report.basic.liveBlocks + report.sub.liveBlocks;
    const std::size_t liveBytes = report.basic.liveBytes + report.sub.liveBytes;
    std::vector<Finding> findings;
    // Away from a fault, what is live or held counts as leaked and leads the findings. At a fault
    // the program was stopped midway, so the same numbers are added further down, under labels
    // that say so.
    if (!parts.atAFault) {
        findings = leakFindings(report.heldSuites, liveBlocks, liveBytes);
    }
    // Follows `parts.checked`, while the MISUSE verdict below goes by the total of all kinds.
    const std::vector<Finding> misused = misuseFindings(misuse, parts.checked);
    findings.insert(findings.end(), misused.begin(), misused.end());
    findings.insert(findings.end(), parts.findings.begin(), parts.findings.end());
    if (parts.atAFault) {
        // What is live at a fault is named after the faults, as no leak.
        const std::size_t held = report.heldSuites.size();
        findings.insert(
            findings.end(),
            {{liveBlocks, liveBlocks == 1 ? "block live at the fault" : "blocks live at the fault"},
             {liveBytes, liveBytes == 1 ? "byte live at the fault" : "bytes live at the fault"},
             {held, held == 1 ? "suite held at the fault" : "suites held at the fault"}});
    }
    // Each verdict is paired with whether it holds. LEAKS is held back at a fault, since blocks
    // live at that moment may still have been freed later.
    std::vector<std::pair<bool, const char *>> verdicts{
        {report.leaks() && !parts.atAFault, "LEAKS"}, {misuse.total() != 0, "MISUSE"}};
    verdicts.insert(verdicts.end(), parts.verdicts.begin(), parts.verdicts.end());
    writeFirstLine(out, parts.title, verdicts, findings);
    // This part may be left empty and is tested first; `parts.writeFamily` is called below with no
    // test, so it has to be set.
    if (parts.writeBeforeFindings) {
        parts.writeBeforeFindings(out);
    }
    // The guard faults are listed apart, and may stand for several writes each.
    writeDetails(out, report.leakedBlocks, report.heldSuites, report.misuseDetails,
                 misuse.total() - misuse[MisuseKind::WrittenPastEnd] -
                     misuse[MisuseKind::WrittenBeforeStart] - misuse[MisuseKind::WrittenAfterFree] -
                     misuse[MisuseKind::UsedAfterFree],
                 parts.atAFault);
    // Comes after the other details, and covers the four kinds taken off the misuse total above,
    // so that they are not counted there as well.
    writeGuardFaults(out, report.guardFaults);
    writeHeldSuites(out, report.heldSuites);
    parts.writeFamily(out, "basic", report.basic);
    parts.writeFamily(out, "sub", report.sub);
    writeMisuse(out, misuse, parts.checked);
}

std::ostream &operator<<(std::ostream &out, const Report &report) {
    // The host's form adds no verdicts or findings of its own and gives writeHeap as the writer of
    // both families' lines.
    writeReport(out, report, ReportParts{"host report", {}, {}, hostKinds(), writeHeap, {}});
    out << "  unknown suite requests: " << report.unknownSuiteRequests << " by name, "
        << report.unknownVersionRequests << " by version\n";
    const std::size_t injected = report.basic.injectedFailures + report.sub.injectedFailures;
    out << "  injected failures: " << injected << " requests";
    // `firstInjectedFailure` is read only when the count shows that there was one.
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
