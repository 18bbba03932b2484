// SPDX-License-Identifier: MIT
#include "sweep_transport.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "call_site.h"
#include "report_lines.h"

namespace qorbasic {
namespace host {
namespace {

// Each field of these types is carried below; a field added to one of them
// must be carried too, or the parent's copy of a child's report lacks it.
// The former, deprecated fields of the counts are not carried: they are
// filled from the rest when the report is read (fillFormerNames).
#if defined(__linux__) && defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(FamilyCounts) == 112,
              "carry the new field of FamilyCounts in sweep_transport.cpp");
// The size checks hold for one ABI alone, which the condition above picks; elsewhere the types may
// be laid out differently. Raise a size here only together with a matching write in Bytes and read
// in BytesReader.
static_assert(sizeof(InjectedFailure) == 40,
              "carry the new field of InjectedFailure in sweep_transport.cpp");
static_assert(sizeof(GuardFault) == 64, "carry the new field of GuardFault in sweep_transport.cpp");
static_assert(sizeof(HeldSuite) == 72, "carry the new field of HeldSuite in sweep_transport.cpp");
static_assert(sizeof(LeakedBlocks) == 48,
              "carry the new field of LeakedBlocks in sweep_transport.cpp");
static_assert(sizeof(MisuseDetail) == 112,
              "carry the new field of MisuseDetail in sweep_transport.cpp");
// The two FamilyCounts are the basic and the sub family, 2 * 112 = 224 bytes. MisuseCounts enters
// by its own size, so a longer byKind passes here; the loops over the kinds carry it without a
// change.
static_assert(sizeof(ReportCore) == 2 * sizeof(FamilyCounts) + 96 + sizeof(MisuseCounts),
              "carry the new field of ReportCore in sweep_transport.cpp");
static_assert(sizeof(Report) == sizeof(ReportCore) + 64,
              "carry the new field of Report in sweep_transport.cpp");
#endif

// The parent's pointer for a name a child's report held: the host's names
// of families and operations are static strings; any other is kept once,
// for the life of the process.
const char *keptName(const std::string &name) {
    static std::mutex mutex;
    // The set is allocated and not deleted, so the pointers handed out stay valid even while
    // static objects are destroyed at exit. A std::set does not move its elements on insertion, so
    // earlier c_str() results survive later names.
    static auto *const names = new std::set<std::string>;
    static const char *const kHostNames[] = {
        "",          "basic",        "sub",         "AllocateBlock", "ReallocateBlock",
        "FreeBlock", "AcquireSuite", "ReleaseSuite"};
    // The search compares text, since one side is a std::string. The table is constant, so it is
    // read before the lock is taken.
    const auto *const known = std::find(std::begin(kHostNames), std::end(kHostNames), name);
    if (known != std::end(kHostNames)) {
        return *known;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // Inserting a name already present returns the element kept before, so equal names give the
    // same pointer.
    return names->insert(name).first->c_str();
}

// Writes eleven numbers of eight bytes, 88 in all, with no tags between them. The overload that
// reads must list the same fields in the same order.
void heapStats(Bytes &out, const FamilyCounts &stats) {
    for (const std::size_t value :
         {stats.liveBlocks, stats.liveBytes, stats.peakBlocks, stats.peakBytes, stats.allocations,
          stats.reallocations, stats.frees, stats.failedRequests, stats.injectedFailures,
          stats.quarantinedBlocks, stats.quarantinedBytes}) {
        out.number(value);
    }
}

// Goes through pointers to the fields so that one loop can fill them in the order they were
// written.
FamilyCounts heapStats(BytesReader &in) {
    FamilyCounts stats;
    for (std::size_t *value :
         {&stats.liveBlocks, &stats.liveBytes, &stats.peakBlocks, &stats.peakBytes,
          &stats.allocations, &stats.reallocations, &stats.frees, &stats.failedRequests,
          &stats.injectedFailures, &stats.quarantinedBlocks, &stats.quarantinedBytes}) {
        *value = static_cast<std::size_t>(in.number());
    }
    return stats;
}

}  // namespace

// Each number takes eight bytes whatever the width of its field, so the reader needs no widths.
// The bytes are in native order, which suits a parent and child on one machine.
void Bytes::number(std::uint64_t value) {
    data_.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The length goes first, so a text may hold any byte, a zero included. Names held as const char *
// are converted to std::string on the way in and must not be null.
void Bytes::text(const std::string &value) {
    number(value.size());
    data_.append(value);
}

// A SiteId stands for an entry in this process's depot, so the frames behind it are sent instead
// of the id. A site with no recorded frames goes as the single number 0.
void Bytes::site(SiteId site) {
    const std::vector<RecordedFrame> frames = recordedFrames(site);
    number(frames.size());
    for (const RecordedFrame &frame : frames) {
        number(frame.address);
    }
}

void Bytes::failure(const InjectedFailure &failure) {
    number(failure.request);
    text(failure.family);
    text(failure.operation);
    number(failure.size);
    number(static_cast<std::uint32_t>(failure.code));
    site(failure.site);
}

// Writes the fields one after another with nothing to name them, each list preceded by its length.
// BytesReader::report must read in exactly this order; one field swapped or left out shifts the
// meaning of all that follow.
void Bytes::report(const Report &report) {
    number(report.heldSuites.size());
    for (const HeldSuite &suite : report.heldSuites) {
        text(suite.name);
        // The version passes through uint32_t so that a negative one is not widened with its sign:
        // -1 goes as 4294967295, and the reader narrows it back to -1.
        number(static_cast<std::uint32_t>(suite.version));
        number(suite.references);
        number(suite.acquiredAt.size());
        for (const SiteId at : suite.acquiredAt) {
            site(at);
        }
    }
    heapStats(*this, report.basic);
    heapStats(*this, report.sub);
    // The number of kinds is sent before the counts, so the reader takes its loop bound from the
    // data.
    number(kMisuseKindCount);
    for (const std::size_t count : report.misuse.byKind) {
        number(count);
    }
    number(report.unknownSuiteRequests);
    number(report.unknownVersionRequests);
    number(report.guardFaults.size());
    for (const GuardFault &fault : report.guardFaults) {
        number(static_cast<std::uint64_t>(fault.kind));
        text(fault.family);
        number(fault.blockSize);
        // Offsets may be negative for a write before the block. The conversion wraps, so -4
        // becomes 2^64 - 4, and the reader's cast to ptrdiff_t restores -4.
        number(static_cast<std::uint64_t>(fault.firstWritten));
        number(static_cast<std::uint64_t>(fault.lastWritten));
        site(fault.allocated);
        site(fault.freed);
        site(fault.foundBy);
        number(fault.repeats);
    }
    number(report.leakedBlocks.size());
    for (const LeakedBlocks &leaked : report.leakedBlocks) {
        text(leaked.family);
        site(leaked.allocated);
        number(leaked.blocks);
        number(leaked.bytes);
        number(leaked.smallest);
        number(leaked.largest);
    }
    number(report.misuseDetails.size());
    for (const MisuseDetail &detail : report.misuseDetails) {
        number(static_cast<std::uint64_t>(detail.kind));
        text(detail.operation);
        text(detail.family);
        number(reinterpret_cast<std::uintptr_t>(detail.block));
        text(detail.blockFamily);
        number(detail.blockSize);
        site(detail.call);
        site(detail.allocated);
        site(detail.freed);
        text(detail.suite);
        number(static_cast<std::uint32_t>(detail.version));
        number(detail.repeats);
    }
    // Sent even when no request was failed on purpose, so the layout does not depend on the
    // counts.
    failure(report.firstInjectedFailure);
    number(report.refusedAcquisitions);
}

// A short remainder is dropped whole: with 5 bytes left, the result is 0 and the position moves to
// the end, so later numbers fail too. The memcpy is needed because texts of any length leave
// numbers at unaligned addresses.
std::uint64_t BytesReader::number() {
    std::uint64_t value = 0;
    if (static_cast<std::size_t>(end_ - at_) < sizeof value) {
        broken_ = true;
        at_ = end_;
        return 0;
    }
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
}

std::string BytesReader::text() {
    const std::uint64_t size = number();
    // The length is compared with the bytes left before the position moves, so a length such as 10
    // with 4 bytes left marks the reader broken instead of forming a pointer past the end.
    if (size > static_cast<std::uint64_t>(end_ - at_)) {
        broken_ = true;
        at_ = end_;
        return std::string();
    }
    std::string value(at_, static_cast<std::size_t>(size));
    at_ += size;
    return value;
}

SiteId BytesReader::site() {
    const std::uint64_t count = number();
    std::uintptr_t frames[kMostSiteFrames];
    unsigned kept = 0;
    // Frames beyond kMostSiteFrames are still read, though not kept; otherwise the next field
    // would start inside this stack. Testing broken_ ends the loop soon even if the count is huge.
    for (std::uint64_t i = 0; i < count && !broken_; ++i) {
        const std::uint64_t address = number();
        if (kept < kMostSiteFrames) {
            frames[kept++] = static_cast<std::uintptr_t>(address);
        }
    }
    return internStack(frames, kept);
}

// The reads stand in separate statements because each moves the position. As arguments of one call
// they could run in any order.
InjectedFailure BytesReader::failure() {
    InjectedFailure failure;
    failure.request = static_cast<std::size_t>(number());
    failure.family = keptName(text());
    failure.operation = keptName(text());
    failure.size = static_cast<std::size_t>(number());
    failure.code = static_cast<ErrorCode>(static_cast<std::uint32_t>(number()));
    failure.site = site();
    return failure;
}

// Returns a report even from truncated bytes, with zeros and empty values from the break on and
// perhaps a partly filled last element. Ask broken() before relying on the result.
Report BytesReader::report() {
    Report report;
    // The count comes from the data, so the loops also stop at the first failed read and no list
    // grows to a false length.
    for (std::uint64_t n = number(); n > 0 && !broken_; --n) {
        HeldSuite suite;
        suite.name = text();
        suite.version = static_cast<std::int32_t>(static_cast<std::uint32_t>(number()));
        suite.references = static_cast<std::size_t>(number());
        for (std::uint64_t at = number(); at > 0 && !broken_; --at) {
            suite.acquiredAt.push_back(site());
        }
        report.heldSuites.push_back(std::move(suite));
    }
    report.basic = heapStats(*this);
    report.sub = heapStats(*this);
    const std::uint64_t kinds = number();
    for (std::uint64_t i = 0; i < kinds && !broken_; ++i) {
        const std::uint64_t count = number();
        // Counts beyond this array's end are read and dropped, which keeps the position right for
        // the fields that follow.
        if (i < kMisuseKindCount) {
            report.misuse.byKind[i] = static_cast<std::size_t>(count);
        }
    }
    report.unknownSuiteRequests = static_cast<std::size_t>(number());
    report.unknownVersionRequests = static_cast<std::size_t>(number());
    for (std::uint64_t n = number(); n > 0 && !broken_; --n) {
        GuardFault fault;
        fault.kind = static_cast<GuardFault::Kind>(number());
        // GuardFault holds its family as a bare pointer, so the temporary string from text() must
        // go through keptName. HeldSuite's name is assigned straight from text().
        fault.family = keptName(text());
        fault.blockSize = static_cast<std::size_t>(number());
        fault.firstWritten = static_cast<std::ptrdiff_t>(number());
        fault.lastWritten = static_cast<std::ptrdiff_t>(number());
        fault.allocated = site();
        fault.freed = site();
        fault.foundBy = site();
        fault.repeats = static_cast<std::size_t>(number());
        report.guardFaults.push_back(fault);
    }
    for (std::uint64_t n = number(); n > 0 && !broken_; --n) {
        LeakedBlocks leaked;
        leaked.family = keptName(text());
        leaked.allocated = site();
        leaked.blocks = static_cast<std::size_t>(number());
        leaked.bytes = static_cast<std::size_t>(number());
        leaked.smallest = static_cast<std::size_t>(number());
        leaked.largest = static_cast<std::size_t>(number());
        report.leakedBlocks.push_back(leaked);
    }
    for (std::uint64_t n = number(); n > 0 && !broken_; --n) {
        MisuseDetail detail;
        detail.kind = static_cast<MisuseKind>(number());
        detail.operation = keptName(text());
        detail.family = keptName(text());
        // The child's address of the block, which only names it in the report.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        detail.block = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(number()));
        detail.blockFamily = keptName(text());
        detail.blockSize = static_cast<std::size_t>(number());
        detail.call = site();
        detail.allocated = site();
        detail.freed = site();
        detail.suite = text();
        detail.version = static_cast<std::int32_t>(static_cast<std::uint32_t>(number()));
        detail.repeats = static_cast<std::size_t>(number());
        report.misuseDetails.push_back(std::move(detail));
    }
    report.firstInjectedFailure = failure();
    report.refusedAcquisitions = static_cast<std::size_t>(number());
    // Comes last because the former fields are computed from the counts read above.
    fillFormerNames(report);
    return report;
}

}  // namespace host
}  // namespace qorbasic
