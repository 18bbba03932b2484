// SPDX-License-Identifier: MIT
#include "heap.h"

#include "block_marks.h"
#include "byte_patterns.h"
#include "report_details.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qorbasic {
namespace host {
namespace {

static_assert(kGuardBytesBefore >= kGuardBytesAfter,
              "a block has kGuardBytesAfter bytes of guard or more on either side");
static_assert(kGuardBytesBefore % kBlockAlignment == 0,
              "the guard before a block must keep the block aligned");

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

std::size_t saturatingSum(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

unsigned char *bytesOf(const void *block) {
    return static_cast<unsigned char *>(const_cast<void *>(block));
}

// The memory tools are told that the owner reads or mends a block's guards
// now (allow), or that no one may touch them (forbid).
void allowGuards(const unsigned char *block, std::size_t size) {
    marks::allow(block - kGuardBytesBefore, kGuardBytesBefore);
    marks::allow(block + size, guardEnd(size) - size);
}

void forbidGuards(const unsigned char *block, std::size_t size) {
    marks::forbid(block - kGuardBytesBefore, kGuardBytesBefore);
    marks::forbid(block + size, guardEnd(size) - size);
}

// The whole of a block of `size` bytes and its guards.
unsigned char *spanOf(const void *block) {
    return bytesOf(block) - kGuardBytesBefore;
}

std::size_t spanSize(std::size_t size) {
    return kGuardBytesBefore + guardEnd(size);
}

// A new guarded block of `size` bytes holding the new-bytes pattern, or null.
void *obtain(std::size_t size) {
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
    std::memset(block + size, kGuardBytePattern, guardEnd(size) - size);
    forbidGuards(block, size);
    marks::handOut(block, size, kGuardBytesAfter);
    return block;
}

// Gives a block of `size` bytes, taken back or out of quarantine, to the C allocator.
void giveBack(const void *block, std::size_t size) {
    marks::allow(spanOf(block), spanSize(size));
    std::free(spanOf(block));
}

// Tells the memory tools, when it goes out of scope, that no one may touch
// a span that its owner has read.
struct MarkedForbidden {
    const unsigned char *bytes;
    std::size_t size;
    ~MarkedForbidden() { marks::forbid(bytes, size); }
};

}  // namespace

Heap::~Heap() {
    // Under a tool that checks for leaks, a block the client leaked stays
    // the client's, for the tool to report with the site that allocated it.
    if (!marks::leaksLeftToTool()) {
        record_.forEachLive([this](const void *block, const BlockEntry &entry) {
            if (entry.family == family_) {
                giveBack(block, entry.size);
            }
        });
    }
    for (const Quarantined &held : quarantine_) {
        giveBack(held.block, held.size);
    }
}

void Heap::notePeaks() {
    const FamilyCounts now = record_.counts(family_);
    peakBlocks_ = std::max(peakBlocks_, now.liveBlocks);
    peakBytes_ = std::max(peakBytes_, now.liveBytes);
}

void Heap::recordFault(GuardFault::Kind kind, std::size_t size, std::ptrdiff_t first,
                       std::ptrdiff_t last, const BlockSites &sites, SiteId foundBy) {
    try {
        faults_.push_back(GuardFault{kind, nameOf(family_), size, first, last, handedOutAt(sites),
                                     kind == GuardFault::Kind::AfterFree ? sites.freed : kNoSite,
                                     foundBy});
    } catch (const std::bad_alloc &) {
        // The fault goes unrecorded; the block is mended all the same.
    }
}
void Heap::checkGuards(unsigned char *block, std::size_t size, const BlockSites &sites,
                       SiteId foundBy) {
    std::size_t first = 0;
    std::size_t last = 0;
    allowGuards(block, size);
    unsigned char *before = block - kGuardBytesBefore;
    if (findChanged(before, kGuardBytesBefore, kGuardBytePattern, &first, &last)) {
        recordFault(GuardFault::Kind::BeforeStart, size,
                    static_cast<std::ptrdiff_t>(first) - std::ptrdiff_t{kGuardBytesBefore},
                    static_cast<std::ptrdiff_t>(last) - std::ptrdiff_t{kGuardBytesBefore}, sites,
                    foundBy);
        std::memset(before, kGuardBytePattern, kGuardBytesBefore);
    }
    const std::size_t after = guardEnd(size) - size;
    if (findChanged(block + size, after, kGuardBytePattern, &first, &last)) {
        recordFault(GuardFault::Kind::PastEnd, size, static_cast<std::ptrdiff_t>(size + first),
                    static_cast<std::ptrdiff_t>(size + last), sites, foundBy);
        std::memset(block + size, kGuardBytePattern, after);
    }
    forbidGuards(block, size);
}

namespace {}  // namespace

void Heap::checkFreed(const Quarantined &held, SiteId foundBy) {
    // A quarantined block's guards are part of it: any change in its whole
    // span is a write after the free.
    const std::size_t size = held.size;
    unsigned char *start = spanOf(held.block);
    const std::size_t span = spanSize(size);
    marks::allow(start, span);
    const MarkedForbidden forbidAgain{start, span};
    // The word left holding the block's address is checked as the pattern
    // while it still holds it, and left holding it.
    const SelfWordSetAside selfWord{bytesOf(held.block), held.selfWord};
    std::size_t first = 0;
    std::size_t last = 0;
    if (mendFreedSpan(start, kGuardBytesBefore, size, span - kGuardBytesBefore - size, &first,
                      &last)) {
        recordFault(GuardFault::Kind::AfterFree, size,
                    static_cast<std::ptrdiff_t>(first) - std::ptrdiff_t{kGuardBytesBefore},
                    static_cast<std::ptrdiff_t>(last) - std::ptrdiff_t{kGuardBytesBefore},
                    held.sites, foundBy);
    }
}

void *Heap::obtainNew(std::size_t size) {
    void *block = obtain(size);
    if (block == nullptr) {
        ++failedAllocations_;
    }
    return block;
}

void Heap::release(void *block, const BlockEntry &taken, SiteId site) {
    const std::size_t size = taken.size;
    unsigned char *bytes = bytesOf(block);
    checkGuards(bytes, size, taken.sites, site);
    marks::takeBack(bytes, size, kGuardBytesAfter);
    marks::allow(spanOf(block), spanSize(size));
    const std::size_t selfWord = findSelfWord(bytes, size);
    std::memset(bytes, kFreedBytePattern, size);
    if (selfWord != kNoSelfWord) {
        std::memcpy(bytes + selfWord, &block, sizeof block);
    }
    marks::forbid(spanOf(block), spanSize(size));
    BlockSites sites = taken.sites;
    sites.freed = site;
    try {
        quarantine_.push_back(Quarantined{block, size, sites, selfWord});
    } catch (const std::bad_alloc &) {
        giveBack(block, size);
        return;
    }
    quarantinedBytes_ += size;
    while (quarantine_.size() > kQuarantineBlocks || quarantinedBytes_ > kQuarantineBytes) {
        const Quarantined oldest = quarantine_.front();
        quarantine_.pop_front();
        quarantinedBytes_ -= oldest.size;
        checkFreed(oldest, site);
        giveBack(oldest.block, oldest.size);
    }
}

ErrorCode Heap::allocate(std::size_t size, SiteId site, void **outBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ErrorCode planned =
        plan_.judge(family_, "AllocateBlock", size,
                    saturatingSum(record_.counts(family_).liveBytes, size), site);
    if (planned != 0) {
        ++injectedFailures_;
        return planned;
    }
    void *block = obtainNew(size);
    if (block == nullptr) {
        return kHostOutOfMemoryError;
    }
    BlockSites sites;
    sites.allocated = site;
    record_.noteLive(block, family_, size, BlockRecord::Why::Allocated, sites);
    notePeaks();
    *outBlock = block;
    return 0;
}

BlockRecord::Standing Heap::free(void *block, SiteId site, BlockEntry *taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    const BlockRecord::Standing standing =
        record_.take(block, family_, BlockRecord::Purpose::Free, site, taken);
    if (standing == BlockRecord::Standing::Live) {
        release(block, *taken, site);
    }
    return standing;
}

BlockRecord::Standing Heap::reallocate(void *block, std::size_t size, SiteId site, void **outBlock,
                                       ErrorCode *code, BlockEntry *entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    BlockEntry &taken = *entry;
    const BlockRecord::Standing standing =
        record_.take(block, family_, BlockRecord::Purpose::Resize, site, &taken);
    if (standing != BlockRecord::Standing::Live) {
        return standing;
    }
    const std::size_t oldSize = taken.size;
    *code = plan_.judge(family_, "ReallocateBlock", size,
                        saturatingSum(record_.counts(family_).liveBytes, size), site);
    // Always a fresh block, copied into: the old one stays intact until the
    // new one is on record, and is then kept in quarantine, so that a client still
    // using the old address is caught.
    void *resized = nullptr;
    if (*code != 0) {
        ++injectedFailures_;
    } else {
        resized = obtainNew(size);
        *code = resized == nullptr ? kHostOutOfMemoryError : 0;
    }
    if (resized == nullptr) {
        record_.putBack(block, taken, BlockRecord::Purpose::Resize);
        return standing;
    }
    std::memcpy(resized, block, std::min(oldSize, size));
    BlockSites sites = taken.sites;
    sites.resized = site;
    record_.noteLive(resized, family_, size, BlockRecord::Why::Resized, sites);
    release(block, taken, site);
    notePeaks();
    *outBlock = resized;
    return standing;
}

FamilyCounts Heap::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const FamilyCounts counts = record_.counts(family_);
    FamilyCounts stats;
    stats.liveBlocks = counts.liveBlocks;
    stats.liveBytes = counts.liveBytes;
    stats.peakBlocks = peakBlocks_;
    stats.peakBytes = peakBytes_;
    stats.allocations = counts.allocations;
    stats.reallocations = counts.reallocations;
    stats.frees = counts.frees;
    stats.failedRequests = failedAllocations_ + injectedFailures_;
    stats.injectedFailures = injectedFailures_;
    stats.quarantinedBlocks = quarantine_.size();
    stats.quarantinedBytes = quarantinedBytes_;
    return stats;
}

std::vector<GuardFault> Heap::inspect() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.forEachLive([this](const void *block, const BlockEntry &entry) {
        if (entry.family == family_) {
            checkGuards(bytesOf(block), entry.size, entry.sites, kNoSite);
        }
    });
    for (const Quarantined &held : quarantine_) {
        checkFreed(held, kNoSite);
    }
    return faults_;
}

}  // namespace host
}  // namespace qorbasic
