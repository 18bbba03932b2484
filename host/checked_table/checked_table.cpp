// SPDX-License-Identifier: MIT
// The checked table: its state, the five entries it installs in place of a
// host's, and the process's one live checked table that those entries serve.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acquisitions.h"
#include "block_guards.h"
#include "block_marks.h"
#include "block_record.h"
#include "call_names.h"
#include "call_site.h"
#include "family.h"
#include "fault_filter.h"
#include "qorbasic_checked_table.hpp"
#include "quarantine.h"
#include "report_details.h"
#include "report_lines.h"
#include "sampled_pages.h"
#include "site_platform.h"

namespace qorbasic {
namespace host {

namespace {
// Defined below, with the entries it guards.
std::size_t frontGuard(const CheckedOptions &options);
// The pool of sampled pages, where options sample blocks and the platform has it.
SampledPages *samplePool(const CheckedOptions &options);
}  // namespace

struct CheckedState {
    explicit CheckedState(CheckedOptions chosen)
        : options(std::move(chosen)),
          guards(frontGuard(options)),
          failing(options.failures.choice != FailurePlan::Choice::None),
          requestsCounted(options.failures.counted),
          filter(options.modules, options.suppressions),
          quarantine(options.quarantineBytes),
          pages(samplePool(options)),
          leftOut(filter.nothingLeftOut()) {}

    const CheckedOptions options;
    // The guards' layout; read only with options.guardBlocks.
    const BlockGuards guards;
    // Whether a failure plan is set: only then are requests counted.
    const bool failing;
    std::atomic<std::size_t> requestsCounted;
    // Whether each site seen lies in the plan's modules, once looked up.
    std::mutex planSitesMutex;
    std::unordered_map<SiteId, bool> planSites;
    // Which faults are reported, and what it left out of them so far.
    const FaultFilter filter;
    // The freed blocks in quarantine, kept from the host.
    Quarantine quarantine;
    // The pool of sampled blocks; null where none are sampled.
    SampledPages *const pages;
    // Whether report() checks the guards of the blocks still live, reading them.
    bool readLiveBlocks = true;
    BasicFuncs real{};
    BasicFuncs table{};
    // Enough shards that a few dozen threads, each working on blocks of its
    // own, rarely share one.
    BlockRecord blocks{10};
    Acquisitions acquisitions;
    std::function<void(const CallEvent &)> observer;
    std::function<void(const CheckedReport &)> uncleanEnd;

    // What happens seldom: misuse, host faults and failed requests, counted
    // under one lock.
    mutable std::mutex countsMutex;
    MisuseCounts misuse;
    HostFaultCounts hostFaults;
    std::vector<GuardFault> guardFaults;
    std::vector<MisuseDetail> misuseDetails;
    std::size_t failedRequests[kFamilyCount] = {};
    std::size_t failedOnPurpose[kFamilyCount] = {};
    std::vector<InjectedFailure> failuresOnPurpose;
    LeftOut leftOut;

    // Applies `change` to the seldom counts, under their lock.
    template <typename Change>
    void count(Change change) {
        const std::lock_guard<std::mutex> lock(countsMutex);
        change(*this);
    }

