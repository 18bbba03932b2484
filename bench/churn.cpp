// SPDX-License-Identifier: MIT
#include "churn.h"

#include <cstring>
#include <iterator>

#include "qorbasic.h"

namespace {

// Sizes as small-object churn has them, most of them small.
constexpr std::size_t kSizes[] = {16,  24, 32,  16, 48,  64, 24, 96,
                                  128, 40, 256, 32, 512, 16, 80, 1024};

// The mix drifts as a long-running program's does: every kStepsAPhase
// steps each size grows by kDrift bytes, for kPhases phases, and starts
// again, so the allocator carves its blocks at ever other addresses.
constexpr std::size_t kStepsAPhase = 1 << 16;
constexpr std::size_t kDrift = 16;
constexpr std::size_t kPhases = 7;

}  // namespace

Churn::Churn(std::size_t threads)
    : threads_(threads), slots_(new std::atomic<void *>[threads * kLiveEach]()) {}

Churn::~Churn() {
    for (std::size_t i = 0; i < threads_ * kLiveEach; ++i) {
        if (void *held = slots_[i].exchange(nullptr)) {
            (void)QorBasicFreeBlock(held);
        }
    }
}

long Churn::run(std::size_t thread, std::size_t first, std::size_t count) {
    const std::size_t own = thread * kLiveEach;
    const std::size_t next = (thread + 1) % threads_ * kLiveEach;
    long codes = 0;
    for (std::size_t step = first; step < first + count; ++step) {
        void *block = nullptr;
        const std::size_t size =
            kSizes[step % std::size(kSizes)] + kDrift * (step / kStepsAPhase % kPhases);
        const ErrorCode code = QorBasicAllocateBlock(size, &block);
        codes += code;
        if (code != 0) {
            continue;
        }
        std::memset(block, 0x5A, 16);
        const std::size_t at = (step % kHandOff == 0 ? next : own) + step % kLiveEach;
        if (void *held = slots_[at].exchange(block, std::memory_order_acq_rel)) {
            codes += QorBasicFreeBlock(held);
        }
    }
    return codes;
}
