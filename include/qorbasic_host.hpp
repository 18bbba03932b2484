// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_host.hpp - the QorBasic reference host, for host programs and for
/// plug-in developers' unit tests.
///
/// A ReferenceHost serves the five host operations for real: a registry of
/// suites with reference counts and two heaps, basic and sub, that count what
/// is live and detect misuse. Install its table with SetUpBasicFuncs, run
/// client code through QorBasic, then read report() to see what is still held
/// or live and what misuse was seen.
///
/// One reference host serves a process at a time: its operations find it as
/// the process's live host. While an allocation-failure sweep runs, the live
/// host steps aside for the sweep's own hosts, one a run. The registry, each
/// heap and the counts have a lock of their own.
///
/// Every block is guarded: guard bytes lie before and after it, new bytes
/// hold one pattern and freed bytes another, and freed blocks are kept from
/// reuse in quarantine for a while. A write before a block's start, past its
/// end or into it after it was freed is misuse, which the report names.
/// A test can make the host fail allocation requests, or refuse a suite, on
/// purpose: the report counts such failures apart from real ones and from
/// misuse.
///
/// Each declaration's comment gives its facts one to a line and ends with the
/// tag that says when it may be called; docs/reference/tags.md defines the tags.
#ifndef QORBASIC_HOST_HPP
#define QORBASIC_HOST_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic_host_codes.h"

namespace qorbasic {
namespace host {

/// The alignment of every block either heap gives, of any size, from allocation and resize alike.
/// A client may pass it to basicResource and subResource to take unpadded blocks.
constexpr std::size_t kBlockAlignment = alignof(std::max_align_t);

/// The guard before each block: kGuardBytesBefore bytes of kGuardBytePattern.
constexpr std::size_t kGuardBytesBefore = 16;
/// The guard after each block runs from its end to the next multiple of kBlockAlignment, then
///   kGuardBytesAfter bytes more, all of kGuardBytePattern.
/// So a block of n bytes takes kGuardBytesBefore + (n rounded up to kBlockAlignment) +
///   kGuardBytesAfter bytes of the C allocator: with 16-byte alignment, 32 to 47 bytes more than n.
/// Each live block and each of the latest freed ones also keeps one entry in the host's record of
///   blocks (kFreedRecordsKept); the host aborts, saying why, if it cannot get the memory for it.
constexpr std::size_t kGuardBytesAfter = 16;
/// The byte every guard holds.
constexpr unsigned char kGuardBytePattern = 0xB7;
/// The byte a new block's bytes hold, and the bytes a resize adds.
constexpr unsigned char kNewBytePattern = 0xA1;
/// The byte a freed block's bytes are set to while it is in quarantine.
constexpr unsigned char kFreedBytePattern = 0xF1;
/// Each heap keeps its latest freed blocks in quarantine, up to kQuarantineBlocks of them and
///   kQuarantineBytes of their sizes, before their memory is reused.
/// A block leaving that quarantine is checked for writes made after it was freed, as is every
///   block in quarantine when the report is taken.
constexpr std::size_t kQuarantineBlocks = 64;
/// The most bytes of freed blocks each heap keeps in quarantine.
constexpr std::size_t kQuarantineBytes = std::size_t{1} << 20;
/// The record of blocks that the reference host and the checked table keep holds every live block
///   and the latest freed ones, so that a double free is told apart from an unknown block.
/// A freed block's record stays until its address is handed out again, or until kFreedRecordsKept
///   later frees make it one of the oldest and the record needs room for a new address.
/// A double free of a block whose record is gone reads as an unknown block.
/// The checked table spreads the number evenly over its shards, each forgetting its own oldest.
constexpr std::size_t kFreedRecordsKept = std::size_t{1} << 16;

/// The id of a call site a host recorded: the call into the host, and the frames around it.
/// Each distinct site is stored once, for the life of the process; ids are small and cheap to
///   keep beside each block.
using SiteId = std::uint32_t;
/// The SiteId where no site was recorded.
constexpr SiteId kNoSite = 0;

struct Profile;  // qorbasic_host_profile.hpp

/// One frame of a recorded call site, as symbolised when a report is written.
struct SiteFrame {
    std::string module;  ///< the path of the module (program or shared library) the code is in
    /// The address within it, as `addr2line -e MODULE OFFSET` reads it; on Windows, its offset
    ///   from the module's base.
    std::uintptr_t offset = 0;
    std::string function;  ///< the function, demangled; empty where unknown
    std::string file;      ///< the source file; empty where the module has no debug information
    unsigned line = 0;     ///< the line in `file`; 0 where unknown
};

/// The frames of `site`, innermost first: at each return address recorded, the functions inlined
///   there, innermost first, then the function whose code it is.
/// The frames of QorBasic's own headers and of the standard library are among them.
/// Empty for kNoSite.
/// Symbolises the site's modules on first use; debug information is read with libdw where the
///   host library was built with it, otherwise each frame has its module and offset only.
/// [any thread]
std::vector<SiteFrame> siteFrames(SiteId site);

/// The frame of `site` that reports blame: the innermost of siteFrames(site) that is the user's
///   code.
/// Not the user's code: QorBasic's own (the library and the headers of the C++ layer, the host
///   and the kit), the C and C++ runtimes' modules, and the headers of the compilers and the
///   system (under /usr/include/, /usr/local/include/, /usr/lib/gcc/, /usr/lib/llvm-* and
///   /usr/src/), which hold the standard library and Boost as installed.
/// Nor is a frame whose source file or module starts with a prefix given to addNotMinePrefix.
/// In a module without debug information, a function of namespace qorbasic, std, __gnu_cxx or
///   boost is not the user's code either.
/// The innermost frame where none is the user's; an empty SiteFrame for kNoSite.
/// Every report places its findings there: the text, the kit's failures.
/// [any thread]
SiteFrame blamedFrame(SiteId site);

/// Adds `prefix` to the paths that are not the user's code: a frame whose source file or module
///   path starts with it is never blamed (blamedFrame), as a third-party library built into a
///   plug-in ("/home/me/plugin/third_party/").
/// Call it before the host records calls: a call from code that is not the user's is recorded
///   with the stack up to the user's frame, and whose code an address holds is judged once, at
///   its first call.
/// The checked library reads these prefixes from QORBASIC_CHECK_NOT_MINE.
/// An empty prefix is ignored.
/// [any thread]
void addNotMinePrefix(const std::string &prefix);

/// Writes `site` on one line from its blamed frame (blamedFrame): "FILE:LINE in FUNCTION
///   (MODULE+0xOFFSET)", or "MODULE+0xOFFSET" where the module has no debug information;
///   "an unrecorded site" for kNoSite.
/// The frames outward of the blamed one follow, one a line after `indent`, "called from ...": the
///   functions it was inlined into and, when stacks are recorded, its callers.
/// [any thread]
void writeSite(std::ostream &out, SiteId site, const char *indent = "    ");

// Declared with the deprecation warnings off, so that only code naming a former field is
// warned, not every copy of the struct.
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
/// What one allocator family holds and has seen, as either host's report counts it: the
///   reference host's heap of that family, or the blocks the checked table saw handed out.
struct FamilyCounts {
    std::size_t liveBlocks = 0;  ///< blocks handed out and not yet freed
    std::size_t liveBytes = 0;   ///< the bytes asked for the live blocks
    /// The most blocks live at once; the reference host's only, 0 in a CheckedReport.
    std::size_t peakBlocks = 0;
    /// The most bytes live at once; the reference host's only, 0 in a CheckedReport.
    std::size_t peakBytes = 0;
    std::size_t allocations = 0;    ///< successful AllocateBlock calls
    std::size_t reallocations = 0;  ///< successful ReallocateBlock calls
    std::size_t frees = 0;          ///< successful FreeBlock calls
    /// AllocateBlock and ReallocateBlock requests answered with an error: for the reference host,
    ///   kHostOutOfMemoryError where memory ran out and the requests its failure plan failed;
    ///   for the checked table, those the host failed and those it failed on purpose.
    std::size_t failedRequests = 0;
    /// The failed requests failed on purpose: by the reference host's failure plan, or by the
    ///   checked table's (CheckedOptions::failures), which never asks the host.
    std::size_t injectedFailures = 0;
    /// Freed blocks in quarantine now, kept from reuse: at most kQuarantineBlocks; 0 in a
    ///   CheckedReport.
    std::size_t quarantinedBlocks = 0;
    /// The sizes of the blocks in quarantine: at most kQuarantineBytes; 0 in a CheckedReport.
    std::size_t quarantinedBytes = 0;

