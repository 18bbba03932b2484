// SPDX-License-Identifier: MIT
// The library's forwarding against a model of its installed table: a
// sequence of calls chosen by the input, made to the exports over a
// recording host, and after each call what the host received, what came
// back and what the result slot holds, checked against the model. Each
// input starts from the table as loading leaves it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "block_exports.h"
#include "fuzz_check.h"
#include "qorbasic.h"
#include "test_host.h"

namespace {

// The host operations, as the trivial host numbers them.
using Op = TestHostOperation;
constexpr Op Acquire = kTestHostAcquireSuite;
constexpr Op Release = kTestHostReleaseSuite;
constexpr Op Allocate = kTestHostAllocateBlock;
constexpr Op Free = kTestHostFreeBlock;
constexpr Op Reallocate = kTestHostReallocateBlock;
constexpr int OpCount = kTestHostOperations;

// Every operation answers `code` to the next call.
void answerWith(ErrorCode code) {
    for (ErrorCode &answer : testHost.codes) {
        answer = code;
    }
}

// What the library should hold: which entries it forwards to, and the
// context it reads handles from.
struct Model {
    bool entry[OpCount] = {};
    AllocatorContext *context = nullptr;

    bool forwards(Op op) const {
        const bool block = op == Allocate || op == Free || op == Reallocate;
        return entry[op] && (!block || context != nullptr);
    }
};

void *handleOf(const AllocatorContext *context, int family, Op op) {
    static void *AllocatorContext::*const words[2][3] = {
        {&AllocatorContext::BasicAllocateHandle, &AllocatorContext::BasicFreeHandle,
         &AllocatorContext::BasicReallocateHandle},
        {&AllocatorContext::SubAllocateHandle, &AllocatorContext::SubFreeHandle,
         &AllocatorContext::SubReallocateHandle}};
    return context->*words[family][op - Allocate];
}

const char *const names[] = {"Widget Suite", "", "W"};
// Distinct addresses: a block, what the host writes to a slot, and what a
// client left in a slot before the call.
char blockStorage[3];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static AllocatorContext contexts[2];
    FuzzedDataProvider input(data, size);
    // A table with no entry and no Context puts back every stand-in the
    // library starts with: the table as loading leaves it.
    const BasicFuncs nothing = {};
    SetUpBasicFuncs(&nothing);
    Model model;
    testHost = TestHost{};
    testHost.records = 1;
    const TestHostCall &host = testHost.last;

