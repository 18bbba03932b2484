// SPDX-License-Identifier: MIT
// The reference host against a model of what each call must answer: its
// guarded blocks, its failure plans, its suites and the misuse it refuses,
// driven through the library by a sequence of calls the input chooses, with
// the report compared with the model wherever the input asks and at the
// end. Or, as the input's first byte says, an allocation-failure sweep over
// the input's first calls, whose every run must leave its host clean.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_exports.h"
#include "fuzz_check.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::Families;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using qorbasic::host::SweepOutcome;

constexpr ErrorCode chosenCode = 0x4E6F7065;  // 'Nope'
constexpr const char *suiteName = "Widget Suite";
int widgetSuite = 0;

// The host's failure plan as a model, to foretell which requests fail.
struct PlanModel {
    enum Mode { None, Request, FromRequest, PastBudget };
    Mode mode = None;
    std::size_t n = 0;
    Families families = Families::Both;
    ErrorCode code = 0;
    std::size_t counted[2] = {};  // requests per family
    std::size_t countedAtSet = 0;

    std::size_t countOf(Families which) const {
        return which == Families::Basic ? counted[0]
               : which == Families::Sub ? counted[1]
                                        : counted[0] + counted[1];
    }

    void set(Mode newMode, std::size_t newN, Families which, ErrorCode newCode) {
        mode = newMode;
        n = newN;
        families = which;
        code = newCode;
        countedAtSet = countOf(which);
    }

    // Counts a request of `family` (0 basic, 1 sub); the code it fails with, or 0.
    ErrorCode judge(int family, std::size_t liveBytesAfter) {
        ++counted[family];
        const bool covered =
            families == Families::Both || (families == Families::Basic) == (family == 0);
        if (mode == None || !covered) {
            return 0;
        }
        const std::size_t number = countOf(families) - countedAtSet;
        const bool fails = mode == Request       ? number == n
                           : mode == FromRequest ? number >= n
                                                 : liveBytesAfter > n;
        return fails ? code : 0;
    }
};

struct Block {
    unsigned char *data;
    std::size_t size;
    int family;
    unsigned char fill;  // every byte of the block holds it
    bool wroteBefore;    // a byte before its start was written since its guards were checked
    bool wroteAfter;     // the same past its end
};

class Drive {
public:
    Drive(ReferenceHost &host, bool sweeping) : host_(host), sweeping_(sweeping) {
        SetUpBasicFuncs(&host.table());
        CHECK(host.registerSuite(suiteName, 1, &widgetSuite));
    }

    // The plan the host was given before the drive began.
    PlanModel &plan() { return plan_; }

    void run(FuzzedDataProvider &input, std::size_t maxCalls) {
        for (std::size_t call = 0; call < maxCalls && input.remaining_bytes() > 0; ++call) {
            switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0: allocate(input); break;
            case 1: resize(input); break;
            case 2: free(input); break;
            case 3: misuse(input); break;
            case 4: strayWrite(input); break;
            case 5: setPlan(input); break;
            case 6: suite(input); break;
            default: compare(); break;
            }
        }
        compare();
        while (!live_.empty()) {
            freeAt(live_.size() - 1);
        }
        for (; held_ > 0; --held_) {
            CHECK(QorBasicReleaseSuite(suiteName, 1) == 0);
        }
        compare();
    }

