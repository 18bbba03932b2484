// SPDX-License-Identifier: MIT
// What a report names one by one, at the test's own lines: each kind of
// misuse with the sites that explain it, the leaks grouped by allocation
// site and capped, the suites held with their acquisition sites.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "report_text.h"

// Outside namespace qorbasic, whose functions count as QorBasic's own code.
namespace {

using qorbasic::host::CheckedTable;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Checks that a host's report points at the very source lines where calls were made. A test makes
// deliberate misuses, leaks or unreleased acquisitions, notes the line of a call with __LINE__
// just before it, then turns the report into text and looks for that line number in the matching
// entry. The noted numbers are offsets from the line that takes them, so a line inserted between
// the note and its call breaks the expectation. The suite's address is what gets registered; its
// value is not read here.
const int widgetSuite = 1;

// "report_details_test.cpp:LINE in ", as a site names a call here.
std::string at(int line) {
    return "report_details_test.cpp:" + std::to_string(line) + " in ";
}

// The report's line that starts with `start`, whole; empty if none does.
std::string lineOf(const std::string &text, const std::string &start) {
    // The leading newline ties the match to the start of a line, so the text's very first line
    // can't be found. The first match wins, which is why callers cut the text before looking for a
    // prefix that occurs under several entries.
    const std::size_t found = text.find("\n" + start);
    if (found == std::string::npos) {
        return std::string();
    }
    // `found` is the newline before the line. In "a\nbc\n" with start "b", found is 1 and the next
    // newline is 4, so 4 - 1 - 1 = 2 characters, "bc", are returned.
    return text.substr(found + 1, text.find('\n', found + 1) - found - 1);
}

// The line of the one call in each of the two functions below.
int subAllocationLine = 0;
int acquisitionLine = 0;

// Counted after each call below, so that none is made a tail call, whose
// site would be its caller's.
volatile int callsMade = 0;

// One call site, however often it is called: a loop around a call of its
// own may be unrolled into several calls, each a site of its own.
[[gnu::noinline]] ErrorCode allocateSub(std::size_t size, void **block) {
    subAllocationLine = __LINE__ + 1;
    const ErrorCode code = QorSubAllocateBlock(size, block);
    callsMade = callsMade + 1;
    return code;
}

[[gnu::noinline]] ErrorCode acquireWidgetSuite(void **suite) {
    acquisitionLine = __LINE__ + 1;
    const ErrorCode code = QorBasicAcquireSuite("Widget Suite", 1, suite);
    callsMade = callsMade + 1;
    return code;
}

class ReportDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies need no check of their
        // own.
        if (!QORBASIC_HOST_READS_LINES) {
            GTEST_SKIP() << "this host library reads no debug information";
        }
        // Tests here end with leaks, held suites or misuse on purpose, so the handler ignores the
        // report.
        host.setUncleanEndHandler([](const Report &) {});
        SetUpBasicFuncs(&host.table());
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
    }

    // GoogleTest builds a new fixture for each test, so counts such as the five misuses start from
    // nothing.
    ReferenceHost host;
};

