// SPDX-License-Identifier: MIT
// What each forwarding export hands the installed host, and what it returns.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "loaded_library_test.h"
#include "mock_host.h"

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;

// Makes a pointer out of a plain number. It points at no object, so the tests only pass it along
// and compare it, and nothing may dereference it.
void *fakePointer(uintptr_t value) {
    return reinterpret_cast<void *>(value);
}

// A library with a strict mock host installed: any host call a test does not
// expect fails it.
class LibraryInstalledHostTest : public LoadedLibraryTest {
protected:
    // A fatal failure in the base SetUp ends only that function, so it is checked here before api
    // is used. The table is a local that dies when SetUp returns, so the tests that follow also
    // rely on the library keeping its own copy of it.
    void SetUp() override {
        LoadedLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const BasicFuncs table = host.table(&context);
        api.SetUpBasicFuncs(&table);
    }

    StrictMock<MockHost> host;
    // The installed table holds this member's address, so it has to live as long as the test makes
    // calls. Tests look up the expected handles with contextWord(1, n), whose 1 matches the
    // argument here.
    AllocatorContext context = distinctContext(1);
};

// ---- suites ---------------------------------------------------------------

struct SuiteCase {
    int32_t version;
    ErrorCode hostCode;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages, in place of a dump of raw bytes.
void PrintTo(const SuiteCase &c, std::ostream *out) {
    *out << "version " << c.version << ", host code " << c.hostCode;
}

class LibrarySuiteForwardingTest : public LibraryInstalledHostTest,
                                   public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(LibrarySuiteForwardingTest, AcquireClearsTheSlotAndPassesEverythingThrough) {
    const SuiteCase c = GetParam();
    const char name[] = "Widget Suite";
    void *const suite = fakePointer(0x5117e);
    // The slot starts non-null so that clearing it can be seen. With the case {2, -1} the host
    // writes nothing, and the slot must go from 0xdead to null.
    void *slot = fakePointer(0xdead);
    // The host stores the suite only when it succeeds; on failure the slot
    // must still read null, whatever the client had in it.
    EXPECT_CALL(host, AcquireSuite(nullptr, name, c.version, 0, &slot))
        .WillOnce(Invoke([&](void *, const char *, int32_t, int32_t, void **out) {
            // This is checked inside the host's action, because a library that cleared the slot
            // only after a failed call would look the same from outside.
            EXPECT_EQ(*out, nullptr) << "slot not cleared before the host ran";
            if (c.hostCode == 0) {
                *out = suite;
            }
            return c.hostCode;
        }));

    EXPECT_EQ(api.QorBasicAcquireSuite(name, c.version, &slot), c.hostCode);
    EXPECT_EQ(slot, c.hostCode == 0 ? suite : nullptr);
}

TEST_P(LibrarySuiteForwardingTest, ReleasePassesEverythingThrough) {
    const SuiteCase c = GetParam();
    const char name[] = "Widget Suite";
    // gmock compares a plain char pointer by address, so this expects the client's own name
    // pointer and not merely equal text. The leading null and the trailing 0 are arguments the
    // library adds itself.
    EXPECT_CALL(host, ReleaseSuite(nullptr, name, c.version, 0)).WillOnce(Return(c.hostCode));

    EXPECT_EQ(api.QorBasicReleaseSuite(name, c.version), c.hostCode);
}

INSTANTIATE_TEST_SUITE_P(
    VersionsAndCodes, LibrarySuiteForwardingTest,
    ::testing::Values(SuiteCase{1, 0}, SuiteCase{0, 0}, SuiteCase{-1, 0}, SuiteCase{INT32_MAX, 0},
                      SuiteCase{INT32_MIN, 0x4E6F7065 /* 'Nope' */}, SuiteCase{2, -1},
                      SuiteCase{3, 1}, SuiteCase{4, kNullArgumentError}),
    [](const ::testing::TestParamInfo<SuiteCase> &info) {
        // Version1HostCode0, VersionMinus2147483648HostCode1315926117 ...
        const auto number = [](int64_t n) {
            // Test names may not hold a minus sign, hence the word. Taking int64_t lets INT32_MIN
            // be negated without overflow: -2147483648 becomes "Minus2147483648".
            return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n);
        };
        return "Version" + number(info.param.version) + "HostCode" + number(info.param.hostCode);
    });

