// SPDX-License-Identifier: MIT
// A small C plug-in's three faults, as the kit reports them: each failure is
// placed at the plug-in's own line, and its report names the sites of the
// block's allocation, its free and the call that went wrong.
#include <gtest/gtest-spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "faulty_plugin.h"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;
using qorbasic::host::testing::TestReferenceHost;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// "faulty_plugin.c:LINE ", as a site names the plug-in's line.
std::string pluginLine(int line) {
    return "faulty_plugin.c:" + std::to_string(line) + " in ";
}

// The one failure `test` reports.
::testing::TestPartResult theFailureOf(const std::function<void()> &test) {
    ::testing::TestPartResultArray failures;
    {
        // While the reporter lives, this thread's failures go into `failures` and not to the
        // running test. The inner scope ends it, so the size check below is reported normally
        // again.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // A host declared inside `test` is destroyed before this call returns, so what its end
        // check reports is caught too.
        test();
    }
    // An ASSERT cannot be used here, because it returns no value and this function must return
    // one.
    EXPECT_EQ(failures.size(), 1);
    return failures.GetTestPartResult(0);
}

// The tests compare files and line numbers, which the host can name only when it reads debug
// information. A skip in SetUp keeps the test body from running at all.
class KitFaultyPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QORBASIC_HOST_READS_LINES) {
            GTEST_SKIP() << "this host library reads no debug information";
        }
    }
};

TEST_F(KitFaultyPluginTest, ALeakOnAnErrorPathFailsAtTheLeakedAllocation) {
    const ::testing::TestPartResult failure = theFailureOf([] {
        ExpectCleanUnderAllocationFailures([](ReferenceHost &) {
            char *name = nullptr;
            char *tag = nullptr;
            // The blocks are freed when the call succeeds, so such a run leaves nothing live and
            // the one failure expected comes from the run whose second request fails.
            if (faulty_label("widget", "w", &name, &tag) == 0) {
                QorSubFreeBlock(tag);
                QorBasicFreeBlock(name);
            }
        });
    });
    EXPECT_THAT(failure.file_name(), EndsWith("faulty_plugin.c"));
    EXPECT_EQ(failure.line_number(), faulty_label_leaked_line);
    // Request 1 is the name, "widget" and its terminator in 7 basic bytes. Request 2 is the tag,
    // "w" and its terminator in 2 sub bytes.
    EXPECT_THAT(failure.message(), HasSubstr("with request 2 failing (sub AllocateBlock of 2 "
                                             "bytes), the body left the host unclean"));
    EXPECT_THAT(failure.message(),
                HasSubstr("  [leak] leak: 1 basic block of 7 bytes, allocated at "));
    EXPECT_THAT(failure.message(),
                HasSubstr(pluginLine(faulty_label_leaked_line) + "faulty_label"));
}

TEST_F(KitFaultyPluginTest, ADoubleFreeFailsAtTheSecondFree) {
    const ::testing::TestPartResult failure = theFailureOf([] {
        const TestReferenceHost host;
        faulty_double_free();
    });
    EXPECT_THAT(failure.file_name(), EndsWith("faulty_plugin.c"));
    EXPECT_EQ(failure.line_number(), faulty_double_free_line);
    const std::string message = failure.message();
    EXPECT_THAT(message, HasSubstr("host report: MISUSE: 1 freed block\n"));
    EXPECT_THAT(message, HasSubstr(", a basic block of 32 bytes, already freed, at "));
    EXPECT_THAT(message, HasSubstr(pluginLine(faulty_double_free_line) + "faulty_double_free"));
    // Each site on its own line, in that order: the call, the allocation, the first free.
    std::size_t at = 0;
    for (const auto &[label, line] :
         {std::make_pair("double free: ", faulty_double_free_line),
          std::make_pair("    allocated at ", faulty_double_free_allocated_line),
          std::make_pair("    first freed at ", faulty_double_free_first_freed_line)}) {
        // The search resumes where the previous site's line ended, so a label that appears out of
        // order is not found and the assertion stops the test.
        at = message.find(label, at);
        ASSERT_NE(at, std::string::npos) << label << " in\n" << message;
        // If the label stands on the last line, lineEnd is npos and substr takes the rest of the
        // message. The line number is looked for within this one line, so another site's number
        // cannot satisfy it.
        const std::size_t lineEnd = message.find('\n', at);
        EXPECT_NE(message.substr(at, lineEnd - at).find(pluginLine(line)), std::string::npos)
            << label << " in\n"
            << message;
        at = lineEnd;
    }
}

TEST_F(KitFaultyPluginTest, AOneByteOverrunFailsAtTheBlocksAllocation) {
    const ::testing::TestPartResult failure = theFailureOf([] {
        const TestReferenceHost host;
        faulty_overrun("overrun");
    });
    EXPECT_THAT(failure.file_name(), EndsWith("faulty_plugin.c"));
    // The failure is placed at the allocation, although the message also names the free as the
    // call that found the damage.
    EXPECT_EQ(failure.line_number(), faulty_overrun_allocated_line);
    const std::string message = failure.message();
    // "overrun" has 7 characters, so the block holds bytes 0 to 6 and the copied terminator lands
    // on byte 7, the range "7 to 7".
    EXPECT_THAT(message,
                HasSubstr("host report: MISUSE: 1 written past end\n"
                          "  [overrun] guard fault: sub block of 7 bytes written 1 byte past its "
                          "end (bytes 7 to 7)\n"
                          "    allocated at "));
    const std::size_t allocated = message.find(pluginLine(faulty_overrun_allocated_line));
    const std::size_t found = message.find("    found by the call at ");
    ASSERT_NE(allocated, std::string::npos) << message;
    ASSERT_NE(found, std::string::npos) << message;
    EXPECT_LT(allocated, found);
    // Searching from `found` ties the free's line to the "found by" part, not to an earlier site.
    EXPECT_NE(message.find(pluginLine(faulty_overrun_freed_line), found), std::string::npos)
        << message;
}

}  // namespace