    /// The AllocateBlock and ReallocateBlock requests served or failed: the ones the reference
    ///   host's failure plan counts.
    std::size_t requests() const;

    /// The former fields, deprecated: each holds its count as the report was made, for code
    ///   written against 1.0.0; writing one changes nothing.
    /// failedAllocations: the requests failed because memory ran out.
    [[deprecated("use failedRequests - injectedFailures")]] std::size_t failedAllocations = 0;
    /// The former name of quarantinedBlocks, deprecated.
    [[deprecated("use quarantinedBlocks")]] std::size_t heldBackBlocks = 0;
    /// The former name of quarantinedBytes, deprecated.
    [[deprecated("use quarantinedBytes")]] std::size_t heldBackBytes = 0;
};
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

/// The former name of FamilyCounts in the reference host's Report; deprecated.
using HeapStats [[deprecated("use FamilyCounts")]] = FamilyCounts;

/// Which heaps a failure plan applies to.
enum class Families {
    Both,   ///< either heap: their requests are counted together
    Basic,  ///< the basic allocator's heap only
    Sub     ///< the sub-allocator's heap only
};

/// An allocation request the host failed on purpose.
struct InjectedFailure {
    std::size_t request = 0;     ///< its number in the plan's count, from 1; 0 for none
    const char *family = "";     ///< "basic" or "sub"
    const char *operation = "";  ///< "AllocateBlock" or "ReallocateBlock"
    std::size_t size = 0;        ///< the bytes asked for
    ErrorCode code = 0;          ///< what the host answered
    SiteId site = kNoSite;       ///< the request's call
};

/// A write the guards caught, and where it landed.
struct GuardFault {
    /// What was written.
    enum class Kind {
        PastEnd,      ///< a live block, past its end
        BeforeStart,  ///< a live block, before its start
        AfterFree,    ///< a freed block, while it was in quarantine
        /// A freed sampled block, read or written on its protected page
        /// (CheckedOptions::sampleEvery).
        UsedAfterFree
    };
    Kind kind = Kind::PastEnd;  ///< what was written
    const char *family = "";    ///< "basic" or "sub"
    std::size_t blockSize = 0;  ///< the size of the block written
    /// The first byte found changed, as an offset from the block's start: negative before it,
    ///   blockSize or more past its end.
    std::ptrdiff_t firstWritten = 0;
    std::ptrdiff_t lastWritten = 0;  ///< the last byte found changed, as firstWritten
    SiteId allocated = kNoSite;      ///< where the block was allocated (or resized to its address)
    SiteId freed = kNoSite;          ///< where it was freed, for a write after free
    /// The call that found the write: the block's free or resize, or for a freed block the
    ///   free that ended its time in quarantine.
    /// For a fault caught at the instruction (atInstruction), the faulting instruction.
    /// kNoSite where a report found it.
    SiteId foundBy = kNoSite;
    /// Whether a protected page beside a sampled block caught the access at its instruction:
    ///   then firstWritten and lastWritten are the one byte it reached, which it may have read.
    bool atInstruction = false;
    /// The writes this entry stands for: the checked table adds those of its kind in blocks
    ///   allocated at `allocated` past CheckedOptions::duplicateLimit to the last entry kept.
    /// Always 1 in the reference host's report.
    std::size_t repeats = 1;
};

// The kinds of fault a report names come from one list, qorbasic_fault_kinds.def: the enums
// LeakKind, MisuseKind and HostFaultKind (qorbasic_checked_table.hpp), their counts and their
// words. docs/testing-plugins.md lists every kind with its stable ID and meaning.
// clang-format off
/// What is still held at the end, a kind for each leak row of qorbasic_fault_kinds.def: a block
///   live or a suite acquired.
enum class LeakKind : std::uint8_t {
#define QORBASIC_LEAK_KIND(id, name, code, letters, label, meaning) name,
#include "qorbasic_fault_kinds.def"
};

/// The kinds of misuse, a kind for each misuse row of qorbasic_fault_kinds.def, in its order.
/// Each is counted in MisuseCounts; the kinds a call is refused for are its MisuseDetail::Kind.
enum class MisuseKind : std::uint8_t {
#define QORBASIC_MISUSE_KIND(id, name, code, letters, label, meaning) name,
#include "qorbasic_fault_kinds.def"
    /// The former name of WrongFamily, deprecated: it goes in the next major version.
    WrongHeap [[deprecated("use MisuseKind::WrongFamily")]] = WrongFamily
};

/// The number of LeakKind kinds.
constexpr std::size_t kLeakKindCount = 0
#define QORBASIC_LEAK_KIND(...) + 1  // NOLINT(bugprone-macro-parentheses): one term of a sum
#include "qorbasic_fault_kinds.def"
    ;
/// The number of MisuseKind kinds, the size of MisuseCounts::byKind.
constexpr std::size_t kMisuseKindCount = 0
#define QORBASIC_MISUSE_KIND(...) + 1  // NOLINT(bugprone-macro-parentheses): one term of a sum
#include "qorbasic_fault_kinds.def"
    ;
// clang-format on

/// One row of the list of fault kinds, as faultRow gives it.
struct FaultKindRow {
    const char *id;       ///< the stable ID ("double-free"), as reports and filters name the kind
    ErrorCode code;       ///< the code a call refused as the kind answers; 0 where none is
    const char *label;    ///< what a report's count of the kind is followed by ("freed block")
    const char *meaning;  ///< what the kind is, in a few words
};

namespace detail {

// clang-format off
inline constexpr FaultKindRow kLeakRows[] = {
#define QORBASIC_LEAK_KIND(id, name, code, letters, label, meaning) {id, code, label, meaning},
#include "qorbasic_fault_kinds.def"
};
inline constexpr FaultKindRow kMisuseRows[] = {
#define QORBASIC_MISUSE_KIND(id, name, code, letters, label, meaning) {id, code, label, meaning},
#include "qorbasic_fault_kinds.def"
};
// clang-format on

}  // namespace detail

/// The row of `kind` in the list of fault kinds.
/// [any thread]
constexpr const FaultKindRow &faultRow(LeakKind kind) {
    // cppcheck-suppress arrayIndexOutOfBounds ; it takes each overload's kind for every one's
    return detail::kLeakRows[static_cast<std::size_t>(kind)];
}

/// The row of `kind` in the list of fault kinds.
/// [any thread]
constexpr const FaultKindRow &faultRow(MisuseKind kind) {
    return detail::kMisuseRows[static_cast<std::size_t>(kind)];
}

/// The stable ID of `kind`, a LeakKind, MisuseKind or HostFaultKind ("leak", "double-free").
/// [any thread]
template <typename Kind>
constexpr auto faultId(Kind kind) -> decltype(faultRow(kind).id) {
    return faultRow(kind).id;
}

/// What a report's count of `kind` is followed by ("blocks live", "written past end").
/// [any thread]
template <typename Kind>
constexpr auto faultLabel(Kind kind) -> decltype(faultRow(kind).label) {
    return faultRow(kind).label;
}

/// What `kind` is, in a few words; for a kind refused with a code, the code's meaning too.
/// [any thread]
template <typename Kind>
constexpr auto faultMeaning(Kind kind) -> decltype(faultRow(kind).meaning) {
    return faultRow(kind).meaning;
}

/// The code a call refused as `kind` answers (qorbasic_host_codes.h).
/// 0 for a kind that is found, not refused: a leak, a write outside a block or after its free,
///   a host's fault.
/// [any thread]
template <typename Kind>
constexpr auto faultCode(Kind kind) -> decltype(faultRow(kind).code) {
    return faultRow(kind).code;
}

// Declared with the deprecation warnings off, so that only code naming a former field is
// warned, not every copy of the struct.
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
/// Each kind of misuse the host detected, counted: refused calls, and writes the guards caught.
struct MisuseCounts {
    /// The count of each kind, at the index of its MisuseKind.
    /// A call refused as FreedBlock is a double free, or a resize after free: seen as long as
    ///   the address has not been handed out again; once it has, the call applies to the new
    ///   block, as with any allocator.
    /// A write past a block's end or before its start is counted as Report::guardFaults lists
    ///   it; the call that wrote was served: the guards see a write only afterwards.
    std::array<std::size_t, kMisuseKindCount> byKind{};

