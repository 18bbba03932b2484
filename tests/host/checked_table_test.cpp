// SPDX-License-Identifier: MIT
// The checked table between QorBasic and a host: over the reference host,
// where it must refuse misuse before the host sees it and agree with the
// host on what is live; over a fake host that breaks its contract as told;
// over tables with entries missing; after it is destroyed; and from many
// threads at once.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "test_host.h"

namespace {

using qorbasic::host::CallEvent;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::HostFaultCounts;
using qorbasic::host::HostFaultKind;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

// Only the address matters: it is what an acquisition of the suite must hand back.
int widgetSuite = 0;

// The reference host behind a checked table, with a count of the calls
// that reached the host.
class CheckedTableOverReferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.registerSuite("Widget Suite", 1, &widgetSuite));
        // The observer sits on the host, not on the checked table, so `reached` leaves out calls
        // that the checked table refuses. The tests of refusals depend on that.
        host.setCallObserver([this](const CallEvent &) { ++reached; });
        SetUpBasicFuncs(&checked.table());
    }

    // The two reports agree on every suite held and every block live.
    void expectReportsAgree() {
        const Report real = host.report();
        const CheckedReport seen = checked.report();
        // The sizes must agree before the loop indexes both lists. Entries are compared by
        // position, so both reports must also list the suites in the same order.
        ASSERT_EQ(seen.heldSuites.size(), real.heldSuites.size());
        for (std::size_t i = 0; i < seen.heldSuites.size(); ++i) {
            EXPECT_EQ(seen.heldSuites[i].name, real.heldSuites[i].name);
            EXPECT_EQ(seen.heldSuites[i].version, real.heldSuites[i].version);
            EXPECT_EQ(seen.heldSuites[i].references, real.heldSuites[i].references);
        }
        EXPECT_EQ(seen.basic.liveBlocks, real.basic.liveBlocks);
        EXPECT_EQ(seen.basic.liveBytes, real.basic.liveBytes);
        EXPECT_EQ(seen.sub.liveBlocks, real.sub.liveBlocks);
        EXPECT_EQ(seen.sub.liveBytes, real.sub.liveBytes);
    }

    // The host is declared before the checked table because that table is built from host.table().
    // Members are destroyed in reverse, so the host also outlives the table that forwards to it.
    ReferenceHost host;
    CheckedTable checked{host.table()};
    int reached = 0;
};

TEST_F(CheckedTableOverReferenceTest, AReportAtAFaultNamesWhatIsLiveAsNoLeak) {
    void *suite = nullptr;
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &suite), 0);
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(40, &block), 0);
    // A local variable's address was not handed out by any allocation, so freeing it is the misuse
    // that makes this report one taken at a fault.
    int unknown = 0;
    EXPECT_NE(QorBasicFreeBlock(&unknown), 0);
    const CheckedReport report = checked.report();
    const auto holds = [](const std::string &text, const char *part) {
        return text.find(part) != std::string::npos;
    };
    // One report is written in two ways. At the end a live block is a leak; at a fault the program
    // may still free it, so the second text calls it live and must not contain "LEAKS" or "leak:".
    std::ostringstream atTheEnd;
    atTheEnd << report;
    std::ostringstream atTheFault;
    qorbasic::host::writeReportAtAFault(atTheFault, report);
    EXPECT_TRUE(holds(atTheEnd.str(), "checked table report: LEAKS and MISUSE: 1 block live"));
    EXPECT_TRUE(holds(atTheEnd.str(), "] leak: 1 basic block of 40 bytes, allocated at "));
    EXPECT_TRUE(holds(atTheFault.str(),
                      "checked table report: MISUSE: 1 unknown block, 1 block live at the "
                      "fault, 40 bytes live at the fault, 1 suite held at the fault\n"));
    EXPECT_TRUE(holds(atTheFault.str(),
                      "\n  live at the fault: 1 basic block of 40 bytes, "
                      "allocated at "));
    EXPECT_TRUE(holds(atTheFault.str(), "\n  suite held at the fault: \"Widget Suite\" v1"));
    EXPECT_FALSE(holds(atTheFault.str(), "LEAKS")) << atTheFault.str();
    EXPECT_FALSE(holds(atTheFault.str(), "leak:")) << atTheFault.str();
    EXPECT_TRUE(holds(atTheFault.str(), "unknown block: basic FreeBlock of"));
    // The block and the suite are given back before the fixture ends, so neither table finishes
    // with something live.
    EXPECT_EQ(QorBasicFreeBlock(block), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
}

TEST_F(CheckedTableOverReferenceTest, ForwardsEveryCallAndKeepsTheSameAccount) {
    void *suite = nullptr;
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &suite), 0);
    EXPECT_EQ(suite, &widgetSuite);
    // A failure that comes from the host itself: the call is forwarded, the host's code comes
    // back, and the slot that held the suite is now null.
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 2, &suite), kHostUnknownVersionError);
    EXPECT_EQ(suite, nullptr);

    void *basic = nullptr;
    void *sub = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(16, &basic), 0);
    // A request of 0 bytes still gives a block that is live and can be resized and freed, adding a
    // block but no bytes to the account.
    ASSERT_EQ(QorSubAllocateBlock(0, &sub), 0);
    std::memset(basic, 0x5A, 16);
    ASSERT_EQ(QorBasicReallocateBlock(basic, 40, &basic), 0);
    // Byte 15 is the last of the original 16, so finding the mark there shows that the whole old
    // content survived the growth to 40 bytes.
    EXPECT_EQ(static_cast<unsigned char *>(basic)[15], 0x5A);
    ASSERT_EQ(QorSubReallocateBlock(sub, 8, &sub), 0);
    // Two acquisitions, one of them failed, two allocations and two resizes: all six reached the
    // host.
    EXPECT_EQ(reached, 6);
    expectReportsAgree();
    const CheckedReport mid = checked.report();
    // A resize replaces the block's size, so 40 bytes are live and not 16 + 40. It is counted as a
    // reallocation and leaves the number of allocations at 1.
    EXPECT_EQ(mid.basic.liveBytes, 40u);
    EXPECT_EQ(mid.basic.allocations, 1u);
    EXPECT_EQ(mid.basic.reallocations, 1u);
    EXPECT_EQ(mid.sub.liveBytes, 8u);
    EXPECT_TRUE(mid.leaks());

    EXPECT_EQ(QorBasicFreeBlock(basic), 0);
    EXPECT_EQ(QorSubFreeBlock(sub), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
    expectReportsAgree();
    const CheckedReport end = checked.report();
    EXPECT_EQ(end.basic.frees + end.sub.frees, 2u);
    EXPECT_TRUE(end.clean()) << end;
    EXPECT_TRUE(host.report().clean());
}

// One misuse, made through QorBasic once a block of each family is live and
// one basic block has been freed.
struct Misuse {
    // Becomes the last part of the test's name, so it must be made of letters, digits and
    // underscores and be different in each row.
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // receives all four addresses and uses the ones its misuse needs.
    ErrorCode (*call)(void *liveBasic, void *liveSub, void *freed, void *unknown);
    ErrorCode code;
    MisuseKind counted;
};

