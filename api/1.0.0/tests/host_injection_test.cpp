// SPDX-License-Identifier: MIT
// Failure injection in the reference host: which requests fail, that a
// failure changes nothing, and that the report counts injected failures
// apart from real ones and from misuse.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::Families;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

// Makes the reference host fail requests on demand and checks what the client and the report then
// see. A test sets a plan on the host, makes C calls that reach it through the table SetUp
// installs, and compares the codes, the slots and host.report(). Requests are counted from the
// moment the plan is set, and failNoRequests() ends a plan that would otherwise go on. Several
// tests pass this code of their own, so that a planned failure cannot be mistaken for
// kHostOutOfMemoryError.
constexpr ErrorCode chosenCode = 0x4E6F7065;  // 'Nope'

class InjectionTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpBasicFuncs(&host.table()); }

    ReferenceHost host;
};

// A fixed round of six requests, three to each heap, made after the plan is
// set: each answer is kept as '.' for success or 'x' for the plan's code.
struct Plan {
    const char *name;
    // A pointer to member lets one loop drive both kinds of plan: failRequest fails the nth
    // request alone, failFromRequest the nth and those after it.
    void (ReferenceHost::*set)(std::size_t, Families, ErrorCode);
    // Counts from 1, and only within `families`: 2 with Families::Sub is the second sub request,
    // which is the fourth step of the round.
    std::size_t n;
    Families families;
    const char *failures;  // basic resize, sub allocate, basic allocate, sub resize, ...
};

TEST_F(InjectionTest, FailsTheRequestsThePlanNamesInTheFamiliesItNames) {
    const Plan plans[] = {
        {"the 3rd of either", &ReferenceHost::failRequest, 3, Families::Both, "..x..."},
        {"the 1st of either", &ReferenceHost::failRequest, 1, Families::Both, "x....."},
        {"the 2nd sub", &ReferenceHost::failRequest, 2, Families::Sub, "...x.."},
        {"the 3rd basic", &ReferenceHost::failRequest, 3, Families::Basic, "....x."},
        {"the 7th of either", &ReferenceHost::failRequest, 7, Families::Both, "......"},
        {"from the 4th of either", &ReferenceHost::failFromRequest, 4, Families::Both, "...xxx"},
        {"from the 2nd basic", &ReferenceHost::failFromRequest, 2, Families::Basic, "..x.x."},
        {"from the 1st sub", &ReferenceHost::failFromRequest, 1, Families::Sub, ".x.x.x"},
    };
    // The plans run one after another on the same host, so the totals after the loop add up over
    // all of them.
    for (const Plan &plan : plans) {
        SCOPED_TRACE(plan.name);
        void *basic = nullptr;
        void *sub = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(8, &basic), 0);  // before the plan: not counted
        ASSERT_EQ(QorSubAllocateBlock(8, &sub), 0);
        std::memcpy(basic, "basic", 6);
        std::memcpy(sub, "sub", 4);
        (host.*plan.set)(plan.n, plan.families, chosenCode);

        std::string failures;
        // Takes the slot's value before and after the call, because a failed request must leave
        // the caller's pointer alone. A successful one may change it, so only failures are
        // compared.
        const auto note = [&](ErrorCode code, void *slot, void *before) {
            EXPECT_TRUE(code == 0 || code == chosenCode) << code;
            failures += code == 0 ? '.' : 'x';
            if (code != 0) {
                EXPECT_EQ(slot, before) << "a failed request wrote its slot";
            }
        };
        for (int step = 0; step < 6; ++step) {
            // Even steps use the basic heap and odd steps the sub heap. Steps 0, 3 and 4 resize
            // while 1, 2 and 5 allocate, so each heap meets both operations.
            const bool basicStep = step % 2 == 0;
            void *&resized = basicStep ? basic : sub;
            void *const before = resized;
            // The slot starts with its own address, which no new block can have. A failed request
            // that stored even a null pointer would therefore show.
            void *fresh = &fresh;
            if (step % 4 == 0 || step % 4 == 3) {
                const ErrorCode code = basicStep ? QorBasicReallocateBlock(resized, 16, &resized)
                                                 : QorSubReallocateBlock(resized, 16, &resized);
                note(code, resized, before);
            } else {
                const ErrorCode code =
                    basicStep ? QorBasicAllocateBlock(4, &fresh) : QorSubAllocateBlock(4, &fresh);
                note(code, fresh, &fresh);
                // This free is not counted as a request. If it were, the third request of either
                // family would be the free after step 1 and not the allocation in step 2.
                if (code == 0) {
                    EXPECT_EQ((basicStep ? QorBasicFreeBlock : QorSubFreeBlock)(fresh), 0);
                }
            }
        }
        EXPECT_EQ(failures, plan.failures);
        EXPECT_STREQ(static_cast<char *>(basic), "basic") << "a failed resize lost the contents";
        EXPECT_STREQ(static_cast<char *>(sub), "sub");
        // Ends the plan before the next one's setup, whose two allocations a plan that fails
        // everything from some request on would refuse.
        host.failNoRequests();
        EXPECT_EQ(QorBasicFreeBlock(basic), 0);
        EXPECT_EQ(QorSubFreeBlock(sub), 0);
    }
    const Report report = host.report();
    EXPECT_TRUE(report.clean()) << report;
    EXPECT_EQ(report.basic.failedAllocations + report.sub.failedAllocations, 0u)
        << "an injected failure was counted as a real one";
    // The basic x's are one each from the 3rd and the 1st of either, the 3rd basic and from the
    // 4th of either, and two from the 2nd basic. The sub x's also add up to six: one, two and
    // three.
    EXPECT_EQ(report.basic.injectedFailures, 6u) << "the x's of the basic steps above";
    EXPECT_EQ(report.sub.injectedFailures, 6u);
}

