// SPDX-License-Identifier: MIT
// The allocation-failure sweep in child processes: the run with no request
// failing in a child, which forks a child of its own at each request
// chosen, to fail it there and run on.
#ifndef QORBASIC_HOST_SWEEP_CHILDREN_H
#define QORBASIC_HOST_SWEEP_CHILDREN_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "qorbasic_host.hpp"
#include "suite_registry.h"

namespace qorbasic {
namespace host {

// Which requests a sweep fails, asked of each request in turn as its run
// with none failing meets it.
class RequestChoice {
public:
    // The first `triesPerSite` requests of each site (SweepOptions).
    static RequestChoice bySite(std::size_t triesPerSite);
    // The requests of the numbers in `numbers`, sorted.
    static RequestChoice listed(std::vector<std::size_t> numbers);
    // None.
    static RequestChoice none();

    // Whether to fail `request`; asked once of each request, in order of
    // their numbers. `stack` is its sweepStackOf, and `resize` says it is a
    // ReallocateBlock.
    bool chooses(std::size_t number, SiteId stack, bool sub, bool resize);
    // Whether chooses() reads the stack: by site.
    bool readsStacks() const { return bySite_; }

private:
    bool bySite_ = false;
    std::size_t triesPerSite_ = 0;
    std::unordered_map<std::uint64_t, std::size_t> tried_;  // by stack, family and operation
    std::vector<std::size_t> listed_;
    std::size_t next_ = 0;  // in listed_
};

// What a run that returned found, from its host and report; `threw` when an
// exception other than std::bad_alloc left the body. Both ways of sweeping
// judge a run so.
SweepResult resultOfRun(const ReferenceHost &host, const Report &report, bool threw);

// The verdict of a sweep whose last run was `result`.
SweepOutcome::Verdict verdictOf(SweepResult result);

#if !defined(_WIN32)
// Runs the sweep in children: the run with no request failing, then a run
// for each request `choice` chooses, with `options`; fills `outcome` but for
// its seed and replay. `suites` are the registrations each run's host
// starts with, or null.
void sweepInChildren(const SweepBody &body, const SweepOptions &options,
                     const SuiteRegistry *suites, RequestChoice choice, SweepOutcome *outcome);
#endif

}  // namespace host
}  // namespace qorbasic

#endif