const Misuse misuses[] = {
    {"free_after_free",
     [](void *, void *, void *freed, void *) { return QorBasicFreeBlock(freed); },
     kHostFreedBlockError, MisuseKind::FreedBlock},
    {"resize_after_free",
     [](void *, void *, void *freed, void *) {
         // The resize needs somewhere to put a result. The test checks the code and the counts,
         // and does not look at this slot.
         void *slot = nullptr;
         return QorBasicReallocateBlock(freed, 8, &slot);
     },
     kHostFreedBlockError, MisuseKind::FreedBlock},
    {"free_of_an_unknown_block",
     [](void *, void *, void *, void *unknown) { return QorSubFreeBlock(unknown); },
     kHostUnknownBlockError, MisuseKind::UnknownBlock},
    {"resize_of_an_unknown_block",
     [](void *, void *, void *, void *unknown) {
         void *slot = nullptr;
         return QorSubReallocateBlock(unknown, 8, &slot);
     },
     kHostUnknownBlockError, MisuseKind::UnknownBlock},
    {"free_in_the_other_family",
     [](void *liveBasic, void *, void *, void *) { return QorSubFreeBlock(liveBasic); },
     kHostWrongFamilyError, MisuseKind::WrongFamily},
    {"resize_in_the_other_family",
     [](void *, void *liveSub, void *, void *) {
         void *slot = nullptr;
         return QorBasicReallocateBlock(liveSub, 8, &slot);
     },
     kHostWrongFamilyError, MisuseKind::WrongFamily},
    {"release_without_acquire",
     [](void *, void *, void *, void *) { return QorBasicReleaseSuite("Widget Suite", 1); },
     kHostNotAcquiredError, MisuseKind::ReleaseWithoutAcquire},
};

class CheckedTableRefusalTest : public CheckedTableOverReferenceTest,
                                public ::testing::WithParamInterface<Misuse> {};

TEST_P(CheckedTableRefusalTest, RefusesWithTheHostsCodeBeforeTheHostSeesIt) {
    const Misuse &misuse = GetParam();
    void *liveBasic = nullptr;
    void *liveSub = nullptr;
    void *freed = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &liveBasic), 0);
    ASSERT_EQ(QorSubAllocateBlock(8, &liveSub), 0);
    ASSERT_EQ(QorBasicAllocateBlock(8, &freed), 0);
    ASSERT_EQ(QorBasicFreeBlock(freed), 0);
    int unknown = 0;
    // Three allocations and a free have already reached the host, so the count is remembered here
    // and must be the same after the misuse.
    const int reachedBefore = reached;

    EXPECT_EQ(misuse.call(liveBasic, liveSub, freed, &unknown), misuse.code);
    EXPECT_EQ(reached, reachedBefore) << "the host saw the misuse";
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.misuse[misuse.counted], 1u);
    // The total is checked as well as the kind, so a misuse that was also counted under a second
    // kind would fail here.
    EXPECT_EQ(report.misuse.total(), 1u);
    // The host makes the same checks, so an empty count there is further evidence that the misuse
    // was stopped before it.
    EXPECT_EQ(host.report().misuse.total(), 0u);
    expectReportsAgree();

    // A refused free or resize must leave the record of the live block alone. If the block had
    // been dropped, this free would be refused as well.
    EXPECT_EQ(QorBasicFreeBlock(liveBasic), 0) << "the refusal changed the live block";
    EXPECT_EQ(QorSubFreeBlock(liveSub), 0);
}

INSTANTIATE_TEST_SUITE_P(EachMisuse, CheckedTableRefusalTest, ::testing::ValuesIn(misuses),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckedTableOverReferenceTest, RefusesAHandleThatIsNotItsOwn) {
    int stranger = 0;
    void *slot = nullptr;
    // The table's entries are called directly, because the QorBasic functions pass the table's own
    // handles and could not present a foreign one.
    const BasicFuncs &table = checked.table();
    EXPECT_EQ(table.AllocateBlock(&stranger, 8, "", &slot), kHostUnknownHandleError);
    EXPECT_EQ(table.FreeBlock(nullptr, &slot), kHostUnknownHandleError);
    // Each family's words are its own: a free handle is no resize handle.
    EXPECT_EQ(table.ReallocateBlock(table.Context->BasicFreeHandle, &slot, 8, "", &slot),
              kHostUnknownHandleError);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(reached, 0);
    // One for the stranger's address, one for the null handle and one for the free handle used to
    // resize.
    EXPECT_EQ(checked.report().misuse[MisuseKind::UnknownHandle], 3u);
}

TEST_F(CheckedTableOverReferenceTest, TheObserverSeesForwardedAndRefusedCalls) {
    std::vector<CallEvent> events;
    // This observer is set on the checked table, so unlike the fixture's it also sees the calls
    // that are refused and not forwarded.
    checked.setCallObserver([&events](const CallEvent &event) { events.push_back(event); });
    void *suite = nullptr;
    void *block = nullptr;
    QorBasicAcquireSuite("Widget Suite", 1, &suite);
    QorBasicReleaseSuite("Widget Suite", 1);
    QorBasicReleaseSuite("Widget Suite", 1);
    QorSubAllocateBlock(24, &block);
    // Resizing a sub block through the basic family is refused without touching `block`, though
    // its address was passed as the slot. The next two calls rely on that, since they go on using
    // the same block.
    QorBasicReallocateBlock(block, 8, &block);
    QorSubReallocateBlock(block, 32, &block);
    QorSubFreeBlock(block);
    QorSubFreeBlock(block);

    // What one event must say. A refusal adds its note after the call's detail with a semicolon,
    // or stands alone where the call has no detail, as for a free.
    struct Expected {
        const char *exportName;
        const char *operation;
        const char *handleWord;
        const char *detail;
        ErrorCode code;
    };
    const Expected expected[] = {
        {"QorBasicAcquireSuite", "AcquireSuite", "-", "\"Widget Suite\" v1", 0},
        {"QorBasicReleaseSuite", "ReleaseSuite", "-", "\"Widget Suite\" v1", 0},
        {"QorBasicReleaseSuite", "ReleaseSuite", "-", "\"Widget Suite\" v1; refused, not forwarded",
         kHostNotAcquiredError},
        {"QorSubAllocateBlock", "AllocateBlock", "SubAllocateHandle", "size 24", 0},
        {"QorBasicReallocateBlock", "ReallocateBlock", "BasicReallocateHandle",
         "size 8; refused, not forwarded", kHostWrongFamilyError},
        {"QorSubReallocateBlock", "ReallocateBlock", "SubReallocateHandle", "size 32", 0},
        {"QorSubFreeBlock", "FreeBlock", "SubFreeHandle", "", 0},
        {"QorSubFreeBlock", "FreeBlock", "SubFreeHandle", "refused, not forwarded",
         kHostFreedBlockError},
    };
    // The loop below indexes both lists, so a missing or extra event has to end the test here.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_STREQ(events[i].exportName, expected[i].exportName) << "event " << i;
        EXPECT_STREQ(events[i].operation, expected[i].operation) << "event " << i;
        EXPECT_STREQ(events[i].handleWord, expected[i].handleWord) << "event " << i;
        EXPECT_EQ(events[i].detail, expected[i].detail) << "event " << i;
        EXPECT_EQ(events[i].code, expected[i].code) << "event " << i;
    }
    // The observer holds a reference to `events`, which is destroyed before the fixture's table.
    // Clearing it keeps a later call from writing to a vector that is gone.
    checked.setCallObserver({});
}

