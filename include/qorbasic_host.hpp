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
/// the process's live host. The registry, each heap and the counts have a
/// lock of their own.
///
/// Each declaration's comment gives its facts one to a line and ends with the
/// tag that says when it may be called; docs/reference/tags.md defines the tags.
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

/// The alignment of every block either heap gives, of any size, from allocation and resize alike.
/// A client may pass it to basicResource and subResource to take unpadded blocks.
constexpr std::size_t kBlockAlignment = alignof(std::max_align_t);

/// What one heap holds and has seen.
struct HeapStats {
    std::size_t liveBlocks = 0;         ///< blocks given out and not yet freed
    std::size_t liveBytes = 0;          ///< the bytes of the live blocks
    std::size_t peakBlocks = 0;         ///< the most blocks live at once
    std::size_t peakBytes = 0;          ///< the most bytes live at once
    std::size_t allocations = 0;        ///< successful AllocateBlock calls
    std::size_t reallocations = 0;      ///< successful ReallocateBlock calls
    std::size_t frees = 0;              ///< successful FreeBlock calls
    std::size_t failedAllocations = 0;  ///< kHostOutOfMemoryError answers
};

/// Each kind of misuse the host detected and refused, counted.
struct MisuseCounts {
    std::size_t releaseWithoutAcquire = 0;  ///< kHostNotAcquiredError
    /// kHostFreedBlockError: a double free, or a resize after free. Seen as
    /// long as the address has not been handed out again; once it has, the
    /// call applies to the new block, as with any allocator.
    std::size_t freedBlock = 0;
    std::size_t unknownBlock = 0;   ///< kHostUnknownBlockError
    std::size_t wrongHeap = 0;      ///< kHostWrongHeapError
    std::size_t unknownHandle = 0;  ///< kHostUnknownHandleError
    /// The sum of the five counts.
    std::size_t total() const;
};

/// A suite with acquisitions not yet released.
struct HeldSuite {
    std::string name;            ///< the name it was registered under
    std::int32_t version = 0;    ///< the version it was registered under
    std::size_t references = 0;  ///< acquisitions not yet released
};

/// What the host holds and has seen, as ReferenceHost::report() returns it.
struct Report {
    std::vector<HeldSuite> heldSuites;  ///< every suite still acquired
    HeapStats basic;                    ///< the basic allocator's heap
    HeapStats sub;                      ///< the sub-allocator's heap
    MisuseCounts misuse;                ///< the misuse refused so far
    /// Requests for suites that are not registered (kHostUnknownSuiteError). Not misuse: a client
    /// may probe for a suite it can do without.
    std::size_t unknownSuiteRequests = 0;
    std::size_t unknownVersionRequests = 0;  ///< the same for versions (kHostUnknownVersionError)

    bool leaks() const;  ///< a suite still held, or a block still live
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
    /// Aborts if another ReferenceHost is alive.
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

    /// Returns what is held and live now, and the misuse counted so far.
    /// [any thread]
    Report report() const;

private:
    std::unique_ptr<struct HostState> state_;
};

}  // namespace host
}  // namespace qorbasic

#endif
