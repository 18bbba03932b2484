// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_host_testing.hpp - the reference host in GoogleTest tests of plug-in code.
///
/// Header-only: a test links QorBasic::testing (the host, the library, GTest::gmock) and a main.
/// CheckedHost and the fixture HostTest install a fresh ReferenceHost for one test.
/// At the end of the test they fail it, at the test's file and line, printing the host's report,
/// when a suite is still held, a block is still live or misuse was seen.
/// The matchers IsOk() and HasCode(code) print codes as qorbasic::describe does, with meanings.
/// [the test's thread; one host per process at a time]
#ifndef QORBASIC_HOST_TESTING_HPP
#define QORBASIC_HOST_TESTING_HPP

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
    switch (code) {
    case 0: return "success";
    case kNullArgumentError: return "not installed or a null argument";
    case kHostUnknownSuiteError: return "no suite of that name";
    case kHostUnknownVersionError: return "the name is known, the version is not";
    case kHostNotAcquiredError: return "a release with no acquisition held";
    case kHostOutOfMemoryError: return "the heap could not supply the bytes";
    case kHostFreedBlockError: return "a block freed or resized after it was freed";
    case kHostUnknownBlockError: return "a block the host never gave out";
    case kHostWrongHeapError: return "a block live in the other heap";
    case kHostUnknownHandleError: return "a handle that names neither heap";
    case kHostNotRunningError: return "a call after the host was destroyed";
    default: return nullptr;
    }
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

/// Fails the running test, at its own file and line, with `last` printed.
/// Outside a running test, the failure is GoogleTest's ad hoc one.
inline void failTheRunningTest(const Report &last) {
    const char *const what = "the plug-in left the reference host unclean at the end of the test\n";
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        ADD_FAILURE() << what << last;
        return;
    }
    ADD_FAILURE_AT(test->file(), test->line())
        << test->test_suite_name() << '.' << test->name() << ": " << what << last;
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

}  // namespace testing
}  // namespace host
}  // namespace qorbasic

#endif
