// SPDX-License-Identifier: MIT
// The allocation-failure sweep: a run with no request failing, whose
// requests say which to fail, then a run for each of them, each failing
// one: in child processes forked at the request (sweep_children.cpp), or
// here, one fresh host a run, each replaying the body from its start.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host_internals.h"
#include "qorbasic_host.hpp"
#include "sweep_children.h"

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

// One run in this process on a fresh host: request `failing` fails, or, for
// 0, none does and `requests` receives every request the run made. Returns
// what the run found, with its report in *report.
SweepResult runHere(const SweepBody &body, const SuiteRegistry *suites, std::size_t failing,
                    std::vector<CountedRequest> *requests, Report *report) {
    ReferenceHost host;
    HostInternals::becomeSweepRun(host);
    host.setUncleanEndHandler([](const Report &) {});  // the outcome carries the report
    if (suites != nullptr) {
        HostInternals::suites(host).addRegistrationsOf(*suites);
    }
    HostFailurePlan &plan = HostInternals::plan(host);
    if (failing == 0) {
        plan.startTrace();
    } else {
        host.failRequest(failing);
    }
    body(host, failing);
    if (failing == 0 && requests != nullptr) {
        *requests = plan.takeTrace();
    }
    *report = host.report();
    return resultOfRun(host, *report, false);
}

// A number from the environment variable `name`; false where it is unset
// or not a number, which a line on standard error says.
bool numberFromEnvironment(const char *name, std::uint64_t *value) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end != '\0' || text[0] == '-') {
        (void)std::fprintf(stderr, "allocation-failure sweep: %s=%s is not a number; ignored\n",
                           name, text);
        return false;
    }
    *value = parsed;
    return true;
}

// The next of a sequence of pseudo-random numbers (splitmix64).
std::uint64_t nextRandom(std::uint64_t *state) {
    std::uint64_t value = (*state += 0x9E3779B97F4A7C15U);
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31);
}