    // A fault of `id`, blamed on `site`, of a block of `bytes` (0 for
    // none): unless the filter leaves it out, counted with `change`, then
    // told to the fault handler.
    // A host fault's `hostCode` is an address in the host operation that
    // breached, whose module a suppression may name.
    template <typename Change>
    void fault(CheckedFault::Kind kind, const char *what, const char *id, SiteId site,
               std::size_t bytes, Change change, std::uintptr_t hostCode = 0) {
        bool reported = true;
        count([&](CheckedState &s) {
            const std::string hostModule =
                hostCode != 0 && s.filter.active() ? describeModule(hostCode).path : std::string();
            reported = s.filter.reports(id, site, 1, bytes, s.leftOut, hostModule);
            if (reported) {
                change(s);
            }
        });
        if (reported && options.onFault) {
            options.onFault(CheckedFault{kind, what});
        }
    }
};

namespace {

std::atomic<CheckedState *> liveState{nullptr};

enum BlockOperation { kAllocate, kFree, kReallocate, kBlockOperationCount };

// What the checked context's handle words point to: one tag for each family
// and block operation, so that an entry knows from its handle which family
// the client called.
char handleTags[kFamilyCount][kBlockOperationCount];

// The context the checked table installs. It outlives every checked table,
// so that a call after one is destroyed still reads a valid record.
constexpr std::size_t kBasic = indexOf(Family::Basic);
constexpr std::size_t kSub = indexOf(Family::Sub);
const AllocatorContext checkedContext{nullptr,
                                      &handleTags[kBasic][kAllocate],
                                      &handleTags[kBasic][kFree],
                                      &handleTags[kBasic][kReallocate],
                                      {},
                                      &handleTags[kSub][kAllocate],
                                      &handleTags[kSub][kFree],
                                      &handleTags[kSub][kReallocate]};

// The host's handle word for each family and block operation.
void *AllocatorContext::*const hostWords[kFamilyCount][kBlockOperationCount] = {
    {&AllocatorContext::BasicAllocateHandle, &AllocatorContext::BasicFreeHandle,
     &AllocatorContext::BasicReallocateHandle},
    {&AllocatorContext::SubAllocateHandle, &AllocatorContext::SubFreeHandle,
     &AllocatorContext::SubReallocateHandle}};

// What the checked table puts in a block call's result slot before the host
// is called, to see whether the host wrote it. No host hands it out.
char unwrittenTag;
void *const unwritten = &unwrittenTag;

// One block call: its family, from the handle, and the names of its trace.
struct BlockCall {
    Family family;
    const FamilyNames *names;
};

bool identify(const void *handle, BlockOperation operation, BlockCall *call) {
    if (handle == &handleTags[kBasic][operation]) {
        *call = {Family::Basic, &basicNames};
        return true;
    }
    if (handle == &handleTags[kSub][operation]) {
        *call = {Family::Sub, &subNames};
        return true;
    }
    return false;
}

// The host's handle for `operation` in `family`, read now from its context.
void *hostHandle(const CheckedState &state, Family family, BlockOperation operation) {
    return state.real.Context->*hostWords[indexOf(family)][operation];
}

// Calls the observer, if one is set, making the detail text only then.
template <typename Detail>
void notify(CheckedState &state, const char *exportName, const char *operation,
            const char *handleWord, Detail detail, ErrorCode code) {
    if (state.observer) {
        state.observer(CallEvent{exportName, operation, handleWord, detail(), code});
    }
}

std::string refusedDetail(const std::string &detail) {
    return detail.empty() ? "refused, not forwarded" : detail + "; refused, not forwarded";
}

// What a refusal for `standing` tells the fault handler.
const char *refusalWhat(BlockRecord::Standing standing) {
    switch (standing) {
    case BlockRecord::Standing::LiveInOtherFamily: return "block of the other family";
    case BlockRecord::Standing::Freed: return "block already freed";
    case BlockRecord::Standing::Unknown:
    case BlockRecord::Standing::Live: break;
    }
    return "unknown block";
}

// Counts a block the client named that is not live in the family it named,
// and returns the reference host's code for it.
ErrorCode refuse(CheckedState &state, BlockRecord::Standing standing, MisuseDetail detail) {
    MisuseCounts unused;
    const ErrorCode code = refusalOf(standing, unused);
    state.fault(CheckedFault::Kind::Misuse, refusalWhat(standing), faultId(detail.kind),
                detail.call, detail.blockSize, [&detail, standing](CheckedState &s) {
                    MisuseCounts &misuse = s.misuse;
                    (void)refusalOf(standing, misuse);
                    keepDetailLimited(s.misuseDetails, std::move(detail), s.options.duplicateLimit);
                });
    return code;
}

ErrorCode refuseHandle(CheckedState &state, const char *operation, const char *word, SiteId site) {
    MisuseDetail detail;
    detail.kind = MisuseKind::UnknownHandle;
    detail.operation = operation;
    detail.call = site;
    state.fault(CheckedFault::Kind::Misuse, "unknown handle", faultId(detail.kind), site, 0,
                [&detail](CheckedState &s) {
                    ++s.misuse[MisuseKind::UnknownHandle];
                    keepDetailLimited(s.misuseDetails, std::move(detail), s.options.duplicateLimit);
                });
    notify(
        state, unknownNames.allocateExport, operation, word, [] { return refusedDetail(""); },
        kHostUnknownHandleError);
    return kHostUnknownHandleError;
}

// What a host operation may leave in its result slot when it fails.
enum class OnFailure {
    MayWriteNull,  // AcquireSuite and AllocateBlock: null, or nothing
    WritesNothing  // ReallocateBlock: the slot may hold the client's only pointer to the block
};

// Counts the host fault `kind`, met by the client's call (`site` gives its
// site) in the host operation at `hostCode`.
template <typename Site>
void hostFault(CheckedState &state, HostFaultKind kind, const char *what, Site site,
               std::uintptr_t hostCode) {
    state.fault(
        CheckedFault::Kind::HostFault, what, faultId(kind), site(), 0,
        [kind](CheckedState &s) { ++s.hostFaults[kind]; }, hostCode);
}

// The address of a host operation's code.
template <typename Operation>
std::uintptr_t codeOf(Operation operation) {
    return reinterpret_cast<std::uintptr_t>(operation);
}

// Checks what the host operation at `hostCode` left in `result` against
// `code` and the contract, counting a breach, which is blamed on the
// client's call that `site` gives. Returns true for a success that holds a
// result.
template <typename Site>
bool settle(CheckedState &state, ErrorCode code, const void *result, const void *unwrittenValue,
            OnFailure onFailure, const char *failedWriteFault, Site site, std::uintptr_t hostCode) {
    const bool written = result != unwrittenValue;
    if (code == 0) {
        if (!written || result == nullptr) {
            hostFault(state, HostFaultKind::EmptyResultSlot, "success with an empty result slot",
                      site, hostCode);
            return false;
        }
        return true;
    }
    if (written && (result != nullptr || onFailure == OnFailure::WritesNothing)) {
        hostFault(state, HostFaultKind::SlotWrittenOnFailure, failedWriteFault, site, hostCode);
    }
    return false;
}

// Passes on to the client's slot what the host left in `result`, as QorBasic
// would if the host had written the slot itself.
void passOn(void *result, const void *unwrittenValue, void **slot) {
    if (result != unwrittenValue) {
        *slot = result;
    }
}

// ---- guards -------------------------------------------------------------------

bool guarded(const CheckedState &state) {
    return state.options.guardBlocks;
}

unsigned char *bytesOf(void *block) {
    return static_cast<unsigned char *>(block);
}

// Whether `block` is a sampled block's, served from the pool, not the host.
bool isSampled(const CheckedState &state, const void *block) {
    return state.pages != nullptr && state.pages->contains(block);
}

// The size to ask the host for a client's block of `size` bytes.
std::size_t hostSize(const CheckedState &state, std::size_t size) {
    return guarded(state) ? state.guards.paddedSize(size) : size;
}

// The client's block in the host's block `served` of a client's `size`
// bytes, its guards written.
void *clientBlock(const CheckedState &state, void *served, std::size_t size) {
    if (!guarded(state)) {
        return served;
    }
    unsigned char *block = bytesOf(served) + state.guards.front();
    state.guards.write(block, size);
    state.guards.markHandedOut(block, size);
    return block;
}

// The host's block behind the client's `block`.
void *hostBlock(const CheckedState &state, void *block) {
    return guarded(state) ? bytesOf(block) - state.guards.front() : block;
}

// Tells the memory tools that the client's guarded `block` of `size` bytes,
// its guards checked, is the client's no more, and that the host may touch
// every byte of its block again.
void markTakenBack(const CheckedState &state, void *block, std::size_t size) {
    if (guarded(state)) {
        marks::takeBack(block, size, state.guards.leastGuard());
        marks::allow(hostBlock(state, block), state.guards.paddedSize(size));
    }
}

// Tells them that the host refused to take it back after all.
void markKeptBack(const CheckedState &state, void *block, std::size_t size) {
    if (guarded(state)) {
        state.guards.markHandedOut(bytesOf(block), size);
    }
}

// Records the guard faults found, and tells the fault handler of each.
void recordGuardFaults(CheckedState &state, const GuardFault *faults, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const GuardFault &found = faults[i];
        const MisuseKind kind = misuseKindOf(found.kind);
        // A fault caught at the instruction is blamed on it; one found
        // later, on the block's allocation.
        state.fault(
            found.atInstruction ? CheckedFault::Kind::PageFault : CheckedFault::Kind::GuardFault,
            faultLabel(kind), faultId(kind), found.atInstruction ? found.foundBy : found.allocated,
            found.blockSize, [&found, kind](CheckedState &s) {
                ++s.misuse[kind];
                keepGuardFaultLimited(s.guardFaults, found, s.options.duplicateLimit);
            });
    }
}

// Gives guard faults found in a block the sites of its entry and of the
// call that found them (kNoSite: the report).
void placeFaults(GuardFault *faults, std::size_t count, const BlockEntry &entry, SiteId foundBy) {
    for (std::size_t i = 0; i < count; ++i) {
        faults[i].allocated = handedOutAt(entry.sites);
        faults[i].foundBy = foundBy;
    }
}

// Checks the guards of a live client block, taken off record (`taken`) by
// the caller's call at `site`.
void checkGuards(CheckedState &state, void *block, const BlockEntry &taken, SiteId site) {
    if (guarded(state) && !isSampled(state, block)) {
        GuardFault faults[2];
        state.guards.allowGuards(bytesOf(block), taken.size);
        const std::size_t count =
            state.guards.check(bytesOf(block), taken.size, nameOf(taken.family), faults);
        placeFaults(faults, count, taken, site);
        recordGuardFaults(state, faults, count);
    }
}

// ---- the quarantine ------------------------------------------------------------

// The most blocks one call lets leave the quarantine at a time.
constexpr std::size_t kLeavingAtOnce = 8;

// Tells the memory tools that a block in quarantine is no one's to touch.
void markHeld(const CheckedState &state, const QuarantinedBlock &held) {
    if (guarded(state)) {
        marks::takeBack(held.block, held.size, state.guards.leastGuard());
    }
    marks::forbid(hostBlock(state, held.block), hostSize(state, held.size));
}

// Tells them that the table is about to read a held block, or give it back
// to the host.
void markUnheld(const CheckedState &state, const QuarantinedBlock &held) {
    marks::allow(hostBlock(state, held.block), hostSize(state, held.size));
}

// Checks a block leaving the quarantine, found leaving by the call at
// `foundBy`, and gives it to the host.
void letGo(CheckedState &state, const QuarantinedBlock &held, SiteId foundBy) {
    markUnheld(state, held);
    GuardFault fault;
    if (checkFreed(held, guarded(state) ? &state.guards : nullptr, &fault)) {
        fault.allocated = handedOutAt(held.sites);
        fault.foundBy = foundBy;
        recordGuardFaults(state, &fault, 1);
    }
    // The client's free was answered long ago: the host's code has no one
    // to go to.
    (void)state.real.FreeBlock(hostHandle(state, held.family, kFree), hostBlock(state, held.block));
}

// Quarantines a block the client freed at `site`, taken off record
// (`taken`), and lets the oldest of its shard leave past the budget.
// Returns false, holding nothing, where the block is to go to the host now.
bool quarantineBlock(CheckedState &state, void *block, const BlockEntry &taken, SiteId site) {
    if (!state.quarantine.holds()) {
        return false;
    }
    QuarantinedBlock held;
    held.block = bytesOf(block);
    held.size = taken.size;
    held.cost = Quarantine::costOf(hostSize(state, taken.size));
    held.family = taken.family;
    held.sites = taken.sites;
    held.sites.freed = site;
    held.selfWord = findSelfWord(held.block, held.size);
    // Filled and marked before it is held: another thread's free may let it
    // go at once.
    fillFreed(held);
    markHeld(state, held);
    if (!state.quarantine.enter(held)) {
        markUnheld(state, held);
        return false;
    }
    QuarantinedBlock leaving[kLeavingAtOnce];
    std::size_t count = 0;
    do {
        count = state.quarantine.takeExcess(leaving, kLeavingAtOnce);
        for (std::size_t i = 0; i < count; ++i) {
            letGo(state, leaving[i], site);
        }
    } while (count == kLeavingAtOnce);
    return true;
}

// ---- sampled blocks ------------------------------------------------------------

// The allocations left on this thread before the next is sampled; 0 at
// first, when the count starts.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local std::size_t untilSample = 0;

// Whether this allocation is the one in options.sampleEvery to sample.
bool sampleNow(const CheckedState &state) {
    if (state.pages == nullptr) {
        return false;
    }
    if (untilSample == 0 || untilSample > state.options.sampleEvery) {
        untilSample = state.options.sampleEvery;
    }
    return --untilSample == 0;
}

// The alignment a sampled block keeps: the host's.
std::size_t sampleAlignment(const CheckedState &state) {
    return state.options.hostAlignment;
}

// Frees a sampled block taken off record (`taken`) by the call at `site`.
void freeSampled(CheckedState &state, void *block, const BlockEntry &taken, SiteId site) {
    BlockSites sites = taken.sites;
    sites.freed = site;
    marks::takeBack(block, taken.size, 0);
    GuardFault faults[2];
    const std::size_t count = state.pages->giveBack(block, sites, faults);
    for (std::size_t i = 0; i < count; ++i) {
        faults[i].foundBy = site;
    }
    recordGuardFaults(state, faults, count);
}

// Records a block the host handed out, counting it if it was live already.
void noteHandedOut(CheckedState &state, void *block, Family family, std::size_t size,
                   BlockRecord::Why why, const BlockSites &sites, std::uintptr_t hostCode) {
    if (!state.blocks.noteLive(block, family, size, why, sites)) {
        hostFault(
            state, HostFaultKind::BlockAlreadyLive, "block handed out while live",
            [&sites] { return handedOutAt(sites); }, hostCode);
    }
}

void countFailedRequest(CheckedState &state, Family family) {
    state.count([family](CheckedState &s) { ++s.failedRequests[indexOf(family)]; });
}

// ---- failures on purpose ------------------------------------------------------

// A 64-bit mix of `value` (splitmix64's finaliser): each bit of the result
// depends on every bit of the value.
std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15U;
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31U);
}