// No expectation is set, so the strict mock fails the test on any host call. The slot must still
// be cleared when the name is refused.
TEST_F(LibraryInstalledHostTest, SuiteCallsWithANullNameNeverReachTheHost) {
    void *slot = fakePointer(0xdead);
    EXPECT_EQ(api.QorBasicAcquireSuite(nullptr, 1, &slot), kNullArgumentError);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(api.QorBasicReleaseSuite(nullptr, 1), kNullArgumentError);
}

TEST_F(LibraryInstalledHostTest, AcquireWithANullSlotReturnsTheErrorAndCallsNothing) {
    EXPECT_EQ(api.QorBasicAcquireSuite("Widget Suite", 1, nullptr), kNullArgumentError);
    EXPECT_EQ(api.QorBasicAcquireSuite(nullptr, 1, nullptr), kNullArgumentError);
}

// ---- blocks ---------------------------------------------------------------

// One allocator family: its three exports and the context words they pass.
struct Family {
    const char *name;
    // Pointers to members of the export table, not function addresses: they are applied to api at
    // call time, so a Family can be a constant that exists before a library is loaded. The Sub
    // exports must have the same signatures as the Basic ones to fit here.
    decltype(QorBasicApi::QorBasicAllocateBlock) QorBasicApi::*allocate;
    decltype(QorBasicApi::QorBasicFreeBlock) QorBasicApi::*free;
    decltype(QorBasicApi::QorBasicReallocateBlock) QorBasicApi::*reallocate;
    // Indexes for contextWord, naming the context word the host should receive as its first
    // argument. The three differ, so a library that passes the free handle to an allocation is
    // caught.
    size_t allocateWord, freeWord, reallocateWord;
};

const Family basicFamily{"Basic",
                         &QorBasicApi::QorBasicAllocateBlock,
                         &QorBasicApi::QorBasicFreeBlock,
                         &QorBasicApi::QorBasicReallocateBlock,
                         1,
                         2,
                         3};
const Family subFamily{"Sub",
                       &QorBasicApi::QorSubAllocateBlock,
                       &QorBasicApi::QorSubFreeBlock,
                       &QorBasicApi::QorSubReallocateBlock,
                       21,
                       22,
                       23};

void PrintTo(const Family &family, std::ostream *out) {
    *out << family.name;
}

class LibraryBlockForwardingTest : public LibraryInstalledHostTest,
                                   public ::testing::WithParamInterface<Family> {
protected:
    // Picks the family's export out of api through the member pointer and calls it, so one test
    // body serves both families.
    ErrorCode allocate(size_t size, void **out) { return (api.*GetParam().allocate)(size, out); }
    ErrorCode free(void *block) { return (api.*GetParam().free)(block); }
    ErrorCode reallocate(void *block, size_t size, void **out) {
        return (api.*GetParam().reallocate)(block, size, out);
    }
    // The handle expected for a word of the fixture's own context, number 1.
    void *handle(size_t word) const { return contextWord(1, word); }
};

