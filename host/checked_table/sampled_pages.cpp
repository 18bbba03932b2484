// SPDX-License-Identifier: MIT
#include "sampled_pages.h"

#if defined(_WIN32)

namespace qorbasic {
namespace host {

// Windows has no pool: sampling asks for none there.
struct SampledPages::Slot {};
SampledPages *SampledPages::pool() {
    return nullptr;
}
bool SampledPages::contains(const void *) const {
    return false;
}
void *SampledPages::take(std::size_t, std::size_t, Family, SiteId) {
    return nullptr;
}
std::size_t SampledPages::giveBack(void *, const BlockSites &, GuardFault (&)[2]) {
    return 0;
}
void SampledPages::inspect(std::vector<GuardFault> *) {}
std::size_t SampledPages::pagesReserved() {
    return 0;
}
std::size_t SampledPages::liveBlocks() {
    return 0;
}
void SampledPages::attach(PageFaultSink, void *) {}
void SampledPages::detach() {}

}  // namespace host
}  // namespace qorbasic

#else

#  include <signal.h>
#  include <sys/mman.h>
#  include <ucontext.h>
#  include <unistd.h>

#  include <atomic>
#  include <cstdint>
#  include <cstring>
#  include <mutex>
#  include <new>

#  include "byte_patterns.h"
#  include "call_site.h"
#  include "report_details.h"
#  include "spin_lock.h"

namespace qorbasic {
namespace host {

struct SampledPages::Slot {
    enum class State : std::uint8_t { Unused, Live, Freed };
    State state = State::Unused;
    Family family = Family::Basic;
    unsigned char *block = nullptr;
    std::size_t size = 0;
    BlockSites sites;
};

// The handler's view of the slots.
struct SampledPagesAccess {
    // What an access at `address` in the pool's pages did, for the nearest
    // block it concerns; false where it concerns none.
    static bool classify(const SampledPages &pool, const void *address, GuardFault *fault);
};

namespace {

// The pool's own state beside its slots: the lock and the ring of free
// slots, oldest freed first, so that a freed page stays unreadable as long
// as it can.
struct PoolState {
    SpinLock lock;
    std::size_t freeRing[kSampledBlocksAtMost];
    std::size_t freeFirst = 0;
    std::size_t freeCount = 0;
    std::size_t live = 0;
};
PoolState poolState;

// What the signal handler reads.
std::atomic<SampledPages *> handledPool{nullptr};
std::atomic<PageFaultSink> faultSink{nullptr};
std::atomic<void *> faultOwner{nullptr};
// The program's handling of each signal, kept when the pool's handler was
// installed; read by the handler to pass signals on.
struct sigaction programHandling[2];
const int handledSignals[2] = {SIGSEGV, SIGBUS};
std::mutex installMutex;
bool installed = false;
// The last fault told, so that one handler that returns to the faulting
// instruction does not have the fault told again.
std::atomic<const void *> lastAddress{nullptr};
std::atomic<const void *> lastInstruction{nullptr};

const void *faultingInstruction(void *context) {
    const auto *user = static_cast<const ucontext_t *>(context);
#  if defined(__x86_64__)
    const auto counter = static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#  elif defined(__i386__)
    const auto counter = static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_EIP]);
#  elif defined(__aarch64__)
    const auto counter = static_cast<std::uintptr_t>(user->uc_mcontext.pc);
#  else
    (void)user;
    const std::uintptr_t counter = 0;
#  endif
    // A saved program counter: compared and symbolised, never followed.
    return reinterpret_cast<const void *>(counter);  // NOLINT(performance-no-int-to-ptr)
}

// Hands the signal to the handling the program had before the pool's.
void passOn(int signal, siginfo_t *info, void *context) {
    const struct sigaction &program = programHandling[signal == SIGSEGV ? 0 : 1];
    if ((program.sa_flags & SA_SIGINFO) != 0 && program.sa_sigaction != nullptr) {
        program.sa_sigaction(signal, info, context);
        return;
    }
    if (program.sa_handler != SIG_DFL && program.sa_handler != SIG_IGN) {
        program.sa_handler(signal);
        return;
    }
    // The default: it ends the process once the faulting instruction runs
    // again; a signal sent rather than raised by a fault is sent again.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    (void)sigaction(signal, &byDefault, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        (void)raise(signal);
    }
}