// Whether the plan counts a request made at `site`.
bool planCounts(CheckedState &state, SiteId site) {
    const std::vector<std::string> &modules = state.options.failures.modules;
    if (modules.empty()) {
        return true;
    }
    const std::lock_guard<std::mutex> lock(state.planSitesMutex);
    const auto known = state.planSites.find(site);
    if (known != state.planSites.end()) {
        return known->second;
    }
    const std::string module = blamedFrame(site).module;
    const bool counts = std::any_of(modules.begin(), modules.end(), [&module](const auto &pattern) {
        return matchesModule(pattern, module);
    });
    state.planSites.emplace(site, counts);
    return counts;
}

// The number of the request made at `site` if the plan fails it, else 0.
// Counts the request if the plan counts it.
std::size_t failingNumber(CheckedState &state, SiteId site) {
    if (!planCounts(state, site)) {
        return 0;
    }
    const std::size_t number = state.requestsCounted.fetch_add(1, std::memory_order_relaxed) + 1;
    const FailurePlan &plan = state.options.failures;
    bool fails = false;
    switch (plan.choice) {
    case FailurePlan::Choice::Request: fails = number == plan.request; break;
    case FailurePlan::Choice::FromRequest: fails = number >= plan.request; break;
    case FailurePlan::Choice::Randomly: {
        // 53 bits of the mix as a fraction in [0, 1).
        const double drawn = static_cast<double>(mixed(plan.seed ^ mixed(number)) >> 11U) * 0x1p-53;
        fails = drawn < plan.probability;
        break;
    }
    case FailurePlan::Choice::None: break;
    }
    return fails ? number : 0;
}

