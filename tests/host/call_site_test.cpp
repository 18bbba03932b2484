// SPDX-License-Identifier: MIT
// The depot of call sites: one id for each distinct stack, found again
// from any thread, and symbolised to the caller's own file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "call_site.h"

// Outside namespace qorbasic, whose functions count as QorBasic's own code.
namespace {

using namespace qorbasic::host;

using ::testing::EndsWith;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Stand-ins for a host operation: the site is their caller's call.
__attribute__((noinline)) SiteId siteOfThisCall() {
    // QORBASIC_CALLER() is evaluated in this function's own frame, so it must not be inlined: the
    // site would then be one caller too far out.
    return captureCallSite(QORBASIC_CALLER());
}
// The same capture with a depth, so that each test chooses how far outwards the stack may go.
__attribute__((noinline)) SiteId stackOfThisCall(unsigned depth) {
    return captureStack(QORBASIC_CALLER(), depth);
}

// One call, and its line; not a tail call, which would leave no frame.
constexpr unsigned kOneCallLine = __LINE__ + 2;
__attribute__((noinline)) SiteId oneCall() {
    const SiteId site = siteOfThisCall();
    // Work left after the call keeps it from becoming a tail call. kOneCallLine is its own line
    // plus 2, so no line may be added or removed between that constant and the call above.
    asm volatile("" ::: "memory");
    return site;
}

TEST(CallSiteTest, OneCallSiteIsOneIdThatNamesItsFileAndLine) {
    const SiteId site = oneCall();
    ASSERT_NE(site, kNoSite);
    // This call of oneCall is on another line than the first, yet the id must match, because the
    // captured site is the call inside oneCall and not oneCall's caller.
    EXPECT_EQ(oneCall(), site) << "two captures of one call site gave two ids";
    // The ids are checked in every build; only the file, line and function checks from here on
    // need debug information.
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    const std::vector<SiteFrame> frames = siteFrames(site);
    ASSERT_THAT(frames, SizeIs(1));
    EXPECT_THAT(frames[0].file, EndsWith("call_site_test.cpp"));
    EXPECT_EQ(frames[0].line, kOneCallLine);
    EXPECT_THAT(frames[0].function, HasSubstr("oneCall"));
    EXPECT_THAT(frames[0].module, Gt(std::string()));
}

TEST(CallSiteTest, DistinctCallsHaveDistinctIds) {
    // Two lines of one function, so the ids must differ by the place of the call and not by the
    // function alone.
    const SiteId first = siteOfThisCall();
    const SiteId second = siteOfThisCall();
    EXPECT_NE(first, kNoSite);
    EXPECT_NE(first, second);
}

TEST(CallSiteTest, AStackKeepsTheCallersOutwards) {
    // Must stay directly above the capture, since __LINE__ + 1 names the very next line.
    const unsigned line = __LINE__ + 1;
    const SiteId stack = stackOfThisCall(4);
    const std::vector<SiteFrame> frames = siteFrames(stack);
    // Checked before the skip, so the number of frames is tested without debug information too,
    // and before frames[0] is read.
    ASSERT_THAT(frames.size(), Gt(1U));
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    EXPECT_EQ(frames[0].line, line);
    EXPECT_THAT(frames[0].file, EndsWith("call_site_test.cpp"));
    std::ostringstream text;
    // The third argument indents the lines after the first, which is why the text expected below
    // has two spaces before "called from".
    writeSite(text, stack, "  ");
    EXPECT_THAT(text.str(), HasSubstr("call_site_test.cpp:" + std::to_string(line) + " in "));
    EXPECT_THAT(text.str(), HasSubstr("\n  called from "));
}

TEST(CallSiteTest, ThreadsCapturingTheSameSitesAgreeOnTheirIds) {
    constexpr int kThreads = 8;
    // Sized before any thread starts: each thread then appends to its own inner vector alone, so
    // no lock is needed.
    std::vector<std::vector<SiteId>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            for (int round = 0; round < 200; ++round) {
                // Each round appends two ids, the call site at an even index and the stack at an
                // odd one.
                seen[t].push_back(siteOfThisCall());
                seen[t].push_back(stackOfThisCall(3));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t][0], seen[0][0]);
        EXPECT_NE(seen[t][0], kNoSite);
        // The last of the 200 rounds put its call site at 2 * 199 = 398, so this compares a
        // thread's first and last capture of one site.
        EXPECT_EQ(seen[t][0], seen[t][2 * 199]) << "thread " << t;
    }
}

TEST(CallSiteTest, EveryPublicHeaderIsQorBasicsOwnAndNoOtherFile) {
    std::size_t headers = 0;
    for (const auto &entry : std::filesystem::directory_iterator(QORBASIC_INCLUDE_DIR)) {
        const std::string name = entry.path().filename().string();
        // The bare file name is passed, without its directory. A header added to the directory
        // must be recognised too, or this fails.
        EXPECT_TRUE(isQorBasicHeader(name.c_str())) << name << " would be blamed";
        ++headers;
    }
    // Without a lower bound the loop would pass on an empty directory, having checked nothing.
    EXPECT_GT(headers, 5u);
    // The names include a .hpp file and one that begins with qorbasic_, so neither the extension
    // nor the prefix is enough by itself.
    for (const char *other :
         {"plugin.hpp", "qorbasic_plugin.cpp", "vector", "call_site_test.cpp"}) {
        EXPECT_FALSE(isQorBasicHeader(other)) << other;
    }
}

TEST(CallSiteTest, AnUnrecordedSiteSaysSo) {
    // kNoSite is a valid argument: it yields no frames here and a fixed phrase from writeSite.
    EXPECT_THAT(siteFrames(kNoSite), SizeIs(0));
    std::ostringstream text;
    writeSite(text, kNoSite);
    EXPECT_EQ(text.str(), "an unrecorded site");
}

}  // namespace