// The stack the owner is told of a fault on: the signal may be handled on
// an alternate stack of the program's (or a sanitizer's), too small for a
// report that reads debug information. Made with the handler.
constexpr std::size_t kReportStackBytes = std::size_t{1} << 20;
void *reportStack = nullptr;
ucontext_t handlerContext;
ucontext_t reportContext;
PageFault pendingFault;
PageFaultSink pendingSink = nullptr;

void tellPending() {
    pendingSink(faultOwner.load(std::memory_order_acquire), pendingFault);
}

// Tells `sink` of `fault` on the report's stack, where there is one.
void tell(PageFaultSink sink, const PageFault &fault) {
    if (reportStack == nullptr || getcontext(&reportContext) != 0) {
        sink(faultOwner.load(std::memory_order_acquire), fault);
        return;
    }
    pendingFault = fault;
    pendingSink = sink;
    reportContext.uc_stack.ss_sp = reportStack;
    reportContext.uc_stack.ss_size = kReportStackBytes;
    reportContext.uc_link = &handlerContext;
    makecontext(&reportContext, tellPending, 0);
    if (swapcontext(&handlerContext, &reportContext) != 0) {
        sink(faultOwner.load(std::memory_order_acquire), fault);
    }
}

void onSignal(int signal, siginfo_t *info, void *context) {
    SampledPages *pool = handledPool.load(std::memory_order_acquire);
    PageFaultSink sink = faultSink.load(std::memory_order_acquire);
    if (pool != nullptr && sink != nullptr && info != nullptr && info->si_code > 0 &&
        pool->contains(info->si_addr)) {
        PageFault fault;
        fault.instruction = faultingInstruction(context);
        const bool again =
            lastAddress.load() == info->si_addr && lastInstruction.load() == fault.instruction;
        if (!again && SampledPagesAccess::classify(*pool, info->si_addr, &fault.fault)) {
            lastAddress.store(info->si_addr);
            lastInstruction.store(fault.instruction);
            // The site first, while the walk of the stack still passes the
            // signal's frame to the faulting code and its callers.
            fault.fault.foundBy = captureFaultSite(fault.instruction, kFaultSiteFrames);
            tell(sink, fault);
        }
    }
    passOn(signal, info, context);
}

bool holdsGuard(const unsigned char *from, const unsigned char *to, std::size_t *first,
                std::size_t *last) {
    return !findChanged(from, static_cast<std::size_t>(to - from), kGuardBytePattern, first, last);
}

using Slot = SampledPages::Slot;

// The slot whose own page is `page` (an odd one) where its block was freed:
// a live block's page is readable, so a fault on it concerns no block.
const Slot *freedOwnerOf(const Slot *slots, std::size_t page) {
    const Slot &slot = slots[page / 2];
    return slot.state == Slot::State::Freed ? &slot : nullptr;
}

// How far `at`, on the guard page after `slot`'s, lies past its block's end.
std::size_t distancePastEnd(const Slot &slot, const unsigned char *at) {
    return static_cast<std::size_t>(at - (slot.block + slot.size));
}

// How far `at`, on the guard page before `slot`'s, lies before its block.
std::size_t distanceBeforeStart(const Slot &slot, const unsigned char *at) {
    return static_cast<std::size_t>(slot.block - at);
}

// Of the slots `before` and `after` a guard page (either null where there is
// none), the one in state `wanted` whose block lies nearer `at`, `before` on
// a tie; null where neither is in that state.
const Slot *nearerIn(Slot::State wanted, const Slot *before, const Slot *after,
                     const unsigned char *at) {
    const bool hasBefore = before != nullptr && before->state == wanted;
    const bool hasAfter = after != nullptr && after->state == wanted;
    if (hasBefore &&
        (!hasAfter || distancePastEnd(*before, at) <= distanceBeforeStart(*after, at))) {
        return before;
    }
    return hasAfter ? after : nullptr;
}

// The slot a fault at `at` on `page`, a page between two slots, concerns:
// the block ending at it, or the one whose page starts after it, whichever
// lies nearer; live ones first. Null where neither slot holds a block.
const Slot *slotBesideGuard(const Slot *slots, std::size_t page, const unsigned char *at) {
    const Slot *before = page >= 2 ? &slots[page / 2 - 1] : nullptr;
    const Slot *after = page / 2 < kSampledBlocksAtMost ? &slots[page / 2] : nullptr;
    for (const Slot::State wanted : {Slot::State::Live, Slot::State::Freed}) {
        const Slot *chosen = nearerIn(wanted, before, after, at);
        if (chosen != nullptr) {
            return chosen;
        }
    }
    return nullptr;
}