// Fails the request numbered `number` on purpose, recording it, and
// returns the code it answers.
ErrorCode failOnPurpose(CheckedState &state, std::size_t number, Family family,
                        const char *operation, std::size_t size, SiteId site) {
    const InjectedFailure failure{
        number, nameOf(family), operation, size, kCheckedFailedOnPurposeError, site};
    state.count([&failure, family](CheckedState &s) {
        ++s.failedOnPurpose[indexOf(family)];
        if (s.failuresOnPurpose.size() < kFailuresOnPurposeKept) {
            try {
                s.failuresOnPurpose.push_back(failure);
            } catch (const std::bad_alloc &) {
                // The failure goes unlisted; it is counted all the same.
            }
        }
    });
    return kCheckedFailedOnPurposeError;
}

// The site of the client's call that reached the checked table; taken in
// the entry itself, whose return address is that call.
#define QORBASIC_CLIENT_SITE(state) captureSite(QORBASIC_CALLER(), (state).options.siteFrames)

ErrorCode acquireSuite(void *reserved, const char *name, std::int32_t version,
                       std::int32_t reservedZero, void **outSuite) noexcept {
    CheckedState *state = liveState.load(std::memory_order_acquire);
    if (state == nullptr) {
        return kHostNotRunningError;
    }
    ErrorCode code = kNullArgumentError;
    if (state->real.AcquireSuite != nullptr) {
        void *result = nullptr;
        const void *caller = QORBASIC_CALLER();
        code = state->real.AcquireSuite(reserved, name, version, reservedZero, &result);
        settle(
            *state, code, result, nullptr, OnFailure::MayWriteNull,
            "slot written on a failed acquisition",
            [state, caller] { return captureSite(caller, state->options.siteFrames); },
            codeOf(state->real.AcquireSuite));
        passOn(result, nullptr, outSuite);
        if (code == 0) {
            state->acquisitions.add(name, version, QORBASIC_CLIENT_SITE(*state));
        }
    }
    notify(
        *state, QORBASIC_EXPORT_NAME(QorBasicAcquireSuite), "AcquireSuite", "-",
        [&] { return suiteDetail(name, version); }, code);
    return code;
}

