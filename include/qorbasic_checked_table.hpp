// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_checked_table.hpp - a table that checks every call between
/// QorBasic's clients and a real host, part of the QorBasic reference host
/// library (QorBasic::host).
///
/// A CheckedTable wraps any host's BasicFuncs. Install its table() with
/// SetUpBasicFuncs instead of the host's own: every call then passes through
/// the checked table on its way to the host. It keeps account of the blocks
/// live in each family and of the suites acquired, and refuses, with the
/// reference host's codes and without calling the host, the misuse the
/// reference host refuses: a free or resize of a block that is not live in
/// that family, and a release with no acquisition held. It also holds the
/// host to its contract and counts each breach as a host fault.
/// Writes outside a block it checks only when it guards blocks, an option
/// (CheckedOptions); writes after free only when it keeps freed blocks in
/// quarantine (CheckedOptions::quarantineBytes); an access past a block's end, before
/// its start or after its free, at the instruction, only for the blocks it
/// samples (CheckedOptions::sampleEvery).
///
/// One checked table serves a process at a time: its entries find it as the
/// process's live checked table. Blocks are kept on record in shards by the
/// region of addresses they lie in, each shard with a lock of its own, so
/// threads working on blocks of their own seldom wait for each other. The
/// record holds every live block and the latest freed ones
/// (kFreedRecordsKept says how many and what a double free of a block
/// forgotten reads as). Its tables stay under 160 bytes for each block live
/// and each freed record kept, and 1 MiB besides (11.5 MB at most with no
/// block live). Their memory is the record's own, apart from the C library's
/// arenas, and the memory of a table it rebuilds away from is kept for its
/// next table of that size until the checked table ends. The checked table
/// aborts, saying why, if it cannot get the memory to keep its record.
///
/// Each declaration's comment gives its facts one to a line and ends with the
/// tag that says when it may be called; docs/reference/tags.md defines the tags.
#ifndef QORBASIC_CHECKED_TABLE_HPP
#define QORBASIC_CHECKED_TABLE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic_host.hpp"
#include "qorbasic_host_profile.hpp"

namespace qorbasic {
namespace host {

// clang-format off
/// The host's breaches of the host operations' contract, a kind for each host-fault row of
///   qorbasic_fault_kinds.def, in its order.
enum class HostFaultKind : std::uint8_t {
#define QORBASIC_HOST_FAULT_KIND(id, name, code, letters, label, meaning) name,
#include "qorbasic_fault_kinds.def"
};

/// The number of HostFaultKind kinds, the size of HostFaultCounts::byKind.
constexpr std::size_t kHostFaultKindCount = 0
#define QORBASIC_HOST_FAULT_KIND(...) + 1  // NOLINT(bugprone-macro-parentheses): one term of a sum
#include "qorbasic_fault_kinds.def"
    ;

namespace detail {
inline constexpr FaultKindRow kHostFaultRows[] = {
#define QORBASIC_HOST_FAULT_KIND(id, name, code, letters, label, meaning) {id, code, label, meaning},
#include "qorbasic_fault_kinds.def"
};
}  // namespace detail
// clang-format on

/// The row of `kind` in the list of fault kinds; faultId, faultLabel and faultMeaning read it.
/// [any thread]
constexpr const FaultKindRow &faultRow(HostFaultKind kind) {
    return detail::kHostFaultRows[static_cast<std::size_t>(kind)];
}

// Declared with the deprecation warnings off, so that only code naming a former field is
// warned, not every copy of the struct.
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
/// Each breach of the host operations' contract the checked table saw, counted.
struct HostFaultCounts {
    /// The count of each kind, at the index of its HostFaultKind.
    /// EmptyResultSlot: AcquireSuite, AllocateBlock or ReallocateBlock succeeded and left the
    ///   result slot null or unwritten.
    /// BlockAlreadyLive: AllocateBlock or ReallocateBlock handed out a block that was live.
    /// SlotWrittenOnFailure: a host operation failed and wrote its result slot where the
    ///   contract forbids it: AcquireSuite or AllocateBlock wrote other than null, or
    ///   ReallocateBlock wrote anything at all (the client's only pointer to the block, still
    ///   live, would be lost).
    /// A failed AllocateBlock that writes null is no fault: QorBasic leaves the slot as the
    ///   host left it, and null is what a client expects.
    std::array<std::size_t, kHostFaultKindCount> byKind{};

