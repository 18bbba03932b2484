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

/// Sweeps `body` as sweepAllocationFailures does, with `options`: first with no request
///   failing, then once for each request chosen, that request failing; each run on a fresh
///   host, its table installed.
/// Fails the running test when a run leaves a suite held, a block live or misuse behind, at
///   the plug-in's file and line that the run's report names (siteToBlame), else at the
///   test's own; that run is the last.
/// The message names the run: no request failing, the fault being every run's, or the
///   request that failed (number, family, operation, size) and where it was made; the host's
///   report, with the sites of the blocks still live, follows.
/// Fails naming the limit when more requests were chosen than options.limit runs try.
/// Fails, saying to use the host it is given, when the body makes a host of its own (a
///   TestReferenceHost, say); the sweep ends after that run.
/// A failure the body itself reports names its run too.
/// A std::bad_alloc that leaves the body ends its run as a return would.
/// Inside a HostTest or beside a TestReferenceHost, that host steps aside for the sweep: each run's
///   host has the suites registered on it, none acquired, and nothing else of it.
/// Afterwards that host is live again, and the reference host's table is installed.
/// [the test's thread]
inline void ExpectCleanUnderAllocationFailures(const std::function<void(ReferenceHost &)> &body,
                                               const SweepOptions &options) {
    const SweepOutcome outcome = sweepAllocationFailures(
        [&body](ReferenceHost &host, std::size_t failing) {
            ::testing::Message run;
            run << "allocation-failure sweep, with ";
            if (failing == 0) {
                run << "no request failing";
            } else {
                run << "request " << failing << " failing";
            }
            SCOPED_TRACE(run);
            SetUpBasicFuncs(&host.table());
            detail::runToTheEnd(body, host);
        },
        options);
    const InjectedFailure &failed = outcome.failure;
    std::ostringstream message;
    message << "allocation-failure sweep: ";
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
    failAtTheRunningTest(message.str(), siteToBlame(outcome.report));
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