ErrorCode releaseSuite(void *reserved, const char *name, std::int32_t version,
                       std::int32_t reservedZero) noexcept {
    CheckedState *state = liveState.load(std::memory_order_acquire);
    if (state == nullptr) {
        return kHostNotRunningError;
    }
    ErrorCode code = kNullArgumentError;
    bool refused = false;
    if (state->real.ReleaseSuite != nullptr) {
        SiteId acquiredAt = kNoSite;
        if (state->acquisitions.take(name, version, &acquiredAt)) {
            code = state->real.ReleaseSuite(reserved, name, version, reservedZero);
            if (code != 0) {
                state->acquisitions.add(name, version, acquiredAt);
            }
        } else {
            MisuseDetail detail;
            detail.kind = MisuseKind::ReleaseWithoutAcquire;
            detail.operation = "ReleaseSuite";
            detail.call = QORBASIC_CLIENT_SITE(*state);
            detail.suite = name;
            detail.version = version;
            state->fault(CheckedFault::Kind::Misuse, "release without acquisition",
                         faultId(detail.kind), detail.call, 0, [&detail](CheckedState &s) {
                             ++s.misuse[MisuseKind::ReleaseWithoutAcquire];
                             keepDetailLimited(s.misuseDetails, std::move(detail),
                                               s.options.duplicateLimit);
                         });
            code = kHostNotAcquiredError;
            refused = true;
        }
    }
    notify(
        *state, QORBASIC_EXPORT_NAME(QorBasicReleaseSuite), "ReleaseSuite", "-",
        [&] {
            const std::string detail = suiteDetail(name, version);
            return refused ? refusedDetail(detail) : detail;
        },
        code);
    return code;
}