    /// The count of `kind`.
    std::size_t &operator[](HostFaultKind kind) { return byKind[static_cast<std::size_t>(kind)]; }
    /// The count of `kind`.
    std::size_t operator[](HostFaultKind kind) const {
        return byKind[static_cast<std::size_t>(kind)];
    }
    /// The sum of the counts of every kind.
    std::size_t total() const;

    /// The former fields, deprecated: each holds the count of its kind as the report was made,
    ///   for code written against 1.0.0; writing one changes nothing.
    [[deprecated("use hostFaults[HostFaultKind::EmptyResultSlot]")]] std::size_t emptyResultSlot =
        0;
    /// The count of BlockAlreadyLive; deprecated.
    [[deprecated("use hostFaults[HostFaultKind::BlockAlreadyLive]")]] std::size_t blockAlreadyLive =
        0;
    /// The count of SlotWrittenOnFailure; deprecated.
    [[deprecated(
        "use hostFaults[HostFaultKind::SlotWrittenOnFailure]")]] std::size_t slotWrittenOnFailure =
        0;
};
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

/// The most sampled blocks (CheckedOptions::sampleEvery) live or lately freed at once, in one
///   pool for the process.
/// The pool reserves twice as many pages and one more, of the platform's page size (4 KiB on
///   most): 2 MiB and 4 KiB of address space where pages are 4 KiB.
/// Only a live sampled block's page takes memory: at most this many pages.
/// A sample when every slot holds a live block is served by the host, unsampled.
constexpr std::size_t kSampledBlocksAtMost = 256;

/// The checked library's quarantine when QORBASIC_CHECK_QUARANTINE is not set: 16 MiB.
/// Small beside a host's own memory; each thread's frees have a sixteenth of it, 1 MiB, which
///   holds the latest thousands of a plug-in's small blocks, so that a write made well after
///   a free is still seen.
constexpr std::size_t kCheckedLibraryQuarantineBytes = std::size_t{16} << 20;
/// Which allocation requests a checked table fails on purpose, answering
///   kCheckedFailedOnPurposeError without asking the host.
/// A request is an AllocateBlock or ReallocateBlock call of either family
///   that the checked table would forward to the host; a call refused as
///   misuse is none.
/// A request failed on purpose changes nothing: a failed resize leaves the
///   block live and as it was, and the result slot is left as it was.
/// Only requests counted can fail; with `modules`, only those whose site
///   lies in one of the modules are counted.
struct FailurePlan {
    /// Which of the requests counted fail.
    enum class Choice {
        None,         ///< none: every request is asked of the host, and none is counted
        Request,      ///< the one numbered `request`
        FromRequest,  ///< every one from the one numbered `request` on
        Randomly      ///< each with `probability`, drawn from `seed` and its number
    };
    Choice choice = Choice::None;  ///< which of the requests counted fail
    /// The number of the request that fails, or the first that fails; from 1.
    std::size_t request = 0;
    /// The chance that a request fails, for Randomly: from 0 (none) to 1 (every one).
    double probability = 0;
    /// For Randomly: the same seed fails the same numbers, in any run.
    std::uint64_t seed = 0;
    /// Module patterns (matchesModule); only the requests whose blamed site lies in a module
    ///   that one of them matches are counted and may fail.
    /// Empty: every request counts.
    std::vector<std::string> modules;
    /// The requests counted before the table's first: its first is numbered counted + 1.
    /// A plan handed on with CheckedReport::requestsCounted counts the requests of several
    ///   checked tables, one after the other, as one.
    std::size_t counted = 0;
};

/// The most requests failed on purpose that a report lists (CheckedReport::failedOnPurpose);
///   FamilyCounts::injectedFailures counts all of them.
constexpr std::size_t kFailuresOnPurposeKept = 64;

/// One line of a suppressions file, `ID:PATTERN` or `ID[MOST]:PATTERN`: it hides the faults of
///   kind `id` whose blamed site `pattern` matches (matchesSite).
struct Suppression {
    std::string id;       ///< the fault's stable ID ("double-free"), as faultId gives it
    std::string pattern;  ///< matched against the blamed site's module, function and file
    /// The most faults it hides; those after them are reported.
    /// A leak of several blocks at one site counts a fault for each block.
    std::size_t most = SIZE_MAX;
    std::size_t line = 0;  ///< its line in the file it was read from, from 1; 0 for none
};

/// What one suppression hid in a report.
struct SuppressionUse {
    Suppression suppression;  ///< the suppression
    std::size_t faults = 0;   ///< the faults it hid; 0: it matched nothing
    std::size_t bytes = 0;    ///< the bytes of the blocks it hid: leaked, misused or written
};

/// The faults a report leaves out because their blamed site lies outside
///   CheckedOptions::modules.
struct FaultsElsewhere {
    std::size_t faults = 0;  ///< how many, counted as SuppressionUse counts them
    std::size_t bytes = 0;   ///< their blocks' bytes, as SuppressionUse counts them
};

/// Reads a suppressions file's text: a Suppression for each line `ID:PATTERN` or
///   `ID[MOST]:PATTERN`, in their order, with the line's number.
/// Blank lines and lines whose first character other than a space is `#` are skipped; spaces
///   around a line are not part of it.
/// A line with an ID no fault has, no pattern, or a MOST that is not a whole number is left
///   out, and `complaints`, if given, gets a line for it naming its number.
/// [any thread]
std::vector<Suppression> readSuppressions(const std::string &text,
                                          std::vector<std::string> *complaints = nullptr);

/// Whether a module pattern matches the module at `path`: a pattern with a slash (or a
///   backslash) is matched against the whole path, one without against its file name.
/// In a pattern, `*` stands for any characters, `?` for any one.
/// [any thread]
bool matchesModule(const std::string &pattern, const std::string &path);

/// Whether a suppression's pattern matches `frame`: its module as matchesModule matches it,
///   its function whole, or its file as matchesModule matches a path.
/// [any thread]
bool matchesSite(const std::string &pattern, const SiteFrame &frame);

/// What the checked table has seen, as CheckedTable::report() returns it.
/// Its families are the blocks it saw the host hand out.
/// Its misuse is what it refused, which the host never saw; with guards, also the blocks
///   written past their end or before their start; with a quarantine, the freed blocks
///   written while in quarantine; with sampling, the sampled blocks reached outside or used after
///   free, at the instruction.
/// Its leaks, misuse and host faults are those in scope and not suppressed: the faults left
///   out are counted in `elsewhere` and `suppressions` alone, and the live blocks of the leaks
///   left out are not in its families' live counts.
struct CheckedReport : ReportCore {
    HostFaultCounts hostFaults;  ///< the host's breaches of its contract
    /// Whether blocks were guarded (CheckedOptions::guardBlocks): only then
    ///   are writes outside a block checked.
    bool guarded = false;
    /// Whether freed blocks were kept in quarantine (CheckedOptions::quarantineBytes): only then
    /// are
    ///   writes into freed blocks checked.
    bool quarantined = false;
    /// Whether blocks were sampled (CheckedOptions::sampleEvery) onto pages of their own.
    bool sampled = false;
    std::size_t quarantinedBlocks = 0;  ///< the freed blocks in quarantine now
    std::size_t quarantinedBytes = 0;   ///< their sizes, summed
    std::size_t sampledLive = 0;        ///< the sampled blocks live now
    /// The requests failed on purpose (CheckedOptions::failures), the first
    ///   kFailuresOnPurposeKept of them, in the order failed.
    std::vector<InjectedFailure> failedOnPurpose;
    /// The requests the failure plan counted, those of the tables before it included
    ///   (FailurePlan::counted); 0 with no plan.
    std::size_t requestsCounted = 0;
    /// The modules whose faults are reported (CheckedOptions::modules); empty: every module's.
    std::vector<std::string> modules;
    /// The faults left out because their blamed site lies outside `modules`.
    FaultsElsewhere elsewhere;
    /// Each suppression given, in the order given, with what it hid.
    std::vector<SuppressionUse> suppressions;

