// SPDX-License-Identifier: MIT
// The allocation-failure sweep in child processes: a run that crashes, aborts, exits, hangs or
// throws is an outcome of its own, with its signal and where it died, and the test binary goes
// on; each child starts at its request; a child's report reaches the test whole; one run can be
// made alone in this process; a seeded random choice of requests repeats. The plug-in code is
// C++ through the C++ layer, and a C plug-in that uses the null result of a failed request.
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)

#  include <fcntl.h>
#  include <signal.h>
#  include <stdlib.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <algorithm>
#  include <chrono>
#  include <csignal>
#  include <cstdio>
#  include <cstdlib>
#  include <set>
#  include <stdexcept>
#  include <string>
#  include <thread>
#  include <vector>

#  include "qorbasic.h"
#  include "qorbasic.hpp"
#  include "qorbasic_host.hpp"
#  include "qorbasic_host_testing.hpp"
#  include "sweep_plugin.h"

namespace {

using qorbasic::host::blamedFrame;
using qorbasic::host::kEveryRequest;
using qorbasic::host::ReferenceHost;
using qorbasic::host::SiteFrame;
using qorbasic::host::SiteId;
using qorbasic::host::sweepAllocationFailures;
using qorbasic::host::SweepIsolation;
using qorbasic::host::SweepOptions;
using qorbasic::host::SweepOutcome;
using qorbasic::host::SweepPoint;
using qorbasic::host::SweepResult;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;

// Under AddressSanitizer its interceptors catch a write through a null pointer in the C
// library first, report it and end the run with a status of their own.
#  if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
// Asked in an #if of its own, because a compiler without __has_feature cannot parse the call even
// behind a defined() in the same condition.
constexpr bool kAddressSanitizer = true;
#    else
constexpr bool kAddressSanitizer = false;
#    endif
#  else
// Reached by compilers that offer neither the macro nor __has_feature.
constexpr bool kAddressSanitizer = false;
#  endif

// The common starting point of these tests. Each one changes the fields it is about on its own
// copy.
SweepOptions inChildren() {
    SweepOptions options;
    options.isolation = SweepIsolation::Children;
    options.timeLimitMs = 30000;  // past any run of these bodies, in any build
    return options;
}

// Adapts a plain function to the sweep, which also passes the number of the failing request; the
// bodies here have no use for it.
SweepOutcome sweep(void (*body)(ReferenceHost &), const SweepOptions &options) {
    return sweepAllocationFailures(
        [body](ReferenceHost &host, std::size_t) {
            // Done inside the callback because each run that starts the body is handed its host
            // there, and the body's requests must go to that one.
            SetUpBasicFuncs(&host.table());
            body(host);
        },
        options);
}

// Whether `site`'s blamed frame is at `line` of a file whose path ends in `file`.
::testing::AssertionResult blamedAt(SiteId site, const std::string &file, int line) {
    // Only the end of the path is compared, since the debug information may name the file with its
    // directories. For "a/sweep_plugin.c", 16 characters, and "sweep_plugin.c", 14, the comparison
    // starts at 2. The size check comes first because the subtraction is unsigned and would wrap
    // for a shorter path.
    const SiteFrame frame = blamedFrame(site);
    const bool sameFile =
        frame.file.size() >= file.size() &&
        frame.file.compare(frame.file.size() - file.size(), file.size(), file) == 0;
    if (sameFile && frame.line == static_cast<unsigned>(line)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "blamed at " << frame.file << ':' << frame.line << " in " << frame.function
           << ", not " << file << ':' << line;
}

// ---- bodies that die when their second request fails --------------------------------

void copyThroughThePlugin(ReferenceHost &) {
    // The first request, there so that the one that kills the run is the second. Its own failure
    // is harmless, as the block is not used, and gives the sweep a clean point before the crash.
    qorbasic::BasicBlock first(4);
    char *copy = make_copy("hello", 6);  // the second request: its failure is written through
    if (copy != nullptr) {
        QorBasicFreeBlock(copy);
    }
}

// Counted from this line to the call of abort, 5 below. A line added or removed between the two
// needs a new offset; the same goes for the other line constants computed this way.
constexpr int kAbortLine = __LINE__ + 5;
void abortOnFailure(ReferenceHost &) {
    qorbasic::BasicBlock first(4);
    qorbasic::BasicBlock second(8);
    if (!second) {
        std::abort();
    }
}

// The offset leads to the call of exit. Its status 3 is what the table of cases expects back from
// the child.
constexpr int kExitLine = __LINE__ + 5;
void exitOnFailure(ReferenceHost &) {
    qorbasic::BasicBlock first(4);
    qorbasic::SubBlock second(8);
    if (!second) {
        std::exit(3);
    }
}

// The offset leads to the sleep inside the endless loop. The vector's allocator turns the failed
// second request into bad_alloc, and the handler never returns, so only the time limit ends the
// run.
constexpr int kHangLine = __LINE__ + 8;
void hangOnFailure(ReferenceHost &) {
    qorbasic::BasicBlock first(4);
    std::vector<int, qorbasic::BasicAllocator<int>> numbers;
    try {
        numbers.resize(100);
    } catch (const std::bad_alloc &) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// The exception leaves the body uncaught, and it is the sweep that has to turn it into an outcome.
void throwOnFailure(ReferenceHost &) {
    qorbasic::BasicBlock first(4);
    qorbasic::BasicBlock second(8);
    if (!second) {
        throw std::runtime_error("no second block");
    }
}

TEST(SweepInChildrenTest, ARunThatDiesIsAnOutcomeOfItsOwnWithWhereItDied) {
    struct Case {
        const char *name;
        void (*body)(ReferenceHost &);
        SweepOutcome::Verdict verdict;
        SweepResult result;
        int signal;    // 0: none
        int exitCode;  // for Exited
        const char *file;
        int line;  // where it died; 0: no stack to blame
    };
    // Every body makes two requests and dies only when the second fails, so the checks in the loop
    // can expect the same request numbers and run count for all of them.
    const Case cases[] = {
        {"a null result written", copyThroughThePlugin, SweepOutcome::Verdict::Crashed,
         SweepResult::Crashed, SIGSEGV, 0, "sweep_plugin.c", make_copy_copy_line},
        {"abort", abortOnFailure, SweepOutcome::Verdict::Crashed, SweepResult::Crashed, SIGABRT, 0,
         "sweep_children_test.cpp", kAbortLine},
        {"exit", exitOnFailure, SweepOutcome::Verdict::Exited, SweepResult::Exited, 0, 3,
         "sweep_children_test.cpp", kExitLine},
        {"a hang", hangOnFailure, SweepOutcome::Verdict::TimedOut, SweepResult::TimedOut, SIGALRM,
         0, "sweep_children_test.cpp", kHangLine},
        {"a throw", throwOnFailure, SweepOutcome::Verdict::Threw, SweepResult::Threw, 0, 0, "", 0},
    };
    for (const Case &c : cases) {
        SweepOptions options = inChildren();
        // The hanging run uses up its whole limit, so it gets one second instead of thirty.
        if (c.result == SweepResult::TimedOut) {
            options.timeLimitMs = 1000;  // the other runs of a slow build take their time
        }
        const SweepOutcome outcome = sweep(c.body, options);
        // Here the child ends with the sanitizer's own exit status and not with the signal, so the
        // signal, code and line of the table do not apply.
        if (kAddressSanitizer && c.body == copyThroughThePlugin) {
            EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Exited) << "AddressSanitizer's end";
            continue;
        }
        EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
        EXPECT_EQ(outcome.firstRun, SweepResult::Clean) << c.name;
        ASSERT_EQ(outcome.points.size(), 2u) << c.name;
        EXPECT_EQ(outcome.points[0].result, SweepResult::Clean) << c.name;
        // Points stand in the order of the requests, which count from 1: index 1 is the run where
        // request 2 failed.
        const SweepPoint &died = outcome.points[1];
        EXPECT_EQ(died.result, c.result) << c.name;
        EXPECT_EQ(died.failure.request, 2u) << c.name;
        // The outcome repeats the request and signal of the run that decided the verdict, so a
        // caller need not search the points.
        EXPECT_EQ(outcome.failure.request, 2u) << c.name;
        EXPECT_EQ(died.signal, c.signal) << c.name;
        EXPECT_EQ(outcome.signal, c.signal) << c.name;
        EXPECT_EQ(died.exitCode, c.exitCode) << c.name;
        // One run with nothing failing, then one for each of the two requests.
        EXPECT_EQ(outcome.runs, 3u) << c.name;
        if (c.line == 0) {
            EXPECT_EQ(died.diedAt, qorbasic::host::kNoSite) << c.name;
        } else if (QORBASIC_HOST_READS_LINES) {
            EXPECT_TRUE(blamedAt(died.diedAt, c.file, c.line)) << c.name;
        }
    }
}

// Dies whether or not a request fails, so the sweep cannot get past its first run.
void crashEveryTime(ReferenceHost &) {
    const qorbasic::BasicBlock block(4);
    std::raise(SIGSEGV);
}

// The offset leads to the sleep in the loop, 4 lines below.
constexpr int kFirstRunHangLine = __LINE__ + 4;
void hangEveryTime(ReferenceHost &) {
    const qorbasic::BasicBlock block(4);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(SweepInChildrenTest, ARunWithNoRequestFailingThatDiesIsReportedTheSameWay) {
    SweepOptions options = inChildren();
    // Both bodies share this limit, but only the hanging one runs into it.
    options.timeLimitMs = 1000;
    const SweepOutcome crashed = sweep(crashEveryTime, options);
    EXPECT_EQ(crashed.verdict, SweepOutcome::Verdict::Crashed);
    EXPECT_EQ(crashed.firstRun, SweepResult::Crashed);
    EXPECT_EQ(crashed.signal, SIGSEGV);
    // Requests count from 1, so 0 stands for the run in which none was made to fail.
    EXPECT_EQ(crashed.failure.request, 0u);
    EXPECT_EQ(crashed.runs, 1u);
    EXPECT_TRUE(crashed.points.empty());

    const SweepOutcome hung = sweep(hangEveryTime, options);
    EXPECT_EQ(hung.verdict, SweepOutcome::Verdict::TimedOut);
    EXPECT_EQ(hung.firstRun, SweepResult::TimedOut);
    EXPECT_TRUE(hung.points.empty());
    if (QORBASIC_HOST_READS_LINES) {
        EXPECT_TRUE(blamedAt(hung.diedAt, "sweep_children_test.cpp", kFirstRunHangLine));
    }

    ::testing::TestPartResultArray failures;
    {
        // Takes the failures that this thread reports into the array instead of failing the test.
        // The inner scope ends it before the assertions below, which must count as the test's own.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ExpectCleanUnderAllocationFailures(crashEveryTime, options);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(),
                ::testing::HasSubstr("allocation-failure sweep: with no request failing, the body "
                                     "crashed with SIGSEGV at "));
    // The space after 0 shows that the value ends there and the command to run follows.
    EXPECT_THAT(failures.GetTestPartResult(0).message(),
                ::testing::HasSubstr("QORBASIC_SWEEP_REQUEST=0 "));
}

TEST(SweepInChildrenTest, TheKitFailsADeadRunAtThePluginsLineWithBothSitesAndHowToReplayIt) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reports the plug-in's write itself and ends the run";
    }
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ExpectCleanUnderAllocationFailures(copyThroughThePlugin, inChildren());
    }
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult &failure = failures.GetTestPartResult(0);
    const std::string message = failure.message();
    std::printf("%s\n", message.c_str());  // the crash outcome as a user reads it
    // The 6 bytes are "hello" with its closing zero, as the body asks of make_copy.
    EXPECT_THAT(message, ::testing::HasSubstr("allocation-failure sweep: with request 2 failing "
                                              "(basic AllocateBlock of 6 bytes at "));
    EXPECT_THAT(message, ::testing::HasSubstr(", the body crashed with SIGSEGV at "));
    EXPECT_THAT(message, ::testing::HasSubstr("\n  the failed request was made at "));
    EXPECT_THAT(message, ::testing::HasSubstr("\n  the run was at "));
    // The command to replay is the variable, this program as it was started, and a filter with
    // this test's full name. Renaming the test means changing the text here too.
    EXPECT_THAT(message, ::testing::HasSubstr(
                             "QORBASIC_SWEEP_REQUEST=2 " + ::testing::internal::GetArgvs().front() +
                             " --gtest_filter=SweepInChildrenTest."
                             "TheKitFailsADeadRunAtThePluginsLineWithBothSitesAndHowToReplayIt"));
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    // The request and the write through its null result are on two different lines of make_copy,
    // so the message has to tell them apart.
    const std::string request = "sweep_plugin.c:" + std::to_string(make_copy_request_line);
    const std::string copy = "sweep_plugin.c:" + std::to_string(make_copy_copy_line);
    // The closing parenthesis ties this first site to the failed request; the crash site comes
    // after "SIGSEGV at".
    EXPECT_THAT(message, ::testing::HasSubstr(request + " in make_copy), the body crashed with "
                                                        "SIGSEGV at "));
    EXPECT_THAT(message, ::testing::HasSubstr(copy + " in make_copy\n"));
    // The failure is filed under the plug-in's own line, not under the line of this test that
    // called the kit.
    EXPECT_THAT(failure.file_name(), ::testing::EndsWith("sweep_plugin.c"));
    EXPECT_EQ(failure.line_number(), make_copy_copy_line);
}

