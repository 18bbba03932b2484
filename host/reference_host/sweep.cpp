// SPDX-License-Identifier: MIT
// The allocation-failure sweep: a run with no request failing, whose
// requests say which to fail, then one fresh host a run, each failing one of
// them.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host_internals.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {
namespace {

// SweepOutcome::request, deprecated, repeats failure.request for code
// written against 1.0.0.
void repeatFailedRequest(SweepOutcome *outcome) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    outcome->request = outcome->failure.request;
#pragma GCC diagnostic pop
}

// One run on a fresh host: request `failing` fails, or, for 0, none does and
// `requests` receives every request the run made. Counts the run in
// `outcome` and stores its report and failure there; returns true, with the
// verdict stored too, when the sweep ends with this run.
bool runOnce(const SweepBody &body, const SuiteRegistry *suites, std::size_t failing,
             std::vector<CountedRequest> *requests, SweepOutcome *outcome) {
    ReferenceHost host;
    HostInternals::becomeSweepRun(host);
    host.setUncleanEndHandler([](const Report &) {});  // the outcome carries the report
    if (suites != nullptr) {
        HostInternals::suites(host).addRegistrationsOf(*suites);
    }
    FailurePlan &plan = HostInternals::plan(host);
    if (failing == 0) {
        plan.startTrace();
    } else {
        host.failRequest(failing);
    }
    body(host, failing);
    if (failing == 0) {
        *requests = plan.takeTrace();
    }
    ++outcome->runs;
    outcome->report = host.report();
    outcome->failure = outcome->report.firstInjectedFailure;
    repeatFailedRequest(outcome);
    if (HostInternals::hostsMadeInBody(host) != 0) {
        outcome->verdict = SweepOutcome::Verdict::HostMadeInBody;
        return true;
    }
    if (!outcome->report.clean()) {
        outcome->verdict = SweepOutcome::Verdict::Unclean;
        return true;
    }
    return false;
}

// The numbers of the requests to fail: from each site, its first
// `triesPerSite` requests.
std::vector<std::size_t> choose(const std::vector<CountedRequest> &requests,
                                std::size_t triesPerSite) {
    std::vector<std::size_t> chosen;
    std::unordered_map<std::uint64_t, std::size_t> tried;  // by stack, family and operation
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const CountedRequest &request = requests[at];
        const std::uint64_t site = std::uint64_t{request.stack} << 2U |
                                   (request.family == Family::Sub ? 2U : 0U) |
                                   (request.resize ? 1U : 0U);
        if (request.stack == kNoSite || triesPerSite == kEveryRequest ||
            tried[site]++ < triesPerSite) {
            chosen.push_back(at + 1);
        }
    }
    return chosen;
}

}  // namespace

// The deprecated member is copied with the others, here, where its warning
// is not the user's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
SweepOutcome::SweepOutcome() = default;
SweepOutcome::~SweepOutcome() = default;
SweepOutcome::SweepOutcome(const SweepOutcome &other) = default;
SweepOutcome::SweepOutcome(SweepOutcome &&other) noexcept = default;
SweepOutcome &SweepOutcome::operator=(const SweepOutcome &other) = default;
SweepOutcome &SweepOutcome::operator=(SweepOutcome &&other) noexcept = default;
#pragma GCC diagnostic pop

SweepOutcome sweepAllocationFailures(const SweepBody &body, const SweepOptions &options) {
    const LiveHostStepsAside aside;
    SweepOutcome outcome;
    std::vector<CountedRequest> requests;
    if (runOnce(body, aside.suites(), 0, &requests, &outcome)) {
        outcome.requests = requests.size();
        return outcome;
    }
    outcome.requests = requests.size();
    const std::vector<std::size_t> chosen = choose(requests, options.triesPerSite);
    outcome.chosen = chosen.size();
    for (const std::size_t failing : chosen) {
        if (outcome.runs > options.limit) {
            outcome.verdict = SweepOutcome::Verdict::PastLimit;
            return outcome;
        }
        if (runOnce(body, aside.suites(), failing, nullptr, &outcome)) {
            return outcome;
        }
    }
    return outcome;
}

SweepOutcome sweepAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                     std::size_t limit) {
    SweepOptions options;
    options.limit = limit;
    return sweepAllocationFailures([&body](ReferenceHost &host, std::size_t) { body(host); },
                                   options);
}

}  // namespace host
}  // namespace qorbasic