private:
    Block *pick(FuzzedDataProvider &input) {
        if (live_.empty()) {
            return nullptr;
        }
        return &live_[input.ConsumeIntegralInRange<std::size_t>(0, live_.size() - 1)];
    }

    static bool allHold(const unsigned char *bytes, std::size_t count, unsigned char pattern) {
        return std::all_of(bytes, bytes + count,
                           [pattern](unsigned char b) { return b == pattern; });
    }

    static bool aligned(const void *block) {
        return reinterpret_cast<std::uintptr_t>(block) % qorbasic::host::kBlockAlignment == 0;
    }

    // The guards of `block` were just checked: what was written outside it is counted.
    void guardsChecked(Block &block) {
        faults_ += std::size_t{block.wroteBefore} + std::size_t{block.wroteAfter};
        block.wroteBefore = block.wroteAfter = false;
    }

    void allocate(FuzzedDataProvider &input) {
        const int family = input.ConsumeBool() ? 1 : 0;
        const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 96);
        const ErrorCode expected = plan_.judge(family, liveBytes_[family] + size);
        void *slot = &slot;
        CHECK(blockExports.allocate[family](size, &slot) == expected);
        if (expected != 0) {
            ++injected_[family];
            CHECK(slot == &slot);
            return;
        }
        auto *data = static_cast<unsigned char *>(slot);
        CHECK(aligned(data) && allHold(data, size, qorbasic::host::kNewBytePattern));
        const auto fill = input.ConsumeIntegral<unsigned char>();
        std::memset(data, fill, size);
        live_.push_back(Block{data, size, family, fill, false, false});
        liveBytes_[family] += size;
    }

    void resize(FuzzedDataProvider &input) {
        Block *block = pick(input);
        const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 96);
        if (block == nullptr) {
            return;
        }
        const int family = block->family;
        const ErrorCode expected = plan_.judge(family, liveBytes_[family] - block->size + size);
        void *slot = block->data;
        CHECK(blockExports.reallocate[family](block->data, size, &slot) == expected);
        if (expected != 0) {
            ++injected_[family];
            CHECK(slot == block->data && allHold(block->data, block->size, block->fill));
            return;
        }
        auto *data = static_cast<unsigned char *>(slot);
        const std::size_t kept = std::min(size, block->size);
        CHECK(data != block->data && aligned(data) && allHold(data, kept, block->fill) &&
              allHold(data + kept, size - kept, qorbasic::host::kNewBytePattern));
        guardsChecked(*block);
        std::memset(data, block->fill, size);
        liveBytes_[family] = liveBytes_[family] - block->size + size;
        block->data = data;
        block->size = size;
    }

    void freeAt(std::size_t index) {
        Block &block = live_[index];
        CHECK(blockExports.free[block.family](block.data) == 0);
        guardsChecked(block);
        liveBytes_[block.family] -= block.size;
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void free(FuzzedDataProvider &input) {
        const Block *block = pick(input);
        if (block != nullptr) {
            freeAt(static_cast<std::size_t>(block - live_.data()));
        }
    }

    void misuse(FuzzedDataProvider &input) {
        const Block *block = pick(input);
        const bool throughTheOtherFamily = input.ConsumeBool();
        if (sweeping_) {
            return;
        }
        if (block != nullptr && throughTheOtherFamily) {
            CHECK(blockExports.free[1 - block->family](block->data) == kHostWrongHeapError);
        } else {
            unsigned char never[8];
            CHECK(blockExports.free[throughTheOtherFamily ? 1 : 0](never) ==
                  kHostUnknownBlockError);
        }
        ++misuse_;
    }

    void strayWrite(FuzzedDataProvider &input) {
        Block *block = pick(input);
        const bool before = input.ConsumeBool();
        const auto reach = input.ConsumeIntegralInRange<std::ptrdiff_t>(0, 15);
        if (sweeping_ || block == nullptr) {
            return;
        }
        // Within the guards on either side, whatever the block's size.
        volatile unsigned char *data = block->data;
        const std::ptrdiff_t at =
            before ? -1 - reach : static_cast<std::ptrdiff_t>(block->size) + reach;
        data[at] = static_cast<unsigned char>(~qorbasic::host::kGuardBytePattern);
        (before ? block->wroteBefore : block->wroteAfter) = true;
    }

    void setPlan(FuzzedDataProvider &input) {
        const auto mode = static_cast<PlanModel::Mode>(input.ConsumeIntegralInRange(0, 3));
        const std::size_t n = mode == PlanModel::PastBudget
                                  ? input.ConsumeIntegralInRange<std::size_t>(0, 256)
                                  : input.ConsumeIntegralInRange<std::size_t>(1, 8);
        const auto families = static_cast<Families>(input.ConsumeIntegralInRange(0, 2));
        const ErrorCode code = input.ConsumeBool() ? chosenCode : kHostOutOfMemoryError;
        if (sweeping_) {
            return;  // the sweep's plan stays
        }
        plan_.set(mode, n, families, code);
        switch (mode) {
        case PlanModel::None: host_.failNoRequests(); break;
        case PlanModel::Request: host_.failRequest(n, families, code); break;
        case PlanModel::FromRequest: host_.failFromRequest(n, families, code); break;
        case PlanModel::PastBudget: host_.failPastBudget(n, families, code); break;
        }
    }

    void suite(FuzzedDataProvider &input) {
        const int choice = input.ConsumeIntegralInRange(0, 2);
        if (choice == 0) {
            void *slot = &slot;
            CHECK(QorBasicAcquireSuite(suiteName, 1, &slot) == refusal_);
            CHECK(slot == (refusal_ == 0 ? static_cast<void *>(&widgetSuite) : nullptr));
            held_ += refusal_ == 0 ? 1 : 0;
            refused_ += refusal_ != 0 ? 1 : 0;
        } else if (choice == 1 && (held_ > 0 || !sweeping_)) {
            CHECK(QorBasicReleaseSuite(suiteName, 1) == (held_ > 0 ? 0 : kHostNotAcquiredError));
            held_ > 0 ? --held_ : ++misuse_;
        } else if (choice == 2 && !sweeping_) {
            refusal_ = refusal_ == 0 ? chosenCode : 0;
            host_.refuseSuite(suiteName, refusal_);
        }
    }

    // The report agrees with the model.
    void compare() {
        for (Block &block : live_) {
            guardsChecked(block);
        }
        const Report report = host_.report();
        CHECK(report.guardFaults.size() == faults_);
        CHECK(report.misuse.total() == misuse_ + faults_);
        CHECK(report.refusedAcquisitions == refused_);
        CHECK(held_ == 0
                  ? report.heldSuites.empty()
                  : report.heldSuites.size() == 1 && report.heldSuites[0].references == held_);
        const qorbasic::host::HeapStats *heaps[2] = {&report.basic, &report.sub};
        for (int family = 0; family < 2; ++family) {
            const auto blocks = static_cast<std::size_t>(
                std::count_if(live_.begin(), live_.end(),
                              [family](const Block &b) { return b.family == family; }));
            CHECK(heaps[family]->liveBlocks == blocks);
            CHECK(heaps[family]->liveBytes == liveBytes_[family]);
            CHECK(heaps[family]->injectedFailures == injected_[family]);
            CHECK(heaps[family]->failedAllocations == 0);
            CHECK(heaps[family]->requests() == plan_.counted[family]);
        }
    }

    ReferenceHost &host_;
    const bool sweeping_;
    PlanModel plan_;
    std::vector<Block> live_;
    std::size_t liveBytes_[2] = {};
    std::size_t injected_[2] = {};
    std::size_t misuse_ = 0;
    std::size_t faults_ = 0;
    std::size_t held_ = 0;
    std::size_t refused_ = 0;
    ErrorCode refusal_ = 0;
};

// The sweep replays this many calls of the input, and tries this many failure points.
constexpr std::size_t sweptCalls = 12;
constexpr std::size_t sweepLimit = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool sweep = (data[0] & 1) != 0;
    ++data;
    --size;
    if (!sweep) {
        ReferenceHost host;
        host.setUncleanEndHandler([](const Report &) {});  // misuse made on purpose
        FuzzedDataProvider input(data, size);
        Drive(host, false).run(input, SIZE_MAX);
        return 0;
    }
    qorbasic::host::SweepOptions options;
    options.triesPerSite = qorbasic::host::kEveryRequest;
    options.limit = sweepLimit;
    const SweepOutcome outcome = qorbasic::host::sweepAllocationFailures(
        [&](ReferenceHost &host, std::size_t failing) {
            FuzzedDataProvider input(data, size);
            Drive drive(host, true);
            drive.plan().set(failing == 0 ? PlanModel::None : PlanModel::Request, failing,
                             Families::Both, kHostOutOfMemoryError);
            drive.run(input, sweptCalls);
        },
        options);
    CHECK(outcome.verdict != SweepOutcome::Verdict::Unclean);
    return 0;
}