TEST_F(InjectionTest, AFailedResizeLeavesTheBlockLiveAndAsItWas) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(40, &block), 0);
    // Each byte holds its own index, so contents that were shifted or partly lost would show as
    // well as contents overwritten.
    for (unsigned char i = 0; i < 40; ++i) {
        static_cast<unsigned char *>(block)[i] = i;
    }
    host.failRequest(1, Families::Sub);
    void *const before = block;
    EXPECT_EQ(QorSubReallocateBlock(block, 4000, &block), kHostOutOfMemoryError);
    EXPECT_EQ(block, before);
    for (unsigned char i = 0; i < 40; ++i) {
        ASSERT_EQ(static_cast<unsigned char *>(block)[i], i);
    }
    const Report report = host.report();
    EXPECT_EQ(report.sub.liveBlocks, 1u);
    EXPECT_EQ(report.sub.liveBytes, 40u);
    // Only resizes that were served count here, and the live bytes likewise stay at 40 and not the
    // 4000 asked for.
    EXPECT_EQ(report.sub.reallocations, 0u);
    EXPECT_EQ(QorSubReallocateBlock(block, 4000, &block), 0) << "the plan failed one request only";
    EXPECT_EQ(QorSubFreeBlock(block), 0);
    EXPECT_TRUE(host.report().clean()) << host.report();
}

TEST_F(InjectionTest, ABudgetFailsWhatWouldTakeItsHeapPastIt) {
    // The budget is measured against the bytes live in the sub heap at each request, so what a
    // refused request asked for uses up none of it.
    host.failPastBudget(100, Families::Sub, chosenCode);
    void *a = nullptr;
    void *b = nullptr;
    void *c = nullptr;
    void *big = nullptr;
    EXPECT_EQ(QorSubAllocateBlock(60, &a), 0);
    EXPECT_EQ(QorSubAllocateBlock(41, &b), chosenCode) << "101 bytes";
    EXPECT_EQ(QorBasicAllocateBlock(500, &big), 0) << "the basic heap has no budget";
    EXPECT_EQ(QorSubAllocateBlock(40, &b), 0) << "100 bytes exactly";
    EXPECT_EQ(QorSubReallocateBlock(a, 61, &a), chosenCode) << "a resize counts its growth";
    // Takes the sub heap from 100 live bytes down to 50, which is why the next 50 fit exactly.
    EXPECT_EQ(QorSubReallocateBlock(a, 10, &a), 0);
    EXPECT_EQ(QorSubAllocateBlock(50, &c), 0) << "the shrink gave bytes back";
    host.failNoRequests();
    void *d = nullptr;
    EXPECT_EQ(QorSubAllocateBlock(1000, &d), 0);
    // The refused allocation left `b` empty, but the later one of 40 bytes filled it, so all four
    // pointers hold live blocks.
    for (void *block : {a, b, c, d}) {
        EXPECT_EQ(QorSubFreeBlock(block), 0);
    }
    EXPECT_EQ(QorBasicFreeBlock(big), 0);
    const Report report = host.report();
    EXPECT_EQ(report.sub.injectedFailures, 2u);
    EXPECT_TRUE(report.clean()) << report;
}

