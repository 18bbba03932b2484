// SPDX-License-Identifier: MIT
// qorbasic_host.hpp - the QorBasic reference host, for host programs and for
// plug-in developers' unit tests.
//
// A ReferenceHost serves the five host operations for real: a registry of
// suites with reference counts and two heaps, basic and sub, that count what
// is live and detect misuse. Install its table with SetUpBasicFuncs, run
// client code through QorBasic, then read report() to see what is still held
// or live and what misuse was seen.
//
// One reference host serves a process at a time: its operations find it as
// the process's live host. The registry, each heap and the counts have a
// lock of their own.
//
// Every block is guarded: guard bytes lie before and after it, new bytes
// hold one pattern and freed bytes another, and freed blocks are held back
// from reuse for a while. A write before a block's start, past its end or
// into it after it was freed is misuse, which the report names.
// A test can make the host fail allocation requests, or refuse a suite, on
// purpose: the report counts such failures apart from real ones and from
// misuse.
//
// Each declaration's comment gives its facts one to a line and ends with the
// tag that says when it may be called:
//   [any thread]                   on any number of threads at once, while
//       host operations run.
//   [never while other calls run]  as in qorbasic.h: only while no other
//       thread may be calling QorBasic or this host.
#ifndef QORBASIC_HOST_HPP
#define QORBASIC_HOST_HPP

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

// Every block's first byte lies at a multiple of blockAlignment bytes, in
// both heaps, whatever its size (0 included).
constexpr std::size_t blockAlignment = 16;

// The guard before a block: guardBytesBefore bytes of guardBytePattern.
constexpr std::size_t guardBytesBefore = 16;
// The guard after a block runs from its end to the next multiple of
//   blockAlignment, then guardBytesAfter bytes more, all of guardBytePattern.
constexpr std::size_t guardBytesAfter = 16;
// A block of n bytes takes guardBytesBefore + n rounded up to blockAlignment
//   + guardBytesAfter bytes from the C allocator: 32 to 47 bytes more than n.
// Each live or held-back block also has one record in its heap's table.
constexpr unsigned char guardBytePattern = 0xB7;

// A new block's bytes, and the bytes a resize adds, hold newBytePattern.
constexpr unsigned char newBytePattern = 0xA1;
// A freed block's bytes are set to freedBytePattern while it is held back.
constexpr unsigned char freedBytePattern = 0xF1;

// Each heap holds back its last freed blocks, up to quarantineBlocks of them
//   and quarantineBytes of their sizes, before their memory is reused.
// A block leaving that quarantine is checked for writes made after it was
//   freed, as is every held-back block when the report is taken.
constexpr std::size_t quarantineBlocks = 64;
constexpr std::size_t quarantineBytes = std::size_t{1} << 20;

// What one heap holds and has seen.
struct HeapStats {
    std::size_t liveBlocks = 0;
    std::size_t liveBytes = 0;
    std::size_t peakBlocks = 0;
    std::size_t peakBytes = 0;
    std::size_t allocations = 0;        // successful AllocateBlock calls
    std::size_t reallocations = 0;      // successful ReallocateBlock calls
    std::size_t frees = 0;              // successful FreeBlock calls
    std::size_t failedAllocations = 0;  // real kHostOutOfMemoryError answers
    std::size_t injectedFailures = 0;   // requests failed on purpose

    // The AllocateBlock and ReallocateBlock requests the heap served or
    // failed: the ones that failure injection counts.
    std::size_t requests() const;
};

// Which heaps a failure-injection plan applies to.
enum class Families { Both, Basic, Sub };

// An allocation request the host failed on purpose.
struct InjectedFailure {
    std::size_t request = 0;     // its number in the plan's count, from 1
    const char *family = "";     // "basic" or "sub"
    const char *operation = "";  // "AllocateBlock" or "ReallocateBlock"
    std::size_t size = 0;        // the bytes asked for
    ErrorCode code = 0;          // what the host answered
};

// A write the guards caught: where it landed, relative to the block's start.
struct GuardFault {
    enum class Kind {
        PastEnd,      // a live block written past its end
        BeforeStart,  // a live block written before its start
        AfterFree     // a freed block written while it was held back
    };
    Kind kind = Kind::PastEnd;
    const char *family = "";  // "basic" or "sub"
    std::size_t blockSize = 0;
    // The first and last byte found changed, as offsets from the block's
    //   start: negative before it, blockSize or more past its end.
    std::ptrdiff_t firstWritten = 0;
    std::ptrdiff_t lastWritten = 0;
};

// Each kind of misuse the host detected and refused, counted.
struct MisuseCounts {
    std::size_t releaseWithoutAcquire = 0;  // kHostNotAcquiredError
    // kHostFreedBlockError: a double free, or a resize after free. Seen as
    // long as the address has not been handed out again; once it has, the
    // call applies to the new block, as with any allocator.
    std::size_t freedBlock = 0;
    std::size_t unknownBlock = 0;   // kHostUnknownBlockError
    std::size_t wrongHeap = 0;      // kHostWrongHeapError
    std::size_t unknownHandle = 0;  // kHostUnknownHandleError
    // Writes the guards caught (Report::guardFaults has each one). The call
    //   that made them was served: the guards see them only afterwards.
    std::size_t writtenPastEnd = 0;
    std::size_t writtenBeforeStart = 0;
    std::size_t writtenAfterFree = 0;
    std::size_t total() const;
};

// A suite with acquisitions not yet released.
struct HeldSuite {
    std::string name;
    std::int32_t version = 0;
    std::size_t references = 0;
};

