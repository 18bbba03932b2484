// SPDX-License-Identifier: MIT
#include "report_faults.h"

#include <sstream>

#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {
namespace {

using Fact = ReportFact;

std::uint64_t count(std::size_t value) {
    return static_cast<std::uint64_t>(value);
}

std::string addressOf(const void *block) {
    std::ostringstream text;
    text << block;
    return text.str();
}

template <typename Thing>
std::string headline(void (*write)(std::ostream &, const Thing &), const Thing &thing) {
    std::ostringstream text;
    write(text, thing);
    return text.str();
}

const char *misuseId(MisuseDetail::Kind kind) {
    switch (kind) {
    case MisuseDetail::Kind::ReleaseWithoutAcquire: return "release-without-acquire";
    case MisuseDetail::Kind::FreedBlock: return "double-free";
    case MisuseDetail::Kind::UnknownBlock: return "unknown-block";
    case MisuseDetail::Kind::WrongHeap: return "wrong-family";
    case MisuseDetail::Kind::UnknownHandle: return "unknown-handle";
    }
    return "unknown-block";
}

const char *guardId(GuardFault::Kind kind) {
    switch (kind) {
    case GuardFault::Kind::PastEnd: return "overrun";
    case GuardFault::Kind::BeforeStart: return "underrun";
    case GuardFault::Kind::AfterFree: return "write-after-free";
    }
    return "overrun";
}

void addLeaks(std::vector<ReportedFault> &faults, const std::vector<LeakedBlocks> &leaked) {
    for (const LeakedBlocks &group : leaked) {
        faults.push_back({"leak",
                          headline(writeLeakHeadline, group),
                          group.allocated,
                          {},
                          {{"family", std::string(group.family)},
                           {"blocks", count(group.blocks)},
                           {"bytes", count(group.bytes)},
                           {"smallest", count(group.smallest)},
                           {"largest", count(group.largest)}}});
    }
}

void addHeldSuites(std::vector<ReportedFault> &faults, const std::vector<HeldSuite> &held) {
    for (const HeldSuite &suite : held) {
        ReportedFault fault{"suite-held",
                            headline(writeHeldHeadline, suite),
                            kNoSite,
                            {},
                            {{"suite", suite.name},
                             {"version", static_cast<std::int64_t>(suite.version)},
                             {"references", count(suite.references)}}};
        // Each distinct site once, in the order first seen, with its count;
        // the first is the one blamed.
        for (const SiteId site : suite.acquiredAt) {
            bool seen = false;
            for (RelatedSite &each : fault.related) {
                if (each.site == site) {
                    ++each.times;
                    seen = true;
                }
            }
            if (!seen) {
                fault.related.push_back({"acquired", "acquired at", site, 1});
            }
        }
        if (!fault.related.empty()) {
            fault.site = fault.related.front().site;
        }
        faults.push_back(std::move(fault));
    }
}

void addMisuse(std::vector<ReportedFault> &faults, const std::vector<MisuseDetail> &details) {
    for (const MisuseDetail &detail : details) {
        ReportedFault fault{misuseId(detail.kind),
                            headline(writeMisuseHeadline, detail),
                            detail.call,
                            {},
                            {{"operation", std::string(detail.operation)}}};
        if (detail.family[0] != '\0') {
            fault.facts.push_back({"family", std::string(detail.family)});
        }
        if (detail.block != nullptr) {
            fault.facts.push_back({"block", addressOf(detail.block)});
        }
        if (detail.blockFamily[0] != '\0') {
            fault.facts.push_back({"blockFamily", std::string(detail.blockFamily)});
            fault.facts.push_back({"blockSize", count(detail.blockSize)});
        }
        if (detail.kind == MisuseDetail::Kind::ReleaseWithoutAcquire) {
            fault.facts.push_back({"suite", detail.suite});
            fault.facts.push_back({"version", static_cast<std::int64_t>(detail.version)});
        }
        if (detail.allocated != kNoSite) {
            fault.related.push_back({"allocated", "allocated at", detail.allocated, 1});
        }
        if (detail.freed != kNoSite) {
            fault.related.push_back({"firstFreed", "first freed at", detail.freed, 1});
        }
        faults.push_back(std::move(fault));
    }
}

// A guard fault is blamed on the block's allocation: the write itself left
// no site.
void addGuardFaults(std::vector<ReportedFault> &faults, const std::vector<GuardFault> &found) {
    for (const GuardFault &guard : found) {
        ReportedFault fault{guardId(guard.kind),
                            headline(writeGuardFaultHeadline, guard),
                            guard.allocated,
                            {},
                            {{"family", std::string(guard.family)},
                             {"blockSize", count(guard.blockSize)},
                             {"firstWritten", static_cast<std::int64_t>(guard.firstWritten)},
                             {"lastWritten", static_cast<std::int64_t>(guard.lastWritten)}}};
        fault.related.push_back({"allocated", "allocated at", guard.allocated, 1});
        if (guard.freed != kNoSite) {
            fault.related.push_back({"freed", "freed at", guard.freed, 1});
        }
        if (guard.foundBy != kNoSite) {
            fault.related.push_back({"foundBy", "found by the call at", guard.foundBy, 1});
        }
        faults.push_back(std::move(fault));
    }
}

// The misuse counted, by ID, each kind that `checked` covers.
std::vector<Fact> misuseCounts(const MisuseCounts &misuse, WritesChecked checked) {
    std::vector<Fact> counts{{"release-without-acquire", count(misuse.releaseWithoutAcquire)},
                             {"double-free", count(misuse.freedBlock)},
                             {"unknown-block", count(misuse.unknownBlock)},
                             {"wrong-family", count(misuse.wrongHeap)},
                             {"unknown-handle", count(misuse.unknownHandle)}};
    if (checked != WritesChecked::None) {
        counts.push_back({"overrun", count(misuse.writtenPastEnd)});
        counts.push_back({"underrun", count(misuse.writtenBeforeStart)});
    }
    if (checked == WritesChecked::OutsideAndAfterFree) {
        counts.push_back({"write-after-free", count(misuse.writtenAfterFree)});
    }
    return counts;
}

// The misuse the report counted beyond the details it kept.
std::vector<Fact> undetailedMisuse(const MisuseCounts &misuse,
                                   const std::vector<MisuseDetail> &details) {
    std::vector<Fact> counted = misuseCounts(misuse, WritesChecked::None);
    for (Fact &fact : counted) {
        std::uint64_t left = std::get<std::uint64_t>(fact.value);
        for (const MisuseDetail &detail : details) {
            if (left != 0 && std::string(misuseId(detail.kind)) == fact.name) {
                --left;
            }
        }
        fact.value = left;
    }
    return counted;
}

std::vector<Fact> checks(bool outside, bool afterFree) {
    return {{"writesOutsideBlocks", outside}, {"writesIntoFreedBlocks", afterFree}};
}

}  // namespace