TEST_F(ReportDetailsTest, EachMisuseHasALineNamingItsCall) {
    int notABlock = 0;
    void *block = nullptr;
    void *freed = nullptr;
    void *moved = nullptr;
    const int unknownAt = __LINE__ + 1;
    EXPECT_EQ(QorBasicFreeBlock(&notABlock), kHostUnknownBlockError);
    const int releaseAt = __LINE__ + 1;
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), kHostNotAcquiredError);
    const int allocatedAt = __LINE__ + 1;
    ASSERT_EQ(QorBasicAllocateBlock(16, &freed), 0);
    const int freedAt = __LINE__ + 1;
    ASSERT_EQ(QorBasicFreeBlock(freed), 0);
    const int resizedAt = __LINE__ + 1;
    EXPECT_EQ(QorBasicReallocateBlock(freed, 32, &moved), kHostFreedBlockError);
    const int liveAt = __LINE__ + 1;
    ASSERT_EQ(QorSubAllocateBlock(24, &block), 0);
    const int wrongAt = __LINE__ + 1;
    EXPECT_EQ(QorBasicFreeBlock(block), kHostWrongFamilyError);
    const int handleAt = __LINE__ + 1;
    EXPECT_EQ(host.table().FreeBlock(&notABlock, block), kHostUnknownHandleError);

    const Report report = host.report();
    ASSERT_EQ(report.misuseDetails.size(), 5u);
    const std::string text = textOf(report);
    EXPECT_THAT(lineOf(text, "  [unknown-block] unknown block: basic FreeBlock of "),
                AllOf(HasSubstr(", an address never handed out, at "), HasSubstr(at(unknownAt))));
    EXPECT_THAT(
        lineOf(text, "  [release-without-acquire] release without acquire: "),
        AllOf(HasSubstr("ReleaseSuite of \"Widget Suite\" v1, with no acquisition held, at "),
              HasSubstr(at(releaseAt))));
    const std::string resized =
        lineOf(text, "  [double-free] resize after free: basic ReallocateBlock of ");
    EXPECT_THAT(resized, AllOf(HasSubstr(", a basic block of 16 bytes, already freed, at "),
                               HasSubstr(at(resizedAt))));
    // Its sites on the lines right after it.
    const std::size_t resizedLine = text.find(resized);
    EXPECT_EQ(text.find("    allocated at ", resizedLine), text.find('\n', resizedLine) + 1)
        << text;
    EXPECT_THAT(lineOf(text.substr(resizedLine), "    allocated at "), HasSubstr(at(allocatedAt)));
    EXPECT_THAT(lineOf(text.substr(resizedLine), "    first freed at "), HasSubstr(at(freedAt)));
    const std::string wrong = lineOf(text, "  [wrong-family] wrong family: basic FreeBlock of ");
    EXPECT_THAT(wrong, AllOf(HasSubstr(", a sub block of 24 bytes, live in the other family, at "),
                             HasSubstr(at(wrongAt))));
    EXPECT_THAT(lineOf(text.substr(text.find(wrong)), "    allocated at "), HasSubstr(at(liveAt)));
    EXPECT_THAT(lineOf(text, "  [unknown-handle] unknown handle: "),
                AllOf(HasSubstr("FreeBlock with a handle that names neither family, at "),
                      HasSubstr(at(handleAt))));
    EXPECT_EQ(QorSubFreeBlock(block), 0);
}

TEST_F(ReportDetailsTest, AWriteAfterFreeNamesTheAllocationTheFreeAndTheReport) {
    void *block = nullptr;
    const int allocatedAt = __LINE__ + 1;
    ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
    const int freedAt = __LINE__ + 1;
    ASSERT_EQ(QorBasicFreeBlock(block), 0);
    static_cast<unsigned char *>(block)[3] = 0;

    const std::string text = textOf(host.report());
    const std::size_t fault = text.find(
        "  [write-after-free] guard fault: freed basic block of 16 bytes written "
        "after it was freed (bytes 3 to 3)\n");
    ASSERT_NE(fault, std::string::npos) << text;
    const std::string after = text.substr(fault);
    EXPECT_THAT(lineOf(after, "    allocated at "), HasSubstr(at(allocatedAt)));
    EXPECT_THAT(lineOf(after, "    freed at "), HasSubstr(at(freedAt)));
    EXPECT_THAT(after, HasSubstr("    found when the report was taken\n"));
}

// One call site for each N, which leaks 8 (N + 1) bytes; the sizes differ,
// so no two instances are folded into one.
template <int N>
__attribute__((noinline)) void leakFrom() {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8 * (N + 1), &block), 0);
}

// The fold calls the instances in order, N = 0 to 11, leaking 8, 16 and so on up to 96 bytes.
template <int... N>
void leakFromEach(std::integer_sequence<int, N...>) {
    (leakFrom<N>(), ...);
}