// The fault of an access at `at` that concerns `slot`'s block.
GuardFault faultAt(const Slot &slot, const unsigned char *at) {
    const std::ptrdiff_t offset = at - slot.block;
    GuardFault::Kind kind = GuardFault::Kind::UsedAfterFree;
    if (slot.state == Slot::State::Live) {
        kind = offset < 0 ? GuardFault::Kind::BeforeStart : GuardFault::Kind::PastEnd;
    }
    GuardFault fault{kind, nameOf(slot.family), slot.size, offset, offset};
    fault.allocated = handedOutAt(slot.sites);
    fault.freed = slot.state == Slot::State::Freed ? slot.sites.freed : kNoSite;
    fault.atInstruction = true;
    return fault;
}

}  // namespace

bool SampledPagesAccess::classify(const SampledPages &pool, const void *address,
                                  GuardFault *fault) {
    const auto *at = static_cast<const unsigned char *>(address);
    const std::size_t page = static_cast<std::size_t>(at - pool.base_) / pool.pageSize_;
    const std::lock_guard<SpinLock> hold(poolState.lock);
    const SampledPages::Slot *chosen =
        page % 2 == 1 ? freedOwnerOf(pool.slots_, page) : slotBesideGuard(pool.slots_, page, at);
    if (chosen == nullptr) {
        return false;
    }
    *fault = faultAt(*chosen, at);
    return true;
}

SampledPages *SampledPages::pool() {
    static SampledPages *const made = [] {
        auto *pages = new (std::nothrow) SampledPages();
        if (pages != nullptr && !pages->reserve()) {
            delete pages;
            pages = nullptr;
        }
        return pages;
    }();
    return made;
}

bool SampledPages::reserve() {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return false;
    }
    pageSize_ = static_cast<std::size_t>(page);
    // A guard page, then each slot's page followed by a guard page.
    const std::size_t length = (2 * kSampledBlocksAtMost + 1) * pageSize_;
    void *mapped = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    slots_ = new (std::nothrow) Slot[kSampledBlocksAtMost];
    if (slots_ == nullptr) {
        (void)munmap(mapped, length);
        return false;
    }
    base_ = static_cast<unsigned char *>(mapped);
    for (std::size_t i = 0; i < kSampledBlocksAtMost; ++i) {
        poolState.freeRing[i] = i;
    }
    poolState.freeCount = kSampledBlocksAtMost;
    return true;
}

bool SampledPages::contains(const void *block) const {
    const auto *at = static_cast<const unsigned char *>(block);
    return at >= base_ && at < base_ + (2 * kSampledBlocksAtMost + 1) * pageSize_;
}

unsigned char *SampledPages::pageOf(const Slot &slot) const {
    return base_ + (2 * static_cast<std::size_t>(&slot - slots_) + 1) * pageSize_;
}

SampledPages::Slot *SampledPages::slotOf(const void *block) const {
    const auto *at = static_cast<const unsigned char *>(block);
    const std::size_t page = static_cast<std::size_t>(at - base_) / pageSize_;
    return page % 2 == 1 ? &slots_[page / 2] : nullptr;
}

void *SampledPages::take(std::size_t size, std::size_t alignment, Family family, SiteId allocated) {
    const std::size_t taken = size == 0 ? 1 : size;
    if (taken > pageSize_ || alignment > pageSize_) {
        return nullptr;
    }
    const std::size_t rounded = (taken + alignment - 1) & ~(alignment - 1);
    const std::lock_guard<SpinLock> hold(poolState.lock);
    if (poolState.freeCount == 0) {
        return nullptr;
    }
    Slot &slot = slots_[poolState.freeRing[poolState.freeFirst]];
    unsigned char *page = pageOf(slot);
    if (mprotect(page, pageSize_, PROT_READ | PROT_WRITE) != 0) {
        return nullptr;
    }
    poolState.freeFirst = (poolState.freeFirst + 1) % kSampledBlocksAtMost;
    --poolState.freeCount;
    ++poolState.live;
    std::memset(page, kGuardBytePattern, pageSize_);
    slot.state = Slot::State::Live;
    slot.family = family;
    slot.block = page + pageSize_ - rounded;
    slot.size = size;
    slot.sites = BlockSites{allocated};
    return slot.block;
}

