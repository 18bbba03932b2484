// SPDX-License-Identifier: MIT
#include "failure_plan.h"

#include <cstring>
#include <utility>
#include <vector>

namespace qorbasic {
namespace host {
namespace {

// Comparing two tests for Basic covers both single-family cases: Sub against Sub is false ==
// false, so covered, while Sub against Basic is false == true, so not.
bool covers(Families families, Family family) {
    return families == Families::Both || (families == Families::Basic) == (family == Family::Basic);
}

}  // namespace

SiteId sweepStackOf(SiteId site) {
    const std::vector<RecordedFrame> frames = recordedFrames(site);
    // Calling front() on an empty vector is undefined, so a site without frames has to leave here.
    if (frames.empty()) {
        return kNoSite;
    }
    // The record keeps a frame's return address as an integer; here it is
    // the code address the capture starts from again.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return captureStack(reinterpret_cast<const void *>(frames.front().address), kSweepStackFrames);
}

std::size_t HostFailurePlan::countOf(Families families) const {
    switch (families) {
    case Families::Basic: return counted_[indexOf(Family::Basic)];
    case Families::Sub: return counted_[indexOf(Family::Sub)];
    // Both leaves the switch for the sum below.
    case Families::Both: break;
    }
    return counted_[indexOf(Family::Basic)] + counted_[indexOf(Family::Sub)];
}

void HostFailurePlan::set(Mode mode, std::size_t n, Families families, ErrorCode code) {
    const std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    n_ = n;
    families_ = families;
    code_ = code;
    // The counters run on across plans, so this baseline is what makes request numbers start
    // afresh with each plan. An earlier first_ is kept.
    countedAtSet_ = countOf(families);
}

ErrorCode HostFailurePlan::judge(Family family, const char *operation, std::size_t size,
                                 std::size_t liveBytesAfter, SiteId site) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Counting comes before any verdict, so served and failed requests alike move the numbering
    // on, and the first request after set() is number 1.
    ++counted_[indexOf(family)];
    if (tracing_) {
        trace_.push_back(CountedRequest{sweepStackOf(site), family,
                                        std::strcmp(operation, "ReallocateBlock") == 0});
    }
    if (forker_ != nullptr && mode_ == Mode::None) {
        const InjectedFailure request{countOf(Families::Both) - countedAtSet_,
                                      nameOf(family),
                                      operation,
                                      size,
                                      kHostOutOfMemoryError,
                                      site};
        // The forker is asked with mutex_ held, and std::mutex is not recursive, so failHere()
        // must not call back into this plan.
        if (!forker_->failHere(request)) {
            return 0;
        }
        forker_ = nullptr;
        if (first_.request == 0) {
            first_ = request;
        }
        return request.code;
    }
    if (mode_ == Mode::None || !covers(families_, family)) {
        return 0;
    }
    // Only covered families count here. If Basic stood at 5 when a Basic plan was set, the next
    // Basic request makes it 6 and gets number 1, however many Sub requests came between.
    const std::size_t number = countOf(families_) - countedAtSet_;
    // Mode::None has already returned, so the last arm is PastBudget. Its bound is inclusive: with
    // n_ at 100, a request leading to 100 live bytes is served and one leading to 101 fails.
    const bool fails = mode_ == Mode::Request       ? number == n_
                       : mode_ == Mode::FromRequest ? number >= n_
                                                    : liveBytesAfter > n_;
    if (!fails) {
        return 0;
    }
    // Request 0 marks first_ as unset, since a counted request is numbered from 1; later failures
    // leave it alone.
    if (first_.request == 0) {
        first_ = InjectedFailure{number, nameOf(family), operation, size, code_, site};
    }
    return code_;
}

void HostFailurePlan::startTrace() {
    const std::lock_guard<std::mutex> lock(mutex_);
    tracing_ = true;
    // takeTrace() moves the vector out, which leaves its contents unspecified, so a new trace
    // clears it first.
    trace_.clear();
}

std::vector<CountedRequest> HostFailurePlan::takeTrace() {
    const std::lock_guard<std::mutex> lock(mutex_);
    tracing_ = false;
    return std::move(trace_);
}

void HostFailurePlan::setForker(RequestForker *forker) {
    const std::lock_guard<std::mutex> lock(mutex_);
    forker_ = forker;
}

InjectedFailure HostFailurePlan::firstFailure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

}  // namespace host
}  // namespace qorbasic
