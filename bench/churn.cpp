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

namespace {

// Step `step`'s block, its first 16 bytes written with the first `mark`
// and then 0x5A; null, with the code added to *codes, if the host failed.
unsigned char *newBlock(std::size_t step, unsigned char mark, long *codes) {
    const std::size_t size =
        kSizes[step % std::size(kSizes)] + kDrift * (step / kStepsAPhase % kPhases);
    void *block = nullptr;
    const ErrorCode code = QorBasicAllocateBlock(size, &block);
    *codes += code;
    if (code != 0) {
        return nullptr;
    }
    auto *bytes = static_cast<unsigned char *>(block);
    std::memset(bytes, 0x5A, 16);
    bytes[0] = mark;
    return bytes;
}

}  // namespace

long Churn::run(std::size_t thread, std::size_t first, std::size_t count) {
    const std::size_t own = thread * kLiveEach;
    const std::size_t next = (thread + 1) % threads_ * kLiveEach;
    long codes = 0;
    for (std::size_t step = first; step < first + count; ++step) {
        void *block = newBlock(step, 0x5A, &codes);
        if (block == nullptr) {
            continue;
        }
        const std::size_t at = (step % kHandOff == 0 ? next : own) + step % kLiveEach;
        if (void *held = slots_[at].exchange(block, std::memory_order_acq_rel)) {
            codes += QorBasicFreeBlock(held);
        }
    }
    return codes;
}

long Churn::pass(std::size_t thread, std::size_t first, std::size_t count, std::size_t *ownFrees) {
    const auto mark = static_cast<unsigned char>(thread);
    long codes = 0;
    std::size_t own = 0;
    for (std::size_t step = first; step < first + count; ++step) {
        void *block = newBlock(step, mark, &codes);
        if (block == nullptr) {
            continue;
        }
        const std::size_t part = (thread + 1 + step / kLiveEach) % threads_;
        if (void *held = slots_[part * kLiveEach + step % kLiveEach].exchange(
                block, std::memory_order_acq_rel)) {
            own += *static_cast<const unsigned char *>(held) == mark ? 1 : 0;
            codes += QorBasicFreeBlock(held);
        }
    }
    *ownFrees += own;
    return codes;
}
