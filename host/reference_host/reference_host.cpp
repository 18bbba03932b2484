// SPDX-License-Identifier: MIT
// The reference host: its state, the five operations it installs, and the
// process's one live host that those operations serve.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "block_record.h"
#include "call_names.h"
#include "call_site.h"
#include "failure_plan.h"
#include "heap.h"
#include "host_internals.h"
#include "report_details.h"
#include "report_lines.h"
#include "suite_registry.h"

namespace qorbasic {
namespace host {

struct HostState {
    SuiteRegistry suites;
    BlockRecord blocks{0};  // both heaps' blocks, in one shard: see Heap
    HostFailurePlan plan;   // judges the requests of both heaps
    Heap basic{Family::Basic, blocks, plan};
    Heap sub{Family::Sub, blocks, plan};
    BasicFuncs table{};
    std::function<void(const CallEvent &)> observer;
    std::function<void(const Report &)> uncleanEnd;
    unsigned siteDepth = 1;  // the frames each site keeps

    // A sweep's run: a host its body makes steps this one aside, and is counted.
    bool sweepRun = false;
    std::size_t hostsMadeInBody = 0;
    // The sweep's run this host stepped aside, when the run's body made it.
    std::unique_ptr<LiveHostStepsAside> steppedAside;

    // What the host counts itself, into the report's fields of the same
    // names; the registry and the heaps count the rest.
    struct Counts {
        MisuseCounts misuse;
        std::vector<MisuseDetail> misuseDetails;
        std::size_t unknownSuiteRequests = 0;
        std::size_t unknownVersionRequests = 0;
    };
    mutable std::mutex countsMutex;
    Counts counts;