// ---- where a child starts, and what reaches the parent ------------------------------

// A body that notes each of its starts in a file, then makes five requests.
int startsFile = -1;

// The body is a plain function and can capture nothing, so the descriptor reaches it through the
// global.
void noteStartThenFiveRequests(ReferenceHost &) {
    const char start = 's';
    // A direct write, with no stdio buffer in between: a forked child shares the open file, so a
    // start made in a child would show in the size that the parent reads.
    EXPECT_EQ(write(startsFile, &start, 1), 1);
    for (int i = 0; i < 5; ++i) {
        // Each block is given back at the end of its round, so one failed request leaves nothing
        // behind and every run stays clean.
        const qorbasic::SubBlock block(16 + i);
    }
}

TEST(SweepInChildrenTest, AChildStartsAtItsRequestWithNoReplayOfTheOnesBefore) {
    char path[] = "/tmp/qorbasic-sweep-starts-XXXXXX";
    startsFile = mkstemp(path);
    ASSERT_GE(startsFile, 0);
    // The name goes at once, while the file lives on through its descriptor. Nothing is left in
    // /tmp, even if an assertion ends the test early.
    unlink(path);
    SweepOptions options = inChildren();
    // All five requests come from the one line in the loop, so a limit of tries per site could
    // leave some of them out.
    options.triesPerSite = kEveryRequest;
    const SweepOutcome children = sweep(noteStartThenFiveRequests, options);
    struct stat written {};
    ASSERT_EQ(fstat(startsFile, &written), 0);
    // Only the run with nothing failing began at the top. The children carried on from the request
    // at which they were forked.
    EXPECT_EQ(written.st_size, 1) << "a child started the body again";
    ASSERT_EQ(children.points.size(), 5u);
    for (std::size_t i = 0; i < children.points.size(); ++i) {
        EXPECT_EQ(children.points[i].failure.request, i + 1);
        EXPECT_EQ(children.points[i].result, SweepResult::Clean);
    }

    // The same body again as a contrast, adding its starts to the same file.
    options.isolation = SweepIsolation::InProcess;
    const SweepOutcome inProcess = sweep(noteStartThenFiveRequests, options);
    ASSERT_EQ(fstat(startsFile, &written), 0);
    // The 1 is left from the sweep in children. The 6 are the run with nothing failing and one for
    // each of five requests.
    EXPECT_EQ(written.st_size, 1 + 6) << "in process, each run starts the body";
    EXPECT_EQ(inProcess.points.size(), 5u);
    close(startsFile);
}

