// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_host_testing.hpp - the reference host in GoogleTest tests of plug-in code.
///
/// Header-only: a test links QorBasic::testing (the host, the library, GTest::gmock) and a main.
/// CheckedHost and the fixture HostTest install a fresh ReferenceHost for one test.
/// At the end of the test they fail it, printing the host's report, when a suite is still held, a
/// block is still live or misuse was seen: at the plug-in's file and line that the report names
/// (siteToBlame), else at the test's.
/// The matchers IsOk() and HasCode(code) print codes as qorbasic::describe does, with meanings.
/// ExpectCleanUnderAllocationFailures runs a test body with no allocation failing, then once for
/// each allocation chosen, failing that allocation, and fails the test when any run leaks or
/// misuses.
/// [the test's thread; one host per process at a time]
#ifndef QORBASIC_HOST_TESTING_HPP
#define QORBASIC_HOST_TESTING_HPP

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_codes.h"

namespace qorbasic {
namespace host {
namespace testing {

/// What a code of QorBasic or of the reference host means, in a few words.
/// Returns null for any code neither of them gives.
inline const char *meaningOf(ErrorCode code) {
    if (code == 0) {
        return "success";
    }
    if (code == kNullArgumentError) {
        return "not installed or a null argument";
    }
    struct CodeMeaning {
        ErrorCode code;
        const char *meaning;
    };
    // clang-format off
    static constexpr CodeMeaning kMeanings[] = {
#define QORBASIC_MISUSE_KIND(id, name, code, letters, label, meaning) {code, meaning},
#define QORBASIC_OTHER_CODE(code, letters, meaning) {code, meaning},
#include "qorbasic_fault_kinds.def"
    };
    // clang-format on
    for (const CodeMeaning &row : kMeanings) {
        if (row.code == code) {  // a kind found, not refused, has code 0: never matched here
            return row.meaning;
        }
    }
    return nullptr;
}

/// describe(code), followed by the code's meaning in parentheses where it has one:
/// "'Parm' (not installed or a null argument)".
inline std::string explain(ErrorCode code) {
    std::string text = describe(code);
    if (const char *meaning = meaningOf(code)) {
        text += std::string(" (") + meaning + ")";
    }
    return text;
}

/// Writes "which is " and explain(actual) to a matcher's listener, unless that adds nothing to the
/// decimal value that GoogleTest prints anyway.
inline void explainMismatch(ErrorCode actual, std::ostream *listener) {
    const std::string text = explain(actual);
    if (listener != nullptr && text != std::to_string(actual)) {
        *listener << "which is " << text;
    }
}

/// The frame of `site` that reports blame (blamedFrame), where it has a source file and line.
/// Its line is 0 where it has none: kNoSite, or the user's code without debug information.
inline SiteFrame sourceOf(SiteId site) {
    SiteFrame blamed = blamedFrame(site);
    return !blamed.file.empty() && blamed.line != 0 ? blamed : SiteFrame{};
}

/// The call a report's failure points at: the first misuse refused, else the allocation of
///   the first block its guards caught written, else the allocation of the most bytes still
///   live, else the first acquisition of a suite still held.
/// kNoSite where the report names none of these, or recorded no site for it.
inline SiteId siteToBlame(const Report &report) {
    if (!report.misuseDetails.empty()) {
        return report.misuseDetails.front().call;
    }
    if (!report.guardFaults.empty()) {
        return report.guardFaults.front().allocated;
    }
    if (!report.leakedBlocks.empty()) {
        return report.leakedBlocks.front().allocated;
    }
    for (const HeldSuite &suite : report.heldSuites) {
        if (!suite.acquiredAt.empty()) {
            return suite.acquiredAt.front();
        }
    }
    return kNoSite;
}

/// Fails the running test with `message` after the test's name and its file and line.
/// The failure is placed at `site`'s file and line, in GoogleTest's form ("FILE:LINE: Failure"),
///   so that an editor jumps to the plug-in's call; where `site` has no file and line, at the
///   test's own.
/// Outside a running test, the failure is GoogleTest's ad hoc one.
inline void failAtTheRunningTest(const std::string &message, SiteId site = kNoSite) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const SiteFrame source = sourceOf(site);
    if (test == nullptr) {
        if (source.line != 0) {
            ADD_FAILURE_AT(source.file.c_str(), static_cast<int>(source.line)) << message;
        } else {
            ADD_FAILURE() << message;
        }
        return;
    }
    std::ostringstream named;
    named << test->test_suite_name() << '.' << test->name();
    if (source.line == 0) {
        ADD_FAILURE_AT(test->file(), test->line()) << named.str() << ": " << message;
        return;
    }
    ADD_FAILURE_AT(source.file.c_str(), static_cast<int>(source.line))
        << named.str() << " (" << test->file() << ':' << test->line() << "): " << message;
}

/// Fails the running test, at the plug-in's call that siteToBlame names (else at the test's own
///   file and line), with `last` printed.
/// Outside a running test, the failure is GoogleTest's ad hoc one.
inline void failTheRunningTest(const Report &last) {
    std::ostringstream message;
    message << "the plug-in left the reference host unclean at the end of the test\n" << last;
    failAtTheRunningTest(message.str(), siteToBlame(last));
}

/// A ReferenceHost that installs its table with SetUpBasicFuncs when constructed.
/// When destroyed with a report that is not clean, it fails the running test with that report
///   (failTheRunningTest), and prints nothing to standard error.
/// Anything that releases or frees in a destructor must be destroyed before the CheckedHost.
/// [the test's thread; one host per process at a time]
class CheckedHost : public ReferenceHost {
public:
    CheckedHost() {
        setUncleanEndHandler(failTheRunningTest);
        SetUpBasicFuncs(&table());
    }
    CheckedHost(const CheckedHost &) = delete;
    CheckedHost &operator=(const CheckedHost &) = delete;
};

/// A fixture whose every test runs against its own CheckedHost, `host`.
/// The check runs after the derived fixture's members are destroyed: leases and blocks kept in
/// them are released first.
/// [the test's thread]
class HostTest : public ::testing::Test {
protected:
    CheckedHost host;  ///< this test's host, its table installed
};

namespace detail {

/// Runs `body` on `host`; a std::bad_alloc that leaves it ends the run as a return would.
inline void runToTheEnd(const std::function<void(ReferenceHost &)> &body, ReferenceHost &host) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
    try {
        body(host);
    } catch (const std::bad_alloc &) {
        // The plug-in reported the failure by throwing: the host says whether it cleaned up.
    }
#else
    body(host);
#endif
}

/// Matches one ErrorCode; description and mismatch show codes as explain() does.
class CodeMatcher : public ::testing::MatcherInterface<ErrorCode> {
public:
    explicit CodeMatcher(ErrorCode expected) : expected_(expected) {}