    /// The count of `kind`.
    std::size_t &operator[](MisuseKind kind) { return byKind[static_cast<std::size_t>(kind)]; }
    /// The count of `kind`.
    std::size_t operator[](MisuseKind kind) const { return byKind[static_cast<std::size_t>(kind)]; }
    /// The sum of the counts of every kind.
    std::size_t total() const;

    /// The former fields, deprecated: each holds the count of its kind as the report was made,
    ///   for code written against 1.0.0; writing one changes nothing.
    [[deprecated(
        "use misuse[MisuseKind::ReleaseWithoutAcquire]")]] std::size_t releaseWithoutAcquire = 0;
    /// The count of FreedBlock; deprecated.
    [[deprecated("use misuse[MisuseKind::FreedBlock]")]] std::size_t freedBlock = 0;
    /// The count of UnknownBlock; deprecated.
    [[deprecated("use misuse[MisuseKind::UnknownBlock]")]] std::size_t unknownBlock = 0;
    /// The count of WrongFamily; deprecated.
    [[deprecated("use misuse[MisuseKind::WrongFamily]")]] std::size_t wrongHeap = 0;
    /// The count of UnknownHandle; deprecated.
    [[deprecated("use misuse[MisuseKind::UnknownHandle]")]] std::size_t unknownHandle = 0;
    /// The count of WrittenPastEnd; deprecated.
    [[deprecated("use misuse[MisuseKind::WrittenPastEnd]")]] std::size_t writtenPastEnd = 0;
    /// The count of WrittenBeforeStart; deprecated.
    [[deprecated("use misuse[MisuseKind::WrittenBeforeStart]")]] std::size_t writtenBeforeStart = 0;
    /// The count of WrittenAfterFree; deprecated.
    [[deprecated("use misuse[MisuseKind::WrittenAfterFree]")]] std::size_t writtenAfterFree = 0;
};
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

/// The former name of FamilyCounts in the checked table's CheckedReport; deprecated.
using BlockCounts [[deprecated("use FamilyCounts")]] = FamilyCounts;

/// A suite with acquisitions not yet released.
struct HeldSuite {
    std::string name;            ///< the name it was registered under
    std::int32_t version = 0;    ///< the version it was registered under
    std::size_t references = 0;  ///< acquisitions not yet released
    /// Where each acquisition not yet released was made, oldest first; a release takes the
    ///   latest.
    std::vector<SiteId> acquiredAt;
};

/// The live blocks of one family allocated at one site.
struct LeakedBlocks {
    const char *family = "";     ///< "basic" or "sub"
    SiteId allocated = kNoSite;  ///< where they were allocated (or resized to their address)
    std::size_t blocks = 0;      ///< how many are live
    std::size_t bytes = 0;       ///< their sizes, summed
    std::size_t smallest = 0;    ///< the smallest size among them
    std::size_t largest = 0;     ///< the largest size among them
};

/// The misuse details a report keeps: the first this many, in the order seen.
/// MisuseCounts counts all of them.
constexpr std::size_t kMisuseDetailsKept = 64;

/// One call refused as misuse, with the sites that explain it.
struct MisuseDetail {
    /// What the call did wrong: ReleaseWithoutAcquire, FreedBlock, UnknownBlock, WrongFamily or
    ///   UnknownHandle, the kinds a call is refused for.
    using Kind = MisuseKind;
    Kind kind = Kind::UnknownBlock;  ///< what the call did wrong
    /// "FreeBlock", "ReallocateBlock", "AllocateBlock" or "ReleaseSuite".
    const char *operation = "";
    /// The family the call named, "basic" or "sub"; "" for a suite call or an unknown handle.
    const char *family = "";
    const void *block = nullptr;  ///< the block the call named; null where it named none
    /// The family the block was freed or is live in, for FreedBlock and WrongFamily; else "".
    const char *blockFamily = "";
    std::size_t blockSize = 0;   ///< its size, for FreedBlock and WrongFamily; else 0
    SiteId call = kNoSite;       ///< the call refused
    SiteId allocated = kNoSite;  ///< where the block was allocated, for FreedBlock and WrongFamily
    SiteId freed = kNoSite;      ///< where the block was freed first, for FreedBlock
    std::string suite;           ///< the suite's name, for ReleaseWithoutAcquire
    std::int32_t version = 0;    ///< the suite's version, for ReleaseWithoutAcquire
    /// The calls this entry stands for: the checked table adds those of its kind refused at
    ///   `call` past CheckedOptions::duplicateLimit to the last entry kept, whose other details
    ///   are its first call's.
    /// Always 1 in the reference host's report.
    std::size_t repeats = 1;
};

/// What the reports of the reference host and of the checked table both hold.
struct ReportCore {
    std::vector<HeldSuite> heldSuites;  ///< every suite with acquisitions not yet released
    FamilyCounts basic;                 ///< the basic allocator's family
    FamilyCounts sub;                   ///< the sub-allocator's family
    /// The misuse seen so far: the calls refused, and the writes the guards caught.
    MisuseCounts misuse;
    /// Every write the guards caught.
    /// The reference host lists the basic heap's, then the sub heap's, each in the order found;
    ///   the checked table lists them in the order found.
    std::vector<GuardFault> guardFaults;
    /// The live blocks, grouped by family and allocation site, the most bytes first.
    /// A CheckedReport leaves out those its modules and suppressions leave out.
    std::vector<LeakedBlocks> leakedBlocks;
    /// The first kMisuseDetailsKept calls refused as misuse, in the order refused.
    /// A CheckedReport keeps one for each kind and call, past its duplicate limit, with its
    ///   repeats.
    std::vector<MisuseDetail> misuseDetails;

