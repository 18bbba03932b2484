// SPDX-License-Identifier: MIT
// The checked table held against the reference host: a sequence of calls
// chosen by the input, made through the library with the checked table over
// the reference host installed. Every call the reference host would refuse,
// the checked table refuses first, with the same code, and the host never
// sees it; every other call reaches the host and returns its code; and both
// reports agree on the suites held and the blocks live.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "block_exports.h"
#include "fuzz_check.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

int widgetOne = 1;
int widgetTwo = 2;
const char *const names[] = {"Widget Suite", "Gadget Suite"};
// Addresses no heap hands out.
char strangers[4];

// The host's own handle words, to ask the host itself what it would answer.
void *AllocatorContext::*const freeWords[2] = {&AllocatorContext::BasicFreeHandle,
                                               &AllocatorContext::SubFreeHandle};
void *AllocatorContext::*const reallocateWords[2] = {&AllocatorContext::BasicReallocateHandle,
                                                     &AllocatorContext::SubReallocateHandle};

// What the drive has seen succeed: the blocks live in each family with their
// sizes, the addresses freed and not handed out since, and the acquisitions.
struct Model {
    std::map<void *, std::size_t> live[2];
    std::vector<void *> freed;
    std::map<std::pair<std::string, std::int32_t>, int> held;

    void handOut(int family, void *block, std::size_t size) {
        CHECK(block != nullptr && live[0].count(block) == 0 && live[1].count(block) == 0);
        live[family][block] = size;
        freed.erase(std::remove(freed.begin(), freed.end(), block), freed.end());
    }

    void drop(int family, void *block) {
        live[family].erase(block);
        freed.push_back(block);
    }

    // The reference host's code for a free or resize of `block` in `family`
    // when it is not live there.
    ErrorCode refusal(int family, void *block) const {
        if (live[1 - family].count(block) != 0) {
            return kHostWrongHeapError;
        }
        return std::find(freed.begin(), freed.end(), block) != freed.end() ? kHostFreedBlockError
                                                                           : kHostUnknownBlockError;
    }
};

// A block the input picks: live in the family called, live in the other,
// freed, or one no heap gave out.
void *pickBlock(FuzzedDataProvider &input, const Model &model, int family) {
    const auto nth = [&input](const auto &blocks) {
        auto at = blocks.begin();
        std::advance(at, input.ConsumeIntegralInRange<std::size_t>(0, blocks.size() - 1));
        return at;
    };
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        if (!model.live[family].empty()) {
            return nth(model.live[family])->first;
        }
        break;
    case 1:
        if (!model.live[1 - family].empty()) {
            return nth(model.live[1 - family])->first;
        }
        break;
    case 2:
        if (!model.freed.empty()) {
            return *nth(model.freed);
        }
        break;
    default: break;
    }
    return &strangers[input.ConsumeIntegralInRange(0, 3)];
}

// The suites held and blocks live, as each report states them, agree.
void checkReportsAgree(const CheckedTable &checked, const ReferenceHost &host) {
    const CheckedReport seen = checked.report();
    const Report real = host.report();
    CHECK(seen.heldSuites.size() == real.heldSuites.size());
    for (std::size_t i = 0; i < seen.heldSuites.size(); ++i) {
        CHECK(seen.heldSuites[i].name == real.heldSuites[i].name);
        CHECK(seen.heldSuites[i].version == real.heldSuites[i].version);
        CHECK(seen.heldSuites[i].references == real.heldSuites[i].references);
    }
    CHECK(seen.basic.liveBlocks == real.basic.liveBlocks);
    CHECK(seen.basic.liveBytes == real.basic.liveBytes);
    CHECK(seen.sub.liveBlocks == real.sub.liveBlocks);
    CHECK(seen.sub.liveBytes == real.sub.liveBytes);
    CHECK(seen.hostFaults.total() == 0);
}