ReportData reportData(const Report &report) {
    ReportData data{"host", report.clean(), report.leaks(), {}, {}, {}};
    addLeaks(data.faults, report.leakedBlocks);
    addHeldSuites(data.faults, report.heldSuites);
    addMisuse(data.faults, report.misuseDetails);
    addGuardFaults(data.faults, report.guardFaults);
    data.undetailed = undetailedMisuse(report.misuse, report.misuseDetails);
    data.counts.push_back({"checked", checks(true, true)});
    for (const auto &heap :
         {std::make_pair("basic", &report.basic), std::make_pair("sub", &report.sub)}) {
        const HeapStats &stats = *heap.second;
        data.counts.push_back({heap.first,
                               {{"liveBlocks", count(stats.liveBlocks)},
                                {"liveBytes", count(stats.liveBytes)},
                                {"peakBlocks", count(stats.peakBlocks)},
                                {"peakBytes", count(stats.peakBytes)},
                                {"allocations", count(stats.allocations)},
                                {"reallocations", count(stats.reallocations)},
                                {"frees", count(stats.frees)},
                                {"outOfMemory", count(stats.failedAllocations)},
                                {"injectedFailures", count(stats.injectedFailures)},
                                {"heldBackBlocks", count(stats.heldBackBlocks)},
                                {"heldBackBytes", count(stats.heldBackBytes)}}});
    }
    data.counts.push_back(
        {"misuse", misuseCounts(report.misuse, WritesChecked::OutsideAndAfterFree)});
    data.counts.push_back({"unknownSuiteRequests",
                           {{"byName", count(report.unknownSuiteRequests)},
                            {"byVersion", count(report.unknownVersionRequests)}}});
    const InjectedFailure &first = report.firstInjectedFailure;
    std::vector<Fact> injected{
        {"requests", count(report.basic.injectedFailures + report.sub.injectedFailures)},
        {"suiteAcquisitions", count(report.refusedAcquisitions)}};
    if (first.request != 0) {
        injected.insert(injected.end(), {{"firstRequest", count(first.request)},
                                         {"firstFamily", std::string(first.family)},
                                         {"firstOperation", std::string(first.operation)},
                                         {"firstSize", count(first.size)},
                                         {"firstAnswer", describeCode(first.code)}});
    }
    data.counts.push_back({"injectedFailures", std::move(injected)});
    return data;
}

