// SPDX-License-Identifier: MIT
// The checked table held against the reference host: a sequence of calls
// chosen by the input, made through the library with the checked table over
// the reference host installed. Every call the reference host would refuse,
// the checked table refuses first, with the same code, and the host never
// sees it; every other call reaches the host and comes back with the host's
// code; a failure plan or a refusal of the host's reaches the client
// unchanged. Both reports agree on the suites held, the blocks live, the
// calls served and the misuse, and the checked table tells its fault
// handler of each fault it counts.
//
// Input: a first byte, then the calls. Bit 0 of the first byte set: the
// checked table guards blocks, and the calls may write into its guards.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "block_exports.h"
#include "fuzz_check.h"
#include "guard_model.h"
#include "misuse_model.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::CheckedFault;
using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::Families;
using qorbasic::host::FamilyCounts;
using qorbasic::host::GuardFault;
using qorbasic::host::kBlockAlignment;
using qorbasic::host::kGuardBytesBefore;
using qorbasic::host::MisuseDetail;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;

constexpr ErrorCode chosenCode = 0x4E6F7065;  // 'Nope'
int widgetOne = 1;
int widgetTwo = 2;
const char *const names[] = {"Widget Suite", "Gadget Suite"};
const char *const familyNames[2] = {"basic", "sub"};
// Addresses no heap hands out.
char strangers[4];

// The host's own handle words, to ask the host itself what it would answer.
void *AllocatorContext::*const freeWords[2] = {&AllocatorContext::BasicFreeHandle,
                                               &AllocatorContext::SubFreeHandle};
void *AllocatorContext::*const reallocateWords[2] = {&AllocatorContext::BasicReallocateHandle,
                                                     &AllocatorContext::SubReallocateHandle};

// What the host was asked and answered, as its call observer saw it.
struct HostCalls {
    int reached = 0;
    ErrorCode code = 0;  // of the last call
};

// The faults the checked table told its handler of, by kind.
struct Told {
    std::size_t misuse = 0;
    std::size_t hostFaults = 0;
    std::size_t guardFaults = 0;
};

struct LiveBlock {
    std::size_t size;
    Written before;  // before its start, within the front guard
    Written after;   // past its end, within the rear guard
};

class Drive {
public:
    Drive(const CheckedTable &checked, ReferenceHost &host, const HostCalls &calls,
          const Told &told, bool guarded)
        : checked_(checked), host_(host), calls_(calls), told_(told), guarded_(guarded) {}

    void run(FuzzedDataProvider &input) {
        while (input.remaining_bytes() > 0) {
            const int choice = input.ConsumeIntegralInRange(0, 6);
            const int family = input.ConsumeIntegralInRange(0, 1);
            switch (choice) {
            case 0: acquire(input); break;
            case 1: release(input); break;
            case 2: allocate(input, family); break;
            case 3:
            case 4: freeOrResize(input, family, choice == 4); break;
            case 5: setPlan(input); break;
            default: strayWrite(input, family); break;
            }
        }
        compare();
    }