TEST_P(LibraryBlockForwardingTest, AllocatePassesItsHandleSizeAndSlotAndTheEmptyLabel) {
    const void *clientValue = fakePointer(0xc11e);
    // Sizes 0 and SIZE_MAX are here because the library must not judge sizes: both have to arrive
    // at the host unchanged.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{64}, SIZE_MAX}) {
        for (const ErrorCode code : {0, 0x4F6F6D21 /* 'Oom!' */}) {
            void *slot = const_cast<void *>(clientValue);
            // Expecting &slot itself means the host gets the client's variable, not a temporary
            // that is copied back later. StrEq checks only the label's text; its address has a
            // test of its own below.
            EXPECT_CALL(host, AllocateBlock(handle(GetParam().allocateWord), size,
                                            ::testing::StrEq(""), &slot))
                .WillOnce(Return(code));
            EXPECT_EQ(allocate(size, &slot), code) << "size " << size;
            // The mock writes nothing, even when it returns 0, so any change to the slot would be
            // the library's doing.
            EXPECT_EQ(slot, clientValue) << "the library wrote the result slot";
        }
    }
}

TEST_P(LibraryBlockForwardingTest, FreePassesItsHandleAndTheBlock) {
    void *const block = fakePointer(0xb10c);
    for (const ErrorCode code : {0, -3, 0x42616442 /* 'BadB' */}) {
        // Each round adds an expectation with the same arguments. gmock tries the newest first, so
        // the used-up ones from earlier rounds are not matched again.
        EXPECT_CALL(host, FreeBlock(handle(GetParam().freeWord), block)).WillOnce(Return(code));
        EXPECT_EQ(free(block), code);
    }
}

TEST_P(LibraryBlockForwardingTest, ReallocatePassesItsHandleBlockSizeAndSlot) {
    void *const block = fakePointer(0xb10c);
    void *const resized = fakePointer(0xb10d);
    for (const size_t size : {size_t{0}, size_t{100}, SIZE_MAX}) {
        void *slot = nullptr;
        // SetArgPointee counts arguments from zero, so index 4 below is the fifth one, the result
        // slot.
        EXPECT_CALL(host, ReallocateBlock(handle(GetParam().reallocateWord), block, size,
                                          ::testing::StrEq(""), &slot))
            .WillOnce(DoAll(::testing::SetArgPointee<4>(resized), Return(0)));
        EXPECT_EQ(reallocate(block, size, &slot), 0) << "size " << size;
        EXPECT_EQ(slot, resized);
    }
    void *slot = block;
    // The handle and label are wildcards because the loop above has already checked them. The host
    // fails with 12 and leaves the slot alone, so it must still hold the old block.
    EXPECT_CALL(host, ReallocateBlock(_, block, 7, _, &slot)).WillOnce(Return(12));
    EXPECT_EQ(reallocate(block, 7, &slot), 12);
    EXPECT_EQ(slot, block) << "a failed resize must leave the slot as the host left it";
}

// Covers a null block, a null slot and both together.
TEST_P(LibraryBlockForwardingTest, NullPointersNeverReachTheHost) {
    void *block = fakePointer(0xb10c);
    void *slot = fakePointer(0x5107);
    EXPECT_EQ(allocate(16, nullptr), kNullArgumentError);
    EXPECT_EQ(free(nullptr), kNullArgumentError);
    EXPECT_EQ(reallocate(nullptr, 16, &slot), kNullArgumentError);
    EXPECT_EQ(reallocate(block, 16, nullptr), kNullArgumentError);
    EXPECT_EQ(reallocate(nullptr, 16, nullptr), kNullArgumentError);
    // Unlike a refused suite acquisition, which clears its slot, a refused resize leaves the
    // client's value in place.
    EXPECT_EQ(slot, fakePointer(0x5107));
}