    bool clean() const;  ///< no leak, no misuse and no host fault, of those reported
};

/// Writes a readable multi-line account of the report.
/// [any thread]
std::ostream &operator<<(std::ostream &out, const CheckedReport &report);

/// Writes `report` as operator<< does, for a report taken at a fault while the client still
///   runs (a stop at the first fault): the blocks live and the suites held are named live and
///   held at the fault, not leaks, and the first line has no LEAKS.
/// [any thread]
void writeReportAtAFault(std::ostream &out, const CheckedReport &report);

/// A fault, as the checked table meets it.
struct CheckedFault {
    /// Whose fault it is.
    enum class Kind {
        Misuse,      ///< the client's, refused before the host saw it
        HostFault,   ///< the host's breach of its contract
        GuardFault,  ///< the client's write outside a guarded block, or into a freed one
        /// The client's access to a protected page beside a sampled block or of a freed one,
        ///   told from the handler of the signal it raised, before the signal is passed on.
        PageFault
    };
    Kind kind = Kind::Misuse;  ///< whose fault it is
    /// What went wrong, in a few words ("block already freed", "slot written
    ///   on a failed resize", "written past end"); a static string.
    const char *what = "";
};

/// How a CheckedTable checks.
struct CheckedOptions {
    /// Guards every block: the checked table asks the host for each block
    ///   with room for guard bytes before and after it, hands the client the
    ///   address past the front guard, and checks both guards when the
    ///   block is freed or resized and when report() is taken.
    /// The front guard is kGuardBytesBefore bytes rounded up to a multiple
    ///   of hostAlignment, so blocks keep the host's alignment; the rear
    ///   guard runs from the block's end to the next multiple of
    ///   kBlockAlignment, then kGuardBytesAfter bytes more: with 16-byte
    ///   alignment, a block takes 32 to 47 bytes of the host beyond its size.
    /// A size too large for the guards to be added is asked of the host as
    ///   SIZE_MAX bytes, which it fails in its own words.
    /// Not for a host that takes the blocks it serves into its own hands
    ///   (frees them itself, reads their size or hands them to other code):
    ///   it sees addresses other than the client's.
    bool guardBlocks = false;
    /// The alignment the host gives its blocks, a power of two; read only
    ///   with guardBlocks.
    std::size_t hostAlignment = kBlockAlignment;
    /// Called at each fault, before the call that met it returns, on the
    ///   thread that made that call, with no lock of the table held.
    /// A guard fault found by report() is told on the thread taking it.
    /// The handler may call report().
    /// A handler that never returns (std::abort) stops at the first fault,
    ///   where a debugger or a core dump shows the client's call.
    std::function<void(const CheckedFault &)> onFault;
    /// The frames of the stack recorded for each call: 1, the default, records the client's
    ///   call alone, at the cost of a lookup of its return address (3 to 6 ns a call).
    /// A call from code that is not the client's (blamedFrame) records the stack up to the
    ///   first frame that is, as ReferenceHost::recordStacks says.
    /// More add a walk of the stack to every call, microseconds; the benchmarks give each
    ///   cost.
    /// Sites are otherwise symbolised only when a report is written.
    unsigned siteFrames = 1;
    /// Holds each freed block back from the host, filled with kFreedBytePattern, while the
    ///   blocks held take no more than this many bytes; then gives the oldest back.
    /// A block counts the bytes it takes of the host (guards included) and 40 to 64 bytes of
    ///   the entry that keeps it.
    /// The blocks are spread over 16 shards by the thread that freed them, each with a
    ///   sixteenth of the budget: a block costing more than that is given back at once.
    /// A held block is checked when it leaves and when report() is taken: a changed byte is a
    ///   guard fault, AfterFree, with the block's allocation and free sites and the call that
    ///   found it.
    /// The host sees each free late, from a later free on a thread of the same shard, and its
    ///   code is not the client's: the client's free returns 0.
    /// 0, the default, holds nothing back: the table's owner knows whether its host may hold
    ///   them (not a host that reads or reuses a block the client freed, or counts its blocks
    ///   live at its end); the checked library holds kCheckedLibraryQuarantineBytes.
    std::size_t quarantineBytes = 0;
    /// Serves one allocation in sampleEvery of each thread from a page of its own, between
    ///   two pages that are never readable, instead of from the host; 0, the default, none.
    /// The block's end lies at the page's end rounded down to hostAlignment: an access past
    ///   its end faults at the instruction, and one within the rounding is found at its free.
    /// The rest of its page holds kGuardBytePattern, checked when it is freed and at report():
    ///   a write before its start is found there, or at the instruction where it reaches the
    ///   page before.
    /// A freed sampled block's page is made unreadable and stays so while kSampledBlocksAtMost
    ///   later samples can take other pages: a use after free faults at the instruction.
    /// A fault is counted and listed as a guard fault (atInstruction), told to onFault as a
    ///   PageFault, and the report then goes to the unclean-end handler (setUncleanEndHandler)
    ///   or to standard error, all from the signal's handler; then the signal goes on to the
    ///   program's own handling, as it was when the table was made. A fault at any other
    ///   address is passed on untouched.
    /// The host never sees a sampled block: it is never asked for it, nor to free it. A resize
    ///   of one asks the host for a new block and copies.
    /// Blocks larger than a page are not sampled. Not on Windows, where nothing is sampled.
    std::size_t sampleEvery = 0;
    /// The most entries a report keeps for one kind of fault at one site: the call refused
    ///   for misuse, the allocation for a guard fault.
    /// Each fault past them adds to the last one's repeats (MisuseDetail::repeats,
    ///   GuardFault::repeats), so a fault repeated 100000 times takes one entry by default.
    /// 0 is taken as 1; SIZE_MAX keeps an entry for each fault.
    std::size_t duplicateLimit = 1;
    /// Which requests fail on purpose; by default none.
    /// With a plan, each request costs a count, and with FailurePlan::modules a lookup of its
    ///   site.
    FailurePlan failures;
    /// Module patterns (matchesModule): the faults whose blamed site lies in a module that one
    ///   of them matches are reported, the others only counted (CheckedReport::elsewhere).
    /// A fault with no site recorded is reported.
    /// Empty, the default: every fault is reported.
    std::vector<std::string> modules;
    /// Faults to leave out: each fault that one of them matches, while it has hidden fewer
    ///   than its most, is only counted (CheckedReport::suppressions).
    /// The first suppression that matches a fault counts it.
    /// A fault left out is not told to onFault.
    std::vector<Suppression> suppressions;
    /// Keeps a profile of the blocks handed out, by allocation site: profile() returns it.
    /// Each block call then takes a lock shared by all threads: about 10 ns on one thread.
    bool profile = false;
};

/// A table to install in place of a host's: it forwards every call to the host and checks both
/// sides. report() says what is held and live, the misuse it refused and the host's faults.
class CheckedTable {
public:
    /// Wraps `real`: copies its five entries and borrows its Context.
    /// A null entry: the call that needs it returns kNullArgumentError and
    ///   calls nothing.
    /// A null Context: every block call returns kNullArgumentError and calls
    ///   nothing.
    /// Reads the host's handle words through Context afresh at every block
    ///   call, as QorBasic does.
    /// The host's AllocatorContext must stay alive, at the same address,
    ///   while block calls may be made.
    /// Checks as `options` say.
    /// Becomes the process's live checked table.
    /// With sampleEvery, installs a handler of SIGSEGV and SIGBUS that passes every signal on to
    ///   the one installed before; a handler the program installs later must pass on the
    ///   signals it does not handle for sampled blocks to be reported.
    /// Aborts if another CheckedTable is alive, or if guardBlocks or sampleEvery is set and
    ///   hostAlignment is not a power of two.
    /// [never while other calls run]
    explicit CheckedTable(const BasicFuncs &real, CheckedOptions options = {});