namespace {

// Checks the rest of `slot`'s page: the bytes before its block and after
// its end. Stores a fault for each side changed, mending it.
std::size_t checkPage(const SampledPages::Slot &slot, unsigned char *page, std::size_t pageSize,
                      GuardFault (&faults)[2]) {
    std::size_t found = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    const auto offset = [&slot, page](std::size_t at) { return (page + at) - slot.block; };
    if (!holdsGuard(page, slot.block, &first, &last)) {
        faults[found++] = GuardFault{GuardFault::Kind::BeforeStart, nameOf(slot.family), slot.size,
                                     offset(first), offset(last)};
        std::memset(page, kGuardBytePattern, static_cast<std::size_t>(slot.block - page));
    }
    unsigned char *end = slot.block + slot.size;
    if (!holdsGuard(end, page + pageSize, &first, &last)) {
        const std::size_t from = static_cast<std::size_t>(end - page);
        faults[found++] = GuardFault{GuardFault::Kind::PastEnd, nameOf(slot.family), slot.size,
                                     offset(from + first), offset(from + last)};
        std::memset(end, kGuardBytePattern, pageSize - from);
    }
    for (std::size_t i = 0; i < found; ++i) {
        faults[i].allocated = handedOutAt(slot.sites);
    }
    return found;
}

}  // namespace

std::size_t SampledPages::giveBack(void *block, const BlockSites &sites, GuardFault (&faults)[2]) {
    Slot *slot = slotOf(block);
    if (slot == nullptr || slot->state != Slot::State::Live || slot->block != block) {
        return 0;
    }
    const std::lock_guard<SpinLock> hold(poolState.lock);
    unsigned char *page = pageOf(*slot);
    const std::size_t found = checkPage(*slot, page, pageSize_, faults);
    // Unreadable until taken again. Its memory stays, so that taking it
    // again costs no fault of a fresh page.
    (void)mprotect(page, pageSize_, PROT_NONE);
    slot->state = Slot::State::Freed;
    slot->sites.resized = sites.resized;
    slot->sites.freed = sites.freed;
    poolState.freeRing[(poolState.freeFirst + poolState.freeCount) % kSampledBlocksAtMost] =
        static_cast<std::size_t>(slot - slots_);
    ++poolState.freeCount;
    --poolState.live;
    return found;
}

void SampledPages::inspect(std::vector<GuardFault> *found) {
    const std::lock_guard<SpinLock> hold(poolState.lock);
    for (std::size_t i = 0; i < kSampledBlocksAtMost; ++i) {
        if (slots_[i].state == Slot::State::Live) {
            GuardFault faults[2];
            const std::size_t count = checkPage(slots_[i], pageOf(slots_[i]), pageSize_, faults);
            found->insert(found->end(), faults, faults + count);
        }
    }
}

std::size_t SampledPages::pagesReserved() {
    return 2 * kSampledBlocksAtMost + 1;
}

std::size_t SampledPages::liveBlocks() {
    const std::lock_guard<SpinLock> hold(poolState.lock);
    return poolState.live;
}

void SampledPages::attach(PageFaultSink sink, void *owner) {
    const std::lock_guard<std::mutex> hold(installMutex);
    faultOwner.store(owner, std::memory_order_release);
    faultSink.store(sink, std::memory_order_release);
    handledPool.store(this, std::memory_order_release);
    lastAddress.store(nullptr);
    lastInstruction.store(nullptr);
    if (installed) {
        return;
    }
    if (reportStack == nullptr) {
        void *mapped = mmap(nullptr, kReportStackBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        reportStack = mapped == MAP_FAILED ? nullptr : mapped;
    }
    struct sigaction ours {};
    ours.sa_sigaction = onSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    for (std::size_t i = 0; i < 2; ++i) {
        (void)sigaction(handledSignals[i], &ours, &programHandling[i]);
    }
    installed = true;
}

void SampledPages::detach() {
    const std::lock_guard<std::mutex> hold(installMutex);
    faultSink.store(nullptr, std::memory_order_release);
    faultOwner.store(nullptr, std::memory_order_release);
    SampledPages *attached = this;
    (void)handledPool.compare_exchange_strong(attached, nullptr, std::memory_order_acq_rel);
    if (!installed) {
        return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        struct sigaction now {};
        (void)sigaction(handledSignals[i], nullptr, &now);
        if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == onSignal) {
            (void)sigaction(handledSignals[i], &programHandling[i], nullptr);
        }
    }
    installed = false;
}

}  // namespace host
}  // namespace qorbasic

#endif