ReportData reportData(const CheckedReport &report) {
    ReportData data{"checked table", report.clean(), report.leaks(), {}, {}, {}};
    addLeaks(data.faults, report.leakedBlocks);
    addHeldSuites(data.faults, report.heldSuites);
    addMisuse(data.faults, report.misuseDetails);
    addGuardFaults(data.faults, report.guardFaults);
    const HostFaultCounts &host = report.hostFaults;
    const std::vector<Fact> hostFaults{
        {"host-empty-result-slot", count(host.emptyResultSlot)},
        {"host-block-already-live", count(host.blockAlreadyLive)},
        {"host-wrote-slot-on-failure", count(host.slotWrittenOnFailure)}};
    // The host's faults are counted, never detailed: one fault for each
    // kind seen, with its count and no site.
    for (const Fact &fault : hostFaults) {
        const std::uint64_t times = std::get<std::uint64_t>(fault.value);
        if (times != 0) {
            data.faults.push_back({fault.name, {}, kNoSite, {}, {{"count", times}}});
        }
    }
    for (ReportedFault &fault : data.faults) {
        for (const FaultRule &rule : faultRules()) {
            if (fault.message.empty() && std::string(rule.id) == fault.id) {
                fault.message = rule.meaning;
            }
        }
    }
    data.undetailed = undetailedMisuse(report.misuse, report.misuseDetails);
    data.counts.push_back({"checked", checks(report.guarded, false)});
    for (const auto &family :
         {std::make_pair("basic", &report.basic), std::make_pair("sub", &report.sub)}) {
        const BlockCounts &counts = *family.second;
        data.counts.push_back({family.first,
                               {{"liveBlocks", count(counts.liveBlocks)},
                                {"liveBytes", count(counts.liveBytes)},
                                {"allocations", count(counts.allocations)},
                                {"reallocations", count(counts.reallocations)},
                                {"frees", count(counts.frees)},
                                {"failedRequests", count(counts.failedRequests)}}});
    }
    data.counts.push_back(
        {"misuse", misuseCounts(report.misuse, report.guarded ? WritesChecked::OutsideBlocks
                                                              : WritesChecked::None)});
    data.counts.push_back({"hostFaults", hostFaults});
    return data;
}

const std::vector<FaultRule> &faultRules() {
    // Never destroyed: reports are written from other objects' destructors.
    static const auto *const rules = new std::vector<FaultRule>{
        {"leak", "a block still live at the end"},
        {"suite-held", "a suite acquired and not released at the end"},
        {"double-free", "a free or resize of a block already freed"},
        {"unknown-block", "a free or resize of an address never handed out"},
        {"wrong-family", "a free or resize of a block live in the other family"},
        {"unknown-handle", "a block call whose handle names neither family"},
        {"release-without-acquire", "a release of a suite with no acquisition held"},
        {"overrun", "a write past a block's end"},
        {"underrun", "a write before a block's start"},
        {"write-after-free", "a write into a freed block while it is held back"},
        {"host-empty-result-slot", "the host succeeded and left the result slot null or unwritten"},
        {"host-block-already-live", "the host handed out a block that was live"},
        {"host-wrote-slot-on-failure",
         "the host failed and wrote the result slot where the contract forbids it"},
    };
    return *rules;
}

}  // namespace host
}  // namespace qorbasic