TEST_F(CheckedTableOverReferenceTest, TheReportNamesLeaksAndMisuse) {
    void *suite = nullptr;
    void *block = nullptr;
    ASSERT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &suite), 0);
    ASSERT_EQ(QorSubAllocateBlock(24, &block), 0);
    // The refused free leaves the sub block live, so one call yields both halves of the verdict
    // looked for below: a leak and a misuse.
    EXPECT_EQ(QorBasicFreeBlock(block), kHostWrongFamilyError);

    std::ostringstream text;
    text << checked.report();
    for (const char *line :
         {"suites held: \"Widget Suite\" v1 x1", "sub family: 1 blocks, 24 bytes live",
          "  misuse: 1 wrong family\n", "  host faults: none\n",
          "not checked: writes outside blocks (guards are off)",
          "checked table report: LEAKS and MISUSE: "}) {
        EXPECT_NE(text.str().find(line), std::string::npos) << line << " in\n" << text.str();
    }
    // No count for a check the table does not make.
    EXPECT_EQ(text.str().find("written past end"), std::string::npos) << text.str();
    // Gives everything back once the text has been checked. The misuse stays counted, as giving
    // things back does not undo it.
    EXPECT_EQ(QorSubFreeBlock(block), 0);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), 0);
}

// ---- a fake host that breaks its contract as told ---------------------------

// The tests' trivial host, recording, told what to answer and what to store
// in a result slot.
enum class Writes { Fresh, Nothing, Null, Same };
// Each byte's address stands for one block, which gives 64 different addresses before they repeat.
// The tests compare these addresses and do not use the memory behind them.
char freshBlocks[64];
// Counts the addresses given out; taken modulo 64 it picks the next one. resetFake sets it back,
// so each test starts again at freshBlocks[0].
std::size_t handedOut = 0;
int fakeSuite = 0;

// Writes::Fresh: the suite, for an acquisition that succeeds; otherwise a
// block not handed out just before.
ErrorCode writeFresh(const TestHostCall *call, ErrorCode code) {
    // Calls without a result, such as a free, have no slot to write. A failing call does get a
    // value here, which is how the fake breaks the rule that a failure writes no result.
    if (call->slot != nullptr) {
        *call->slot = call->operation == kTestHostAcquireSuite && code == 0
                          ? static_cast<void *>(&fakeSuite)
                          : &freshBlocks[handedOut++ % sizeof freshBlocks];
    }
    // The code is passed through as it came, so what the fake answers and what it writes can be
    // set separately.
    return code;
}

// Every operation answers `code` from now on.
void fakeCode(ErrorCode code) {
    for (ErrorCode &answer : testHost.codes) {
        answer = code;
    }
}

// Every result slot gets what `writes` says from now on (`same` for Writes::Same).
void fakeWrites(Writes writes, void *same = nullptr) {
    // Fresh needs a function, since the value changes with each call. The other three use the
    // host's fixed settings: Null and Same write slotValue, and Nothing turns writing off.
    testHost.answer = writes == Writes::Fresh ? writeFresh : nullptr;
    testHost.writesSlot = writes == Writes::Null || writes == Writes::Same;
    testHost.slotValue = writes == Writes::Same ? same : nullptr;
}

// A host that has seen no call, answers 0 and hands out fresh blocks.
void resetFake() {
    // Replacing the whole object drops the codes, the call count and any answer function left by
    // an earlier test.
    testHost = TestHost{};
    testHost.records = 1;
    handedOut = 0;
    fakeWrites(Writes::Fresh);
}

// The addresses of these six characters serve as handles, three for each family. A test can tell
// which handle reached the fake by comparing addresses.
char handleWords[6];
// Kept outside the fixture because the fake's table holds a pointer to it, and because a test
// changes its handles while the checked table is running.
AllocatorContext fakeContext{};

BasicFuncs fakeTable() {
    // The context is rebuilt at each use, which undoes handle changes made by an earlier test. As
    // there is one shared context, the tables returned by this function all point to it.
    fakeContext = TestHostContext(handleWords);
    return TestHostTable(&fakeContext);
}

class CheckedTableOverFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's members are built before SetUp runs, so the fake is reset here, after the
        // checked table exists and before the test makes its first call.
        resetFake();
        SetUpBasicFuncs(&checked.table());
    }

    // Keeps the kind of every fault the checked table tells of.
    qorbasic::host::CheckedOptions telling() {
        // Called while `checked` is being initialised. The callback keeps `this` and appends to
        // `told`, so `told` has to exist by then.
        qorbasic::host::CheckedOptions options;
        options.onFault = [this](const qorbasic::host::CheckedFault &fault) {
            told.push_back(fault.kind);
        };
        return options;
    }

    // Declared before `checked` so that it is built first and destroyed last. The callback can
    // then append to it for as long as the table lives.
    std::vector<qorbasic::host::CheckedFault::Kind> told;
    CheckedTable checked{fakeTable(), telling()};
};

TEST_F(CheckedTableOverFakeTest, ReadsTheHostsHandleWordsAfreshAtEveryCall) {
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(4, &block), 0);
    // Index 3 is the sub family's allocation handle, which shows that the fake was given the
    // host's own handle and not the one the checked table gives its clients.
    EXPECT_EQ(testHost.last.first, &handleWords[3]);
    // The context is changed after the checked table was built and has been used. A table that had
    // copied the handles at the start would still pass the old one to the free below.
    fakeContext.SubFreeHandle = &handleWords[0];
    ASSERT_EQ(QorSubFreeBlock(block), 0);
    EXPECT_EQ(testHost.last.first, &handleWords[0]);
    ASSERT_EQ(QorBasicAllocateBlock(4, &block), 0);
    fakeContext.BasicReallocateHandle = &handleWords[5];
    ASSERT_EQ(QorBasicReallocateBlock(block, 8, &block), 0);
    EXPECT_EQ(testHost.last.first, &handleWords[5]);
}

// One breach of the contract: how the fake host answers, the call that
// meets it, and what the client's slot holds afterwards.
struct Breach {
    const char *name;
    // The code the fake gives and the client must get back: 0 where the fake claims success and
    // breaks the contract by what it writes, 77 where it fails and writes anyway.
    ErrorCode code;
    Writes writes;
    // Makes the whole call, with any calls needed first, and returns the code of the last one.
    // `slot` is the client's result slot, whose content the test examines afterwards.
    ErrorCode (*call)(void **slot);
    HostFaultKind counted;
};