    /// Prints the report to standard error if it is not clean, or hands it
    ///   to the unclean-end handler.
    /// Frees nothing: the blocks still live belong to the host.
    /// Gives the host every block in quarantine, unless stopReadingLiveBlocks was called.
    /// Puts back the program's handlers of SIGSEGV and SIGBUS where the table's are installed.
    /// The table stays safe to call afterwards: every entry then returns
    ///   kHostNotRunningError and calls nothing.
    /// [never while other calls run]
    ~CheckedTable();
    CheckedTable(const CheckedTable &) = delete;
    CheckedTable &operator=(const CheckedTable &) = delete;

    /// Returns the table to install with SetUpBasicFuncs.
    /// Its Context is the checked table's own, which outlives every checked
    ///   table; none of its words is a handle of the host.
    /// [any thread]
    const BasicFuncs &table() const;

    /// `observer` is called after every call the checked table answers,
    ///   forwarded or refused, on the calling thread, with the code it
    ///   returned.
    /// An empty function stops the calls.
    /// [never while other calls run]
    void setCallObserver(std::function<void(const CallEvent &)> observer);

    /// `handler` is called by the destructor, once, with the last report
    ///   when that is not clean, in place of printing it to standard error.
    /// An empty function restores the printing.
    /// [never while other calls run]
    void setUncleanEndHandler(std::function<void(const CheckedReport &)> handler);

    /// Returns what is held and live now, and the misuse and host faults
    ///   counted so far.
    /// With guards, checks the guards of every live block first; with a
    ///   quarantine, every block in it; with sampling, the rest of the
    ///   page of every live sampled block. A fault is counted once: the
    ///   bytes found changed are made whole again.
    /// [any thread]
    CheckedReport report() const;

    /// From now on report() and the destructor read no block: the guards of
    ///   the blocks still live go unchecked, and so do the blocks in quarantine,
    ///   which the destructor then leaves to the host unfreed; those of each
    ///   block freed or resized are checked as before.
    /// For a checked table that outlives its host's blocks, such as one whose
    ///   last report is taken at the end of a process, once the host is gone.
    /// [never while other calls run]
    void stopReadingLiveBlocks();

    /// Returns the profile kept since the table was made, with CheckedOptions::profile, or
    ///   an empty one without.
    /// [any thread]
    Profile profile() const;

private:
    std::unique_ptr<struct CheckedState> state_;
};

}  // namespace host
}  // namespace qorbasic

#endif
