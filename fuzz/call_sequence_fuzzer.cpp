// SPDX-License-Identifier: MIT
// Runs a sequence of calls chosen by the input against a freshly loaded copy
// of the library and a recording host, and checks after each call what the
// host received, what came back and what the result slot holds, against a
// model of the installed table. Then the same input drives the checked
// table over the reference host through the same copy.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checked_table_drive.h"
#include "fuzz_check.h"
#include "qorbasic.h"
#include "qorbasic_export_list.h"

namespace {

enum Op { Acquire, Release, Allocate, Free, Reallocate, OpCount };

// What the host operations last received, and what they answer.
struct Host {
    int calls = 0;
    Op op = Acquire;
    void *first = nullptr;  // reserved pointer or allocator handle
    const char *name = nullptr;
    int32_t version = 0;
    int32_t zero = 0;
    size_t size = 0;
    const char *label = nullptr;
    void *block = nullptr;
    void **slot = nullptr;
    void *slotOnEntry = nullptr;
    // The answer: a code, and whether to write `written` to the slot.
    ErrorCode code = 0;
    bool writes = false;
    void *written = nullptr;
};
Host host;

ErrorCode record(Op op, void *first, void **slot) {
    ++host.calls;
    host.op = op;
    host.first = first;
    host.slot = slot;
    host.slotOnEntry = slot != nullptr ? *slot : nullptr;
    if (slot != nullptr && host.writes) {
        *slot = host.written;
    }
    return host.code;
}

ErrorCode acquireSuite(void *reserved, const char *name, int32_t version, int32_t zero,
                       void **out) {
    host.name = name, host.version = version, host.zero = zero;
    return record(Acquire, reserved, out);
}
ErrorCode releaseSuite(void *reserved, const char *name, int32_t version, int32_t zero) {
    host.name = name, host.version = version, host.zero = zero;
    return record(Release, reserved, nullptr);
}
ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **out) {
    host.size = size, host.label = label;
    return record(Allocate, handle, out);
}
ErrorCode freeBlock(void *handle, void *block) {
    host.block = block;
    return record(Free, handle, nullptr);
}
ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label, void **out) {
    host.block = block, host.size = size, host.label = label;
    return record(Reallocate, handle, out);
}

// The exports of one loaded copy, and the block exports by family (0 basic,
// 1 sub).
struct Api {
    void *library = nullptr;
#define QORBASIC_API_FIELD(name) decltype(&::name) name = nullptr;
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_API_FIELD)
#undef QORBASIC_API_FIELD
    decltype(&::QorBasicAllocateBlock) allocate[2] = {};
    decltype(&::QorBasicFreeBlock) free[2] = {};
    decltype(&::QorBasicReallocateBlock) reallocate[2] = {};
};

template <typename F>
void resolve(void *library, const char *name, F *into) {
    *into = reinterpret_cast<F>(dlsym(library, name));
    CHECK(*into != nullptr);
}

Api load() {
    Api api;
    api.library = dlopen(QORBASIC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    CHECK(api.library != nullptr);
#define QORBASIC_RESOLVE(name) resolve(api.library, #name, &api.name);
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_RESOLVE)
#undef QORBASIC_RESOLVE
    api.allocate[0] = api.QorBasicAllocateBlock;
    api.allocate[1] = api.QorSubAllocateBlock;
    api.free[0] = api.QorBasicFreeBlock;
    api.free[1] = api.QorSubFreeBlock;
    api.reallocate[0] = api.QorBasicReallocateBlock;
    api.reallocate[1] = api.QorSubReallocateBlock;
    return api;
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
    Api api = load();
    Model model;
    host = Host{};

    while (input.remaining_bytes() > 0) {
        const int choice = input.ConsumeIntegralInRange(0, 9);
        host.code = input.ConsumeIntegral<int32_t>();
        host.writes = input.ConsumeBool();
        host.written = &blockStorage[1];
        const int callsBefore = host.calls;
        bool reached = false;

        if (choice == 0) {  // install a table, entries and context as chosen
            const uint8_t present = input.ConsumeIntegral<uint8_t>();
            const int contextChoice = input.ConsumeIntegralInRange(0, 3);
            if (contextChoice == 3) {
                api.SetUpBasicFuncs(nullptr);  // changes nothing
            } else {
                BasicFuncs table{
                    acquireSuite,    releaseSuite,
                    allocateBlock,   freeBlock,
                    reallocateBlock, contextChoice == 2 ? nullptr : &contexts[contextChoice]};
                void **entries = reinterpret_cast<void **>(&table);
                for (int op = 0; op < OpCount; ++op) {
                    model.entry[op] = (present >> op) & 1;
                    if (!model.entry[op]) {
                        entries[op] = nullptr;
                    }
                }
                model.context = contextChoice == 2 ? nullptr : &contexts[contextChoice];
                api.SetUpBasicFuncs(&table);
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
            const ErrorCode code = op == Acquire
                                       ? api.QorBasicAcquireSuite(name, version, slotArgument)
                                       : api.QorBasicReleaseSuite(name, version);
            reached = name != nullptr && slotArgument != nullptr && model.forwards(op);
            CHECK(code == (reached ? host.code : kNullArgumentError));
            if (op == Acquire && slotArgument != nullptr) {
                // Cleared first on every path; then only the host writes it.
                CHECK(slot == (reached && host.writes ? host.written : nullptr));
            }
            if (op == Acquire && slotArgument == nullptr) {
                CHECK(slot == &blockStorage[0]);
            }
            if (reached) {
                CHECK(host.op == op && host.first == nullptr && host.zero == 0);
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
                code = api.allocate[family](blockSize, slotArgument);
                argumentsGiven = slotArgument != nullptr;
            } else if (op == Free) {
                code = api.free[family](block);
                argumentsGiven = block != nullptr;
                slotArgument = nullptr;
            } else {
                code = api.reallocate[family](block, blockSize, slotArgument);
                argumentsGiven = block != nullptr && slotArgument != nullptr;
            }
            reached = argumentsGiven && model.forwards(op);
            CHECK(code == (reached ? host.code : kNullArgumentError));
            if (slotArgument != nullptr) {
                CHECK(slot == (reached && host.writes ? host.written : clientValue));
            }
            if (reached) {
                CHECK(host.op == op && host.first == handleOf(model.context, family, op));
                // The slot reaches the host as the client left it.
                CHECK(op == Free ||
                      (host.size == blockSize && host.label != nullptr && host.label[0] == '\0' &&
                       host.slot == &slot && host.slotOnEntry == clientValue));
                CHECK(op == Allocate || host.block == block);
            }
        } else {  // the two that never reach the host
            const std::string a = input.ConsumeRandomLengthString(64);
            const std::string b = input.ConsumeBool() ? a : input.ConsumeRandomLengthString(64);
            CHECK(api.QorBasicIsEqual(a.c_str(), b.c_str()) ==
                  (std::strcmp(a.c_str(), b.c_str()) == 0));
            CHECK(api.QorBasicIsEqual(nullptr, b.c_str()) == 0 &&
                  api.QorBasicIsEqual(a.c_str(), nullptr) == 0);
            CHECK(api.QorBasicUndefined() == 0);
        }
        CHECK(host.calls == callsBefore + (reached ? 1 : 0));
    }
    driveCheckedTable(api.library, data, size);
    dlclose(api.library);
    return 0;
}