// Its address is put in the slot before the call, as a value the fake does not hand out. Finding
// it there afterwards shows that nothing was written.
int clientValue = 0;

// Resizes a block the fake host handed out with success, failing now with
// the code set before and writing what `writes` says.
ErrorCode reallocateLiveBlock(Writes writes, void **slot) {
    // The test has already set the failing code for all operations. It is read back and saved
    // here, because the block to be resized must first be allocated with success.
    const ErrorCode failure = testHost.codes[kTestHostReallocateBlock];
    fakeCode(0);
    fakeWrites(Writes::Fresh);
    void *block = nullptr;
    EXPECT_EQ(QorBasicAllocateBlock(8, &block), 0);
    // From here on the fake fails again, so of the two calls just the resize meets the failure.
    fakeCode(failure);
    fakeWrites(writes);
    return QorBasicReallocateBlock(block, 16, slot);
}

const Breach breaches[] = {
    {"allocate_succeeds_writing_nothing", 0, Writes::Nothing,
     [](void **slot) { return QorBasicAllocateBlock(8, slot); }, HostFaultKind::EmptyResultSlot},
    {"allocate_succeeds_writing_null", 0, Writes::Null,
     [](void **slot) { return QorSubAllocateBlock(8, slot); }, HostFaultKind::EmptyResultSlot},
    {"acquire_succeeds_writing_null", 0, Writes::Null,
     [](void **slot) { return QorBasicAcquireSuite("Any Suite", 1, slot); },
     HostFaultKind::EmptyResultSlot},
    {"resize_succeeds_writing_nothing", 0, Writes::Nothing,
     [](void **slot) {
         // The row asks for a fake that writes nothing, but the allocation needs a real address or
         // it would be a breach itself. Writing is therefore switched on for that one call and off
         // again.
         fakeWrites(Writes::Fresh);
         void *block = nullptr;
         QorBasicAllocateBlock(8, &block);
         fakeWrites(Writes::Nothing);
         return QorBasicReallocateBlock(block, 16, slot);
     },
     HostFaultKind::EmptyResultSlot},
    {"allocate_fails_writing_a_block", 77, Writes::Fresh,
     [](void **slot) { return QorSubAllocateBlock(8, slot); }, HostFaultKind::SlotWrittenOnFailure},
    {"resize_fails_writing_null", 77, Writes::Null,
     [](void **slot) { return reallocateLiveBlock(Writes::Null, slot); },
     HostFaultKind::SlotWrittenOnFailure},
    {"resize_fails_writing_a_block", 77, Writes::Fresh,
     [](void **slot) { return reallocateLiveBlock(Writes::Fresh, slot); },
     HostFaultKind::SlotWrittenOnFailure},
    {"acquire_fails_writing_the_slot", 77, Writes::Fresh,
     [](void **slot) { return QorBasicAcquireSuite("Any Suite", 1, slot); },
     HostFaultKind::SlotWrittenOnFailure},
    {"allocate_hands_out_a_live_block", 0, Writes::Same,
     [](void **slot) {
         // Both calls get freshBlocks[7], the address the test passes for Same. The first makes it
         // live in the sub family, so the second hands out a block that is already live.
         QorSubAllocateBlock(8, slot);
         return QorBasicAllocateBlock(8, slot);
     },
     HostFaultKind::BlockAlreadyLive},
    {"resize_hands_out_another_live_block", 0, Writes::Fresh,
     [](void **slot) {
         // `first` gets freshBlocks[0] and `*slot` gets freshBlocks[1]. The fake is then told to
         // answer with `first`, so resizing the second block returns the address of another live
         // one.
         void *first = nullptr;
         QorBasicAllocateBlock(8, &first);
         QorBasicAllocateBlock(8, slot);
         fakeWrites(Writes::Same, first);
         return QorBasicReallocateBlock(*slot, 16, slot);
     },
     HostFaultKind::BlockAlreadyLive},
};

class CheckedTableHostFaultTest : public CheckedTableOverFakeTest,
                                  public ::testing::WithParamInterface<Breach> {};

TEST_P(CheckedTableHostFaultTest, CountsTheBreachAndPassesTheAnswerOn) {
    const Breach &breach = GetParam();
    fakeCode(breach.code);
    // The address of freshBlocks[7] matters only for a row that writes Same; fakeWrites ignores it
    // for the others.
    fakeWrites(breach.writes, &freshBlocks[7]);
    void *slot = &clientValue;
    // The checked table counts the breach but does not replace the answer: the client gets the
    // host's code even when that code claims a success without a result.
    EXPECT_EQ(breach.call(&slot), breach.code);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.hostFaults[breach.counted], 1u) << report;
    // The total shows that the breach was counted under one kind only, and the next check that the
    // client was not blamed for a misuse.
    EXPECT_EQ(report.hostFaults.total(), 1u) << report;
    EXPECT_EQ(report.misuse.total(), 0u) << report;
    // The callback ran exactly once: a second call, or one of another kind, would make the lists
    // differ.
    EXPECT_EQ(told, std::vector{qorbasic::host::CheckedFault::Kind::HostFault});
    EXPECT_FALSE(report.clean());
    std::ostringstream text;
    text << report;
    EXPECT_NE(text.str().find("HOST FAULTS"), std::string::npos) << text.str();
    // The client's slot holds what the host left in it.
    if (breach.writes == Writes::Nothing) {
        // The checked table must not tidy the slot by storing null. For the other rows the slot
        // holds null or an address from the fake, and both differ from the marker.
        EXPECT_EQ(slot, &clientValue);
    } else {
        EXPECT_NE(slot, &clientValue);
    }
}

INSTANTIATE_TEST_SUITE_P(EachBreach, CheckedTableHostFaultTest, ::testing::ValuesIn(breaches),
                         [](const auto &info) { return std::string(info.param.name); });

// A host fault is blamed on the client's call that met it, and is left out
// as other faults are: elsewhere, or by a suppression of its ID.
class CheckedTableHostFaultLeftOutTest : public ::testing::TestWithParam<Breach> {
protected:
    // The report after the breach, through a table with `options`.
    CheckedReport breachWith(qorbasic::host::CheckedOptions options) {
        resetFake();
        const Breach &breach = GetParam();
        // Lives in this call, so the table that holds a reference to it through the callback must
        // end first. It does, being declared later.
        int told = 0;
        options.onFault = [&told](const qorbasic::host::CheckedFault &) { ++told; };
        CheckedTable table(fakeTable(), options);
        table.setUncleanEndHandler([](const CheckedReport &) {});
        SetUpBasicFuncs(&table.table());
        fakeCode(breach.code);
        fakeWrites(breach.writes, &freshBlocks[7]);
        void *slot = &clientValue;
        EXPECT_EQ(breach.call(&slot), breach.code);
        // The callback must have run exactly when nothing filters the faults. With a module list
        // or a suppression the breach is left out, and then it is not told either.
        EXPECT_EQ(told != 0, options.modules.empty() && options.suppressions.empty());
        return table.report();
    }
};

