// SPDX-License-Identifier: MIT
// The reference host's failure injection: which allocation requests fail on
// purpose, counted across both heaps under one lock.
#ifndef QORBASIC_HOST_FAILURE_PLAN_H
#define QORBASIC_HOST_FAILURE_PLAN_H

#include <cstddef>
#include <mutex>
#include <vector>

#include "call_site.h"
#include "family.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// A request as the plan counted it, for the sweep's choice of requests to fail.
struct CountedRequest {
    SiteId stack;  // its stack, kSweepStackFrames frames of it; kNoSite where none was recorded
    Family family;
    bool resize;  // ReallocateBlock, not AllocateBlock
};

// The stack by which a sweep tells the call at `site` apart: kSweepStackFrames
// frames from the call outwards, while that call runs; kNoSite for kNoSite.
SiteId sweepStackOf(SiteId site);

// Where a sweep forks its runs: asked at each request while set, whether
// this process fails it. True in a child forked there to fail it; false to
// serve it, in the run that goes on or where the request is not chosen.
class RequestForker {
public:
    // `request` is the request as it would fail: its number, family,
    // operation, size, code and site.
    virtual bool failHere(const InjectedFailure &request) = 0;

protected:
    ~RequestForker() = default;
};

class HostFailurePlan {
public:
    enum class Mode { None, Request, FromRequest, PastBudget };

    // A plan of `mode`: `n` is the request's number or the budget in bytes.
    void set(Mode mode, std::size_t n, Families families, ErrorCode code);

    // Counts one request and returns the code it fails with, or 0 to serve it.
    // `liveBytesAfter` is what its heap's live bytes would be once served;
    // `site` is where it came from, kNoSite where that is not known.
    ErrorCode judge(Family family, const char *operation, std::size_t size,
                    std::size_t liveBytesAfter, SiteId site);

    // From now on keeps every request counted, in order, with its stack, until
    // takeTrace().
    void startTrace();
    // The requests counted since startTrace(), which ends the trace.
    std::vector<CountedRequest> takeTrace();

    // The first request failed on purpose; its request is 0 if none was.
    InjectedFailure firstFailure() const;

    // From now on asks `forker` of each request, while the plan fails none
    // of its own, whether to fail it; null ends that. A request failed so
    // ends it too: a run fails one request.
    void setForker(RequestForker *forker);

private:
    std::size_t countOf(Families families) const;  // requires mutex_ held

    mutable std::mutex mutex_;
    Mode mode_ = Mode::None;
    std::size_t n_ = 0;
    Families families_ = Families::Both;
    ErrorCode code_ = 0;
    std::size_t counted_[kFamilyCount] = {};  // requests per family since the host began
    std::size_t countedAtSet_ = 0;
    InjectedFailure first_;
    bool tracing_ = false;
    RequestForker *forker_ = nullptr;
    std::vector<CountedRequest> trace_;
};

}  // namespace host
}  // namespace qorbasic

#endif