    bool leaks() const;  ///< a suite still held, or a block still live
};

/// What the host holds and has seen, as ReferenceHost::report() returns it.
/// Its families are the host's two heaps.
struct Report : ReportCore {
    /// Requests for suites that are not registered (kHostUnknownSuiteError). Not misuse: a client
    /// may probe for a suite it can do without.
    std::size_t unknownSuiteRequests = 0;
    std::size_t unknownVersionRequests = 0;  ///< the same for versions (kHostUnknownVersionError)
    /// The first allocation request the failure plan failed; its request is 0 while none was.
    /// Injected failures are not misuse: the host failed on purpose.
    InjectedFailure firstInjectedFailure;
    std::size_t refusedAcquisitions = 0;  ///< suite acquisitions refused on purpose

    bool clean() const;  ///< no leak and no misuse
};

/// Writes a readable multi-line account of the report.
/// [any thread]
std::ostream &operator<<(std::ostream &out, const Report &report);

/// One host operation as the host served it.
struct CallEvent {
    const char *exportName;  ///< the QorBasic export that forwarded it
    const char *operation;   ///< "AcquireSuite", "FreeBlock", ...
    const char *handleWord;  ///< "BasicFreeHandle", ...; "-" for suite calls
    std::string detail;      ///< the arguments that matter, readably
    ErrorCode code;          ///< what the host returned
};

/// Returns qorbasic::describe's text:
/// "0" for success, 'Abcd' for a code of four printable letters, else the decimal value.
/// [any thread]
std::string describeCode(ErrorCode code);

/// A complete host: suites by name and version with reference counts, and two counting heaps.
/// Its table() serves the five host operations; report() says what is held, live and misused.
class ReferenceHost {
public:
    /// Becomes the process's live host.
    /// Aborts if another ReferenceHost is alive, but for the host of an allocation-failure
    ///   sweep's run, which steps aside (sweepAllocationFailures).
    /// [never while other calls run]
    ReferenceHost();