// Makes the calls `input` chooses; each must agree with `model`.
void run(FuzzedDataProvider &input, const ReferenceHost &host, Model &model, const int &reached) {
    const BasicFuncs &real = host.table();
    while (input.remaining_bytes() > 0) {
        const int reachedBefore = reached;
        const int choice = input.ConsumeIntegralInRange(0, 4);
        const int family = input.ConsumeIntegralInRange(0, 1);
        if (choice <= 1) {  // suites
            const char *name = names[input.ConsumeIntegralInRange(0, 1)];
            const std::int32_t version = input.ConsumeIntegralInRange(0, 3);
            const bool registered = name == names[0] && (version == 1 || version == 2);
            const ErrorCode miss =
                name != names[0] ? kHostUnknownSuiteError : kHostUnknownVersionError;
            int &held = model.held[{name, version}];
            if (choice == 0) {
                void *suite = nullptr;
                const ErrorCode code = QorBasicAcquireSuite(name, version, &suite);
                CHECK(reached == reachedBefore + 1);
                CHECK(code == (registered ? 0 : miss));
                CHECK(suite == (!registered ? nullptr : version == 1 ? &widgetOne : &widgetTwo));
                held += code == 0 ? 1 : 0;
            } else if (held > 0) {
                CHECK(QorBasicReleaseSuite(name, version) == 0);
                CHECK(reached == reachedBefore + 1);
                --held;
            } else {
                CHECK(QorBasicReleaseSuite(name, version) == kHostNotAcquiredError);
                CHECK(reached == reachedBefore);
                // The host, asked itself, refuses as well: with the same code
                // for a suite it has, with its miss for one it has not.
                const ErrorCode own = real.ReleaseSuite(nullptr, name, version, 0);
                CHECK(own == (registered ? kHostNotAcquiredError : miss));
            }
            if (held == 0) {
                model.held.erase({name, version});
            }
        } else if (choice == 2) {  // allocate
            const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 256);
            void *block = nullptr;
            CHECK(blockExports.allocate[family](size, &block) == 0);
            CHECK(reached == reachedBefore + 1);
            model.handOut(family, block, size);
        } else {  // free or resize
            void *block = pickBlock(input, model, family);
            const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 256);
            const bool live = model.live[family].count(block) != 0;
            const ErrorCode expected = live ? 0 : model.refusal(family, block);
            void *slot = &strangers[0];
            const ErrorCode code = choice == 3
                                       ? blockExports.free[family](block)
                                       : blockExports.reallocate[family](block, size, &slot);
            CHECK(code == expected);
            CHECK(reached == reachedBefore + (live ? 1 : 0));
            if (live) {
                model.drop(family, block);
                if (choice == 4) {
                    model.handOut(family, slot, size);
                }
                continue;
            }
            CHECK(slot == &strangers[0]);
            // The host, asked itself, refuses with the same code.
            void *const handle =
                host.context().*(choice == 3 ? freeWords : reallocateWords)[family];
            const ErrorCode own = choice == 3
                                      ? real.FreeBlock(handle, block)
                                      : real.ReallocateBlock(handle, block, size, "", &slot);
            CHECK(own == expected);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    ReferenceHost host;
    CHECK(host.registerSuite(names[0], 1, &widgetOne));
    CHECK(host.registerSuite(names[0], 2, &widgetTwo));
    int reached = 0;
    host.setCallObserver([&reached](const qorbasic::host::CallEvent &) { ++reached; });
    // The misuse each input makes on purpose is no finding.
    host.setUncleanEndHandler([](const Report &) {});
    {
        CheckedTable checked(host.table());
        checked.setUncleanEndHandler([](const CheckedReport &) {});
        SetUpBasicFuncs(&checked.table());
        Model model;
        run(input, host, model, reached);
        checkReportsAgree(checked, host);

        // Everything given back through the checked table leaves both clean
        // of leaks.
        for (const auto &suite : model.held) {
            for (int i = 0; i < suite.second; ++i) {
                CHECK(QorBasicReleaseSuite(suite.first.first.c_str(), suite.first.second) == 0);
            }
        }
        for (int family = 0; family < 2; ++family) {
            for (const auto &block : model.live[family]) {
                CHECK(blockExports.free[family](block.first) == 0);
            }
        }
        CHECK(!checked.report().leaks() && !host.report().leaks());
    }
    // A call after the checked table is gone reaches nothing.
    const int reachedBefore = reached;
    void *slot = nullptr;
    CHECK(blockExports.allocate[0](8, &slot) == kHostNotRunningError && slot == nullptr);
    CHECK(reached == reachedBefore);
    return 0;
}