// The seeded fault: when the last request fails, every block is written one byte past its end
// and kept. A report of one guard fault a block, far more than a pipe holds at once.
constexpr int kOverrunBlocks = 3000;
// The offset leads to the allocation in the loop, 5 lines below, so nothing may be put in between
// without changing it.
constexpr int kOverrunAllocationLine = __LINE__ + 5;
void overrunAllWhenTheLastFails(ReferenceHost &) {
    std::vector<void *> blocks;
    for (int i = 0; i < kOverrunBlocks; ++i) {
        void *block = nullptr;
        if (QorBasicAllocateBlock(24, &block) != 0) {
            break;
        }
        blocks.push_back(block);
    }
    // With all the blocks had, this is request 3001, and the only one to the sub family. If an
    // earlier request fails instead, the loop has stopped, this one succeeds, and the blocks so
    // far are freed: a clean run.
    const qorbasic::SubBlock last(8);
    for (void *block : blocks) {
        if (!last) {
            // Index 24 is the first byte past a block of 24. The write is volatile so that the
            // compiler keeps it. The block is not freed, so it counts as a leak too.
            static_cast<volatile char *>(block)[24] = 'x';
        } else {
            QorBasicFreeBlock(block);
        }
    }
}

TEST(SweepInChildrenTest, AChildsReportReachesTheTestWhole) {
    SweepOptions inProcess = inChildren();
    inProcess.isolation = SweepIsolation::InProcess;
    // The run in this process sets the figures that the child's report is compared with below.
    const SweepOutcome here = sweep(overrunAllWhenTheLastFails, inProcess);
    const SweepOutcome child = sweep(overrunAllWhenTheLastFails, inChildren());
    for (const SweepOutcome *outcome : {&here, &child}) {
        EXPECT_EQ(outcome->verdict, SweepOutcome::Verdict::Unclean);
        // The run both overran and leaked its blocks; the result names the misuse.
        EXPECT_EQ(outcome->points.back().result, SweepResult::Misused);
        EXPECT_EQ(outcome->failure.request, static_cast<std::size_t>(kOverrunBlocks) + 1);
        EXPECT_STREQ(outcome->failure.family, "sub");
        ASSERT_EQ(outcome->report.guardFaults.size(), static_cast<std::size_t>(kOverrunBlocks));
        EXPECT_EQ(outcome->report.basic.liveBlocks, static_cast<std::size_t>(kOverrunBlocks));
        // Leaks are gathered by site: 3000 blocks from one line make one entry that counts 3000.
        // Guard faults are kept one for each block.
        ASSERT_EQ(outcome->report.leakedBlocks.size(), 1u);
        EXPECT_EQ(outcome->report.leakedBlocks.front().blocks,
                  static_cast<std::size_t>(kOverrunBlocks));
        if (QORBASIC_HOST_READS_LINES) {
            // The last of the 3000 faults is looked at, so a report cut short on its way from the
            // child would show here.
            EXPECT_TRUE(blamedAt(outcome->report.guardFaults.back().allocated,
                                 "sweep_children_test.cpp", kOverrunAllocationLine));
            EXPECT_TRUE(blamedAt(outcome->report.leakedBlocks.front().allocated,
                                 "sweep_children_test.cpp", kOverrunAllocationLine));
        }
    }
    // The whole counters must agree as well, not just the entries looked at above.
    EXPECT_EQ(child.report.basic.allocations, here.report.basic.allocations);
    EXPECT_EQ(child.report.misuse.total(), here.report.misuse.total());
}