TEST_P(CheckedTableHostFaultLeftOutTest, ElsewhereOrSuppressedByItsId) {
    // The breach, and the blocks and suites it leaves behind, all in this
    // program: every one of them is elsewhere.
    const CheckedReport all = breachWith({});
    std::size_t references = 0;
    for (const auto &suite : all.heldSuites) {
        references += suite.references;
    }
    // Each live block and each unreleased reference to a suite counts as one fault at the end, on
    // top of the host's own. With the module list set, all of them must move to `elsewhere`.
    const std::size_t faults =
        all.hostFaults.total() + all.basic.liveBlocks + all.sub.liveBlocks + references;
    qorbasic::host::CheckedOptions scoped;
    scoped.modules = {"libnothing.so"};
    const CheckedReport elsewhere = breachWith(scoped);
    EXPECT_EQ(all.hostFaults.total(), 1u) << all;
    EXPECT_EQ(elsewhere.hostFaults.total(), 0u) << elsewhere;
    EXPECT_EQ(elsewhere.elsewhere.faults, faults) << elsewhere;
    qorbasic::host::CheckedOptions suppressing;
    // The suppression is written with the ID of the row's kind of fault and the pattern "*", so it
    // matches that kind at any place. Blocks and suites left live have other IDs and are not
    // hidden by it.
    suppressing.suppressions =
        qorbasic::host::readSuppressions(std::string(faultId(GetParam().counted)) + ":*");
    const CheckedReport suppressed = breachWith(suppressing);
    EXPECT_EQ(suppressed.hostFaults.total(), 0u) << suppressed;
    ASSERT_EQ(suppressed.suppressions.size(), 1u);
    EXPECT_EQ(suppressed.suppressions[0].faults, 1u) << suppressed;
}

INSTANTIATE_TEST_SUITE_P(EachBreach, CheckedTableHostFaultLeftOutTest,
                         ::testing::ValuesIn(breaches),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckedTableOverFakeTest, AHostThatKeepsItsContractShowsNoFault) {
    // A success writes a result; a failure writes nothing, or null where
    // the slot holds no live block.
    const struct {
        ErrorCode code;
        Writes writes;
        void *slotAfter;  // what a failed allocation leaves in the slot
    } answers[] = {{0, Writes::Fresh, nullptr},
                   {77, Writes::Nothing, &clientValue},
                   {77, Writes::Null, nullptr}};
    // The three rounds share one table. The success leaves a suite held and a sub block live, and
    // the two failures give the two failed sub requests counted at the end.
    for (const auto &answer : answers) {
        fakeCode(answer.code);
        fakeWrites(answer.writes);
        void *suite = nullptr;
        // The marker is placed anew in each round, so a failure that writes nothing can be told
        // from one that writes null.
        void *block = &clientValue;
        EXPECT_EQ(QorBasicAcquireSuite("Any Suite", 1, &suite), answer.code);
        EXPECT_EQ(QorSubAllocateBlock(8, &block), answer.code);
        if (answer.code != 0) {
            EXPECT_EQ(block, answer.slotAfter);
        }
    }
    void *block = nullptr;
    fakeCode(0);
    fakeWrites(Writes::Fresh);
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    // The address is remembered because the resize below gets the same variable as both its block
    // and its slot. After the failure it must still hold the live block.
    void *const live = block;
    fakeCode(77);
    fakeWrites(Writes::Nothing);
    EXPECT_EQ(QorBasicReallocateBlock(block, 16, &block), 77);
    EXPECT_EQ(block, live);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.hostFaults.total(), 0u) << report;
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(report.sub.failedRequests, 2u);
    EXPECT_EQ(report.basic.failedRequests, 1u);
    EXPECT_EQ(report.sub.liveBlocks, 1u);
    EXPECT_EQ(report.basic.liveBlocks, 1u);
    EXPECT_EQ(report.heldSuites.size(), 1u);
}

TEST_F(CheckedTableOverFakeTest, AFailedFreeOrResizeLeavesTheBlockLive) {
    void *block = nullptr;
    ASSERT_EQ(QorBasicAllocateBlock(8, &block), 0);
    void *const original = block;
    fakeCode(77);
    fakeWrites(Writes::Nothing);
    // The host's refusal is passed on and the block's record must survive it. If the table had
    // dropped the record, the last free of this test would be refused as a double free.
    EXPECT_EQ(QorBasicFreeBlock(block), 77);
    EXPECT_EQ(QorBasicReallocateBlock(block, 64, &block), 77);
    EXPECT_EQ(block, original);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.basic.liveBlocks, 1u);
    // Still 8 bytes and not the 64 asked for: the new size is taken over only when the resize
    // succeeds.
    EXPECT_EQ(report.basic.liveBytes, 8u);
    EXPECT_EQ(report.basic.frees, 0u);
    // The failed resize is a failed request; the failed free is not counted as one.
    EXPECT_EQ(report.basic.failedRequests, 1u);
    fakeCode(0);
    EXPECT_EQ(QorBasicFreeBlock(block), 0) << "the block must still be live";
    EXPECT_TRUE(checked.report().clean()) << checked.report();
}

TEST_F(CheckedTableOverFakeTest, AReleaseTheHostRefusesLeavesTheSuiteHeld) {
    void *suite = nullptr;
    ASSERT_EQ(QorBasicAcquireSuite("Any Suite", 1, &suite), 0);
    // The acquisition's site is kept for comparison. A release that the host refuses must restore
    // the reference together with the place it was acquired at, and not just the count.
    const std::vector<qorbasic::host::SiteId> acquiredAt =
        checked.report().heldSuites.at(0).acquiredAt;
    ASSERT_EQ(acquiredAt.size(), 1u);
    ASSERT_NE(acquiredAt[0], qorbasic::host::kNoSite);
    fakeCode(77);
    EXPECT_EQ(QorBasicReleaseSuite("Any Suite", 1), 77);
    CheckedReport report = checked.report();
    ASSERT_EQ(report.heldSuites.size(), 1u) << report;
    EXPECT_EQ(report.heldSuites[0].references, 1u);
    EXPECT_EQ(report.heldSuites[0].acquiredAt, acquiredAt) << "the acquisition's site was lost";
    fakeCode(0);
    // If the reference had been lost, this release would be refused by the checked table and the
    // host's call count would not move. The count shows that it was forwarded.
    const long callsBefore = testHost.calls;
    EXPECT_EQ(QorBasicReleaseSuite("Any Suite", 1), 0);
    EXPECT_EQ(testHost.calls, callsBefore + 1) << "the release did not reach the host";
    EXPECT_EQ(testHost.last.operation, kTestHostReleaseSuite);
    report = checked.report();
    EXPECT_TRUE(report.clean()) << report;
}

