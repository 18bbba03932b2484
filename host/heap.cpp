// SPDX-License-Identifier: MIT
#include "heap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qorbasic {
namespace host {
namespace {

// Surrounds each block taken from malloc with pattern bytes and fills it with a pattern, so that
// stray writes show up later as changed bytes. A block enters live_ through obtainLive, moves to
// quarantine_ in release, and goes back to the C allocator when the quarantine passes its bounds.
// Live guards are compared at release and in inspect, held-back blocks when they leave the
// quarantine and in inspect, and what is found gathers in faults_. Public operations other than
// the destructor lock mutex_ once and the private helpers rely on that, because the mutex is not
// recursive.
static_assert(kGuardBytesBefore % kBlockAlignment == 0,
              "the guard before a block must keep the block aligned");

// The mask works only while kBlockAlignment is a power of two. With an alignment of 16, a size of
// 20 becomes 35 and then 32, while 32 stays 32 and 0 stays 0.
constexpr std::size_t roundUp(std::size_t size) {
    return (size + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

// Where a block's guard after it ends, as an offset from the block's start.
constexpr std::size_t guardEnd(std::size_t size) {
    return roundUp(size) + kGuardBytesAfter;
}

// No object can be larger than PTRDIFF_MAX bytes, so a size that would take
// the guarded block past that fails here.
constexpr std::size_t largestSize =
    static_cast<std::size_t>(PTRDIFF_MAX) - guardEnd(0) - kGuardBytesBefore - kBlockAlignment;

// Clamps instead of wrapping, so that a huge request cannot look small to the plan: SIZE_MAX - 5
// plus 10 would wrap to 4, but gives SIZE_MAX here.
std::size_t saturatingSum(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// The cast drops const because live_ keys its blocks as const void *; the memory came from malloc,
// so writing through the result is allowed.
unsigned char *bytesOf(const void *block) {
    return static_cast<unsigned char *>(const_cast<void *>(block));
}

// A new guarded block of `size` bytes holding the new-bytes pattern, or null.
void *obtain(std::size_t size) {
    // Rounding adds at most kBlockAlignment - 1 bytes, which largestSize sets aside along with
    // both guards, so the sum passed to malloc cannot wrap.
    if (size > largestSize) {
        return nullptr;
    }
    auto *start = static_cast<unsigned char *>(std::malloc(kGuardBytesBefore + guardEnd(size)));
    if (start == nullptr) {
        return nullptr;
    }
    unsigned char *block = start + kGuardBytesBefore;
    std::memset(start, kGuardBytePattern, kGuardBytesBefore);
    std::memset(block, kNewBytePattern, size);
    // The rear guard starts right at the block's end, not at the rounded size, so even a one-byte
    // overrun lands on a guard byte.
    std::memset(block + size, kGuardBytePattern, guardEnd(size) - size);
    return block;
}

// Takes the client's address, not malloc's; the front guard has to be subtracted to get back the
// pointer that free accepts.
void giveBack(const void *block) {
    std::free(bytesOf(block) - kGuardBytesBefore);
}

// Finds the first and last of `count` bytes that are not `expected`.
bool findChanged(const unsigned char *bytes, std::size_t count, unsigned char expected,
                 std::size_t *first, std::size_t *last) {
    const unsigned char *end = bytes + count;
    const unsigned char *firstChanged =
        std::find_if(bytes, end, [expected](unsigned char byte) { return byte != expected; });
    if (firstChanged == end) {
        return false;
    }
    // This backward scan needs no bound, since it stops at firstChanged at the latest. Changes at
    // 2 and 5 of 8 bytes give first 2 and last 5, whatever lies between them.
    const unsigned char *lastChanged = end - 1;
    while (*lastChanged == expected) {
        --lastChanged;
    }
    *first = static_cast<std::size_t>(firstChanged - bytes);
    *last = static_cast<std::size_t>(lastChanged - bytes);
    return true;
}

}  // namespace

// No block is freed twice, because release takes a block out of live_ before it enters
// quarantine_. Guards are not compared here, so faults must be collected through inspect
// beforehand.
Heap::~Heap() {
    for (const auto &entry : live_) {
        giveBack(entry.first);
    }
    for (const HeldBack &held : quarantine_) {
        giveBack(held.block);
    }
}

// Callers update liveBlocks first, so that the block peak sees the new count. oldSize is already
// part of liveBytes, so subtracting it cannot go below zero: 100 live bytes with a block going
// from 30 to 50 give 120.
void Heap::noteLiveSize(std::size_t oldSize, std::size_t newSize) {
    stats_.liveBytes = stats_.liveBytes - oldSize + newSize;
    stats_.peakBlocks = std::max(stats_.peakBlocks, stats_.liveBlocks);
    stats_.peakBytes = std::max(stats_.peakBytes, stats_.liveBytes);
}

void Heap::recordFault(GuardFault::Kind kind, std::size_t size, std::ptrdiff_t first,
                       std::ptrdiff_t last) {
    try {
        faults_.push_back(
            GuardFault{kind, family_ == Family::Basic ? "basic" : "sub", size, first, last});
    } catch (const std::bad_alloc &) {
        // The fault goes unrecorded; the block is mended all the same.
    }
}

void Heap::checkGuards(unsigned char *block, std::size_t size) {
    std::size_t first = 0;
    std::size_t last = 0;
    unsigned char *before = block - kGuardBytesBefore;
    if (findChanged(before, kGuardBytesBefore, kGuardBytePattern, &first, &last)) {
        // Offsets count from the block's start, so these are negative: with a front guard of 16
        // bytes, a change at index 12 is reported as -4.
        recordFault(GuardFault::Kind::BeforeStart, size,
                    static_cast<std::ptrdiff_t>(first) - std::ptrdiff_t{kGuardBytesBefore},
                    static_cast<std::ptrdiff_t>(last) - std::ptrdiff_t{kGuardBytesBefore});
        std::memset(before, kGuardBytePattern, kGuardBytesBefore);
    }
    const std::size_t after = guardEnd(size) - size;
    if (findChanged(block + size, after, kGuardBytePattern, &first, &last)) {
        recordFault(GuardFault::Kind::PastEnd, size, static_cast<std::ptrdiff_t>(size + first),
                    static_cast<std::ptrdiff_t>(size + last));
        std::memset(block + size, kGuardBytePattern, after);
    }
}

void Heap::checkFreed(const HeldBack &held) {
    // A held-back block's guards are part of it: any change in its whole
    // span is a write after the free.
    const std::size_t size = held.size;
    unsigned char *start = bytesOf(held.block) - kGuardBytesBefore;
    const std::size_t span = kGuardBytesBefore + guardEnd(size);
    // The first test keeps the subtraction from wrapping for front guard bytes. With a front guard
    // of 16 and a size of 20, indexes 16 to 35 expect the freed pattern and the others the guard
    // pattern.
    const auto expected = [size](std::size_t at) {
        return at >= kGuardBytesBefore && at - kGuardBytesBefore < size ? kFreedBytePattern
                                                                        : kGuardBytePattern;
    };
    // span is one past the last valid index, so it marks that no change has been seen.
    std::size_t first = span;
    std::size_t last = 0;
    for (std::size_t at = 0; at < span; ++at) {
        if (start[at] != expected(at)) {
            first = std::min(first, at);
            last = at;
            start[at] = expected(at);
        }
    }
    if (first != span) {
        recordFault(GuardFault::Kind::AfterFree, size,
                    static_cast<std::ptrdiff_t>(first) - std::ptrdiff_t{kGuardBytesBefore},
                    static_cast<std::ptrdiff_t>(last) - std::ptrdiff_t{kGuardBytesBefore});
    }
}

void *Heap::obtainLive(std::size_t size) {
    void *block = obtain(size);
    if (block == nullptr) {
        ++stats_.failedAllocations;
        return nullptr;
    }
    // The block must be on record before anyone gets it, so if the entry cannot be made the memory
    // goes straight back and the request counts as failed.
    try {
        live_.emplace(block, size);
    } catch (const std::bad_alloc &) {
        giveBack(block);
        ++stats_.failedAllocations;
        return nullptr;
    }
    // malloc may hand out an address that was freed earlier; leaving it in freed_ would break the
    // rule that an address there has not been handed out since.
    freed_.erase(block);
    return block;
}

void Heap::release(void *block, std::size_t size) {
    unsigned char *bytes = bytesOf(block);
    // The guards are compared while the block still counts as live, so damage is reported as
    // before or past it; once held back, any change counts as a write after the free.
    checkGuards(bytes, size);
    try {
        freed_.insert(block);
    } catch (const std::bad_alloc &) {
        // The record of freed addresses only sharpens later diagnoses.
    }
    live_.erase(block);
    std::memset(bytes, kFreedBytePattern, size);
    try {
        quarantine_.push_back(HeldBack{block, size});
    } catch (const std::bad_alloc &) {
        // A block that cannot be queued skips the quarantine, and later writes into it go
        // unnoticed.
        giveBack(block);
        return;
    }
    quarantinedBytes_ += size;
    // The block just added can leave too: one larger than kQuarantineBytes pushes out every older
    // block and then itself. Sizes exclude guards, so blocks of size 0 are held down only by the
    // count.
    while (quarantine_.size() > kQuarantineBlocks || quarantinedBytes_ > kQuarantineBytes) {
        const HeldBack oldest = quarantine_.front();
        quarantine_.pop_front();
        quarantinedBytes_ -= oldest.size;
        checkFreed(oldest);
        giveBack(oldest.block);
    }
}

ErrorCode Heap::allocate(std::size_t size, void **outBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Judged with mutex_ held, so liveBytes cannot change between the verdict and the serving of
    // the request.
    const ErrorCode planned =
        plan_.judge(family_, "AllocateBlock", size, saturatingSum(stats_.liveBytes, size), kNoSite);
    if (planned != 0) {
        ++stats_.injectedFailures;
        return planned;
    }
    void *block = obtainLive(size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    ++stats_.allocations;
    ++stats_.liveBlocks;
    noteLiveSize(0, size);
    *outBlock = block;
    return 0;
}

bool Heap::free(void *block) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(block);
    if (found == live_.end()) {
        return false;
    }
    // Copied out because release erases the entry that found points to.
    const std::size_t size = found->second;
    release(block, size);
    ++stats_.frees;
    --stats_.liveBlocks;
    noteLiveSize(size, 0);
    return true;
}

Heap::Resize Heap::reallocate(void *block, std::size_t size, void **outBlock, ErrorCode *failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(block);
    if (found == live_.end()) {
        return Resize::NotLive;
    }
    // Read before obtainLive, whose insertion into live_ may rehash and invalidate found.
    const std::size_t oldSize = found->second;
    *failure = plan_.judge(family_, "ReallocateBlock", size,
                           saturatingSum(stats_.liveBytes - oldSize, size), kNoSite);
    if (*failure != 0) {
        ++stats_.injectedFailures;
        return Resize::Failed;
    }
    // Always a fresh block, copied into: the old one stays intact until the
    // new one is on record, and is then held back, so that a client still
    // using the old address is caught.
    void *resized = obtainLive(size);
    if (resized == nullptr) {
        *failure = kHostOutOfMemoryError;
        return Resize::Failed;
    }
    // Copying the smaller size keeps within both blocks; when growing, the bytes past oldSize keep
    // the new-bytes pattern.
    std::memcpy(resized, block, std::min(oldSize, size));
    release(block, oldSize);
    ++stats_.reallocations;
    noteLiveSize(oldSize, size);
    *outBlock = resized;
    return Resize::Done;
}

BlockState Heap::stateOf(const void *block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.count(block) != 0) {
        return BlockState::Live;
    }
    return freed_.count(block) != 0 ? BlockState::Freed : BlockState::Unknown;
}

HeapStats Heap::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// Each check mends what it reports, so a second call does not record the same write again. faults_
// is never cleared, and the caller gets a copy of the whole list.
std::vector<GuardFault> Heap::inspect() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &entry : live_) {
        checkGuards(bytesOf(entry.first), entry.second);
    }
    for (const HeldBack &held : quarantine_) {
        checkFreed(held);
    }
    return faults_;
}

}  // namespace host
}  // namespace qorbasic