ErrorCode allocateBlock(void *handle, std::size_t size, const char *label,
                        void **outBlock) noexcept {
    CheckedState *state = liveState.load(std::memory_order_acquire);
    if (state == nullptr) {
        return kHostNotRunningError;
    }
    const SiteId site = QORBASIC_CLIENT_SITE(*state);
    BlockCall call{};
    if (!identify(handle, kAllocate, &call)) {
        return refuseHandle(*state, "AllocateBlock", unknownNames.allocateWord, site);
    }
    ErrorCode code = kNullArgumentError;
    const BasicFuncs &real = state->real;
    const std::size_t failing =
        state->failing && real.AllocateBlock != nullptr && real.Context != nullptr
            ? failingNumber(*state, site)
            : 0;
    if (failing != 0) {
        code = failOnPurpose(*state, failing, call.family, "AllocateBlock", size, site);
    } else if (real.AllocateBlock != nullptr && real.Context != nullptr) {
        void *sampled = nullptr;
        if (sampleNow(*state) && (sampled = state->pages->take(size, sampleAlignment(*state),
                                                               call.family, site)) != nullptr) {
            marks::handOut(sampled, size, 0);
            noteHandedOut(*state, sampled, call.family, size, BlockRecord::Why::Allocated,
                          BlockSites{site}, 0);
            *outBlock = sampled;
            notify(
                *state, call.names->allocateExport, "AllocateBlock", call.names->allocateWord,
                [size] { return sizeDetail(size) + ", sampled"; }, 0);
            return 0;
        }
        void *result = unwritten;
        code = real.AllocateBlock(hostHandle(*state, call.family, kAllocate),
                                  hostSize(*state, size), label, &result);
        const std::uintptr_t hostCode = codeOf(real.AllocateBlock);
        if (settle(
                *state, code, result, unwritten, OnFailure::MayWriteNull,
                "slot written on a failed allocation", [site] { return site; }, hostCode)) {
            void *block = clientBlock(*state, result, size);
            noteHandedOut(*state, block, call.family, size, BlockRecord::Why::Allocated,
                          BlockSites{site}, hostCode);
            *outBlock = block;
        } else {
            passOn(result, unwritten, outBlock);
            if (code != 0) {
                countFailedRequest(*state, call.family);
            }
        }
    }
    notify(
        *state, call.names->allocateExport, "AllocateBlock", call.names->allocateWord,
        [size] { return sizeDetail(size); }, code);
    return code;
}

ErrorCode freeBlock(void *handle, void *block) noexcept {
    CheckedState *state = liveState.load(std::memory_order_acquire);
    if (state == nullptr) {
        return kHostNotRunningError;
    }
    const SiteId site = QORBASIC_CLIENT_SITE(*state);
    BlockCall call{};
    if (!identify(handle, kFree, &call)) {
        return refuseHandle(*state, "FreeBlock", unknownNames.freeWord, site);
    }
    ErrorCode code = kNullArgumentError;
    bool refused = false;
    const BasicFuncs &real = state->real;
    if (real.FreeBlock != nullptr && real.Context != nullptr) {
        BlockEntry taken;
        const BlockRecord::Standing standing =
            state->blocks.take(block, call.family, BlockRecord::Purpose::Free, site, &taken);
        if (standing == BlockRecord::Standing::Live && isSampled(*state, block)) {
            freeSampled(*state, block, taken, site);
            code = 0;
        } else if (standing == BlockRecord::Standing::Live) {
            checkGuards(*state, block, taken, site);
            if (quarantineBlock(*state, block, taken, site)) {
                code = 0;
            } else {
                markTakenBack(*state, block, taken.size);
                code = real.FreeBlock(hostHandle(*state, call.family, kFree),
                                      hostBlock(*state, block));
                if (code != 0) {
                    markKeptBack(*state, block, taken.size);
                    state->blocks.putBack(block, taken, BlockRecord::Purpose::Free);
                }
            }
        } else {
            code = refuse(*state, standing,
                          blockMisuse(standing, "FreeBlock", call.family, block, taken, site));
            refused = true;
        }
    }
    notify(
        *state, call.names->freeExport, "FreeBlock", call.names->freeWord,
        [refused] { return refused ? refusedDetail("") : std::string(); }, code);
    return code;
}

// Resizes a sampled block taken off record (`taken`) by the call at `site`:
// a new block of the host's, the contents copied, the sampled one freed. On
// a failure the sampled block stays live, as it was.
ErrorCode resizeSampled(CheckedState &state, Family family, void *block, const BlockEntry &taken,
                        std::size_t size, const char *label, SiteId site, void **outBlock) {
    void *result = unwritten;
    const ErrorCode code = state.real.AllocateBlock(hostHandle(state, family, kAllocate),
                                                    hostSize(state, size), label, &result);
    const std::uintptr_t hostCode = codeOf(state.real.AllocateBlock);
    if (!settle(
            state, code, result, unwritten, OnFailure::MayWriteNull,
            "slot written on a failed allocation", [site] { return site; }, hostCode)) {
        state.blocks.putBack(block, taken, BlockRecord::Purpose::Resize);
        if (code != 0) {
            countFailedRequest(state, family);
        }
        return code;
    }
    void *resized = clientBlock(state, result, size);
    std::memcpy(resized, block, std::min(taken.size, size));
    freeSampled(state, block, taken, site);
    noteHandedOut(state, resized, family, size, BlockRecord::Why::Resized,
                  BlockSites{taken.sites.allocated, site}, hostCode);
    *outBlock = resized;
    return 0;
}

