// SPDX-License-Identifier: MIT
// The tests' trivial host itself: what other tests read of its record must be what the calls
// brought, and its context's words must stand where the tests say they do.
#include <cstddef>

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "test_host.h"

namespace {

// Each operation that takes a result slot, called straight on the trivial host's table.
struct SlotCall {
    const char *name;
    ErrorCode (*call)(const BasicFuncs &table, void **slot);
};

const SlotCall slotCalls[] = {
    {"AcquireSuite", [](const BasicFuncs &table,
                        void **slot) { return table.AcquireSuite(nullptr, "Suite", 1, 0, slot); }},
    {"AllocateBlock", [](const BasicFuncs &table,
                         void **slot) { return table.AllocateBlock(nullptr, 8, "", slot); }},
    {"ReallocateBlock",
     [](const BasicFuncs &table, void **slot) {
         return table.ReallocateBlock(nullptr, *slot, 8, "", slot);
     }},
};

TEST(TestHostTest, RecordsTheSlotAsItWasWhenTheCallArrived) {
    const BasicFuncs table = TestHostTable(nullptr);
    int before = 0;
    int written = 0;
    for (const SlotCall &c : slotCalls) {
        testHost = TestHost{};
        testHost.records = 1;
        testHost.writesSlot = 1;
        testHost.slotValue = &written;
        void *slot = &before;
        EXPECT_EQ(c.call(table, &slot), 0) << c.name;
        EXPECT_EQ(testHost.last.slotOnEntry, &before) << c.name << ": recorded after writing";
        EXPECT_EQ(slot, &written) << c.name;
    }
    testHost = TestHost{};
}

TEST(TestHostTest, ContextWordsStandInTheOrderOfTheContext) {
    // The six words as the context declares them: each family's allocate, free and reallocate.
    void *AllocatorContext::*const words[6] = {
        &AllocatorContext::BasicAllocateHandle,   &AllocatorContext::BasicFreeHandle,
        &AllocatorContext::BasicReallocateHandle, &AllocatorContext::SubAllocateHandle,
        &AllocatorContext::SubFreeHandle,         &AllocatorContext::SubReallocateHandle};
    char handles[6];
    const AllocatorContext context = TestHostContext(handles);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(context.*words[i], &handles[i]) << "word " << i;
    }
}

}  // namespace