    /// Frees every block still live.
    /// Hands the report to the end handler if it is not clean; by default
    ///   that prints it to standard error.
    /// The table stays safe to call afterwards: every operation then returns
    ///   kHostNotRunningError.
    /// Must not run while a host operation is in flight.
    /// [never while other calls run]
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost &) = delete;
    ReferenceHost &operator=(const ReferenceHost &) = delete;

    /// Makes `suite` acquirable as `name` at `version`.
    /// Returns false, changing nothing, if that name and version are registered.
    /// The suite stays the caller's and must outlive its acquisitions.
    /// The host never writes through `suite`; AcquireSuite hands it out as
    ///   the void * its signature has.
    /// [any thread]
    bool registerSuite(const std::string &name, std::int32_t version, const void *suite);

    /// Returns the table to install with SetUpBasicFuncs.
    /// Its Context is context().
    /// [any thread]
    const BasicFuncs &table() const;

    /// Returns the process's reference-host context.
    /// It outlives every host: its handle words name this host's heaps while
    ///   it lives, and are null once it is destroyed.
    /// [any thread]
    const AllocatorContext &context() const;

    /// `observer` is called after every host operation, on the calling
    ///   thread, with what the operation did.
    /// An empty function stops the calls.
    /// [never while other calls run]
    void setCallObserver(std::function<void(const CallEvent &)> observer);