    // Applies `change` to the counts, under their lock.
    template <typename Change>
    void count(Change change) {
        const std::lock_guard<std::mutex> lock(countsMutex);
        change(counts);
    }
};

namespace {

std::atomic<HostState *> liveHost{nullptr};

// The allocator context every reference host installs. It outlives each
// host: while none is alive its words are null, so a block call that comes
// too late reads a valid record and is answered kHostNotRunningError.
AllocatorContext processContext{};

// The heap a handle names and the names for its trace.
struct HeapChoice {
    Heap *heap;
    const FamilyNames *names;
};

HeapChoice choose(HostState &host, const void *handle, const char *operation, SiteId site) {
    if (handle == &host.basic) {
        return {&host.basic, &basicNames};
    }
    if (handle == &host.sub) {
        return {&host.sub, &subNames};
    }
    MisuseDetail detail;
    detail.kind = MisuseKind::UnknownHandle;
    detail.operation = operation;
    detail.call = site;
    host.count([&detail](HostState::Counts &counts) {
        ++counts.misuse[MisuseKind::UnknownHandle];
        keepDetail(counts.misuseDetails, std::move(detail));
    });
    return {nullptr, &unknownNames};
}

void notify(HostState &host, const char *exportName, const char *operation, const char *handleWord,
            std::string detail, ErrorCode code) {
    if (host.observer) {
        host.observer(CallEvent{exportName, operation, handleWord, std::move(detail), code});
    }
}

// Counts a block a heap refused as not live in it, with its detail, and
// returns the code.
ErrorCode refuse(HostState &host, BlockRecord::Standing standing, MisuseDetail detail) {
    ErrorCode code = 0;
    host.count([&](HostState::Counts &counts) {
        code = refusalOf(standing, counts.misuse);
        keepDetail(counts.misuseDetails, std::move(detail));
    });
    return code;
}

// Runs one operation against the live host. Bookkeeping that runs out of
// memory answers kHostOutOfMemoryError; no exception leaves the host.
template <typename Operation>
ErrorCode serve(Operation &&operation) noexcept {
    HostState *host = liveHost.load(std::memory_order_acquire);
    if (host == nullptr) {
        return kHostNotRunningError;
    }
    try {
        return operation(*host);
    } catch (const std::bad_alloc &) {
        return kHostOutOfMemoryError;
    }
}

// Counts what a suite call's answer says about the request or the caller.
void countSuiteAnswer(HostState &host, ErrorCode code, const char *name, std::int32_t version,
                      SiteId site) {
    if (code == kHostUnknownSuiteError) {
        host.count([](HostState::Counts &counts) { ++counts.unknownSuiteRequests; });
    } else if (code == kHostUnknownVersionError) {
        host.count([](HostState::Counts &counts) { ++counts.unknownVersionRequests; });
    } else if (code == kHostNotAcquiredError) {
        MisuseDetail detail;
        detail.kind = MisuseKind::ReleaseWithoutAcquire;
        detail.operation = "ReleaseSuite";
        detail.call = site;
        detail.suite = name;
        detail.version = version;
        host.count([&detail](HostState::Counts &counts) {
            ++counts.misuse[MisuseKind::ReleaseWithoutAcquire];
            keepDetail(counts.misuseDetails, std::move(detail));
        });
    }
}

ErrorCode referenceAcquireSuite(void *, const char *name, std::int32_t version, std::int32_t,
                                void **outSuite) noexcept {
    const void *caller = QORBASIC_CALLER();
    return serve([&](HostState &host) {
        bool refused = false;
        const SiteId site = captureSite(caller, host.siteDepth);
        const ErrorCode code = host.suites.acquire(name, version, site, outSuite, &refused);
        if (!refused) {
            countSuiteAnswer(host, code, name, version, site);
        }
        notify(host, QORBASIC_EXPORT_NAME(QorBasicAcquireSuite), "AcquireSuite", "-",
               suiteDetail(name, version), code);
        return code;
    });
}

ErrorCode referenceReleaseSuite(void *, const char *name, std::int32_t version,
                                std::int32_t) noexcept {
    const void *caller = QORBASIC_CALLER();
    return serve([&](HostState &host) {
        const ErrorCode code = host.suites.release(name, version);
        if (code != 0) {
            countSuiteAnswer(host, code, name, version, captureSite(caller, host.siteDepth));
        }
        notify(host, QORBASIC_EXPORT_NAME(QorBasicReleaseSuite), "ReleaseSuite", "-",
               suiteDetail(name, version), code);
        return code;
    });
}

ErrorCode referenceAllocateBlock(void *handle, std::size_t size, const char *,
                                 void **outBlock) noexcept {
    const void *caller = QORBASIC_CALLER();
    return serve([&](HostState &host) {
        const SiteId site = captureSite(caller, host.siteDepth);
        const HeapChoice choice = choose(host, handle, "AllocateBlock", site);
        ErrorCode code = kHostUnknownHandleError;
        if (choice.heap != nullptr) {
            code = choice.heap->allocate(size, site, outBlock);
        }
        notify(host, choice.names->allocateExport, "AllocateBlock", choice.names->allocateWord,
               sizeDetail(size), code);
        return code;
    });
}

ErrorCode referenceFreeBlock(void *handle, void *block) noexcept {
    const void *caller = QORBASIC_CALLER();
    return serve([&](HostState &host) {
        const SiteId site = captureSite(caller, host.siteDepth);
        const HeapChoice choice = choose(host, handle, "FreeBlock", site);
        ErrorCode code = kHostUnknownHandleError;
        if (choice.heap != nullptr) {
            BlockEntry taken;
            const BlockRecord::Standing standing = choice.heap->free(block, site, &taken);
            code = standing == BlockRecord::Standing::Live
                       ? 0
                       : refuse(host, standing,
                                blockMisuse(standing, "FreeBlock", choice.heap->family(), block,
                                            taken, site));
        }
        notify(host, choice.names->freeExport, "FreeBlock", choice.names->freeWord, "", code);
        return code;
    });
}

ErrorCode referenceReallocateBlock(void *handle, void *block, std::size_t size, const char *,
                                   void **outBlock) noexcept {
    const void *caller = QORBASIC_CALLER();
    return serve([&](HostState &host) {
        const SiteId site = captureSite(caller, host.siteDepth);
        const HeapChoice choice = choose(host, handle, "ReallocateBlock", site);
        ErrorCode code = kHostUnknownHandleError;
        if (choice.heap != nullptr) {
            BlockEntry taken;
            const BlockRecord::Standing standing =
                choice.heap->reallocate(block, size, site, outBlock, &code, &taken);
            if (standing != BlockRecord::Standing::Live) {
                code = refuse(host, standing,
                              blockMisuse(standing, "ReallocateBlock", choice.heap->family(), block,
                                          taken, site));
            }
        }
        notify(host, choice.names->reallocateExport, "ReallocateBlock",
               choice.names->reallocateWord, sizeDetail(size), code);
        return code;
    });
}

}  // namespace

ReferenceHost::ReferenceHost() : state_(new HostState) {
    HostState *expected = nullptr;
    if (!liveHost.compare_exchange_strong(expected, state_.get())) {
        if (!expected->sweepRun) {
            (void)std::fputs(
                "qorbasic host: a second ReferenceHost while one is alive; destroy the "
                "first before making another (an allocation-failure sweep makes a host "
                "for each run and hands it to the body)\n",
                stderr);
            std::abort();
        }
        // Made by a sweep's body: the run's host steps aside while this one
        // lives, and the sweep reports the body's mistake.
        ++expected->hostsMadeInBody;
        state_->steppedAside = std::make_unique<LiveHostStepsAside>();
        liveHost.store(state_.get(), std::memory_order_release);
    }
    AllocatorContext &shared = processContext;
    shared.BasicAllocateHandle = shared.BasicFreeHandle = shared.BasicReallocateHandle =
        &state_->basic;
    shared.SubAllocateHandle = shared.SubFreeHandle = shared.SubReallocateHandle = &state_->sub;
    state_->table =
        BasicFuncs{referenceAcquireSuite, referenceReleaseSuite,    referenceAllocateBlock,
                   referenceFreeBlock,    referenceReallocateBlock, &processContext};
}

ReferenceHost::~ReferenceHost() {
    if (liveHost.load(std::memory_order_acquire) != state_.get()) {
        (void)std::fputs(
            "qorbasic host: a sweep's run ended while a ReferenceHost its body made "
            "was alive\n",
            stderr);
        std::abort();
    }
    const Report last = report();
    liveHost.store(nullptr, std::memory_order_release);
    processContext = AllocatorContext{};
    tellUncleanEnd(last, state_->uncleanEnd);
    state_->steppedAside.reset();  // the sweep's run, if this host stepped it aside, is live again
}

bool ReferenceHost::registerSuite(const std::string &name, std::int32_t version,
                                  const void *suite) {
    return state_->suites.add(name, version, suite);
}

const BasicFuncs &ReferenceHost::table() const {
    return state_->table;
}

// A member, not static: the context is there for the live host.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
const AllocatorContext &ReferenceHost::context() const {
    return processContext;
}

void ReferenceHost::setCallObserver(std::function<void(const CallEvent &)> observer) {
    state_->observer = std::move(observer);
}

void ReferenceHost::recordStacks(unsigned frames) {
    state_->siteDepth = frames;
}

void ReferenceHost::recordProfile() {
    state_->blocks.startProfile();
}

Profile ReferenceHost::profile() const {
    const ProfileRecorder *recorder = state_->blocks.profile();
    return recorder == nullptr ? Profile{} : recorder->take();
}

void ReferenceHost::setUncleanEndHandler(std::function<void(const Report &)> handler) {
    state_->uncleanEnd = std::move(handler);
}

void ReferenceHost::failRequest(std::size_t n, Families families, ErrorCode code) {
    state_->plan.set(HostFailurePlan::Mode::Request, n, families, code);
}

void ReferenceHost::failFromRequest(std::size_t n, Families families, ErrorCode code) {
    state_->plan.set(HostFailurePlan::Mode::FromRequest, n, families, code);
}

void ReferenceHost::failPastBudget(std::size_t budget, Families families, ErrorCode code) {
    state_->plan.set(HostFailurePlan::Mode::PastBudget, budget, families, code);
}

void ReferenceHost::failNoRequests() {
    state_->plan.set(HostFailurePlan::Mode::None, 0, Families::Both, 0);
}

void ReferenceHost::refuseSuite(const std::string &name, ErrorCode code) {
    state_->suites.refuse(name, code);
}

HostFailurePlan &HostInternals::plan(ReferenceHost &host) {
    return host.state_->plan;
}

SuiteRegistry &HostInternals::suites(ReferenceHost &host) {
    return host.state_->suites;
}

// The host is changed through its state: not const, whatever its pointer allows.
// cppcheck-suppress constParameter
void HostInternals::becomeSweepRun(ReferenceHost &host) {
    host.state_->sweepRun = true;
}

std::size_t HostInternals::hostsMadeInBody(const ReferenceHost &host) {
    return host.state_->hostsMadeInBody;
}

LiveHostStepsAside::LiveHostStepsAside()
    : host_(liveHost.exchange(nullptr, std::memory_order_acq_rel)), context_(processContext) {
    processContext = AllocatorContext{};
}

LiveHostStepsAside::~LiveHostStepsAside() {
    processContext = context_;
    liveHost.store(host_, std::memory_order_release);
}

const SuiteRegistry *LiveHostStepsAside::suites() const {
    return host_ == nullptr ? nullptr : &host_->suites;
}

Report ReferenceHost::report() const {
    HostState &state = *state_;
    Report report;
    {
        const std::lock_guard<std::mutex> lock(state.countsMutex);
        report.misuse = state.counts.misuse;
        report.misuseDetails = state.counts.misuseDetails;
        report.unknownSuiteRequests = state.counts.unknownSuiteRequests;
        report.unknownVersionRequests = state.counts.unknownVersionRequests;
    }
    report.heldSuites = state.suites.held();
    report.leakedBlocks = leakedBlocksOf(state.blocks);
    report.guardFaults = state.basic.inspect();
    const std::vector<GuardFault> subFaults = state.sub.inspect();
    report.guardFaults.insert(report.guardFaults.end(), subFaults.begin(), subFaults.end());
    for (const GuardFault &fault : report.guardFaults) {
        ++report.misuse[misuseKindOf(fault.kind)];
    }
    report.basic = state.basic.stats();
    report.sub = state.sub.stats();
    report.firstInjectedFailure = state.plan.firstFailure();
    report.refusedAcquisitions = state.suites.refusedAcquisitions();
    fillFormerNames(report);
    return report;
}

}  // namespace host
}  // namespace qorbasic
