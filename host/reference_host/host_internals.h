// SPDX-License-Identifier: MIT
// What the allocation-failure sweep reaches inside the reference host: a
// host's failure plan and suites, and a way to make hosts of its own while
// another host is live.
#ifndef QORBASIC_HOST_HOST_INTERNALS_H
#define QORBASIC_HOST_HOST_INTERNALS_H

#include <cstddef>

#include "failure_plan.h"
#include "qorbasic_host.hpp"
#include "suite_registry.h"

namespace qorbasic {
namespace host {

struct HostInternals {
    static HostFailurePlan &plan(ReferenceHost &host);
    static SuiteRegistry &suites(ReferenceHost &host);
    // Makes `host` a sweep's run: a ReferenceHost made while it is live
    // steps it aside, instead of aborting, and is counted.
    static void becomeSweepRun(ReferenceHost &host);
    static std::size_t hostsMadeInBody(const ReferenceHost &host);
};

// While it lives, no reference host is live, so that new ones may be made,
// one at a time. Then the host that was live, if any, is live again, with
// its context words as they were. Never while a host operation is in flight.
class LiveHostStepsAside {
public:
    LiveHostStepsAside();
    ~LiveHostStepsAside();
    LiveHostStepsAside(const LiveHostStepsAside &) = delete;
    LiveHostStepsAside &operator=(const LiveHostStepsAside &) = delete;

    // The suites of the host that stepped aside; null if none was live.
    const SuiteRegistry *suites() const;

private:
    HostState *host_;
    AllocatorContext context_;
};

}  // namespace host
}  // namespace qorbasic

#endif