    /// `handler` is called by the destructor, once, with the last report
    ///   when that is not clean, in place of printing it to standard error.
    /// An empty function restores the printing.
    /// [never while other calls run]
    void setUncleanEndHandler(std::function<void(const Report &)> handler);

    /// Records up to `frames` frames of the stack for each call from now on, in place of the
    ///   call alone (1, the default).
    /// The call alone is the plug-in's line: the library reaches the host by a tail jump.
    ///   Where the call is made from code that is not the user's (blamedFrame: out-of-line
    ///   code of the C++ layer or of the standard library, a memory resource, a container's
    ///   growth), the call alone is the stack from there up to the first frame that is.
    ///   More frames show who called the plug-in's code.
    /// Cost: the call alone adds a lookup of its return address in a table read without a
    ///   lock, 3 to 6 ns a call; a site seen for the first time is stored once, with its
    ///   module, and symbolised once to judge whose code it is. A call from code that is not
    ///   the user's adds a walk of the stack, as more frames add one to every call: 1 to 4
    ///   microseconds, about 0.2 microseconds a frame walked.
    /// Sites are otherwise symbolised only when a report is written.
    /// [never while other calls run]
    void recordStacks(unsigned frames);

    /// Fails the n-th allocation request of `families` counted from this call (n from 1): it
    ///   answers `code` and changes nothing.
    /// AllocateBlock and ReallocateBlock count alike; a call refused as misuse does not count.
    /// A failed resize leaves the block live and as it was.
    /// `code` must not be 0.
    /// Replaces any failure plan set before.
    /// [any thread]
    void failRequest(std::size_t n, Families families = Families::Both,
                     ErrorCode code = kHostOutOfMemoryError);

    /// As failRequest, but fails every request from the n-th on.
    /// [any thread]
    void failFromRequest(std::size_t n, Families families = Families::Both,
                         ErrorCode code = kHostOutOfMemoryError);

    /// Fails every request of `families` that would take its heap's live bytes past `budget`,
    ///   answering `code` and changing nothing.
    /// Each heap has a budget of its own.
    /// `code` must not be 0.
    /// Replaces any failure plan set before.
    /// [any thread]
    void failPastBudget(std::size_t budget, Families families = Families::Both,
                        ErrorCode code = kHostOutOfMemoryError);

    /// Ends the failure plan: requests fail only when memory runs out.
    /// [any thread]
    void failNoRequests();

    /// Refuses every acquisition of a suite named `name`, registered or not, with `code`,
    ///   leaving the slot untouched.
    /// A code of 0 ends the refusal.
    /// Releases are served as before.
    /// [any thread]
    void refuseSuite(const std::string &name, ErrorCode code);

    /// Returns what is held and live now, and the misuse counted so far.
    /// Checks the guards of every live block and every freed block in quarantine first.
    /// A fault is counted once: its guard is made whole again.
    /// [any thread]
    Report report() const;

    /// Starts keeping a profile of the blocks handed out from now on, by allocation site
    ///   (qorbasic_host_profile.hpp); kept until the host is destroyed.
    /// Each block call then takes a lock shared by all threads: about 10 ns on one thread.
    /// Without it a call pays one test.
    /// [never while other calls run]
    void recordProfile();

