// SPDX-License-Identifier: MIT
// The allocation-failure sweep: one fresh host a run, each failing one
// request later than the run before.
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

SweepOutcome sweepAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                     std::size_t limit) {
    SweepOutcome outcome;
    for (std::size_t request = 1;; ++request) {
        {
            ReferenceHost host;
            host.setUncleanEndHandler([](const Report &) {});  // the outcome carries the report
            host.failRequest(request);
            body(host);
            outcome.report = host.report();
        }
        const Report &report = outcome.report;
        const std::size_t requests = report.basic.requests() + report.sub.requests();
        outcome.request = request;
        outcome.failure = requests >= request ? report.firstInjectedFailure : InjectedFailure{};
        if (!report.clean()) {
            outcome.verdict = SweepOutcome::Verdict::Unclean;
        } else if (requests < request) {
            outcome.verdict = SweepOutcome::Verdict::Clean;
        } else if (request >= limit) {
            outcome.verdict = SweepOutcome::Verdict::PastLimit;
        } else {
            continue;
        }
        return outcome;
    }
}

}  // namespace host
}  // namespace qorbasic
