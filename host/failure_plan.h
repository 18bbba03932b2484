// SPDX-License-Identifier: MIT
// The reference host's failure injection: which allocation requests fail on
// purpose, counted across both heaps under one lock.
#ifndef QORBASIC_HOST_FAILURE_PLAN_H
#define QORBASIC_HOST_FAILURE_PLAN_H

#include <cstddef>
#include <mutex>

#include "family.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

class FailurePlan {
public:
    enum class Mode { None, Request, FromRequest, PastBudget };

    // A plan of `mode`: `n` is the request's number or the budget in bytes.
    void set(Mode mode, std::size_t n, Families families, ErrorCode code);

    // Counts one request and returns the code it fails with, or 0 to serve it.
    // `liveBytesAfter` is what its heap's live bytes would be once served.
    ErrorCode judge(Family family, const char *operation, std::size_t size,
                    std::size_t liveBytesAfter);

    // The first request failed on purpose; its request is 0 if none was.
    InjectedFailure firstFailure() const;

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
};

}  // namespace host
}  // namespace qorbasic

#endif
