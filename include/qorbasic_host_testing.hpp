// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_host_testing.hpp - the reference host in GoogleTest tests of plug-in code.
///
/// Header-only: a test links QorBasic::testing (the host, the library, GTest::gmock) and a main.
/// TestReferenceHost and the fixture HostTest install a fresh ReferenceHost for one test.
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_codes.h"
#include "qorbasic_host_profile.hpp"
#include "qorbasic_report_formats.hpp"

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
inline SiteId siteToBlame(const ReportCore &report) {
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

namespace detail {
/// The unclean reports the kit met in this test program, each with the name of the test and
///   run it ended, while a ReportFiles listener is installed; ReportFiles writes them at the
///   program's end.
struct RunReports {
    bool gathering = false;                               ///< a ReportFiles listener is installed
    std::vector<std::pair<std::string, Report>> reports;  ///< the name, then the report
};
/// This program's RunReports.
inline RunReports &runReports() {
    static RunReports reports;
    return reports;
}
/// The running test's name, "Suite.Test", with `run` after it where not empty; "" outside a test.
inline std::string runningTestName(const std::string &run = "") {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return run;
    }
    std::string name = std::string(test->test_suite_name()) + '.' + test->name();
    return run.empty() ? name : name + ", " + run;
}
/// Keeps `report`, named by the running test and `run`, while a ReportFiles listener gathers.
inline void keepForReportFiles(const Report &report, const std::string &run = "") {
    RunReports &kept = runReports();
    if (kept.gathering) {
        kept.reports.emplace_back(runningTestName(run), report);
    }
}
}  // namespace detail

/// Fails the running test, at the plug-in's call that siteToBlame names (else at the test's own
///   file and line), with `last` printed.
/// Outside a running test, the failure is GoogleTest's ad hoc one.
/// Where a ReportFiles listener is installed, `last` is kept for its files, named by the test.
inline void failTheRunningTest(const Report &last) {
    detail::keepForReportFiles(last);
    std::ostringstream message;
    message << "the plug-in left the reference host unclean at the end of the test\n" << last;
    failAtTheRunningTest(message.str(), siteToBlame(last));
}