    bool MatchAndExplain(ErrorCode actual,
                         ::testing::MatchResultListener *listener) const override {
        explainMismatch(actual, listener->stream());
        return actual == expected_;
    }

    void DescribeTo(std::ostream *out) const override { *out << "is " << explain(expected_); }

    void DescribeNegationTo(std::ostream *out) const override {
        *out << "is not " << explain(expected_);
    }

private:
    ErrorCode expected_;
};

}  // namespace detail

/// Matches an ErrorCode equal to `code`: EXPECT_THAT(code, HasCode(kHostWrongHeapError)).
inline ::testing::Matcher<ErrorCode> HasCode(ErrorCode code) {
    return ::testing::MakeMatcher(new detail::CodeMatcher(code));
}

/// Matches an ErrorCode of 0: EXPECT_THAT(code, IsOk()).
inline ::testing::Matcher<ErrorCode> IsOk() {
    return HasCode(0);
}

namespace detail {

/// The test framework's failures in a sweep's child, from its run's start, carried to the
///   test's process as SweepPoint::notes, and reported there again.
class ChildFailures {
public:
    /// The array the body's failures are taken into while it runs in a child.
    ::testing::TestPartResultArray *array() { return &array_; }

    /// Marks where this run's failures start: a child's array holds its spine's too.
    void begin() { from_ = array_.size(); }

