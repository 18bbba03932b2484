// SPDX-License-Identifier: MIT
// Calls that find no host operation to forward to: before any installation,
// with a null entry or a null Context in the installed table (on a fresh
// library and in place of a complete table), and after SetUpBasicFuncs(NULL).
// Each answers kNullArgumentError and calls nothing.
#include <new>

#include "guarded_page.h"
#include "loaded_library_test.h"
#include "mock_host.h"

namespace {

using ::testing::Return;
using ::testing::StrictMock;

enum class HostOp { AcquireSuite, ReleaseSuite, AllocateBlock, FreeBlock, ReallocateBlock };

void *someBlock() {
    static char block[16];
    return block;
}

// The host operation a forwarding export needs, told by its signature (the
// two allocator families share theirs), and a call of it with arguments that
// pass its null tests. An export of a new kind fails to compile here.
HostOp hostOpOf(decltype(&QorBasicAcquireSuite)) {
    return HostOp::AcquireSuite;
}
ErrorCode callWithValidArguments(decltype(&QorBasicAcquireSuite) acquire) {
    void *suite = someBlock();
    const ErrorCode code = acquire("S", 1, &suite);
    EXPECT_EQ(suite, nullptr);
    return code;
}
HostOp hostOpOf(decltype(&QorBasicReleaseSuite)) {
    return HostOp::ReleaseSuite;
}
ErrorCode callWithValidArguments(decltype(&QorBasicReleaseSuite) release) {
    return release("S", 1);
}
HostOp hostOpOf(decltype(&QorBasicAllocateBlock)) {
    return HostOp::AllocateBlock;
}
ErrorCode callWithValidArguments(decltype(&QorBasicAllocateBlock) allocate) {
    void *block = nullptr;
    return allocate(8, &block);
}
HostOp hostOpOf(decltype(&QorBasicFreeBlock)) {
    return HostOp::FreeBlock;
}
ErrorCode callWithValidArguments(decltype(&QorBasicFreeBlock) free) {
    return free(someBlock());
}
HostOp hostOpOf(decltype(&QorBasicReallocateBlock)) {
    return HostOp::ReallocateBlock;
}
ErrorCode callWithValidArguments(decltype(&QorBasicReallocateBlock) reallocate) {
    void *block = nullptr;
    return reallocate(someBlock(), 8, &block);
}

// Every forwarding export, from the export list.
struct ForwardingCall {
    const char *name;
    HostOp op;
    ErrorCode (*call)(const QorBasicApi &api);
};

#define QORBASIC_FORWARDING_CALL(name)             \
  {#name, hostOpOf(decltype(QorBasicApi::name){}), \
   [](const QorBasicApi &api) { return callWithValidArguments(api.name); }},
const ForwardingCall forwardingCalls[] = {
    QORBASIC_FOR_EACH_FORWARDING_EXPORT(QORBASIC_FORWARDING_CALL)};
#undef QORBASIC_FORWARDING_CALL

const char *nameOf(HostOp op) {
    switch (op) {
    case HostOp::AcquireSuite: return "AcquireSuite";
    case HostOp::ReleaseSuite: return "ReleaseSuite";
    case HostOp::AllocateBlock: return "AllocateBlock";
    case HostOp::FreeBlock: return "FreeBlock";
    case HostOp::ReallocateBlock: return "ReallocateBlock";
    }
    return "?";
}

void PrintTo(HostOp op, std::ostream *out) {
    *out << nameOf(op);
}

bool isBlockOp(HostOp op) {
    return op == HostOp::AllocateBlock || op == HostOp::FreeBlock || op == HostOp::ReallocateBlock;
}

// A code only the host returns, different for each operation.
ErrorCode hostCode(HostOp op) {
    return 0x486F7300 + static_cast<ErrorCode>(op);  // 'Hos' and a number
}

void expectHostCall(MockHost &host, HostOp op) {
    const ErrorCode code = hostCode(op);
    switch (op) {
    case HostOp::AcquireSuite: EXPECT_CALL(host, AcquireSuite).WillOnce(Return(code)); break;
    case HostOp::ReleaseSuite: EXPECT_CALL(host, ReleaseSuite).WillOnce(Return(code)); break;
    case HostOp::AllocateBlock: EXPECT_CALL(host, AllocateBlock).WillOnce(Return(code)); break;
    case HostOp::FreeBlock: EXPECT_CALL(host, FreeBlock).WillOnce(Return(code)); break;
    case HostOp::ReallocateBlock: EXPECT_CALL(host, ReallocateBlock).WillOnce(Return(code)); break;
    }
}

void clearEntry(BasicFuncs &table, HostOp op) {
    switch (op) {
    case HostOp::AcquireSuite: table.AcquireSuite = nullptr; break;
    case HostOp::ReleaseSuite: table.ReleaseSuite = nullptr; break;
    case HostOp::AllocateBlock: table.AllocateBlock = nullptr; break;
    case HostOp::FreeBlock: table.FreeBlock = nullptr; break;
    case HostOp::ReallocateBlock: table.ReallocateBlock = nullptr; break;
    }
}

class LibraryMissingHostTest : public LoadedLibraryTest {
protected:
    // Makes every forwarding call once: those that `reaches` accepts must
    // return their host operation's code, the rest kNullArgumentError.
    template <typename Reaches>
    void expectForwarding(Reaches reaches) {
        for (const ForwardingCall &c : forwardingCalls) {
            const bool reached = reaches(c.op);
            if (reached) {
                expectHostCall(host, c.op);
            }
            EXPECT_EQ(c.call(api), reached ? hostCode(c.op) : kNullArgumentError) << c.name;
            ::testing::Mock::VerifyAndClearExpectations(&host);
        }
    }