// `count` distinct request numbers of 1 to `requests`, chosen by `seed`,
// sorted (every one where there are no more).
std::vector<std::size_t> chooseAtRandom(std::size_t requests, std::size_t count,
                                        std::uint64_t seed) {
    std::vector<std::size_t> chosen;
    if (count >= requests) {
        for (std::size_t n = 1; n <= requests; ++n) {
            chosen.push_back(n);
        }
        return chosen;
    }
    // Floyd's choice of `count` from `requests`, each subset as likely.
    std::unordered_set<std::size_t> taken;
    std::uint64_t state = seed;
    for (std::size_t top = requests - count + 1; top <= requests; ++top) {
        const std::size_t pick = 1 + static_cast<std::size_t>(nextRandom(&state) % top);
        chosen.push_back(taken.insert(pick).second ? pick : top);
        if (chosen.back() == top) {
            taken.insert(top);
        }
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// The seed the random mode uses: the options', else the environment's,
// else one from the clock; never 0.
std::uint64_t seedFor(const SweepOptions &options) {
    std::uint64_t seed = options.seed;
    std::uint64_t fromEnvironment = 0;
    if (numberFromEnvironment("QORBASIC_SWEEP_SEED", &fromEnvironment)) {
        seed = fromEnvironment;
    }
    if (seed == 0) {
        std::uint64_t state =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed = nextRandom(&state) % 1000000000U + 1;
    }
    return seed;
}

// The run in this process with no request failing: returns every request it
// made, with what it found in *result and its report in *report.
std::vector<CountedRequest> tracedRunHere(const SweepBody &body, const SuiteRegistry *suites,
                                          SweepResult *result, Report *report) {
    std::vector<CountedRequest> requests;
    *result = runHere(body, suites, 0, &requests, report);
    return requests;
}

// The sweep in this process, each run from the body's start.
void sweepHere(const SweepBody &body, const SweepOptions &options, const SuiteRegistry *suites,
               SweepOutcome *outcome) {
    outcome->isolation = SweepIsolation::InProcess;
    Report report;
    const std::vector<CountedRequest> requests =
        tracedRunHere(body, suites, &outcome->firstRun, &report);
    outcome->runs = 1;
    outcome->requests = requests.size();
    if (outcome->firstRun != SweepResult::Clean) {
        outcome->verdict = verdictOf(outcome->firstRun);
        outcome->report = std::move(report);
        return;
    }
    RequestChoice choice = options.randomRequests != 0
                               ? RequestChoice::listed(chooseAtRandom(
                                     requests.size(), options.randomRequests, outcome->seed))
                               : RequestChoice::bySite(options.triesPerSite);
    std::vector<std::size_t> chosen;
    std::size_t number = 0;  // of the request, from 1
    for (const CountedRequest &request : requests) {
        ++number;
        if (choice.chooses(number, request.stack, request.family == Family::Sub, request.resize)) {
            chosen.push_back(number);
        }
    }
    outcome->chosen = chosen.size();
    outcome->report = std::move(report);
    bool found = false;  // a run that was not clean, whose failure and report the outcome keeps
    for (const std::size_t failing : chosen) {
        if (outcome->points.size() == options.limit) {
            if (!found) {
                outcome->verdict = SweepOutcome::Verdict::PastLimit;
            }
            return;
        }
        SweepPoint point;
        const auto start = std::chrono::steady_clock::now();
        Report ran;
        point.result = runHere(body, suites, failing, nullptr, &ran);
        point.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        point.failure = ran.firstInjectedFailure;
        outcome->points.push_back(point);
        ++outcome->runs;
        if (!found) {
            outcome->failure = point.failure;
            outcome->report = std::move(ran);
        }
        if (point.result != SweepResult::Clean && !found) {
            outcome->verdict = verdictOf(point.result);
            found = true;
            if (!options.keepGoing) {
                return;
            }
        }
    }
}

// The one run QORBASIC_SWEEP_REQUEST names, in this process.
void replayHere(const SweepBody &body, const SuiteRegistry *suites, std::size_t failing,
                SweepOutcome *outcome) {
    outcome->isolation = SweepIsolation::InProcess;
    outcome->replayed = true;
    outcome->runs = 1;
    std::vector<CountedRequest> requests;
    const SweepResult result = runHere(body, suites, failing, &requests, &outcome->report);
    if (failing == 0) {
        outcome->firstRun = result;
        outcome->requests = requests.size();
    } else {
        SweepPoint point;
        point.result = result;
        point.failure = outcome->report.firstInjectedFailure;
        outcome->failure = point.failure;
        outcome->points.push_back(point);
    }
    outcome->verdict = verdictOf(result);
}

}  // namespace

SweepResult resultOfRun(const ReferenceHost &host, const Report &report, bool threw) {
    if (HostInternals::hostsMadeInBody(host) != 0) {
        return SweepResult::HostMadeInBody;
    }
    if (threw) {
        return SweepResult::Threw;
    }
    if (report.misuse.total() != 0 || !report.guardFaults.empty() ||
        !report.misuseDetails.empty()) {
        return SweepResult::Misused;
    }
    return report.clean() ? SweepResult::Clean : SweepResult::Leaked;
}

SweepOutcome::Verdict verdictOf(SweepResult result) {
    switch (result) {
    case SweepResult::Clean: return SweepOutcome::Verdict::Clean;
    case SweepResult::Leaked:
    case SweepResult::Misused: return SweepOutcome::Verdict::Unclean;
    case SweepResult::Crashed: return SweepOutcome::Verdict::Crashed;
    case SweepResult::TimedOut: return SweepOutcome::Verdict::TimedOut;
    case SweepResult::Exited: return SweepOutcome::Verdict::Exited;
    case SweepResult::Threw: return SweepOutcome::Verdict::Threw;
    case SweepResult::HostMadeInBody: return SweepOutcome::Verdict::HostMadeInBody;
    }
    return SweepOutcome::Verdict::Unclean;
}

RequestChoice RequestChoice::bySite(std::size_t triesPerSite) {
    RequestChoice choice;
    choice.bySite_ = true;
    choice.triesPerSite_ = triesPerSite;
    return choice;
}

RequestChoice RequestChoice::listed(std::vector<std::size_t> numbers) {
    RequestChoice choice;
    choice.listed_ = std::move(numbers);
    return choice;
}

RequestChoice RequestChoice::none() {
    return RequestChoice{};
}

bool RequestChoice::chooses(std::size_t number, SiteId stack, bool sub, bool resize) {
    if (bySite_) {
        const std::uint64_t site =
            std::uint64_t{stack} << 2U | (sub ? 2U : 0U) | (resize ? 1U : 0U);
        return stack == kNoSite || triesPerSite_ == kEveryRequest || tried_[site]++ < triesPerSite_;
    }
    while (next_ < listed_.size() && listed_[next_] < number) {
        ++next_;
    }
    return next_ < listed_.size() && listed_[next_] == number;
}

const char *describeSweepResult(SweepResult result) {
    switch (result) {
    case SweepResult::Clean: return "clean";
    case SweepResult::Leaked: return "leaked";
    case SweepResult::Misused: return "misused";
    case SweepResult::Crashed: return "crashed";
    case SweepResult::TimedOut: return "timed out";
    case SweepResult::Exited: return "exited";
    case SweepResult::Threw: return "threw";
    case SweepResult::HostMadeInBody: return "made a host in the body";
    }
    return "unknown";
}

std::string signalName(int number) {
    using Named = std::pair<int, const char *>;  // a signal's number and name
    static const Named kNames[] = {
        {SIGSEGV, "SIGSEGV"},
        {SIGABRT, "SIGABRT"},
        {SIGFPE, "SIGFPE"},
        {SIGILL, "SIGILL"},
        {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},
#if !defined(_WIN32)
        {SIGBUS, "SIGBUS"},
        {SIGTRAP, "SIGTRAP"},
        {SIGSYS, "SIGSYS"},
        {SIGALRM, "SIGALRM"},
        {SIGKILL, "SIGKILL"},
        {SIGPIPE, "SIGPIPE"},
        {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},
        {SIGHUP, "SIGHUP"},
        {SIGQUIT, "SIGQUIT"},
#endif
    };
    const auto *const named = std::find_if(std::begin(kNames), std::end(kNames),
                                           [number](const Named &n) { return n.first == number; });
    return named != std::end(kNames) ? std::string(named->second)
                                     : "signal " + std::to_string(number);
}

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
    std::uint64_t replay = 0;
    if (numberFromEnvironment("QORBASIC_SWEEP_REQUEST", &replay)) {
        replayHere(body, aside.suites(), static_cast<std::size_t>(replay), &outcome);
        repeatFailedRequest(&outcome);
        return outcome;
    }
    if (options.randomRequests != 0) {
        outcome.seed = seedFor(options);
    }
#if !defined(_WIN32)
    if (options.isolation == SweepIsolation::Children) {
        if (options.randomRequests == 0) {
            sweepInChildren(body, options, aside.suites(),
                            RequestChoice::bySite(options.triesPerSite), &outcome);
        } else {
            // A run to count the requests, then one that fails those chosen among them.
            sweepInChildren(body, options, aside.suites(), RequestChoice::none(), &outcome);
            if (outcome.verdict == SweepOutcome::Verdict::Clean) {
                const std::uint64_t seed = outcome.seed;
                const std::vector<std::size_t> chosen =
                    chooseAtRandom(outcome.requests, options.randomRequests, seed);
                outcome = SweepOutcome();
                outcome.seed = seed;
                sweepInChildren(body, options, aside.suites(), RequestChoice::listed(chosen),
                                &outcome);
            }
        }
        repeatFailedRequest(&outcome);
        return outcome;
    }
#endif
    sweepHere(body, options, aside.suites(), &outcome);
    repeatFailedRequest(&outcome);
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