/// The folder QORBASIC_TEST_PROFILE names, where each test's TestReferenceHost writes a profile
///   of its blocks; null where it is not set.
inline const char *testProfileFolder() {
    const char *folder = std::getenv("QORBASIC_TEST_PROFILE");
    return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

/// Writes `host`'s profile for the running test into testProfileFolder(): the page
///   SUITE.TEST.html and its folded stacks (writeProfileFiles), "/" in the names written
///   "_". Fails the test if the files cannot be written.
inline void writeTestProfile(const ReferenceHost &host) {
    const char *folder = testProfileFolder();
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (folder == nullptr || test == nullptr) {
        return;
    }
    std::string name = std::string(test->test_suite_name()) + '.' + test->name();
    for (char &c : name) {
        c = c == '/' || c == '\\' ? '_' : c;
    }
    const std::string path = std::string(folder) + '/' + name + ".html";
    if (!writeProfileFiles(host.profile(), path, "memory profile of " + name)) {
        ADD_FAILURE() << "cannot write the test's memory profile " << path;
    }
}

/// A ReferenceHost that installs its table with SetUpBasicFuncs when constructed.
/// When destroyed with a report that is not clean, it fails the running test with that report
///   (failTheRunningTest), and prints nothing to standard error.
/// Anything that releases or frees in a destructor must be destroyed before the TestReferenceHost.
/// [the test's thread; one host per process at a time]
class TestReferenceHost : public ReferenceHost {
public:
    TestReferenceHost() {
        setUncleanEndHandler(failTheRunningTest);
        if (testProfileFolder() != nullptr) {
            recordProfile();
        }
        SetUpBasicFuncs(&table());
    }
    ~TestReferenceHost() { writeTestProfile(*this); }
    TestReferenceHost(const TestReferenceHost &) = delete;
    TestReferenceHost &operator=(const TestReferenceHost &) = delete;
};

/// The former name of TestReferenceHost; deprecated: it goes in the next major version.
using CheckedHost [[deprecated("use TestReferenceHost")]] = TestReferenceHost;

/// A fixture whose every test runs against its own TestReferenceHost, `host`.
/// The check runs after the derived fixture's members are destroyed: leases and blocks kept in
/// them are released first.
/// [the test's thread]
class HostTest : public ::testing::Test {
protected:
    TestReferenceHost host;  ///< this test's host, its table installed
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

/// Matches an ErrorCode equal to `code`: EXPECT_THAT(code, HasCode(kHostWrongFamilyError)).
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
///   TestReferenceHost, say); the sweep ends after that run.
/// A failure the body itself reports names its run too; from a child, it reaches the test
///   as a non-fatal failure at its own file and line.
/// A std::bad_alloc that leaves the body ends its run as a return would.
/// Inside a HostTest or beside a TestReferenceHost, that host steps aside for the sweep: each run's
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
        detail::keepForReportFiles(outcome.report, "with no request failing");
        message << "unclean with no request failing: the body left the host unclean on a run "
                << "where all of its requests (" << outcome.requests
                << ") were served, so no failure was tried\n"
                << outcome.report;
    } else if (outcome.verdict == SweepOutcome::Verdict::Unclean) {
        detail::keepForReportFiles(outcome.report,
                                   "with request " + std::to_string(failed.request) + " failing");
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
        message << "the body made a ReferenceHost of its own (a TestReferenceHost, say), whose "
                << "requests the sweep cannot fail: use the host the body is given, whose table "
                << "is installed";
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

/// A GoogleTest listener that writes, at the end of the test program, every unclean report the
///   kit failed a test with (a TestReferenceHost's, a HostTest's, a sweep's), each named by its
///   test: as JSON and as a SARIF 2.1.0 log, for a CI job to read or a code-scanning view to show.
/// The JSON file is one document: {"format": "qorbasic-test-reports", "version": 1,
///   "tests": [{"test": NAME, "report": REPORT}, ...]}, each REPORT as writeJson writes it.
/// The SARIF log has a result for each fault, its message and its property "context" naming
///   the test.
/// A program with no unclean report writes both files all the same, with no test and no result.
/// Install it in main, before RUN_ALL_TESTS, by appending it to GoogleTest's listeners
///   (docs/testing-plugins.md shows how).
/// GoogleTest owns it then. One is installed at a time.
/// [the test's thread]
class ReportFiles : public ::testing::EmptyTestEventListener {
public:
    /// Writes the JSON to `jsonPath` and the SARIF log to `sarifPath`; an empty path writes
    ///   none.
    /// SARIF names source files under `sourceRoot` relative to it (SarifLog).
    /// Starts the gathering.
    /// [the test's thread]
    ReportFiles(std::string jsonPath, std::string sarifPath, std::string sourceRoot = "")
        : jsonPath_(std::move(jsonPath)),
          sarifPath_(std::move(sarifPath)),
          sourceRoot_(std::move(sourceRoot)) {
        detail::runReports().gathering = true;
    }
    /// Stops the gathering.
    /// [the test's thread]
    ~ReportFiles() override { detail::runReports().gathering = false; }
    ReportFiles(const ReportFiles &) = delete;
    ReportFiles &operator=(const ReportFiles &) = delete;

    /// Writes the files, each whole; says on standard error which cannot be written.
    /// [the test's thread]
    void OnTestProgramEnd(const ::testing::UnitTest &) override {
        const detail::RunReports &kept = detail::runReports();
        if (!jsonPath_.empty()) {
            std::ostringstream json;
            json << "{\"format\": \"qorbasic-test-reports\", \"version\": " << kReportJsonVersion
                 << ", \"tests\": [";
            const char *separator = "\n";
            for (const auto &each : kept.reports) {
                json << separator << "{\"test\": ";
                writeJsonString(json, each.first);
                json << ", \"report\": ";
                writeJson(json, each.second, each.first, JsonLayout::OneLine);
                json << '}';
                separator = ",\n";
            }
            json << "\n]}\n";
            writeFile(jsonPath_, json.str());
        }
        if (!sarifPath_.empty()) {
            SarifLog log(sourceRoot_);
            for (const auto &each : kept.reports) {
                log.add(each.second, each.first);
            }
            std::ostringstream sarif;
            log.write(sarif);
            writeFile(sarifPath_, sarif.str());
        }
    }

private:
    // `text` as a JSON string: its quotes, backslashes and control characters escaped.
    static void writeJsonString(std::ostream &out, const std::string &text) {
        out << '"';
        for (const char each : text) {
            const auto byte = static_cast<unsigned char>(each);
            if (each == '"' || each == '\\') {
                out << '\\' << each;
            } else if (byte < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out << "\\u00" << hex[byte >> 4] << hex[byte & 0xF];
            } else {
                out << each;
            }
        }
        out << '"';
    }

    static void writeFile(const std::string &path, const std::string &text) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        const bool written =
            file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            (void)std::fprintf(stderr, "qorbasic: cannot write the report file %s\n", path.c_str());
        }
    }

    std::string jsonPath_;
    std::string sarifPath_;
    std::string sourceRoot_;
};

}  // namespace testing
}  // namespace host
}  // namespace qorbasic

#endif