INSTANTIATE_TEST_SUITE_P(BothAllocators, LibraryBlockForwardingTest,
                         ::testing::Values(basicFamily, subFamily),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LibraryInstalledHostTest, EveryBlockCallOfBothFamiliesPassesTheSameLabel) {
    std::vector<const char *> labels;
    // Records the pointer, not the text, so that addresses can be compared afterwards, and returns
    // 0 as the host's code.
    const auto keepLabel = [&labels](const char *label) {
        labels.push_back(label);
        return 0;
    };
    EXPECT_CALL(host, AllocateBlock(_, _, _, _))
        .Times(2)
        .WillRepeatedly(
            [&](void *, size_t, const char *label, void **) { return keepLabel(label); });
    EXPECT_CALL(host, ReallocateBlock(_, _, _, _, _))
        .Times(2)
        .WillRepeatedly(
            [&](void *, void *, size_t, const char *label, void **) { return keepLabel(label); });
    void *slot = nullptr;
    api.QorBasicAllocateBlock(1, &slot);
    api.QorSubAllocateBlock(2, &slot);
    // The block has to be non-null, or the call would be refused before it reached the host and no
    // label would be recorded.
    api.QorBasicReallocateBlock(fakePointer(0xb10c), 3, &slot);
    api.QorSubReallocateBlock(fakePointer(0xb10c), 4, &slot);

    // ASSERT, not EXPECT: the lines below index labels and must not run if a call went missing.
    ASSERT_EQ(labels.size(), 4U);
    EXPECT_STREQ(labels[0], "");
    for (const char *label : labels) {
        EXPECT_EQ(label, labels[0]) << "a host may compare the label's address";
    }
}

// ---- the installed table ----------------------------------------------------

TEST_F(LibraryInstalledHostTest, TheInstalledTableIsACopyOfTheHostsOwn) {
    StrictMock<MockHost> other;  // now the live host: the first must not be reached
    BasicFuncs table = other.table(&context);
    api.SetUpBasicFuncs(&table);
    // Wipes the caller's record after installation. A library that had kept its address would now
    // find null entries and not reach the expected calls.
    table = BasicFuncs{};  // the host reuses its record

    EXPECT_CALL(other, FreeBlock(contextWord(1, 2), fakePointer(8))).WillOnce(Return(0));
    EXPECT_CALL(other, ReleaseSuite(nullptr, _, 5, 0)).WillOnce(Return(0));
    EXPECT_EQ(api.QorBasicFreeBlock(fakePointer(8)), 0);
    EXPECT_EQ(api.QorBasicReleaseSuite("S", 5), 0);
}

TEST_F(LibraryInstalledHostTest, HandleWordsAreReadAtEveryCall) {
    void *slot = nullptr;
    EXPECT_CALL(host, AllocateBlock(contextWord(1, 1), 8, _, &slot)).WillOnce(Return(0));
    api.QorBasicAllocateBlock(8, &slot);

    // Changes the context after installation, without installing again. Handles cached at
    // installation time would still be the old words, which the expectations below do not accept.
    context.BasicAllocateHandle = fakePointer(0x4e3);
    context.SubFreeHandle = fakePointer(0x4e4);
    EXPECT_CALL(host, AllocateBlock(fakePointer(0x4e3), 8, _, &slot)).WillOnce(Return(0));
    EXPECT_CALL(host, FreeBlock(fakePointer(0x4e4), fakePointer(9))).WillOnce(Return(0));
    api.QorBasicAllocateBlock(8, &slot);
    api.QorSubFreeBlock(fakePointer(9));
}

TEST_F(LibraryInstalledHostTest, ASecondInstallationSendsBlockCallsToTheNewContext) {
    const AllocatorContext second = distinctContext(2);
    // The host stays the same and only the context differs, so the handle words alone show which
    // context a call used. A leftover from context 1 matches no expectation here.
    const BasicFuncs table = host.table(&second);
    api.SetUpBasicFuncs(&table);

    void *slot = nullptr;
    EXPECT_CALL(host, AllocateBlock(contextWord(2, 1), 4, _, &slot)).WillOnce(Return(0));
    EXPECT_CALL(host, FreeBlock(contextWord(2, 22), fakePointer(5))).WillOnce(Return(0));
    EXPECT_CALL(host, ReallocateBlock(contextWord(2, 23), fakePointer(5), 6, _, &slot))
        .WillOnce(Return(0));
    api.QorBasicAllocateBlock(4, &slot);
    api.QorSubFreeBlock(fakePointer(5));
    api.QorSubReallocateBlock(fakePointer(5), 6, &slot);
}

}  // namespace