    while (input.remaining_bytes() > 0) {
        const int choice = input.ConsumeIntegralInRange(0, 9);
        const ErrorCode answer = input.ConsumeIntegral<int32_t>();
        answerWith(answer);
        testHost.writesSlot = input.ConsumeBool();
        testHost.slotValue = &blockStorage[1];
        const long callsBefore = testHost.calls;
        bool reached = false;

        if (choice == 0) {  // install a table, entries and context as chosen
            const uint8_t present = input.ConsumeIntegral<uint8_t>();
            const int contextChoice = input.ConsumeIntegralInRange(0, 3);
            if (contextChoice == 3) {
                SetUpBasicFuncs(nullptr);  // changes nothing
            } else {
                BasicFuncs table =
                    TestHostTable(contextChoice == 2 ? nullptr : &contexts[contextChoice]);
                void **entries = reinterpret_cast<void **>(&table);
                for (int op = 0; op < OpCount; ++op) {
                    model.entry[op] = (present >> op) & 1;
                    if (!model.entry[op]) {
                        entries[op] = nullptr;
                    }
                }
                model.context = contextChoice == 2 ? nullptr : &contexts[contextChoice];
                SetUpBasicFuncs(&table);
                std::memset(&table, 0xA5, sizeof table);  // the library keeps its own copy
            }
        } else if (choice == 1) {  // the host changes a handle word
            AllocatorContext &context = contexts[input.ConsumeIntegralInRange(0, 1)];
            void **words = reinterpret_cast<void **>(&context);
            words[input.ConsumeIntegralInRange(0, 23)] =
                reinterpret_cast<void *>(input.ConsumeIntegral<uintptr_t>());
        } else if (choice == 2 || choice == 3) {  // suites
            const char *name =
                input.ConsumeBool() ? nullptr : names[input.ConsumeIntegralInRange(0, 2)];
            const int32_t version = input.ConsumeIntegral<int32_t>();
            const Op op = choice == 2 ? Acquire : Release;
            void *slot = &blockStorage[0];
            const bool slotGiven = op == Acquire && input.ConsumeBool();
            void **slotArgument = op == Acquire && !slotGiven ? nullptr : &slot;
            const ErrorCode code = op == Acquire ? QorBasicAcquireSuite(name, version, slotArgument)
                                                 : QorBasicReleaseSuite(name, version);
            reached = name != nullptr && slotArgument != nullptr && model.forwards(op);
            CHECK(code == (reached ? answer : kNullArgumentError));
            if (op == Acquire && slotArgument != nullptr) {
                // Cleared first on every path; then only the host writes it.
                CHECK(slot == (reached && testHost.writesSlot ? testHost.slotValue : nullptr));
            }
            if (op == Acquire && slotArgument == nullptr) {
                CHECK(slot == &blockStorage[0]);
            }
            if (reached) {
                CHECK(host.operation == op && host.first == nullptr && host.reservedZero == 0);
                CHECK(host.name == name && host.version == version);
                CHECK(op == Release || (host.slot == &slot && host.slotOnEntry == nullptr));
            }
        } else if (choice >= 4 && choice <= 6) {  // blocks, either family
            const int family = input.ConsumeIntegralInRange(0, 1);
            const Op op = static_cast<Op>(Allocate + (choice - 4));
            void *block = input.ConsumeBool() ? nullptr : &blockStorage[0];
            const size_t blockSize = input.ConsumeIntegral<size_t>();
            void *const clientValue = &blockStorage[2];
            void *slot = clientValue;
            void **slotArgument = input.ConsumeBool() ? nullptr : &slot;
            ErrorCode code = 0;
            bool argumentsGiven = false;
            if (op == Allocate) {
                code = blockExports.allocate[family](blockSize, slotArgument);
                argumentsGiven = slotArgument != nullptr;
            } else if (op == Free) {
                code = blockExports.free[family](block);
                argumentsGiven = block != nullptr;
                slotArgument = nullptr;
            } else {
                code = blockExports.reallocate[family](block, blockSize, slotArgument);
                argumentsGiven = block != nullptr && slotArgument != nullptr;
            }
            reached = argumentsGiven && model.forwards(op);
            CHECK(code == (reached ? answer : kNullArgumentError));
            if (slotArgument != nullptr) {
                CHECK(slot == (reached && testHost.writesSlot ? testHost.slotValue : clientValue));
            }
            if (reached) {
                CHECK(host.operation == op && host.first == handleOf(model.context, family, op));
                // The slot reaches the host as the client left it.
                CHECK(op == Free ||
                      (host.size == blockSize && host.label != nullptr && host.label[0] == '\0' &&
                       host.slot == &slot && host.slotOnEntry == clientValue));
                CHECK(op == Allocate || host.block == block);
            }
        } else {  // the two that never reach the host
            const std::string a = input.ConsumeRandomLengthString(64);
            const std::string b = input.ConsumeBool() ? a : input.ConsumeRandomLengthString(64);
            CHECK(QorBasicIsEqual(a.c_str(), b.c_str()) ==
                  (std::strcmp(a.c_str(), b.c_str()) == 0));
            CHECK(QorBasicIsEqual(nullptr, b.c_str()) == 0 &&
                  QorBasicIsEqual(a.c_str(), nullptr) == 0);
            CHECK(QorBasicUndefined() == 0);
        }
        CHECK(testHost.calls == callsBefore + (reached ? 1 : 0));
    }
    return 0;
}