TEST_F(ReportDetailsTest, LeaksAreGroupedBySiteTheMostBytesFirstAndCapped) {
    leakFromEach(std::make_integer_sequence<int, 12>{});
    for (const std::size_t size : {4, 4, 20}) {
        void *block = nullptr;
        ASSERT_EQ(allocateSub(size, &block), 0);  // one site, 3 blocks, 28 bytes
    }
    const int loopAt = subAllocationLine;
    const Report report = host.report();
    ASSERT_EQ(report.leakedBlocks.size(), 13u);
    EXPECT_EQ(report.leakedBlocks.front().bytes, 96u);
    EXPECT_EQ(report.leakedBlocks.back().bytes, 8u);
    const std::string text = textOf(report);
    EXPECT_THAT(text, HasSubstr("  [leak] leak: 1 basic block of 96 bytes, allocated at "));
    EXPECT_THAT(text,
                AllOf(HasSubstr("  [leak] leak: 3 sub blocks of 4 to 20 bytes (28 bytes in all), "
                                "allocated at "),
                      HasSubstr(at(loopAt))));
    EXPECT_LT(text.find("of 96 bytes"), text.find("of 88 bytes"));
    // Ten sites written, the three with the fewest bytes summed: 24, 16 and 8.
    EXPECT_THAT(text,
                HasSubstr("  [leak] leak: 3 more sites not shown, 3 blocks of 48 bytes in all\n"));
    EXPECT_EQ(text.find("of 16 bytes"), std::string::npos) << text;
}

TEST_F(ReportDetailsTest, ASuiteHeldNamesWhereEachAcquisitionWasMade) {
    void *suite = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(acquireWidgetSuite(&suite), 0);
    }
    const int loopAt = acquisitionLine;
    const int onceAt = __LINE__ + 1;
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &suite), 0);
    const std::string text = textOf(host.report());
    EXPECT_THAT(
        text,
        HasSubstr("  [suite-held] suite held: \"Widget Suite\" v1, 3 acquisitions not released\n"
                  "    acquired 2 times at "));
    EXPECT_THAT(lineOf(text, "    acquired 2 times at "), HasSubstr(at(loopAt)));
    EXPECT_THAT(lineOf(text, "    acquired at "), HasSubstr(at(onceAt)));
    EXPECT_THAT(text, HasSubstr("host report: LEAKS: 1 suite held\n"));
}

TEST(ReportDetailsOfTheCheckedTableTest, ADoubleFreeNamesTheBlocksAllocationAndFirstFree) {
    if (!QORBASIC_HOST_READS_LINES) {
        GTEST_SKIP() << "this host library reads no debug information";
    }
    ReferenceHost host;
    CheckedTable checked(host.table());
    checked.setUncleanEndHandler([](const qorbasic::host::CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    void *block = nullptr;
    const int allocatedAt = __LINE__ + 1;
    ASSERT_EQ(QorSubAllocateBlock(40, &block), 0);
    const int freedAt = __LINE__ + 1;
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    const int againAt = __LINE__ + 1;
    EXPECT_EQ(QorSubFreeBlock(block), kHostFreedBlockError);

    const std::string text = textOf(checked.report());
    EXPECT_THAT(
        text,
        HasSubstr("checked table report: MISUSE: 1 freed block\n  [double-free] double free: sub "
                  "FreeBlock of "));
    EXPECT_THAT(
        lineOf(text, "  [double-free] double free: "),
        AllOf(HasSubstr(", a sub block of 40 bytes, already freed, at "), HasSubstr(at(againAt))));
    EXPECT_THAT(lineOf(text, "    allocated at "), HasSubstr(at(allocatedAt)));
    EXPECT_THAT(lineOf(text, "    first freed at "), HasSubstr(at(freedAt)));
    SetUpBasicFuncs(&host.table());
}

}  // namespace
