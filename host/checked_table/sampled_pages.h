// SPDX-License-Identifier: MIT
// Sampled page guards: the process's pool of pages for the blocks the
// checked table samples. Each block lies alone at the end of a page of its
// own, between two pages that are never readable, so that an access past
// its end faults at the instruction; the rest of its page holds
// kGuardBytePattern, checked when the block is freed and at each report.
// A freed block's page is made unreadable too and stays so until the
// oldest freed slot is taken again, so that a use after free faults as
// well. A handler of SIGSEGV and SIGBUS tells the pool's owner of a fault
// on the pool's pages and passes every signal on to the handling the
// program had before.
#ifndef QORBASIC_HOST_SAMPLED_PAGES_H
#define QORBASIC_HOST_SAMPLED_PAGES_H

#include <cstddef>
#include <vector>

#include "block_record.h"
#include "family.h"
#include "qorbasic_checked_table.hpp"

namespace qorbasic {
namespace host {

// A fault the handler found on the pool's pages.
struct PageFault {
    // PastEnd, BeforeStart or UsedAfterFree; foundBy the faulting
    // instruction and kFaultSiteFrames of its callers.
    GuardFault fault;
    const void *instruction = nullptr;  // the faulting instruction
};

// The frames kept of a faulting instruction's site: enough to reach the
// plug-in's line from a fault in the C library's code it called.
constexpr unsigned kFaultSiteFrames = 16;

// Told of a page fault on the faulting thread, inside the signal handler,
// on a stack of its own of 1 MiB.
using PageFaultSink = void (*)(void *owner, const PageFault &fault);

class SampledPages {
public:
    // The process's pool, made at the first call: kSampledBlocksAtMost
    // slots. Null where the platform has none or its pages cannot be had.
    static SampledPages *pool();

    // Whether `block` lies in the pool's pages.
    bool contains(const void *block) const;

    // A block of `size` bytes (at least 1 taken), its end at the end of its
    // page rounded down to `alignment`; null where it does not fit a page,
    // no slot is free, or the page cannot be made readable.
    void *take(std::size_t size, std::size_t alignment, Family family, SiteId allocated);

    // Ends a block that take() gave: checks the rest of its page, storing a
    // fault in `faults` for each side found changed (with the sites of
    // `sites`), and makes the page unreadable. Returns how many it stored.
    std::size_t giveBack(void *block, const BlockSites &sites, GuardFault (&faults)[2]);

    // Checks the rest of the page of every live block, mending it, and
    // appends each fault found.
    void inspect(std::vector<GuardFault> *found);

    // The pages the pool reserved, the blocks live in it now (there is one
    // pool in the process).
    static std::size_t pagesReserved();
    static std::size_t liveBlocks();

    // From now on the handler tells `sink` of each fault on the pool's
    // pages, with `owner`; installs the handler where it is not, keeping
    // the program's for the signals it passes on.
    void attach(PageFaultSink sink, void *owner);
    // Stops telling; puts the program's handlers back where the pool's are
    // still the ones installed.
    void detach();

    struct Slot;

private:
    SampledPages() = default;
    bool reserve();
    Slot *slotOf(const void *block) const;
    unsigned char *pageOf(const Slot &slot) const;

    unsigned char *base_ = nullptr;
    std::size_t pageSize_ = 0;
    Slot *slots_ = nullptr;
    friend struct SampledPagesAccess;
};

}  // namespace host
}  // namespace qorbasic

#endif