    StrictMock<MockHost> host;
    AllocatorContext context = distinctContext(1);
};

TEST_F(LibraryMissingHostTest, BeforeInstallationEveryForwardingCallReturnsTheError) {
    expectForwarding([](HostOp) { return false; });
    EXPECT_EQ(api.QorBasicAcquireSuite("S", 1, nullptr), kNullArgumentError);
    EXPECT_EQ(api.QorBasicUndefined(), 0);
    EXPECT_EQ(api.QorBasicIsEqual("same", "same"), 1);
}

class LibraryMissingEntryTest : public LibraryMissingHostTest,
                                public ::testing::WithParamInterface<HostOp> {};

TEST_P(LibraryMissingEntryTest, ANullEntryRefusesOnlyTheCallsThatNeedIt) {
    const HostOp missing = GetParam();
    BasicFuncs table = host.table(&context);
    clearEntry(table, missing);
    api.SetUpBasicFuncs(&table);
    expectForwarding([missing](HostOp op) { return op != missing; });

    // A later complete installation replaces the stand-in.
    const BasicFuncs complete = host.table(&context);
    api.SetUpBasicFuncs(&complete);
    expectForwarding([](HostOp) { return true; });
}

TEST_P(LibraryMissingEntryTest, ANullEntryInstalledOverACompleteTableDropsTheOldOperation) {
    const HostOp missing = GetParam();
    const BasicFuncs complete = host.table(&context);
    api.SetUpBasicFuncs(&complete);
    expectForwarding([](HostOp) { return true; });

    // The same host's operations: a library that kept the old entry calls
    // the strict mock unexpectedly.
    BasicFuncs table = host.table(&context);
    clearEntry(table, missing);
    api.SetUpBasicFuncs(&table);
    expectForwarding([missing](HostOp op) { return op != missing; });
}

INSTANTIATE_TEST_SUITE_P(EachEntry, LibraryMissingEntryTest,
                         ::testing::Values(HostOp::AcquireSuite, HostOp::ReleaseSuite,
                                           HostOp::AllocateBlock, HostOp::FreeBlock,
                                           HostOp::ReallocateBlock),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

TEST_F(LibraryMissingHostTest, ANullContextRefusesEveryBlockCall) {
    const BasicFuncs table = host.table(nullptr);
    api.SetUpBasicFuncs(&table);
    expectForwarding([](HostOp op) { return !isBlockOp(op); });
}

TEST_F(LibraryMissingHostTest, ANullContextInstalledOverARealOneNeverReadsTheOldContext) {
    // The first context has a page of its own, which the host takes away
    // once the second table is installed, as a host freeing its context
    // would: a block call that still read the old context would crash.
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    static_assert(sizeof(AllocatorContext) <= 4096, "the context fits in one page");
    const AllocatorContext *first = new (page.data()) AllocatorContext(distinctContext(2));
    const BasicFuncs withContext = host.table(first);
    api.SetUpBasicFuncs(&withContext);
    expectForwarding([](HostOp) { return true; });

    const BasicFuncs withoutContext = host.table(nullptr);
    api.SetUpBasicFuncs(&withoutContext);
    ASSERT_TRUE(page.makeInaccessible());
    expectForwarding([](HostOp op) { return !isBlockOp(op); });
}

TEST_F(LibraryMissingHostTest, InstallingNullChangesNothing) {
    api.SetUpBasicFuncs(nullptr);
    expectForwarding([](HostOp) { return false; });

    const BasicFuncs table = host.table(&context);
    api.SetUpBasicFuncs(&table);
    api.SetUpBasicFuncs(nullptr);
    expectForwarding([](HostOp) { return true; });
}

TEST_F(LibraryMissingHostTest, UndefinedReturnsZeroBeforeAndAfterInstallation) {
    EXPECT_EQ(api.QorBasicUndefined(), 0);
    const BasicFuncs table = host.table(&context);
    api.SetUpBasicFuncs(&table);
    EXPECT_EQ(api.QorBasicUndefined(), 0);
}

}  // namespace