TEST_F(CheckedTableOverFakeTest, ABlockHandedOutAgainInTheOtherFamilyIsCountedThereOnly) {
    // All results are now the same address, so the sub block is handed out a second time as a
    // basic block while it is still live.
    fakeWrites(Writes::Same, &freshBlocks[7]);
    void *sub = nullptr;
    void *basic = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(8, &sub), 0);
    ASSERT_EQ(QorBasicAllocateBlock(16, &basic), 0);
    ASSERT_EQ(basic, sub);
    EXPECT_EQ(QorBasicFreeBlock(basic), 0) << "the address is the basic family's now";
    // The basic free has ended the address, so a second free is a double free. The answer is not
    // the wrong family, although the sub family was the first to get the address.
    EXPECT_EQ(QorSubFreeBlock(sub), kHostFreedBlockError);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.hostFaults[HostFaultKind::BlockAlreadyLive], 1u) << report;
    EXPECT_EQ(report.basic.liveBlocks, 0u) << report;
    EXPECT_EQ(report.basic.liveBytes, 0u) << report;
    // The sub family made one allocation and no free, yet nothing of it is live. The basic
    // allocation took the address over, which keeps the same block from being counted in both
    // families.
    EXPECT_EQ(report.sub.liveBlocks, 0u) << report;
    EXPECT_EQ(report.sub.liveBytes, 0u) << report;
    EXPECT_EQ(report.basic.frees, 1u) << report;
    EXPECT_EQ(report.sub.frees, 0u) << report;
}

// ---- missing entries and a missing context ----------------------------------

// What is taken away from the host's table, what each call then answers,
// and how many calls reach the host.
constexpr ErrorCode P = kNullArgumentError;
// A row describes a host whose table lacks something. The rows differ in the answers to five fixed
// calls, in how many calls reach the fake and in how much misuse follows.
struct Missing {
    const char *name;
    void (*takeAway)(BasicFuncs *table);
    // Acquire, release, sub allocate, basic free and sub resize.
    ErrorCode codes[5];
    // Includes the three calls made first to set things up. A complete table would forward 3 + 5 =
    // 8, so a missing ReleaseSuite gives 7.
    int calls;
    std::size_t misuse;  // a release, free or resize of what the table could not give
};

// Without AcquireSuite, 5 calls get through: two allocations first, then the allocation, free and
// resize; the release is refused because nothing is held. Without the context the free and resize
// answer a null argument and count no misuse, so that check comes before the block is looked up.
const Missing missings[] = {
    {"AcquireSuite",
     [](BasicFuncs *t) { t->AcquireSuite = nullptr; },
     {P, kHostNotAcquiredError, 0, 0, 0},
     5,
     1},
    {"ReleaseSuite", [](BasicFuncs *t) { t->ReleaseSuite = nullptr; }, {0, P, 0, 0, 0}, 7, 0},
    {"AllocateBlock",
     [](BasicFuncs *t) { t->AllocateBlock = nullptr; },
     {0, 0, P, kHostUnknownBlockError, kHostUnknownBlockError},
     3,
     2},
    {"FreeBlock", [](BasicFuncs *t) { t->FreeBlock = nullptr; }, {0, 0, 0, P, 0}, 7, 0},
    {"ReallocateBlock", [](BasicFuncs *t) { t->ReallocateBlock = nullptr; }, {0, 0, 0, 0, P}, 7, 0},
    {"Context", [](BasicFuncs *t) { t->Context = nullptr; }, {0, 0, P, P, P}, 3, 0},
    {"everything", [](BasicFuncs *t) { *t = BasicFuncs{}; }, {P, P, P, P, P}, 0, 0},
};

class CheckedTableMissingTest : public ::testing::TestWithParam<Missing> {};

TEST_P(CheckedTableMissingTest, TheCallsThatNeedItAnswerNullArgumentAndCallNothing) {
    const Missing &missing = GetParam();
    BasicFuncs real = fakeTable();
    // The entry is removed before the checked table is built from the table, so it is missing from
    // the start.
    missing.takeAway(&real);
    resetFake();
    CheckedTable checked(real);
    SetUpBasicFuncs(&checked.table());
    // An acquisition and a live block of each family first, where the table
    // allows them, so that the release, free and resize that follow are no
    // misuse.
    void *suite = nullptr;
    void *basic = nullptr;
    void *sub = nullptr;
    QorBasicAcquireSuite("Any Suite", 1, &suite);
    QorBasicAllocateBlock(8, &basic);
    QorSubAllocateBlock(8, &sub);
    int unknown = 0;
    // The elements of a braced list are evaluated from left to right, so the five calls run in the
    // order written. Where no block could be allocated, the address of `unknown` takes its place
    // so that the call gets a pointer that is not null.
    const ErrorCode codes[] = {QorBasicAcquireSuite("Any Suite", 1, &suite),
                               QorBasicReleaseSuite("Any Suite", 1), QorSubAllocateBlock(8, &sub),
                               QorBasicFreeBlock(basic != nullptr ? basic : &unknown),
                               QorSubReallocateBlock(sub != nullptr ? sub : &unknown, 16, &sub)};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(codes[i], missing.codes[i]) << "call " << i;
    }
    EXPECT_EQ(testHost.calls, missing.calls);
    EXPECT_EQ(checked.report().misuse.total(), missing.misuse);
}