    /// This run's failures, each as its type, line, file and message, each field after its
    ///   length.
    std::string take() const {
        std::string notes;
        for (int i = from_; i < array_.size(); ++i) {
            const ::testing::TestPartResult &result = array_.GetTestPartResult(i);
            if (result.skipped()) {
                continue;
            }
            field(&notes, std::to_string(result.line_number()));
            field(&notes, result.file_name() != nullptr ? result.file_name() : "");
            field(&notes, result.message());
        }
        return notes;
    }

private:
    static void field(std::string *notes, const std::string &value) {
        *notes += std::to_string(value.size()) + ':' + value;
    }

    ::testing::TestPartResultArray array_;
    int from_ = 0;
};

/// The next field of `notes` from `*at` on, as ChildFailures::take wrote it.
inline std::string nextField(const std::string &notes, std::size_t *at) {
    const std::size_t colon = notes.find(':', *at);
    if (colon == std::string::npos) {
        *at = notes.size();
        return std::string();
    }
    const std::size_t size = static_cast<std::size_t>(std::stoull(notes.substr(*at, colon - *at)));
    std::string value = notes.substr(colon + 1, size);
    *at = colon + 1 + size;
    return value;
}

/// Reports again, in the test's process, each failure the body reported in the child of
///   `run`, at its own file and line.
inline void reportChildFailures(const std::string &notes, const std::string &run) {
    for (std::size_t at = 0; at < notes.size();) {
        const int line = std::atoi(nextField(notes, &at).c_str());
        const std::string file = nextField(notes, &at);
        const std::string message = nextField(notes, &at);
        if (file.empty()) {
            ADD_FAILURE() << "allocation-failure sweep, with " << run << ": " << message;
        } else {
            ADD_FAILURE_AT(file.c_str(), line)
                << "allocation-failure sweep, with " << run << ": " << message;
        }
    }
}

/// "request N failing" or "no request failing".
inline std::string runName(std::size_t request) {
    return request == 0 ? std::string("no request failing")
                        : "request " + std::to_string(request) + " failing";
}

/// How to make the run of `request` alone, in this process, where a debugger can follow it.
inline std::string replayLine(std::size_t request) {
    std::ostringstream line;
    const std::vector<std::string> arguments = ::testing::internal::GetArgvs();
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    line << "  to make this run alone, in this process (under a debugger, say): "
         << "QORBASIC_SWEEP_REQUEST=" << request << ' '
         << (arguments.empty() ? std::string("TEST_PROGRAM") : arguments.front());
    if (test != nullptr) {
        line << " --gtest_filter=" << test->test_suite_name() << '.' << test->name();
    }
    return line.str();
}

/// What the body did to end a run that died: "crashed with SIGSEGV", ...
inline std::string howItDied(const SweepOutcome &outcome, const SweepOptions &options) {
    switch (outcome.verdict) {
    case SweepOutcome::Verdict::Crashed: return "crashed with " + signalName(outcome.signal);
    case SweepOutcome::Verdict::TimedOut:
        return "ran past the time limit of " + std::to_string(options.timeLimitMs) +
               " ms (SweepOptions::timeLimitMs) and was stopped with " + signalName(outcome.signal);
    case SweepOutcome::Verdict::Exited:
        return "ended its process with exit status " + std::to_string(outcome.exitCode);
    default: return "threw an exception other than std::bad_alloc";
    }
}

/// Writes the blamed frame of `site` on one line ("FILE:LINE in FUNCTION"), or "an unknown
///   place" where it has none.
inline std::string placeOf(SiteId site) {
    const SiteFrame frame = blamedFrame(site);
    if (frame.file.empty() && frame.function.empty() && frame.module.empty()) {
        return "an unknown place";
    }
    std::ostringstream place;
    if (!frame.file.empty()) {
        place << frame.file << ':' << frame.line;
        if (!frame.function.empty()) {
            place << " in " << frame.function;
        }
    } else if (!frame.function.empty()) {
        place << frame.function << " (" << frame.module << ')';
    } else {
        place << frame.module << "+0x" << std::hex << frame.offset;
    }
    return place.str();
}

}  // namespace detail

/// Sweeps `body` as sweepAllocationFailures does, with `options`: first with no request
///   failing, then once for each request chosen, that request failing; each run on a fresh
///   host, its table installed.
/// By default (SweepIsolation::Children, where fork exists) each run is a child process, so
///   the test binary survives what the body does: see sweepAllocationFailures for what that
///   asks of the body, and which bodies must run InProcess.
/// Fails the running test when a run leaves a suite held, a block live or misuse behind, at
///   the plug-in's file and line that the run's report names (siteToBlame), else at the
///   test's own; that run is the last.
/// The message names the run: no request failing, the fault being every run's, or the
///   request that failed (number, family, operation, size) and where it was made; the host's
///   report, with the sites of the blocks still live, follows.
/// Fails, the same way, when a run crashes (with its signal), ends its process, runs past
///   SweepOptions::timeLimitMs or throws: placed at the plug-in's line where the run was when
///   it died, with that stack and the failed request's site.
/// Each failure of a run says how to make that run alone, in this process, for a debugger:
///   QORBASIC_SWEEP_REQUEST=N with the test's program and filter.
/// In the random mode (SweepOptions::randomRequests), the message gives the seed, and how to
///   choose the same requests again.
/// Fails naming the limit when more requests were chosen than options.limit runs try.
/// Fails, saying to use the host it is given, when the body makes a host of its own (a
///   CheckedHost, say); the sweep ends after that run.
/// A failure the body itself reports names its run too; from a child, it reaches the test
///   as a non-fatal failure at its own file and line.
/// A std::bad_alloc that leaves the body ends its run as a return would.
/// Inside a HostTest or beside a CheckedHost, that host steps aside for the sweep: each run's
///   host has the suites registered on it, none acquired, and nothing else of it.
/// Afterwards that host is live again, and the reference host's table is installed.
/// [the test's thread]
inline void ExpectCleanUnderAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                               const SweepOptions &options) {
    SweepOptions swept = options;
    const bool children = kSweepChildrenAvailable && options.isolation == SweepIsolation::Children;
    detail::ChildFailures childFailures;
    if (children) {
        swept.childBegins = [&childFailures] { childFailures.begin(); };
        swept.childEnds = [&childFailures] { return childFailures.take(); };
    }
    const SweepOutcome outcome = sweepAllocationFailures(
        [&body, &childFailures, children](ReferenceHost &host, std::size_t failing) {
            SetUpBasicFuncs(&host.table());
            if (children) {
                // The run goes on in children, forked at its requests: each takes its failures,
                // its threads' too, for the test's process to report.
                const ::testing::ScopedFakeTestPartResultReporter takenFromAnyThread(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
                    childFailures.array());
                const ::testing::ScopedFakeTestPartResultReporter taken(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    childFailures.array());
                detail::runToTheEnd(body, host);
                return;
            }
            ::testing::Message run;
            run << "allocation-failure sweep, with " << detail::runName(failing);
            SCOPED_TRACE(run);
            detail::runToTheEnd(body, host);
        },
        swept);
    detail::reportChildFailures(outcome.notes, detail::runName(0));
    for (const SweepPoint &point : outcome.points) {
        detail::reportChildFailures(point.notes, detail::runName(point.failure.request));
    }
    const InjectedFailure &failed = outcome.failure;
    std::ostringstream message;
    message << "allocation-failure sweep: ";
    SiteId blamed = siteToBlame(outcome.report);
    const bool died = outcome.verdict == SweepOutcome::Verdict::Crashed ||
                      outcome.verdict == SweepOutcome::Verdict::TimedOut ||
                      outcome.verdict == SweepOutcome::Verdict::Exited ||
                      outcome.verdict == SweepOutcome::Verdict::Threw;
    if (outcome.verdict == SweepOutcome::Verdict::Unclean && failed.request == 0) {
        message << "unclean with no request failing: the body left the host unclean on a run "
                << "where all of its requests (" << outcome.requests
                << ") were served, so no failure was tried\n"
                << outcome.report;
    } else if (outcome.verdict == SweepOutcome::Verdict::Unclean) {
        message << "with request " << failed.request << " failing (" << failed.family << ' '
                << failed.operation << " of " << failed.size
                << " bytes), the body left the host unclean\n  the failed request was made at ";
        writeSite(message, failed.site, "    ");
        message << '\n' << outcome.report;
    } else if (died) {
        message << "with " << detail::runName(failed.request);
        if (failed.request != 0) {
            message << " (" << failed.family << ' ' << failed.operation << " of " << failed.size
                    << " bytes at " << detail::placeOf(failed.site) << ')';
        }
        message << ", the body " << detail::howItDied(outcome, options) << " at "
                << detail::placeOf(outcome.diedAt);
        if (failed.request != 0) {
            message << "\n  the failed request was made at ";
            writeSite(message, failed.site, "    ");
        }
        message << "\n  the run was at ";
        writeSite(message, outcome.diedAt, "    ");
        if (!outcome.report.clean()) {
            message << '\n' << outcome.report;
        }
        blamed = outcome.diedAt;
    } else if (outcome.verdict == SweepOutcome::Verdict::HostMadeInBody) {
        message << "the body made a ReferenceHost of its own (a CheckedHost, say), whose requests "
                << "the sweep cannot fail: use the host the body is given, whose table is "
                << "installed";
    } else if (outcome.verdict == SweepOutcome::Verdict::PastLimit) {
        message << "the body made " << outcome.requests << " requests, " << outcome.chosen
                << " of them chosen to fail, past the sweep's limit of " << options.limit
                << " runs with a request failing; the first " << options.limit
                << " left the host clean. Raise SweepOptions::limit, or lower "
                << "SweepOptions::triesPerSite";
    } else {
        return;
    }
    std::size_t others = 0;
    for (const SweepPoint &point : outcome.points) {
        if (point.result != SweepResult::Clean && point.failure.request != failed.request) {
            message << (others++ == 0 ? "\n  other runs not clean (SweepOptions::keepGoing):" : ",")
                    << " request " << point.failure.request << ' '
                    << describeSweepResult(point.result);
        }
    }
    if ((outcome.verdict == SweepOutcome::Verdict::Unclean || died) && !outcome.replayed) {
        message << '\n' << detail::replayLine(failed.request);
    }
    if (outcome.seed != 0) {
        message << "\n  the requests failed were chosen at random with seed " << outcome.seed
                << ": SweepOptions::seed or QORBASIC_SWEEP_SEED=" << outcome.seed
                << " chooses the same again";
    }
    failAtTheRunningTest(message.str(), blamed);
}

/// As ExpectCleanUnderAllocationFailures above, with SweepOptions' defaults but for `limit`.
/// [the test's thread]
inline void ExpectCleanUnderAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                               std::size_t limit = SweepOptions{}.limit) {
    SweepOptions options;
    options.limit = limit;
    ExpectCleanUnderAllocationFailures(body, options);
}

}  // namespace testing
}  // namespace host
}  // namespace qorbasic

#endif