ErrorCode reallocateBlock(void *handle, void *block, std::size_t size, const char *label,
                          void **outBlock) noexcept {
    CheckedState *state = liveState.load(std::memory_order_acquire);
    if (state == nullptr) {
        return kHostNotRunningError;
    }
    const SiteId site = QORBASIC_CLIENT_SITE(*state);
    BlockCall call{};
    if (!identify(handle, kReallocate, &call)) {
        return refuseHandle(*state, "ReallocateBlock", unknownNames.reallocateWord, site);
    }
    ErrorCode code = kNullArgumentError;
    bool refused = false;
    const BasicFuncs &real = state->real;
    if (real.ReallocateBlock != nullptr && real.Context != nullptr) {
        BlockEntry taken;
        const BlockRecord::Standing standing =
            state->blocks.take(block, call.family, BlockRecord::Purpose::Resize, site, &taken);
        const std::size_t failing = state->failing && standing == BlockRecord::Standing::Live
                                        ? failingNumber(*state, site)
                                        : 0;
        if (failing != 0) {
            state->blocks.putBack(block, taken, BlockRecord::Purpose::Resize);
            code = failOnPurpose(*state, failing, call.family, "ReallocateBlock", size, site);
        } else if (standing == BlockRecord::Standing::Live && isSampled(*state, block)) {
            code = resizeSampled(*state, call.family, block, taken, size, label, site, outBlock);
        } else if (standing == BlockRecord::Standing::Live) {
            checkGuards(*state, block, taken, site);
            markTakenBack(*state, block, taken.size);
            void *result = unwritten;
            code = real.ReallocateBlock(hostHandle(*state, call.family, kReallocate),
                                        hostBlock(*state, block), hostSize(*state, size), label,
                                        &result);
            const std::uintptr_t hostCode = codeOf(real.ReallocateBlock);
            if (settle(
                    *state, code, result, unwritten, OnFailure::WritesNothing,
                    "slot written on a failed resize", [site] { return site; }, hostCode)) {
                void *resized = clientBlock(*state, result, size);
                noteHandedOut(*state, resized, call.family, size, BlockRecord::Why::Resized,
                              BlockSites{taken.sites.allocated, site}, hostCode);
                *outBlock = resized;
            } else {
                passOn(result, unwritten, outBlock);
                // A failed resize leaves the block as it was; so, the client
                // must assume, does a success that handed out nothing.
                markKeptBack(*state, block, taken.size);
                state->blocks.putBack(block, taken, BlockRecord::Purpose::Resize);
                if (code != 0) {
                    countFailedRequest(*state, call.family);
                }
            }
        } else {
            code =
                refuse(*state, standing,
                       blockMisuse(standing, "ReallocateBlock", call.family, block, taken, site));
            refused = true;
        }
    }
    notify(
        *state, call.names->reallocateExport, "ReallocateBlock", call.names->reallocateWord,
        [size, refused] {
            const std::string detail = sizeDetail(size);
            return refused ? refusedDetail(detail) : detail;
        },
        code);
    return code;
}

// The front guard: kGuardBytesBefore rounded up to a multiple of the host's
// alignment, a power of two.
std::size_t frontGuard(const CheckedOptions &options) {
    const std::size_t alignment = options.hostAlignment;
    if (!options.guardBlocks && options.sampleEvery == 0) {
        return 0;
    }
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        (void)std::fputs("qorbasic checked table: hostAlignment is not a power of two\n", stderr);
        std::abort();
    }
    return options.guardBlocks ? (kGuardBytesBefore + alignment - 1) & ~(alignment - 1) : 0;
}

// What CheckedTable::report() returns.
CheckedReport reportOf(CheckedState &state) {
    if (state.readLiveBlocks) {
        // Checked under each shard's lock, so that no block is freed while
        // its bytes are read; recorded once the locks are let go.
        std::vector<GuardFault> found;
        state.blocks.forEachLive([&](const void *block, const BlockEntry &entry) {
            if (!guarded(state) || isSampled(state, block)) {
                return;
            }
            GuardFault faults[2];
            unsigned char *bytes = bytesOf(const_cast<void *>(block));
            state.guards.allowGuards(bytes, entry.size);
            const std::size_t count =
                state.guards.check(bytes, entry.size, nameOf(entry.family), faults);
            state.guards.forbidGuards(bytes, entry.size);
            placeFaults(faults, count, entry, kNoSite);
            found.insert(found.end(), faults, faults + count);
        });
        state.quarantine.forEach([&](const QuarantinedBlock &held) {
            markUnheld(state, held);
            GuardFault fault;
            if (checkFreed(held, guarded(state) ? &state.guards : nullptr, &fault)) {
                fault.allocated = handedOutAt(held.sites);
                found.push_back(fault);
            }
            markHeld(state, held);
        });
        if (state.pages != nullptr) {
            state.pages->inspect(&found);
        }
        recordGuardFaults(state, found.data(), found.size());
    }
    CheckedReport report;
    report.guarded = guarded(state);
    report.quarantined = state.quarantine.holds();
    report.sampled = state.pages != nullptr;
    const Quarantine::Counts quarantined = state.quarantine.counts();
    report.quarantinedBlocks = quarantined.blocks;
    report.quarantinedBytes = quarantined.bytes;
    report.sampledLive = state.pages != nullptr ? SampledPages::liveBlocks() : 0;
    report.heldSuites = state.acquisitions.held();
    report.leakedBlocks = leakedBlocksOf(state.blocks);
    report.basic = state.blocks.counts(Family::Basic);
    report.sub = state.blocks.counts(Family::Sub);
    report.modules = state.options.modules;
    report.requestsCounted = state.failing ? state.requestsCounted.load() : 0;
    LeftOut leftOut;
    {
        const std::lock_guard<std::mutex> lock(state.countsMutex);
        report.basic.failedRequests = state.failedRequests[kBasic] + state.failedOnPurpose[kBasic];
        report.sub.failedRequests = state.failedRequests[kSub] + state.failedOnPurpose[kSub];
        report.basic.injectedFailures = state.failedOnPurpose[kBasic];
        report.sub.injectedFailures = state.failedOnPurpose[kSub];
        report.misuse = state.misuse;
        report.hostFaults = state.hostFaults;
        report.guardFaults = state.guardFaults;
        report.misuseDetails = state.misuseDetails;
        report.failedOnPurpose = state.failuresOnPurpose;
        leftOut = state.leftOut;
    }
    // The leaks are judged afresh for each report, after the faults met
    // before it, so that each report counts what it leaves out once.
    const FaultFilter &filter = state.filter;
    const auto leakLeftOut = [&filter, &leftOut, &report](const LeakedBlocks &group) {
        if (filter.reports(faultId(LeakKind::BlockLive), group.allocated, group.blocks, group.bytes,
                           leftOut)) {
            return false;
        }
        FamilyCounts &family = std::strcmp(group.family, "sub") == 0 ? report.sub : report.basic;
        family.liveBlocks -= group.blocks;
        family.liveBytes -= group.bytes;
        return true;
    };
    const auto suiteLeftOut = [&filter, &leftOut](const HeldSuite &suite) {
        const SiteId site = suite.acquiredAt.empty() ? kNoSite : suite.acquiredAt.front();
        return !filter.reports(faultId(LeakKind::SuiteHeld), site, suite.references, 0, leftOut);
    };
    auto &leaked = report.leakedBlocks;
    leaked.erase(std::remove_if(leaked.begin(), leaked.end(), leakLeftOut), leaked.end());
    auto &held = report.heldSuites;
    held.erase(std::remove_if(held.begin(), held.end(), suiteLeftOut), held.end());
    report.elsewhere = leftOut.elsewhere;
    report.suppressions = std::move(leftOut.uses);
    fillFormerNames(report);
    return report;
}