TEST(SweepInChildrenTest, ARequestFromAnotherThreadIsServedInEveryRun) {
    const auto body = [](ReferenceHost &) {
        const qorbasic::BasicBlock mine(8);
        // The second request comes from a thread of the body's own, joined before the body returns
        // so that its block is back when the run is judged.
        std::thread other([] { const qorbasic::SubBlock theirs(16); });
        other.join();
    };
    SweepOptions options = inChildren();
    options.triesPerSite = kEveryRequest;
    const SweepOutcome outcome = sweepAllocationFailures(
        [&body](ReferenceHost &host, std::size_t) {
            SetUpBasicFuncs(&host.table());
            body(host);
        },
        options);
    // Both requests are counted, but only the body's own thread gets a run with its request
    // failing. The single point of family "basic" shows which of the two it was.
    EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Clean);
    EXPECT_EQ(outcome.requests, 2u);
    ASSERT_EQ(outcome.points.size(), 1u);
    EXPECT_STREQ(outcome.points.front().failure.family, "basic");
}

TEST(SweepInChildrenTest, OutputWrittenBeforeAForkIsWrittenOnce) {
    ::testing::internal::CaptureStdout();
    // Without a new line or a flush the text stays in the stdio buffer. A fork copies that buffer,
    // so a child that wrote out its copy would print the text a second time.
    std::printf("before;");  // in the buffer, at the first fork
    const SweepOutcome outcome = sweepAllocationFailures(
        [](ReferenceHost &host, std::size_t) {
            SetUpBasicFuncs(&host.table());
            // Printed before the request at which the child is forked, so the child neither
            // repeats it nor may flush an inherited copy of it.
            std::printf("start;");
            const qorbasic::BasicBlock block(8);  // the one request: one child forks here
            std::printf("end;");
        },
        inChildren());
    // What this process still holds in its buffer must be written out before the captured text is
    // read.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const auto count = [&printed](const std::string &word) {
        std::size_t found = 0;
        for (std::size_t at = printed.find(word); at != std::string::npos;
             at = printed.find(word, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(outcome.points.size(), 1u);
    EXPECT_EQ(count("before;"), 1u) << printed;
    EXPECT_EQ(count("start;"), 1u) << printed;
    EXPECT_EQ(count("end;"), 2u) << printed << ": the run with none failing's, and the child's";
}

// ---- what to do with the outcome ----------------------------------------------------

// Three sites, each failing differently: a leak, a crash, and a clean give-back.
void threeWaysToFail(ReferenceHost &) {
    // A raw pointer, with no owner to free it on an early return. If this first request fails
    // there is nothing to give back, and the run is clean.
    void *leaked = nullptr;
    if (QorBasicAllocateBlock(8, &leaked) != 0) {
        return;
    }
    qorbasic::SubBlock second(16);
    if (!second) {
        return;  // leaks `leaked`
    }
    qorbasic::BasicBlock third(32);
    if (!third) {
        // Ends the process before any owner can give its block back, so this run is a crash and
        // not a leak.
        std::abort();
    }
    // Reached only when all three requests succeed. The other two blocks are given back by their
    // owners.
    QorBasicFreeBlock(leaked);
}

TEST(SweepInChildrenTest, KeepGoingSaysWhatEachRunDid) {
    SweepOptions options = inChildren();
    options.keepGoing = true;
    const SweepOutcome outcome = sweep(threeWaysToFail, options);
    // All three requests were tried, although the second already gave a finding.
    ASSERT_EQ(outcome.points.size(), 3u);
    EXPECT_EQ(outcome.points[0].result, SweepResult::Clean);
    EXPECT_EQ(outcome.points[1].result, SweepResult::Leaked);
    EXPECT_EQ(outcome.points[2].result, SweepResult::Crashed);
    // The verdict, the failure and the report stay those of the first finding, the leak at request
    // 2; the later crash shows only in its point.
    EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Unclean);
    EXPECT_EQ(outcome.failure.request, 2u);
    EXPECT_EQ(outcome.report.basic.liveBlocks, 1u);
    EXPECT_NONFATAL_FAILURE(ExpectCleanUnderAllocationFailures(threeWaysToFail, options),
                            "other runs not clean (SweepOptions::keepGoing): request 3 crashed");

    options.keepGoing = false;
    const SweepOutcome first = sweep(threeWaysToFail, options);
    // Request 1 is clean and request 2 leaks, so the sweep stops there and the crash at request 3
    // is not seen.
    EXPECT_EQ(first.points.size(), 2u) << "the sweep went on past its first finding";
}

// Sets an environment variable while it lives.
class ScopedVariable {
public:
    // The 1 makes setenv replace a value that is already set.
    ScopedVariable(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    // A copy would unset the variable at its own end, while the first object still lives.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *name_;
};

TEST(SweepInChildrenTest, TheEnvironmentMakesOneRunAloneInThisProcess) {
    std::vector<std::size_t> failing;
    SweepOutcome outcome;
    {
        // Lives only around the sweep, so that the variable does not turn the later tests' sweeps
        // into replays.
        const ScopedVariable replay("QORBASIC_SWEEP_REQUEST", "2");
        outcome = sweepAllocationFailures(
            [&failing](ReferenceHost &host, std::size_t request) {
                SetUpBasicFuncs(&host.table());
                // Filled through a reference, which works only because the run is in this process:
                // a child would add to its own copy of the vector.
                failing.push_back(request);
                threeWaysToFail(host);
            },
            inChildren());
    }
    // One entry, and it is 2: the body ran once, with that request failing, and no run with
    // nothing failing came before it.
    EXPECT_EQ(failing, std::vector<std::size_t>{2}) << "not the one run, in this process";
    EXPECT_TRUE(outcome.replayed);
    // Children were asked for in the options, but a replay stays in this process.
    EXPECT_EQ(outcome.isolation, SweepIsolation::InProcess);
    EXPECT_EQ(outcome.verdict, SweepOutcome::Verdict::Unclean);
    EXPECT_EQ(outcome.failure.request, 2u);
    EXPECT_EQ(outcome.runs, 1u);
}

// Two hundred requests from one site, every one given back.
void twoHundredRequests(ReferenceHost &) {
    // The vector grows through the standard allocator, so the host sees the 200 block requests and
    // none for the vector itself. The blocks go back when the vector ends.
    std::vector<qorbasic::BasicBlock> blocks;
    for (int i = 0; i < 200; ++i) {
        blocks.emplace_back(8);
    }
}

// Takes the request numbers in the order of the points, which lets two sweeps be compared by what
// they chose.
std::vector<std::size_t> requestsOf(const SweepOutcome &outcome) {
    std::vector<std::size_t> requests;
    for (const SweepPoint &point : outcome.points) {
        requests.push_back(point.failure.request);
    }
    return requests;
}

TEST(SweepInChildrenTest, ARandomModeTriesItsNumberOfRequestsAndItsSeedChoosesThemAgain) {
    // The choice must behave the same in both ways of running the body.
    for (const SweepIsolation isolation : {SweepIsolation::Children, SweepIsolation::InProcess}) {
        SweepOptions options = inChildren();
        options.isolation = isolation;
        options.randomRequests = 7;
        options.seed = 12345;
        const SweepOutcome first = sweep(twoHundredRequests, options);
        const SweepOutcome again = sweep(twoHundredRequests, options);
        EXPECT_EQ(first.seed, 12345u);
        const std::vector<std::size_t> chosen = requestsOf(first);
        ASSERT_EQ(chosen.size(), 7u);
        // A set drops duplicates, so 7 members left mean that no request was chosen twice.
        EXPECT_EQ(std::set<std::size_t>(chosen.begin(), chosen.end()).size(), 7u);
        // The chosen requests are tried in rising order, whatever order they were drawn in, so the
        // first and last are also the smallest and largest for the range check below.
        EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
        EXPECT_GE(chosen.front(), 1u);
        EXPECT_LE(chosen.back(), 200u);
        EXPECT_EQ(requestsOf(again), chosen);
        {
            const ScopedVariable seed("QORBASIC_SWEEP_SEED", "12345");
            SweepOptions unseeded = options;
            // With 0 in the options the variable supplies the seed, and the same number given
            // either way must choose the same requests.
            unseeded.seed = 0;
            EXPECT_EQ(requestsOf(sweep(twoHundredRequests, unseeded)), chosen);
        }
        options.seed = 54321;
        EXPECT_NE(requestsOf(sweep(twoHundredRequests, options)), chosen);
        // The variable is gone by now, so nothing gives a seed. The sweep picks one and reports
        // it, never as 0, so that the choice can be repeated.
        options.seed = 0;
        EXPECT_NE(sweep(twoHundredRequests, options).seed, 0u);
    }
}

TEST(SweepInChildrenTest, ARandomModesFailureGivesItsSeed) {
    SweepOptions seeded = inChildren();
    // More than the two requests the body makes, so whatever the seed, the second, whose failure
    // leaks, is among those tried.
    seeded.randomRequests = 3;
    seeded.seed = 777;
    ::testing::TestPartResultArray more;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &more);
        ExpectCleanUnderAllocationFailures(
            [](ReferenceHost &) {
                void *first = nullptr;
                // With this request failing there is no block to lose, and the run is clean.
                if (QorBasicAllocateBlock(8, &first) != 0) {
                    return;
                }
                qorbasic::SubBlock second(8);
                // The first block is freed only if the second was had. When request 2 fails it
                // stays live, and that leak is the single failure expected below.
                if (second) {
                    QorBasicFreeBlock(first);
                }
            },
            seeded);
    }
    ASSERT_EQ(more.size(), 1);
    EXPECT_THAT(more.GetTestPartResult(0).message(),
                ::testing::HasSubstr("chosen at random with seed 777: SweepOptions::seed or "
                                     "QORBASIC_SWEEP_SEED=777 chooses the same again"));
}

}  // namespace

#endif