struct Report {
    std::vector<HeldSuite> heldSuites;
    HeapStats basic;
    HeapStats sub;
    MisuseCounts misuse;
    // Requests for suites that are not registered. Not misuse: a client may
    // probe for a suite it can do without.
    std::size_t unknownSuiteRequests = 0;
    std::size_t unknownVersionRequests = 0;
    // Every write the guards caught, in the order they were found.
    std::vector<GuardFault> guardFaults;
    // What failure injection did. Not misuse: the host failed on purpose.
    // The first allocation request it failed; meaningful while
    //   basic.injectedFailures + sub.injectedFailures is not 0.
    InjectedFailure firstInjectedFailure;
    std::size_t refusedAcquisitions = 0;  // suite acquisitions refused on purpose

    bool leaks() const;  // a suite still held, or a block still live
    bool clean() const;  // no leak and no misuse
};

// Writes a readable multi-line account of the report.
// [any thread]
std::ostream &operator<<(std::ostream &out, const Report &report);

// One host operation as the host served it.
struct CallEvent {
    const char *exportName;  // the QorBasic export that forwarded it
    const char *operation;   // "AcquireSuite", "FreeBlock", ...
    const char *handleWord;  // "BasicFreeHandle", ...; "-" for suite calls
    std::string detail;      // the arguments that matter, readably
    ErrorCode code;          // what the host returned
};

// Returns qorbasic::describe's text:
// "0" for success, 'Abcd' for a code of four printable letters, else the decimal value.
// [any thread]
std::string describeCode(ErrorCode code);

class ReferenceHost {
public:
    // Becomes the process's live host.
    // Aborts if another ReferenceHost is alive.
    // [never while other calls run]
    ReferenceHost();

    // Frees every block still live.
    // Prints the report to standard error if it is not clean.
    // The table stays safe to call afterwards: every operation then returns
    //   kHostNotRunningError.
    // Must not run while a host operation is in flight.
    // [never while other calls run]
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost &) = delete;
    ReferenceHost &operator=(const ReferenceHost &) = delete;

    // Makes `suite` acquirable as `name` at `version`.
    // Returns false, changing nothing, if that name and version are registered.
    // The suite stays the caller's and must outlive its acquisitions.
    // [any thread]
    bool registerSuite(const std::string &name, std::int32_t version, void *suite);

    // Returns the table to install with SetUpBasicFuncs.
    // Its Context is context().
    // [any thread]
    const BasicFuncs &table() const;

    // Returns the process's reference-host context.
    // It outlives every host: its handle words name this host's heaps while
    //   it lives, and are null once it is destroyed.
    // [any thread]
    const AllocatorContext &context() const;

    // `observer` is called after every host operation, on the calling
    //   thread, with what the operation did.
    // An empty function stops the calls.
    // [never while other calls run]
    void setCallObserver(std::function<void(const CallEvent &)> observer);

    // Fails the n-th allocation request of `families` counted from this call
    //   (n from 1): it answers `code` and changes nothing.
    // AllocateBlock and ReallocateBlock count alike; a refused misuse does not.
    // A failed resize leaves the block live and as it was.
    // `code` must not be 0. Replaces any failure plan set before.
    // [any thread]
    void failRequest(std::size_t n, Families families = Families::Both,
                     ErrorCode code = kHostOutOfMemoryError);

    // As failRequest, but fails every request from the n-th on.
    // [any thread]
    void failFromRequest(std::size_t n, Families families = Families::Both,
                         ErrorCode code = kHostOutOfMemoryError);

    // Fails every request of `families` that would take its heap's live bytes
    //   past `budget`, each heap with a budget of its own.
    // `code` must not be 0. Replaces any failure plan set before.
    // [any thread]
    void failPastBudget(std::size_t budget, Families families = Families::Both,
                        ErrorCode code = kHostOutOfMemoryError);

    // Ends the failure plan: requests fail only when memory runs out.
    // [any thread]
    void failNoRequests();

    // Refuses every acquisition of a suite named `name`, registered or not,
    //   with `code`, leaving the slot untouched; a code of 0 ends the refusal.
    // Releases are served as before.
    // [any thread]
    void refuseSuite(const std::string &name, ErrorCode code);

    // Returns what is held and live now, and the misuse counted so far.
    // Checks the guards of every live block and every held-back freed block
    //   first; a fault is counted once, and its guard made whole again.
    // [any thread]
    Report report() const;

private:
    std::unique_ptr<struct HostState> state_;
};

// How an allocation-failure sweep ended.
struct SweepOutcome {
    enum class Verdict {
        Clean,     // every run left its host clean
        Unclean,   // a run left its host unclean
        PastLimit  // the run with the limit's request failing made that many requests
    };
    Verdict verdict = Verdict::Clean;
    // The number of the request failed in the last run, which is the number
    //   of runs; in a Clean sweep's last run no request failed.
    std::size_t request = 0;
    // The request failed in the last run, when one was (an InjectedFailure
    //   whose request is 0 when none was).
    InjectedFailure failure;
    Report report;  // the last run's host's report
};

// Runs `body` again and again, each time on a fresh ReferenceHost whose
//   k-th allocation request fails (k = 1, 2, ...) with kHostOutOfMemoryError.
// Ends after a run that made fewer than k requests: every failure point was tried.
// Ends early after a run that leaves its host unclean, or after run `limit`
//   when it made `limit` requests or more.
// `body` installs the host's table where it needs it (SetUpBasicFuncs).
// Must run while no other ReferenceHost is alive.
// [never while other calls run]
SweepOutcome sweepAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                     std::size_t limit = 10000);

}  // namespace host
}  // namespace qorbasic

#endif
