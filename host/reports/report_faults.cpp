// SPDX-License-Identifier: MIT
#include "report_faults.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <sstream>

#include "report_details.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {
namespace {

using Fact = ReportFact;

// Turns a finished report into plain data: a list of faults, each with an ID, a headline, a site
// to blame, related sites and named facts, followed by groups of counts and lists. Both reportData
// overloads go through coreData for what the two kinds of report share, then append their own
// counts. Headlines come from the same writers as the text report, so the two agree in wording.
// Numbers are cast to fixed 64-bit types on the way into a fact. The only state that outlives a
// call is the rule table behind faultRules.
std::uint64_t count(std::size_t value) {
    return static_cast<std::uint64_t>(value);
}

std::string addressOf(const void *block) {
    std::ostringstream text;
    // Uses the same stream formatting of a pointer as the misuse headline, so the "block" fact and
    // the headline show the address alike.
    text << block;
    return text.str();
}

template <typename Thing>
std::string headline(void (*write)(std::ostream &, const Thing &), const Thing &thing) {
    // Captures what one of the headline writers would send to a report. Those writers leave out
    // call sites, which travel in the fault's own site and related fields.
    std::ostringstream text;
    write(text, thing);
    return text.str();
}

void addLeaks(std::vector<ReportedFault> &faults, const std::vector<LeakedBlocks> &leaked) {
    // The groups keep their incoming order. Each becomes a single fault however many blocks it
    // holds: two blocks of 8 and 40 bytes are one fault with blocks 2, bytes 48, smallest 8 and
    // largest 40.
    std::transform(leaked.begin(), leaked.end(), std::back_inserter(faults),
                   [](const LeakedBlocks &group) {
                       return ReportedFault{faultId(LeakKind::BlockLive),
                                            headline(writeLeakHeadline, group),
                                            group.allocated,
                                            {},
                                            {{"family", std::string(group.family)},
                                             {"blocks", count(group.blocks)},
                                             {"bytes", count(group.bytes)},
                                             {"smallest", count(group.smallest)},
                                             {"largest", count(group.largest)}}};
                   });
}

void addHeldSuites(std::vector<ReportedFault> &faults, const std::vector<HeldSuite> &held) {
    for (const HeldSuite &suite : held) {
        // The site is only a placeholder here; it is set further down, once the acquisition sites
        // have been gathered.
        ReportedFault fault{faultId(LeakKind::SuiteHeld),
                            headline(writeHeldHeadline, suite),
                            kNoSite,
                            {},
                            {{"suite", suite.name},
                             {"version", static_cast<std::int64_t>(suite.version)},
                             {"references", count(suite.references)}}};
        // Each distinct site once, in the order first seen, with its count;
        // the first is the one blamed.
        for (const SiteId site : suite.acquiredAt) {
            // Acquisitions at A, B, A give two related sites, A with times 2 and B with times 1,
            // and the fault is blamed on A. Unlike the text report, this keeps all the distinct
            // sites, without a cut-off.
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
        // front() on an empty vector is undefined, so a suite with no recorded acquisitions keeps
        // kNoSite.
        if (!fault.related.empty()) {
            fault.site = fault.related.front().site;
        }
        faults.push_back(std::move(fault));
    }
}

void addMisuse(std::vector<ReportedFault> &faults, const std::vector<MisuseDetail> &details) {
    for (const MisuseDetail &detail : details) {
        ReportedFault fault{faultId(detail.kind),
                            headline(writeMisuseHeadline, detail),
                            detail.call,
                            {},
                            {{"operation", std::string(detail.operation)}}};
        // From here on a fact is added only if the detail has a value for it, so a reader of the
        // data must expect any of these to be absent.
        if (detail.family[0] != '\0') {
            fault.facts.push_back({"family", std::string(detail.family)});
        }
        if (detail.block != nullptr) {
            fault.facts.push_back({"block", addressOf(detail.block)});
        }
        // Family and size go together: blockMisuse sets both or neither, and a size without a
        // recorded block would mean nothing.
        if (detail.blockFamily[0] != '\0') {
            fault.facts.push_back({"blockFamily", std::string(detail.blockFamily)});
            fault.facts.push_back({"blockSize", count(detail.blockSize)});
        }
        // Only this kind of misuse gets its suite and version as facts, as in the headline, where
        // the wording for this kind is the one that names them.
        if (detail.kind == MisuseKind::ReleaseWithoutAcquire) {
            fault.facts.push_back({"suite", detail.suite});
            fault.facts.push_back({"version", static_cast<std::int64_t>(detail.version)});
        }
        // One detail can stand for several misuses folded together by keepDetailLimited, so its
        // count has to be carried over.
        fault.repeats = detail.repeats;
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
// no site; one caught at the instruction, on that instruction.
void addGuardFaults(std::vector<ReportedFault> &faults, const std::vector<GuardFault> &found) {
    for (const GuardFault &guard : found) {
        // The guard's own kind is mapped to a misuse kind first, so guard faults share their IDs
        // with the other misuse.
        ReportedFault fault{faultId(misuseKindOf(guard.kind)),
                            headline(writeGuardFaultHeadline, guard),
                            guard.atInstruction ? guard.foundBy : guard.allocated,
                            {},
                            {{"family", std::string(guard.family)},
                             {"blockSize", count(guard.blockSize)},
                             {"firstWritten", static_cast<std::int64_t>(guard.firstWritten)},
                             {"lastWritten", static_cast<std::int64_t>(guard.lastWritten)}}};
        fault.repeats = guard.repeats;
        fault.facts.push_back({"atInstruction", guard.atInstruction});
        // Listed even when the allocation is also the site blamed, so a reader finds it under the
        // same key for each guard fault.
        fault.related.push_back({"allocated", "allocated at", guard.allocated, 1});
        if (guard.freed != kNoSite) {
            fault.related.push_back({"freed", "freed at", guard.freed, 1});
        }
        // `foundBy` has two meanings: the faulting instruction if the write was caught there,
        // otherwise the call that later noticed the damage. The keys differ so that the two are
        // not confused, and the second is left out when no site is known.
        if (guard.atInstruction) {
            fault.related.push_back({"instruction", "by the instruction at", guard.foundBy, 1});
        } else if (guard.foundBy != kNoSite) {
            fault.related.push_back({"foundBy", "found by the call at", guard.foundBy, 1});
        }
        faults.push_back(std::move(fault));
    }
}

// The misuse counted, by ID, each kind that `checked` covers.
std::vector<Fact> misuseCounts(const MisuseCounts &misuse, const KindsChecked &checked) {
    std::vector<Fact> counts;
    // The index runs beside the table rows, so `checked`, `byKind` and kMisuseRows must all have
    // the same order. A row inserted in one alone would put counts under the wrong ID.
    std::size_t index = 0;
    for (const FaultKindRow &row : detail::kMisuseRows) {
        // A kind that was not checked is left out instead of given as 0, which would read as
        // checked and not found.
        if (checked[index]) {
            counts.push_back({row.id, count(misuse.byKind[index])});
        }
        // Advances for skipped kinds too, or all later rows would be read one place off.
        ++index;
    }
    return counts;
}

// The misuse the report counted beyond the details it kept, by ID: the
// kinds a call is refused for, those with a code.
std::vector<Fact> undetailedMisuse(const MisuseCounts &misuse,
                                   const std::vector<MisuseDetail> &details) {
    std::vector<Fact> counted;
    std::size_t index = 0;
    for (const FaultKindRow &row : detail::kMisuseRows) {
        // Stepped here, before the `continue` below, so that rows without a code still use up
        // their index.
        const std::size_t kind = index++;
        if (row.code == 0) {
            continue;
        }
        const auto detailed =
            std::count_if(details.begin(), details.end(), [kind](const MisuseDetail &each) {
                return static_cast<std::size_t>(each.kind) == kind;
            });
        const std::size_t all = misuse.byKind[kind];
        const auto shown = static_cast<std::size_t>(detailed);
        // Held at 0 because the subtraction is unsigned and would wrap. A kind with nothing left
        // over is still listed, with 0.
        counted.push_back({row.id, count(all > shown ? all - shown : 0)});
    }
    return counted;
}

// What both reports have: the faults of the core, the misuse undetailed,
// the checks, each family's counts (with the reference host's own where
// `hostCounts`) and the misuse counts; `extraFaults` come after the core's.
ReportData coreData(const char *kind, const ReportCore &core, bool clean, bool leaks,
                    const KindsChecked &checked, bool hostCounts,
                    std::vector<ReportedFault> extraFaults) {
    ReportData data{kind, clean, leaks, {}, {}, {}, {}};
    // The order of these calls is the order of the faults in the data: leaked blocks, held suites,
    // misuse, guard faults, then the caller's extras.
    addLeaks(data.faults, core.leakedBlocks);
    addHeldSuites(data.faults, core.heldSuites);
    addMisuse(data.faults, core.misuseDetails);
    addGuardFaults(data.faults, core.guardFaults);
    for (ReportedFault &fault : extraFaults) {
        data.faults.push_back(std::move(fault));
    }
    data.undetailed = undetailedMisuse(core.misuse, core.misuseDetails);
    // Which kinds of misuse the host checked, by ID.
    std::vector<Fact> kinds;
    // Goes through all the kinds, covered or not, with true or false. This tells a reader why a
    // kind is absent from the "misuse" group below.
    for (std::size_t i = 0; i < kMisuseKindCount; ++i) {
        kinds.push_back({detail::kMisuseRows[i].id, static_cast<bool>(checked[i])});
    }
    data.counts.push_back({"checked", std::move(kinds)});
    // The pairs hold pointers, so the two families' counts are read where they are and not copied.
    // "basic" comes first, then "sub".
    for (const auto &family :
         {std::make_pair("basic", &core.basic), std::make_pair("sub", &core.sub)}) {
        const FamilyCounts &counts = *family.second;
        std::vector<Fact> facts{{"liveBlocks", count(counts.liveBlocks)},
                                {"liveBytes", count(counts.liveBytes)},
                                {"allocations", count(counts.allocations)},
                                {"reallocations", count(counts.reallocations)},
                                {"frees", count(counts.frees)},
                                {"failedRequests", count(counts.failedRequests)},
                                {"injectedFailures", count(counts.injectedFailures)}};
        // Peaks and quarantine are the reference host's alone.
        if (hostCounts) {
            facts.insert(facts.end(), {{"peakBlocks", count(counts.peakBlocks)},
                                       {"peakBytes", count(counts.peakBytes)},
                                       {"quarantinedBlocks", count(counts.quarantinedBlocks)},
                                       {"quarantinedBytes", count(counts.quarantinedBytes)}});
        }
        data.counts.push_back({family.first, std::move(facts)});
    }
    data.counts.push_back({"misuse", misuseCounts(core.misuse, checked)});
    return data;
}

}  // namespace

ReportData reportData(const Report &report) {
    ReportData data =
        coreData("host", report, report.clean(), report.leaks(), hostKinds(), true, {});
    // Added after the groups from coreData, so the reference host's own counts follow the shared
    // ones.
    data.counts.push_back({"unknownSuiteRequests",
                           {{"byName", count(report.unknownSuiteRequests)},
                            {"byVersion", count(report.unknownVersionRequests)}}});
    const InjectedFailure &first = report.firstInjectedFailure;
    std::vector<Fact> injected{
        {"requests", count(report.basic.injectedFailures + report.sub.injectedFailures)},
        {"suiteAcquisitions", count(report.refusedAcquisitions)}};
    // A request number of 0 means that no failure was injected, so the facts about the first one
    // are left out altogether. The two totals above are given either way, as zeros if need be.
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
    // The host's faults are counted, never detailed: one fault for each
    // kind seen, with its meaning, its count and no site.
    std::vector<Fact> hostFaults;
    std::vector<ReportedFault> faults;
    std::size_t index = 0;
    for (const FaultKindRow &row : detail::kHostFaultRows) {
        // Pairs each row with its count by position, so the table and `byKind` must keep the same
        // order.
        const std::uint64_t times = count(report.hostFaults.byKind[index++]);
        hostFaults.push_back({row.id, times});
        // A kind never seen still has its 0 among the host fault counts but makes no fault. A kind
        // seen 3 times makes one fault with a count of 3, not three faults.
        if (times != 0) {
            faults.push_back({row.id, row.meaning, kNoSite, {}, {{"count", times}}});
        }
    }
    // Which kinds count as checked depends on how the table was run: guarded, quarantined or
    // sampled. The `false` leaves out the peak and quarantine figures. `faults` is given up here,
    // so it must be complete by now.
    ReportData data =
        coreData("checked table", report, report.clean(), report.leaks(),
                 checkedTableKinds(report.guarded, report.quarantined, report.sampled), false,
                 std::move(faults));
    data.counts.push_back({"hostFaults", std::move(hostFaults)});
    // Scope, suppressions and the requests failed on purpose: what the text
    // ends with.
    data.counts.push_back(
        {"elsewhere",
         {{"faults", count(report.elsewhere.faults)}, {"bytes", count(report.elsewhere.bytes)}}});
    data.counts.push_back({"failuresOnPurpose",
                           {{"requestsCounted", count(report.requestsCounted)},
                            {"listed", count(report.failedOnPurpose.size())}}});
    ReportList modules{"modules", {}};
    for (const std::string &pattern : report.modules) {
        modules.entries.push_back({{{"pattern", pattern}}, kNoSite, false});
    }
    ReportList suppressions{"suppressions", {}};
    for (const SuppressionUse &use : report.suppressions) {
        std::vector<Fact> facts{{"id", use.suppression.id},
                                {"pattern", use.suppression.pattern},
                                {"line", count(use.suppression.line)},
                                {"faults", count(use.faults)},
                                {"bytes", count(use.bytes)}};
        // SIZE_MAX stands for a suppression without an upper limit. The fact is then left out, so
        // that the sentinel does not pass for a real limit.
        if (use.suppression.most != SIZE_MAX) {
            facts.push_back({"most", count(use.suppression.most)});
        }
        suppressions.entries.push_back({std::move(facts), kNoSite, false});
    }
    ReportList failed{"failedOnPurpose", {}};
    for (const InjectedFailure &failure : report.failedOnPurpose) {
        // These entries carry a call site and the flag true, where the modules and suppressions
        // above pass kNoSite and false.
        failed.entries.push_back({{{"request", count(failure.request)},
                                   {"family", std::string(failure.family)},
                                   {"operation", std::string(failure.operation)},
                                   {"size", count(failure.size)},
                                   {"code", describeCode(failure.code)}},
                                  failure.site,
                                  true});
    }
    // Readers that go by position get modules, suppressions, then failures. All three are present
    // even when they have no entries.
    data.lists.push_back(std::move(modules));
    data.lists.push_back(std::move(suppressions));
    data.lists.push_back(std::move(failed));
    return data;
}

const std::vector<FaultRule> &faultRules() {
    // Never destroyed: reports are written from other objects' destructors.
    static const auto *const rules = [] {
        auto *every = new std::vector<FaultRule>;
        // Generic so that the one lambda accepts each table whatever its type or length.
        const auto add = [every](const auto &rows) {
            std::transform(std::begin(rows), std::end(rows), std::back_inserter(*every),
                           [](const FaultKindRow &row) {
                               return FaultRule{row.id, row.meaning};
                           });
        };
        // Fixes the order of the rules: leaks, misuse, host faults. A rule's position follows from
        // the tables, so a row added to an earlier one shifts the rules after it.
        add(detail::kLeakRows);
        add(detail::kMisuseRows);
        add(detail::kHostFaultRows);
        return every;
    }();
    return *rules;
}

}  // namespace host
}  // namespace qorbasic