    /// Returns the profile kept since recordProfile, or an empty one if none is.
    /// Include qorbasic_host_profile.hpp to call it.
    /// [any thread]
    Profile profile() const;

private:
    friend struct HostInternals;  // the sweep's access to the failure plan and the suites
    std::unique_ptr<struct HostState> state_;
};

/// The frames of each request's stack, from its call outwards, by which an allocation-failure
///   sweep tells call sites apart in its run with no request failing.
/// Enough to tell apart the plug-in's lines behind out-of-line code of the C++ layer (as in a
///   build without optimisation) or of the plug-in's own allocation helpers.
/// Each request of that run costs a walk of the stack, about a microsecond.
constexpr unsigned kSweepStackFrames = 8;

/// A SweepOptions::triesPerSite that fails every request, in turn, whatever its site.
constexpr std::size_t kEveryRequest = SIZE_MAX;

/// Where an allocation-failure sweep makes its runs.
enum class SweepIsolation {
    /// Each run in a process of its own, so that the test binary survives whatever the body
    ///   does: the run with no request failing in a child, and each run with a request failing in
    ///   a child forked from it at that request, which starts there, with no replay of the
    ///   requests before it.
    /// Children run side by side, up to SweepOptions::jobs at a time.
    /// A child that dies on a signal, exits or runs past SweepOptions::timeLimit is an outcome of
    ///   its own (SweepResult), with where it was when it died.
    /// The default where fork exists (kDefaultSweepIsolation).
    Children,
    /// Each run in this process, one after another, from the body's start: for a debugger, and
    ///   the default on Windows, which has no fork.
    /// A body that crashes ends the test binary.
    InProcess
};

/// Whether this platform can make a sweep's runs in child processes: where fork exists.
#if defined(_WIN32)
constexpr bool kSweepChildrenAvailable = false;
#else
constexpr bool kSweepChildrenAvailable = true;
#endif

/// The isolation a sweep has by default: Children where fork exists, InProcess on Windows.
constexpr SweepIsolation kDefaultSweepIsolation =
    kSweepChildrenAvailable ? SweepIsolation::Children : SweepIsolation::InProcess;

/// Which requests an allocation-failure sweep fails, how many runs it may make, and where.
/// The environment overrides the options for replaying one run: QORBASIC_SWEEP_REQUEST=k makes
///   the sweep one run, in this process, with request k failing (0: none), as a failure's
///   message says; QORBASIC_SWEEP_SEED=s sets `seed`.
struct SweepOptions {
    /// The requests failed, one a run, are chosen from those the run with none failing made.
    /// From each call site the first triesPerSite of them are failed; the rest are served
    ///   in every run.
    /// 2 by default: a site's first request, while nothing from it is held yet, and its
    ///   second, while one is, as when a loop's later step fails and the earlier steps'
    ///   blocks must be given back.
    /// A fault that only a site's third or later failure shows takes more tries, or
    ///   kEveryRequest.
    /// A site is a request's stack, kSweepStackFrames frames of it, with its family and
    ///   operation; a request with no site recorded is a site of its own.
    std::size_t triesPerSite = 2;
    /// The most runs with a request failing: with more requests to fail, the sweep tries the
    ///   first `limit` and ends PastLimit.
    std::size_t limit = 10000;
    /// Whether the sweep goes on after a run that is not clean, to try every request chosen:
    ///   SweepOutcome::points then says what each did; the verdict, failure and report are
    ///   still the first such run's.
    /// false by default: the sweep ends with the first run that is not clean.
    bool keepGoing = false;
    /// Where the runs are made.
    SweepIsolation isolation = kDefaultSweepIsolation;
    /// The longest a run may take, in milliseconds, in Children: a child still running then is
    ///   stopped, its stack taken, and the run ends TimedOut.
    /// The run with no request failing is stopped when it goes that long without reaching its
    ///   end or a request it fails (its waits for its children aside).
    unsigned timeLimitMs = 10000;
    /// The most children running side by side, in Children; 0, the default, for as many as
    ///   the machine has processors.
    unsigned jobs = 0;
    /// A random mode for a huge body: when not 0, the sweep fails this many requests, chosen at
    ///   random from all those of the run with none failing (every one, where it made fewer),
    ///   in place of triesPerSite's choice.
    std::size_t randomRequests = 0;
    /// The seed of the random mode's choice: the same seed chooses the same requests of the
    ///   same body. 0, the default, takes one from the clock; SweepOutcome::seed gives the one
    ///   used.
    std::uint64_t seed = 0;
    /// Called in each child as its run starts (Children only): the kit sets it to take the
    ///   test framework's failures in the child.
    std::function<void()> childBegins;
    /// Called in each child once the body has returned (Children only); what it returns reaches
    ///   the parent as the run's SweepPoint::notes (SweepOutcome::notes for the run with none
    ///   failing).
    std::function<std::string()> childEnds;
};

/// What happened in one run of a sweep.
enum class SweepResult {
    Clean,           ///< the run left its host clean
    Leaked,          ///< the run left a block live or a suite held, and misused nothing
    Misused,         ///< the host refused a call as misuse, or its guards caught a write
    Crashed,         ///< the run died on a signal (SweepPoint::signal), an abort among them
    TimedOut,        ///< the run was still running at SweepOptions::timeLimitMs
    Exited,          ///< the body ended its process, with SweepPoint::exitCode
    Threw,           ///< an exception other than std::bad_alloc left the body (Children)
    HostMadeInBody,  ///< the body made a ReferenceHost of its own
};

/// The words of `result`: "clean", "leaked", "misused", "crashed", "timed out", "exited",
///   "threw", "made a host in the body".
/// [any thread]
const char *describeSweepResult(SweepResult result);

/// The name of signal `number`, as "SIGSEGV"; "signal N" for one without a name known here.
/// [any thread]
std::string signalName(int number);

/// One run of a sweep with a request failing, and what happened in it.
struct SweepPoint {
    InjectedFailure failure;  ///< the request failed; its request is the point's number
    SweepResult result = SweepResult::Clean;  ///< what happened
    int signal =
        0;  ///< the signal it died on, for Crashed (and the one that stopped it, for TimedOut)
    int exitCode = 0;  ///< the status it exited with, for Exited
    /// Where the run was when it died, for Crashed, TimedOut and Exited: its stack, symbolised
    ///   as every site is (writeSite, blamedFrame); kNoSite where it could not be taken.
    SiteId diedAt = kNoSite;
    double seconds = 0;  ///< how long the run took, from its fork or its start
    std::string notes;   ///< what SweepOptions::childEnds returned in the run (Children)
};

/// How an allocation-failure sweep ended.
struct SweepOutcome {
    /// A Clean outcome of no runs.
    /// The special members are the library's, so that copying an outcome warns of no deprecated
    ///   member.
    SweepOutcome();
    ~SweepOutcome();                                         ///< destroys the members
    SweepOutcome(const SweepOutcome &other);                 ///< copies every member
    SweepOutcome(SweepOutcome &&other) noexcept;             ///< moves every member
    SweepOutcome &operator=(const SweepOutcome &other);      ///< copies every member
    SweepOutcome &operator=(SweepOutcome &&other) noexcept;  ///< moves every member

