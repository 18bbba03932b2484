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
// the process's live host, so constructing a second one while the first is
// alive aborts. Its table stays safe to call after it is destroyed: every
// operation is then answered with kHostNotRunningError. Every member function and every host
// operation is safe on any number of threads; the registry and each heap have their own lock.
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

// What one heap holds and has seen.
struct HeapStats {
    std::size_t liveBlocks = 0;
    std::size_t liveBytes = 0;
    std::size_t peakBlocks = 0;
    std::size_t peakBytes = 0;
    std::size_t allocations = 0;        // successful AllocateBlock calls
    std::size_t reallocations = 0;      // successful ReallocateBlock calls
    std::size_t frees = 0;              // successful FreeBlock calls
    std::size_t failedAllocations = 0;  // kHostOutOfMemoryError answers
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

    bool leaks() const;  // a suite still held, or a block still live
    bool clean() const;  // no leak and no misuse
};

// A readable multi-line account of the report.
std::ostream &operator<<(std::ostream &out, const Report &report);

// One host operation as the host served it.
struct CallEvent {
    const char *exportName;  // the QorBasic export that forwarded it
    const char *operation;   // "AcquireSuite", "FreeBlock", ...
    const char *handleWord;  // "BasicFreeHandle", ...; "-" for suite calls
    std::string detail;      // the arguments that matter, readably
    ErrorCode code;          // what the host returned
};

// qorbasic::describe's text: "0", 'Abcd' for a four-letter code, else decimal.
std::string describeCode(ErrorCode code);

class ReferenceHost {
public:
    ReferenceHost();
    // Frees every block still live and prints the report to standard error
    // if it is not clean.
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost &) = delete;
    ReferenceHost &operator=(const ReferenceHost &) = delete;

    // Makes `suite` acquirable as `name` at `version`. Returns false, and
    // changes nothing, if that name and version are already registered.
    // The suite stays the caller's.
    bool registerSuite(const std::string &name, std::int32_t version, void *suite);

    // The table to install with SetUpBasicFuncs. Its Context is the
    // process's reference-host context, whose handle words name this host's
    // heaps while it lives.
    const BasicFuncs &table() const;
    const AllocatorContext &context() const;

    // Called on the calling thread after every host operation, with what it
    // did. Set it before the table is installed; an empty function stops it.
    void setCallObserver(std::function<void(const CallEvent &)> observer);

    Report report() const;

private:
    std::unique_ptr<struct HostState> state_;
};

}  // namespace host
}  // namespace qorbasic

#endif