TEST_F(InjectionTest, TheReportCountsInjectedFailuresApartFromRealOnesAndMisuse) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    // Left to its defaults, the plan counts both families and answers kHostOutOfMemoryError. The
    // real and the injected failure then return the same code, and only the report tells them
    // apart.
    host.failRequest(2);
    void *slot = nullptr;
    // No heap can supply SIZE_MAX bytes, so this fails without the plan's help. It still counts as
    // a request and moves the plan on to the next one.
    EXPECT_EQ(QorBasicAllocateBlock(SIZE_MAX, &slot), kHostOutOfMemoryError);  // real, 1st
    EXPECT_EQ(QorSubAllocateBlock(24, &slot), kHostOutOfMemoryError);          // injected, 2nd
    char never[8];
    EXPECT_EQ(QorSubFreeBlock(never), kHostUnknownBlockError) << "misuse: not a request";
    EXPECT_EQ(QorBasicFreeBlock(block), 0);

    const Report report = host.report();
    EXPECT_EQ(report.basic.failedAllocations, 1u);
    EXPECT_EQ(report.basic.injectedFailures, 0u);
    EXPECT_EQ(report.sub.injectedFailures, 1u);
    // The three are the first allocation, the real failure and the injected one. Neither of the
    // two frees is a request.
    EXPECT_EQ(report.basic.requests() + report.sub.requests(), 3u);
    EXPECT_EQ(report.misuse.total(), 1u);
    // Numbered from when the plan was set: it was the host's third request in all but the plan's
    // second.
    EXPECT_EQ(report.firstInjectedFailure.request, 2u);
    EXPECT_STREQ(report.firstInjectedFailure.family, "sub");
    EXPECT_STREQ(report.firstInjectedFailure.operation, "AllocateBlock");
    EXPECT_EQ(report.firstInjectedFailure.size, 24u);
    std::ostringstream text;
    text << report;
    EXPECT_NE(text.str().find("injected failures: 1 requests (first: request 2, sub "
                              "AllocateBlock of 24 bytes, answered 'Oom!'), 0 suite acquisitions"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("verdict: MISUSE"), std::string::npos) << "the misuse alone";
}

// Stands in for a suite's table of functions. The test only compares the address the host hands
// back, so the type and value do not matter.
int widgetSuite = 1;

TEST_F(InjectionTest, ARefusedSuiteAnswersTheChosenCodeUntilTheRefusalEnds) {
    ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
    host.refuseSuite("Widget Suite", chosenCode);
    // This name was never registered. Refusing it gives the code an unknown suite would, so only
    // the report's counts can show that the refusal answered.
    host.refuseSuite("Gadget Suite", kHostUnknownSuiteError);
    void *slot = nullptr;
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), chosenCode);
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 9, &slot), chosenCode) << "any version";
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(QorBasicAcquireSuite("Gadget Suite", 1, &slot), kHostUnknownSuiteError);
    Report report = host.report();
    // Two acquisitions of the widget suite and one of the gadget suite were refused, and none of
    // them counts as an unknown suite or version.
    EXPECT_EQ(report.refusedAcquisitions, 3u);
    EXPECT_EQ(report.unknownSuiteRequests + report.unknownVersionRequests, 0u);
    EXPECT_TRUE(report.clean()) << report;

    // A code of 0 lifts the refusal for this name only, and the registered suite can be acquired
    // again.
    host.refuseSuite("Widget Suite", 0);
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), 0);
    EXPECT_EQ(slot, &widgetSuite);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
    // Refusals apply to acquisitions alone. The release goes through the ordinary lookup, finds no
    // such suite, and becomes the one unknown request in the last report.
    EXPECT_EQ(QorBasicReleaseSuite("Gadget Suite", 1), kHostUnknownSuiteError)
        << "a release is served as before";
    report = host.report();
    EXPECT_EQ(report.refusedAcquisitions, 3u);
    EXPECT_EQ(report.unknownSuiteRequests, 1u);
}

}  // namespace