INSTANTIATE_TEST_SUITE_P(EachEntry, CheckedTableMissingTest, ::testing::ValuesIn(missings),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- after the checked table ---------------------------------------------------

TEST(CheckedTableTeardownTest, PrintsAnUncleanReportAndLeavesTheTableSafe) {
    // Declared outside the inner scope because the block stays live in the host after the checked
    // table has ended, and is freed there at the end of the test.
    ReferenceHost host;
    void *block = nullptr;
    ::testing::internal::CaptureStderr();
    {
        CheckedTable checked(host.table());
        SetUpBasicFuncs(&checked.table());
        ASSERT_EQ(QorBasicAllocateBlock(10, &block), 0);
        // A misuse besides the leak, so that the report printed at the end has to name both.
        EXPECT_EQ(QorSubFreeBlock(block), kHostWrongFamilyError);
    }
    // The checked table was destroyed at the brace above while standard error was being captured,
    // so its report is in this text.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("basic family: 1 blocks, 10 bytes live"), std::string::npos) << printed;
    EXPECT_NE(printed.find("checked table report: LEAKS and MISUSE"), std::string::npos) << printed;

    // The installed table outlives the checked table: late calls are
    // refused, and the host sees none of them.
    void *slot = nullptr;
    EXPECT_EQ(QorBasicAcquireSuite("Widget Suite", 1, &slot), kHostNotRunningError);
    EXPECT_EQ(QorBasicReleaseSuite("Widget Suite", 1), kHostNotRunningError);
    EXPECT_EQ(QorSubAllocateBlock(10, &slot), kHostNotRunningError);
    EXPECT_EQ(QorBasicReallocateBlock(block, 20, &slot), kHostNotRunningError);
    EXPECT_EQ(QorBasicFreeBlock(block), kHostNotRunningError);
    EXPECT_EQ(slot, nullptr);
    const Report real = host.report();
    // The late free did not reach the host, which therefore still holds the block. The late sub
    // allocation left no trace there either.
    EXPECT_EQ(real.basic.liveBlocks, 1u);
    EXPECT_EQ(real.sub.allocations, 0u);

    // A new checked table starts afresh.
    CheckedTable next(host.table());
    SetUpBasicFuncs(&next.table());
    // The block is live in the host, but this table did not hand it out. Records are not carried
    // over from the earlier checked table, so the address is unknown here.
    EXPECT_EQ(QorBasicFreeBlock(block), kHostUnknownBlockError);
    // With the host's own table installed the free goes straight to the host, which still knows
    // the block. This gives it back before the host ends.
    SetUpBasicFuncs(&host.table());
    EXPECT_EQ(QorBasicFreeBlock(block), 0);
}

TEST(CheckedTableTeardownTest, AnUncleanEndHandlerTakesTheReportInsteadOfStandardError) {
    const BasicFuncs real = fakeTable();
    CheckedReport last;
    int handled = 0;
    ::testing::internal::CaptureStderr();
    {
        CheckedTable checked(real);
        // The handler runs while the table is being destroyed, after the last statement of the
        // scope. `last` and `handled` are declared outside so that they are still there to be
        // written and then read.
        checked.setUncleanEndHandler([&](const CheckedReport &report) {
            last = report;
            ++handled;
        });
        SetUpBasicFuncs(&checked.table());
        // A release without an acquisition is a misuse, enough to make the end unclean while
        // nothing is live.
        EXPECT_EQ(QorBasicReleaseSuite("Any Suite", 1), kHostNotAcquiredError);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(last.misuse[MisuseKind::ReleaseWithoutAcquire], 1u);
}

TEST(CheckedTableDeathTest, ASecondLiveCheckedTableAborts) {
    const BasicFuncs real = fakeTable();
    CheckedTable first(real);
    // The statement runs in a child process, so the abort does not end the test program. The text
    // is matched against what the child writes to standard error.
    EXPECT_DEATH({ CheckedTable second(real); }, "a second CheckedTable");
}

// ---- many threads ----------------------------------------------------------------

constexpr int threadCount = 8;
// With four blocks a round, each thread hands on 500 * 4 = 2000 blocks.
constexpr int rounds = 500;
// Must be even: the families alternate within a round, so four blocks give two of each, and the
// expected totals rest on equal halves.
constexpr int blocksPerRound = 4;

// Whether block i of a round is a basic block: the families alternate.
bool isBasic(int round, int i) {
    // The thread that allocates and the one that frees both call this, so the family need not be
    // stored with the block. In round 0 blocks 0 and 2 are basic; in round 1 blocks 1 and 3 are.
    return (round + i) % 2 == 0;
}

// Unguarded and guarded, with reports taken while the clients run: a
// guarded report reads every live block's guards as other threads free them.
class CheckedTableThreadsTest : public ::testing::TestWithParam<bool> {};

TEST_P(CheckedTableThreadsTest, ConcurrentClientsBalanceExactly) {
    ReferenceHost host;
    ASSERT_TRUE(host.registerSuite("Shared Suite", 1, &widgetSuite));
    qorbasic::host::CheckedOptions options;
    options.guardBlocks = GetParam();
    CheckedTable checked(host.table(), options);
    SetUpBasicFuncs(&checked.table());
    std::atomic<bool> running{true};
    // Takes reports without pause while the clients work, so that reading the records overlaps
    // with changes to them. No guard may look damaged, even in a block that is being resized or
    // freed.
    std::thread reporter([&] {
        while (running) {
            EXPECT_TRUE(checked.report().guardFaults.empty());
        }
    });

    // Each thread hands its blocks to the next, which frees them: records
    // made on one thread are taken on another.
    std::vector<std::vector<void *>> handed(threadCount);
    // One flag for each thread, made in place by the count, since atomics cannot be copied into a
    // vector.
    std::vector<std::atomic<int>> ready(threadCount);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        // The thread's number is captured by value because the loop variable changes while the
        // thread runs; the rest is shared by reference.
        threads.emplace_back([&, thread] {
            std::vector<void *> &mine = handed[thread];
            for (int round = 0; round < rounds; ++round) {
                void *suite = nullptr;
                // The comparison adds 1 for a wrong answer and 0 for the expected one. The checks
                // are counted this way and judged once, after the threads have joined.
                failures += QorBasicAcquireSuite("Shared Suite", 1, &suite) != 0;
                for (int i = 0; i < blocksPerRound; ++i) {
                    void *block = nullptr;
                    const bool basic = isBasic(round, i);
                    // Sizes run from 1, for block 0 of thread 0, to 11, for block 3 of thread 7,
                    // so no request is for 0 bytes.
                    const std::size_t size = 1 + static_cast<std::size_t>(i + thread);
                    failures += (basic ? QorBasicAllocateBlock(size, &block)
                                       : QorSubAllocateBlock(size, &block)) != 0;
                    // A deliberate misuse whose answer no other thread can change.
                    failures += (basic ? QorSubFreeBlock(block) : QorBasicFreeBlock(block)) !=
                                kHostWrongFamilyError;
                    failures += (basic ? QorBasicReallocateBlock(block, size * 2, &block)
                                       : QorSubReallocateBlock(block, size * 2, &block)) != 0;
                    // Blocks are appended in the order made, so block i of a round has index round
                    // * 4 + i. The freeing thread works the family out from that index.
                    mine.push_back(block);
                }
                failures += QorBasicReleaseSuite("Shared Suite", 1) != 0;
            }
            // Set after the last push_back. A thread that sees the flag also sees the finished
            // vector, and from then on nobody changes it.
            ready[thread] = 1;
            const int next = (thread + 1) % threadCount;
            // Each thread sets its own flag before it waits for the next one's, so the ring of
            // eight cannot lock itself up.
            while (ready[next].load() == 0) {
                std::this_thread::yield();
            }
            const std::vector<void *> &theirs = handed[next];
            for (std::size_t i = 0; i < theirs.size(); ++i) {
                // Undoes the numbering: index 7 is round 1, block 3, and 1 + 3 is even, so that
                // block is basic.
                const bool basic = isBasic(static_cast<int>(i) / blocksPerRound,
                                           static_cast<int>(i) % blocksPerRound);
                failures +=
                    (basic ? QorBasicFreeBlock(theirs[i]) : QorSubFreeBlock(theirs[i])) != 0;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Cleared after the clients have joined, so reports are being taken during the whole of their
    // work. The reporter is then joined before the final counts are read.
    running = false;
    reporter.join();

    EXPECT_EQ(failures.load(), 0);
    const CheckedReport report = checked.report();
    // 8 threads * 500 rounds * 4 blocks are 16000 blocks, half of them in each family, so 8000.
    const std::size_t each = std::size_t{threadCount} * rounds * blocksPerRound / 2;
    EXPECT_EQ(report.basic.allocations, each);
    EXPECT_EQ(report.sub.allocations, each);
    EXPECT_EQ(report.basic.reallocations + report.sub.reallocations, 2 * each);
    EXPECT_EQ(report.basic.frees + report.sub.frees, 2 * each);
    // One deliberate free in the wrong family for each of the 16000 blocks. The total below must
    // be the same, so no good call was taken for misuse.
    EXPECT_EQ(report.misuse[MisuseKind::WrongFamily], 2 * each);
    EXPECT_EQ(report.misuse.total(), 2 * each);
    EXPECT_EQ(report.hostFaults.total(), 0u);
    EXPECT_FALSE(report.leaks()) << report;
    EXPECT_TRUE(host.report().clean());
}

INSTANTIATE_TEST_SUITE_P(GuardedOrNot, CheckedTableThreadsTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "guarded" : "unguarded"; });

// Two threads free the same block at once, round after round: one free is
// served and the other refused as a double free, never both served or both
// refused, and the report counts each double free once.
TEST(CheckedTableThreadsRaceTest, ADoubleFreeOnTwoThreadsAtOnceIsFoundOnce) {
    ReferenceHost host;
    CheckedTable checked(host.table());
    SetUpBasicFuncs(&checked.table());
    constexpr int races = 1000;
    std::atomic<void *> shared{nullptr};
    std::atomic<int> published{-1};  // the round whose block is shared
    // `arrived` and `done` grow over the whole test and are not reset between rounds, so there is
    // no moment at which a slow thread could miss a reset.
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    std::atomic<int> served{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    const auto waitFor = [](const std::atomic<int> &value, int least) {
        while (value.load() < least) {
            std::this_thread::yield();
        }
    };
    const auto racer = [&] {
        for (int round = 0; round < races; ++round) {
            waitFor(published, round);
            ++arrived;
            // Holds each racer until both are there, so the two frees start as close together as
            // possible. The sum is 2 after the first round and 4 after the second; neither racer
            // can run ahead, as the next round is published later.
            waitFor(arrived, 2 * (round + 1));
            const ErrorCode code = QorBasicFreeBlock(shared.load());
            // Exactly one of the three counters goes up for each free. `other` catches an answer
            // that is neither a success nor a double free.
            ++(code == 0 ? served : code == kHostFreedBlockError ? refused : other);
            ++done;
        }
    };
    std::thread first(racer);
    std::thread second(racer);
    for (int round = 0; round < races; ++round) {
        void *block = nullptr;
        ASSERT_EQ(QorBasicAllocateBlock(16, &block), 0);
        // The block is stored before the round is published. A racer that sees the new round
        // number therefore reads this block and not the one before.
        shared = block;
        published = round;
        // The next block must not be allocated until both frees have been answered. Otherwise the
        // host could hand out the same address again, and the late second free would hit a live
        // block.
        waitFor(done, 2 * (round + 1));
    }
    first.join();
    second.join();
    // With 1000 rounds, 1000 frees served and 1000 refused, and none answered otherwise. The
    // report below must give the same numbers.
    EXPECT_EQ(served.load(), races);
    EXPECT_EQ(refused.load(), races);
    EXPECT_EQ(other.load(), 0);
    const CheckedReport report = checked.report();
    EXPECT_EQ(report.misuse[MisuseKind::FreedBlock], std::size_t{races});
    EXPECT_EQ(report.basic.frees, std::size_t{races});
    EXPECT_FALSE(report.leaks()) << report;
}

// A host that hands each thread addresses of its own, all in one region of
// 64 KiB, which the checked table keeps in one shard: every thread's calls
// meet on that shard's lock.
constexpr std::size_t addressesEach = 512;
// Also the size asked for with each block, so neighbouring addresses do not overlap.
constexpr std::size_t addressStride = 16;
constexpr std::uintptr_t regionBytes = 65536;
// 8 threads * 512 addresses * 16 bytes are exactly 65536. Raising any of the three would reach
// into a second region and no longer crowd a single shard.
static_assert(threadCount * addressesEach * addressStride <= regionBytes, "one region");
// Twice the region's size, so that a fully aligned region fits in it wherever the array happens to
// start.
char regionRoom[2 * regionBytes];
// The region of 64 KiB that starts in regionRoom.
char *sharedRegion() {
    const auto start = reinterpret_cast<std::uintptr_t>(regionRoom);
    // Moves up to the next multiple of 65536. A start 4096 past one gives an offset of 61440; a
    // start already on one gives 65536, which the outer remainder turns into 0.
    return regionRoom + ((regionBytes - start % regionBytes) % regionBytes);
}
// Each thread has its own start and counter, so the fake host needs no lock and the threads meet
// only inside the checked table.
thread_local char *ownAddresses = nullptr;
thread_local std::size_t nextAddress = 0;

ErrorCode handOutFromTheRegion(const TestHostCall *call, ErrorCode code) {
    // Only an allocation gets an address here. After 512 the addresses come round again, which is
    // no clash, because a thread has at most 8 blocks live at a time.
    if (call->operation == kTestHostAllocateBlock) {
        *call->slot = ownAddresses + addressStride * (nextAddress++ % addressesEach);
    }
    return code;
}

TEST(CheckedTableShardTest, ThreadsMeetingOnOneShardBalanceExactly) {
    testHost = TestHost{};
    testHost.answer = handOutFromTheRegion;
    char handles[6];
    // The table points to this context, so both are declared before the checked table and outlive
    // it.
    const AllocatorContext context = TestHostContext(handles);
    const BasicFuncs table = TestHostTable(&context);
    CheckedTable checked(table);
    SetUpBasicFuncs(&checked.table());

    constexpr int batches = 1000;
    constexpr int batch = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            // Each thread's part is 512 * 16 = 8192 bytes long, so thread 3 starts 24576 bytes
            // into the region.
            ownAddresses = sharedRegion() + std::size_t{static_cast<unsigned>(thread)} *
                                                addressesEach * addressStride;
            for (int round = 0; round < batches; ++round) {
                // A batch is allocated in full and then freed in full, so a thread has several
                // records in the shard at once while the others add and remove theirs.
                void *blocks[batch] = {};
                for (void *&block : blocks) {
                    failures += QorBasicAllocateBlock(addressStride, &block) != 0;
                }
                for (void *block : blocks) {
                    failures += QorBasicFreeBlock(block) != 0;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    const CheckedReport report = checked.report();
    // 8 threads * 1000 batches * 8 blocks are 64000 allocations and as many frees. A record lost
    // or mixed up under the shared lock would show here or as misuse below.
    const std::size_t each = std::size_t{threadCount} * batches * batch;
    EXPECT_EQ(report.basic.allocations, each);
    EXPECT_EQ(report.basic.frees, each);
    EXPECT_EQ(report.basic.liveBlocks, 0u);
    EXPECT_EQ(report.basic.liveBytes, 0u);
    EXPECT_EQ(report.misuse.total(), 0u) << report;
    EXPECT_EQ(report.hostFaults.total(), 0u) << report;
    // Takes away the answer function, which needs ownAddresses set in the calling thread, so that
    // a later test does not allocate through it.
    testHost = TestHost{};
}

}  // namespace