    /// The sweep's verdict.
    enum class Verdict {
        Clean,    ///< every run left its host clean
        Unclean,  ///< a run left its host unclean; no run came after it
        /// `limit` runs with a request failing left their hosts clean, with more to try.
        PastLimit,
        /// The body made a ReferenceHost of its own, whose requests the sweep cannot fail; no run
        ///   came after it.
        HostMadeInBody,
        Crashed,   ///< a run died on a signal (`signal`); no run came after it
        TimedOut,  ///< a run ran past SweepOptions::timeLimitMs; no run came after it
        Exited,    ///< the body ended a run's process (`exitCode`); no run came after it
        Threw      ///< an exception other than std::bad_alloc left the body; no run came after it
    };
    Verdict verdict = Verdict::Clean;  ///< the sweep's verdict
    /// The runs made: the one with no request failing, then one a request failed.
    std::size_t runs = 0;
    std::size_t requests = 0;  ///< the requests the run with none failing made
    std::size_t chosen = 0;    ///< how many of those requests the options chose to fail
    /// The request failed in the last run.
    /// Its request is 0 when none was: when the run with no request failing was the last.
    InjectedFailure failure;
    /// The report of the last run's host.
    /// In Children, the last run is the lowest request whose run was not clean, else the run
    ///   with none failing; a run that died has no report, and this one is empty.
    Report report;
    /// Each run with a request failing that the sweep made, in the order of their requests, up
    ///   to the first that was not clean (every one, with SweepOptions::keepGoing).
    std::vector<SweepPoint> points;
    /// What happened in the run with no request failing.
    SweepResult firstRun = SweepResult::Clean;
    /// The last run's signal, exit status and where it died, as SweepPoint has them; for a
    ///   run with no request failing, from that run.
    int signal = 0;
    int exitCode = 0;         ///< the status the last run exited with, for Exited
    SiteId diedAt = kNoSite;  ///< where the last run was when it died, as SweepPoint::diedAt
    std::string notes;        ///< SweepOptions::childEnds's return in the run with none failing
    SweepIsolation isolation = kDefaultSweepIsolation;  ///< where the runs were made
    /// The random mode's seed (SweepOptions::randomRequests); 0 where the mode was off.
    std::uint64_t seed = 0;
    /// Whether QORBASIC_SWEEP_REQUEST made the sweep one run, in this process, with
    ///   `failure.request` failing (none for 0).
    bool replayed = false;
    /// The number of the request failed in the last run: failure.request, which it repeats.
    /// Deprecated: kept for code written against 1.0.0, it goes in the next major release.
    [[deprecated("use SweepOutcome::failure.request")]] std::size_t request = 0;
};

/// A sweep's body: given each run's host and the number of the request that fails in the
///   run, 0 in the run with none failing.
using SweepBody = std::function<void(ReferenceHost &host, std::size_t failing)>;

/// Runs `body` first on a fresh ReferenceHost with no request failing.
/// Ends there, Unclean, if that run leaves its host unclean: the fault is not a failure's.
/// Then makes one run for each request `options` chose from that run's requests, each on a
///   host whose request of that number fails with kHostOutOfMemoryError.
/// AllocateBlock and ReallocateBlock requests of both families count alike.
/// Ends early after a run that is not clean, or after `options.limit` runs with a request
///   failing.
/// `body` installs the host's table where it needs it, with SetUpBasicFuncs.
/// Each run's host ends quietly: its report is the outcome's.
/// A reference host alive at the call steps aside for the sweep: each run's host starts with
///   the suites registered on it, none acquired, and nothing else of it.
/// Afterwards it is the process's live host again, as it was; it sees none of the runs' calls.
/// A ReferenceHost the body makes is not the one-host rule's abort: the run's host steps aside
///   until it is destroyed, which must be before the body returns, and the sweep ends
///   HostMadeInBody.
/// In Children (SweepOptions::isolation), where fork exists by default:
///   - `body` is called once, in a child, with `failing` 0; each run with a request failing
///     is a child forked from it at that request, whose body goes on from there.
///   - What the body does to this process's memory stays in the children: a count it keeps
///     reads as before the sweep. SweepOutcome says what each run did.
///   - stdout and the C library's streams are flushed before each fork.
///   - Only the body's own thread is forked at its requests: a request from another thread
///     is served in every run, never failed. A child has only the thread that made its
///     failing request.
///   - So a body must run InProcess when its other threads make requests, or hold a lock,
///     or are joined after one of its requests; or when it needs this process to see its
///     effects, or a debugger to follow it.
/// InProcess, the body is called once a run, from its start, with the number of the request
///   that fails in the run; it must then make the same requests, in the same order, whenever
///   none of them fails.
/// [never while other calls run]
SweepOutcome sweepAllocationFailures(const SweepBody &body, const SweepOptions &options = {});

/// As the sweep above, with a body that needs only the host, and `limit` as
///   SweepOptions::limit.
/// [never while other calls run]
SweepOutcome sweepAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                     std::size_t limit = SweepOptions{}.limit);

}  // namespace host
}  // namespace qorbasic

#endif