    // Gives back everything held through the checked table: both end clean
    // of leaks.
    void giveBack() {
        for (const auto &suite : held_) {
            for (int i = 0; i < suite.second; ++i) {
                CHECK(QorBasicReleaseSuite(suite.first.first.c_str(), suite.first.second) == 0);
            }
        }
        held_.clear();
        host_.failNoRequests();
        for (int family = 0; family < 2; ++family) {
            while (!live_[family].empty()) {
                const auto block = live_[family].begin();
                CHECK(blockExports.free[family](block->first) == 0);
                guardsChecked(family, block->second);
                drop(family, block->first);
                ++frees_[family];
            }
        }
        compare();
        CHECK(!checked_.report().leaks() && !host_.report().leaks());
    }

private:
    // The address the host gave for a block the checked table hands out.
    const void *hostAddress(const void *block) const {
        const std::uintptr_t front = guarded_ ? kGuardBytesBefore : 0;  // with the host's alignment
        return reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(block) - front);
    }

    void handOut(int family, void *block, std::size_t size) {
        CHECK(block != nullptr && live_[0].count(block) == 0 && live_[1].count(block) == 0);
        CHECK(reinterpret_cast<std::uintptr_t>(block) % kBlockAlignment == 0);
        live_[family][block] = LiveBlock{size, {}, {}};
        freed_.erase(block);
    }

    void drop(int family, void *block) {
        const auto live = live_[family].find(block);
        freed_[block] = Freed{family, live->second.size};
        live_[family].erase(live);
    }

    void guardsChecked(int family, LiveBlock &block) {
        faults_.found(GuardFault::Kind::BeforeStart, family, block.size, block.before);
        faults_.found(GuardFault::Kind::PastEnd, family, block.size, block.after);
    }

    // The reference host's code for a free or resize of `block` in `family`
    // when it is not live there.
    ErrorCode refusal(int family, void *block) const {
        if (live_[1 - family].count(block) != 0) {
            return kHostWrongFamilyError;
        }
        return freed_.count(block) != 0 ? kHostFreedBlockError : kHostUnknownBlockError;
    }

    // A block the input picks: live in the family called, live in the
    // other, freed, or one no heap gave out.
    void *pickBlock(FuzzedDataProvider &input, int family) {
        const auto nth = [&input](const auto &blocks) {
            auto at = blocks.begin();
            std::advance(at, input.ConsumeIntegralInRange<std::size_t>(0, blocks.size() - 1));
            return at;
        };
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            if (!live_[family].empty()) {
                return nth(live_[family])->first;
            }
            break;
        case 1:
            if (!live_[1 - family].empty()) {
                return nth(live_[1 - family])->first;
            }
            break;
        case 2:
            if (!freed_.empty()) {
                return nth(freed_)->first;
            }
            break;
        default: break;
        }
        return &strangers[input.ConsumeIntegralInRange(0, 3)];
    }

    struct Suite {
        const char *name;
        std::int32_t version;
        bool registered;
        ErrorCode miss;  // the host's code for it unregistered
        int nameIndex;
    };

    static Suite suiteFrom(FuzzedDataProvider &input) {
        const int nameIndex = input.ConsumeIntegralInRange(0, 1);
        const std::int32_t version = input.ConsumeIntegralInRange(0, 3);
        return Suite{names[nameIndex], version, nameIndex == 0 && (version == 1 || version == 2),
                     nameIndex != 0 ? kHostUnknownSuiteError : kHostUnknownVersionError, nameIndex};
    }

    void acquire(FuzzedDataProvider &input) {
        const Suite suite = suiteFrom(input);
        const int reachedBefore = calls_.reached;
        void *slot = &slot;
        const ErrorCode code = QorBasicAcquireSuite(suite.name, suite.version, &slot);
        const ErrorCode expected = refusal_[suite.nameIndex] != 0 ? refusal_[suite.nameIndex]
                                   : suite.registered             ? 0
                                                                  : suite.miss;
        CHECK(calls_.reached == reachedBefore + 1 && code == calls_.code && code == expected);
        CHECK(slot == (code != 0            ? nullptr
                       : suite.version == 1 ? static_cast<void *>(&widgetOne)
                                            : static_cast<void *>(&widgetTwo)));
        if (code == 0) {
            ++held_[{suite.name, suite.version}];
        }
    }

    void release(FuzzedDataProvider &input) {
        const Suite suite = suiteFrom(input);
        const int reachedBefore = calls_.reached;
        const auto held = held_.find({suite.name, suite.version});
        if (held != held_.end() && held->second > 0) {
            CHECK(QorBasicReleaseSuite(suite.name, suite.version) == 0);
            CHECK(calls_.reached == reachedBefore + 1 && calls_.code == 0);
            if (--held->second == 0) {
                held_.erase(held);
            }
            return;
        }
        CHECK(QorBasicReleaseSuite(suite.name, suite.version) == kHostNotAcquiredError);
        CHECK(calls_.reached == reachedBefore);
        ++refusedReleases_;
        MisuseDetail detail;
        detail.kind = MisuseDetail::Kind::ReleaseWithoutAcquire;
        detail.operation = "ReleaseSuite";
        detail.suite = suite.name;
        detail.version = suite.version;
        details_.push_back(detail);
        // The host, asked itself, refuses as well: with the same code for a
        // suite it has, with its miss for one it has not.
        const ErrorCode own = host_.table().ReleaseSuite(nullptr, suite.name, suite.version, 0);
        CHECK(own == (suite.registered ? kHostNotAcquiredError : suite.miss));
        refusedRegistered_ += suite.registered ? 1 : 0;
    }

    void allocate(FuzzedDataProvider &input, int family) {
        const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 256);
        const int reachedBefore = calls_.reached;
        void *slot = &strangers[0];
        const ErrorCode code = blockExports.allocate[family](size, &slot);
        CHECK(calls_.reached == reachedBefore + 1 && code == calls_.code);
        if (code != 0) {
            CHECK(slot == &strangers[0]);
            ++failed_[family];
            return;
        }
        handOut(family, slot, size);
        ++allocations_[family];
    }

    void freeOrResize(FuzzedDataProvider &input, int family, bool resizing) {
        void *block = pickBlock(input, family);
        const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 256);
        const int reachedBefore = calls_.reached;
        void *slot = &strangers[0];
        const auto live = live_[family].find(block);
        const ErrorCode expected = live != live_[family].end() ? 0 : refusal(family, block);
        const ErrorCode code = resizing ? blockExports.reallocate[family](block, size, &slot)
                                        : blockExports.free[family](block);
        if (live != live_[family].end()) {
            CHECK(calls_.reached == reachedBefore + 1 && code == calls_.code);
            guardsChecked(family, live->second);
            if (!resizing || code == 0) {
                CHECK(resizing || code == 0);
                drop(family, block);
                ++(resizing ? reallocations_ : frees_)[family];
                if (resizing) {
                    handOut(family, slot, size);
                }
            } else {
                CHECK(slot == &strangers[0]);
                ++failed_[family];
            }
            return;
        }
        CHECK(code == expected && calls_.reached == reachedBefore && slot == &strangers[0]);
        MisuseDetail detail;
        detail.operation = resizing ? "ReallocateBlock" : "FreeBlock";
        detail.family = familyNames[family];
        detail.block = block;
        if (expected == kHostWrongFamilyError) {
            detail.kind = MisuseKind::WrongFamily;
            detail.blockFamily = familyNames[1 - family];
            detail.blockSize = live_[1 - family].at(block).size;
        } else if (expected == kHostFreedBlockError) {
            detail.kind = MisuseDetail::Kind::FreedBlock;
            detail.blockFamily = familyNames[freed_.at(block).family];
            detail.blockSize = freed_.at(block).size;
        }
        details_.push_back(detail);
        ++(expected == kHostWrongFamilyError  ? wrongFamily_
           : expected == kHostFreedBlockError ? freedBlock_
                                              : unknownBlock_);
        // The host, asked itself of its own address, refuses with the same code.
        void *const handle = host_.context().*(resizing ? reallocateWords : freeWords)[family];
        void *const own = const_cast<void *>(hostAddress(block));
        const BasicFuncs &real = host_.table();
        CHECK((resizing ? real.ReallocateBlock(handle, own, size, "", &slot)
                        : real.FreeBlock(handle, own)) == expected);
    }

    void setPlan(FuzzedDataProvider &input) {
        const int mode = input.ConsumeIntegralInRange(0, 4);
        const std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 512);
        const auto families = static_cast<Families>(input.ConsumeIntegralInRange(0, 2));
        const ErrorCode code = input.ConsumeBool() ? chosenCode : kHostOutOfMemoryError;
        switch (mode) {
        case 0: host_.failNoRequests(); break;
        case 1: host_.failRequest(n + 1, families, code); break;
        case 2: host_.failFromRequest(n + 1, families, code); break;
        case 3: host_.failPastBudget(n, families, code); break;
        default: {
            const int nameIndex = static_cast<int>(n % 2);
            refusal_[nameIndex] = refusal_[nameIndex] == 0 ? code : 0;
            host_.refuseSuite(names[nameIndex], refusal_[nameIndex]);
            break;
        }
        }
    }

    // A write into a guard of a live block, within the checked table's
    // guards and so within the block the host gave.
    void strayWrite(FuzzedDataProvider &input, int family) {
        const bool before = input.ConsumeBool();
        const auto reach = input.ConsumeIntegralInRange<std::ptrdiff_t>(0, 15);
        if (!guarded_ || live_[family].empty()) {
            return;
        }
        auto block = live_[family].begin();
        std::advance(block, input.ConsumeIntegralInRange<std::size_t>(0, live_[family].size() - 1));
        const std::ptrdiff_t at =
            before ? -1 - reach : static_cast<std::ptrdiff_t>(block->second.size) + reach;
        static_cast<volatile unsigned char *>(block->first)[at] =
            static_cast<unsigned char>(~qorbasic::host::kGuardBytePattern);
        (before ? block->second.before : block->second.after).add(at);
    }

    std::size_t misuse() const {
        return freedBlock_ + unknownBlock_ + wrongFamily_ + refusedReleases_;
    }

    // Both reports agree with the model and with each other.
    void compare() {
        for (int family = 0; family < 2; ++family) {
            for (auto &block : live_[family]) {
                guardsChecked(family, block.second);  // the checked table's report reads them
            }
        }
        const CheckedReport seen = checked_.report();
        const Report real = host_.report();
        CHECK(seen.heldSuites.size() == real.heldSuites.size());
        CHECK(seen.heldSuites.size() == held_.size());
        auto held = held_.begin();
        for (std::size_t i = 0; i < seen.heldSuites.size(); ++i, ++held) {
            CHECK(seen.heldSuites[i].name == real.heldSuites[i].name);
            CHECK(seen.heldSuites[i].version == real.heldSuites[i].version);
            CHECK(seen.heldSuites[i].references == real.heldSuites[i].references);
            CHECK(seen.heldSuites[i].name == held->first.first);
            CHECK(seen.heldSuites[i].version == held->first.second);
            CHECK(seen.heldSuites[i].references == static_cast<std::size_t>(held->second));
        }
        const FamilyCounts *counts[2] = {&seen.basic, &seen.sub};
        const FamilyCounts *heaps[2] = {&real.basic, &real.sub};
        for (int family = 0; family < 2; ++family) {
            const FamilyCounts &count = *counts[family];
            const FamilyCounts &heap = *heaps[family];
            std::size_t bytes = 0;
            for (const auto &block : live_[family]) {
                bytes += block.second.size;
            }
            CHECK(count.liveBlocks == live_[family].size() && heap.liveBlocks == count.liveBlocks);
            CHECK(count.liveBytes == bytes && (guarded_ || heap.liveBytes == bytes));
            CHECK(count.allocations == allocations_[family] &&
                  heap.allocations == count.allocations);
            CHECK(count.reallocations == reallocations_[family] &&
                  heap.reallocations == count.reallocations);
            CHECK(count.frees == frees_[family] && heap.frees == count.frees);
            CHECK(count.failedRequests == failed_[family] &&
                  heap.failedRequests == count.failedRequests);
        }
        // The misuse the checked table refused, the host refused when asked.
        const qorbasic::host::MisuseCounts &refused = seen.misuse;
        CHECK(refused[MisuseKind::FreedBlock] == freedBlock_ &&
              real.misuse[MisuseKind::FreedBlock] == freedBlock_);
        CHECK(refused[MisuseKind::UnknownBlock] == unknownBlock_ &&
              real.misuse[MisuseKind::UnknownBlock] == unknownBlock_);
        CHECK(refused[MisuseKind::WrongFamily] == wrongFamily_ &&
              real.misuse[MisuseKind::WrongFamily] == wrongFamily_);
        CHECK(refused[MisuseKind::ReleaseWithoutAcquire] == refusedReleases_ &&
              real.misuse[MisuseKind::ReleaseWithoutAcquire] == refusedRegistered_);
        CHECK(refused[MisuseKind::UnknownHandle] == 0 &&
              real.misuse[MisuseKind::UnknownHandle] == 0);
        // Writes into the checked table's guards stay within the host's blocks.
        CHECK(seen.guarded == guarded_ && real.guardFaults.empty());
        CHECK(seen.guardFaults.size() == faults_.size());
        const GuardFault *reported = seen.guardFaults.data();
        faults_.check(reported);
        CHECK(refused[MisuseKind::WrittenPastEnd] == faults_.of(GuardFault::Kind::PastEnd) &&
              refused[MisuseKind::WrittenBeforeStart] ==
                  faults_.of(GuardFault::Kind::BeforeStart) &&
              refused[MisuseKind::WrittenAfterFree] == 0);
        CHECK(seen.hostFaults.total() == 0);
        // The first calls refused, each as the model saw it.
        CHECK(seen.misuseDetails.size() ==
              std::min(details_.size(), qorbasic::host::kMisuseDetailsKept));
        for (std::size_t i = 0; i < seen.misuseDetails.size(); ++i) {
            const MisuseDetail &is = seen.misuseDetails[i];
            const MisuseDetail &was = details_[i];
            CHECK(listedAsForeseen(is, was));
        }
        CHECK(told_.misuse == misuse() && told_.guardFaults == faults_.size() &&
              told_.hostFaults == 0);
    }

    const CheckedTable &checked_;
    ReferenceHost &host_;
    const HostCalls &calls_;
    const Told &told_;
    const bool guarded_;
    std::map<void *, LiveBlock> live_[2];
    struct Freed {
        int family;
        std::size_t size;
    };
    std::map<void *, Freed> freed_;      // freed and not handed out since
    std::vector<MisuseDetail> details_;  // every call refused as misuse
    std::map<std::pair<std::string, std::int32_t>, int> held_;
    ErrorCode refusal_[2] = {};  // the host's refusal of each name's acquisitions
    std::size_t allocations_[2] = {};
    std::size_t reallocations_[2] = {};
    std::size_t frees_[2] = {};
    std::size_t failed_[2] = {};
    std::size_t freedBlock_ = 0;
    std::size_t unknownBlock_ = 0;
    std::size_t wrongFamily_ = 0;
    std::size_t refusedReleases_ = 0;
    std::size_t refusedRegistered_ = 0;  // of those, releases of a registered suite
    FaultList faults_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool guarded = (data[0] & 1) != 0;
    FuzzedDataProvider input(data + 1, size - 1);
    ReferenceHost host;
    CHECK(host.registerSuite(names[0], 1, &widgetOne));
    CHECK(host.registerSuite(names[0], 2, &widgetTwo));
    HostCalls calls;
    host.setCallObserver([&calls](const qorbasic::host::CallEvent &event) {
        ++calls.reached;
        calls.code = event.code;
    });
    // The misuse each input makes on purpose is no finding.
    host.setUncleanEndHandler([](const Report &) {});
    Told told;
    {
        CheckedOptions options;
        options.guardBlocks = guarded;
        // An entry for each fault, as the model keeps them.
        options.duplicateLimit = SIZE_MAX;
        options.onFault = [&told](const CheckedFault &fault) {
            ++(fault.kind == CheckedFault::Kind::Misuse      ? told.misuse
               : fault.kind == CheckedFault::Kind::HostFault ? told.hostFaults
                                                             : told.guardFaults);
        };
        CheckedTable checked(host.table(), options);
        checked.setUncleanEndHandler([](const CheckedReport &) {});
        SetUpBasicFuncs(&checked.table());
        Drive drive(checked, host, calls, told, guarded);
        drive.run(input);
        drive.giveBack();
    }
    // A call after the checked table is gone reaches nothing.
    const int reachedBefore = calls.reached;
    void *slot = nullptr;
    CHECK(blockExports.allocate[0](8, &slot) == kHostNotRunningError && slot == nullptr);
    CHECK(calls.reached == reachedBefore);
    return 0;
}