// After a page fault: the report, to the unclean-end handler or standard
// error, before the signal goes on and most likely ends the process.
void tellPageFault(CheckedState &state) {
    tellUncleanEnd(reportOf(state), state.uncleanEnd);
}

SampledPages *samplePool(const CheckedOptions &options) {
    return options.sampleEvery != 0 ? SampledPages::pool() : nullptr;
}

// Tells the live checked table of a fault on the sampled pages, from the
// signal's handler: counted, listed and told to onFault, then the report
// goes to the unclean-end handler or to standard error.
void onPageFault(void *owner, const PageFault &found) {
    auto *state = static_cast<CheckedState *>(owner);
    const GuardFault fault = found.fault;
    recordGuardFaults(*state, &fault, 1);
    tellPageFault(*state);
}

}  // namespace

CheckedTable::CheckedTable(const BasicFuncs &real, CheckedOptions options)
    : state_(new CheckedState(std::move(options))) {
    state_->real = real;
    if (state_->options.profile) {
        state_->blocks.startProfile();
    }
    state_->table = BasicFuncs{acquireSuite, releaseSuite,    allocateBlock,
                               freeBlock,    reallocateBlock, &checkedContext};
    CheckedState *expected = nullptr;
    if (!liveState.compare_exchange_strong(expected, state_.get())) {
        (void)std::fputs("qorbasic checked table: a second CheckedTable while one is alive\n",
                         stderr);
        std::abort();
    }
    if (state_->pages != nullptr) {
        state_->pages->attach(onPageFault, state_.get());
    }
}

CheckedTable::~CheckedTable() {
    const CheckedReport last = report();
    liveState.store(nullptr, std::memory_order_release);
    if (state_->pages != nullptr) {
        state_->pages->detach();
    }
    if (state_->readLiveBlocks) {
        // Checked by the report just taken; the host has them back.
        CheckedState &state = *state_;
        state.quarantine.drain([&state](const QuarantinedBlock &held) {
            markUnheld(state, held);
            (void)state.real.FreeBlock(hostHandle(state, held.family, kFree),
                                       hostBlock(state, held.block));
        });
    }
    tellUncleanEnd(last, state_->uncleanEnd);
}

const BasicFuncs &CheckedTable::table() const {
    return state_->table;
}

void CheckedTable::setCallObserver(std::function<void(const CallEvent &)> observer) {
    state_->observer = std::move(observer);
}

void CheckedTable::setUncleanEndHandler(std::function<void(const CheckedReport &)> handler) {
    state_->uncleanEnd = std::move(handler);
}

void CheckedTable::stopReadingLiveBlocks() {
    state_->readLiveBlocks = false;
}

Profile CheckedTable::profile() const {
    const ProfileRecorder *recorder = state_->blocks.profile();
    return recorder == nullptr ? Profile{} : recorder->take();
}

CheckedReport CheckedTable::report() const {
    return reportOf(*state_);
}

}  // namespace host
}  // namespace qorbasic
