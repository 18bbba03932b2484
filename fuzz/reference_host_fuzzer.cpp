// SPDX-License-Identifier: MIT
// The reference host against a model of what each call must answer and what
// each report must say: its guarded blocks and the writes outside them or
// after their free, its quarantined freed blocks, its failure plans, its
// suites and the misuse it refuses, driven through the library by a
// sequence of calls the input chooses.
//
// Each report is held to the model whole: its counts, its guard faults, the
// details of the calls it refused and its live blocks grouped by the site
// that placed them.
//
// Input: a first byte, then the calls. Bit 0 of the first byte set: an
// allocation-failure sweep over the first calls, held against a model of
// which runs it makes and how it ends: bits 1 to 4 its limit, bits 5 and 6
// the tries of each site (0 for every request).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "block_exports.h"
#include "fuzz_check.h"
#include "guard_model.h"
#include "misuse_model.h"
#include "qorbasic_host.hpp"

namespace {

using qorbasic::host::Families;
using qorbasic::host::FamilyCounts;
using qorbasic::host::GuardFault;
using qorbasic::host::InjectedFailure;
using qorbasic::host::kBlockAlignment;
using qorbasic::host::kFreedBytePattern;
using qorbasic::host::kGuardBytePattern;
using qorbasic::host::kGuardBytesBefore;
using qorbasic::host::kMisuseDetailsKept;
using qorbasic::host::kNewBytePattern;
using qorbasic::host::kNoSite;
using qorbasic::host::kQuarantineBlocks;
using qorbasic::host::kQuarantineBytes;
using qorbasic::host::LeakedBlocks;
using qorbasic::host::MisuseDetail;
using qorbasic::host::MisuseKind;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using qorbasic::host::SweepOutcome;

constexpr ErrorCode chosenCode = 0x4E6F7065;  // 'Nope'
constexpr const char *suiteName = "Widget Suite";
int widgetSuite = 0;
const char *const familyNames[2] = {"basic", "sub"};

// One allocation request as the failure plan counts it.
struct Request {
    int family;
    bool resize;
    std::size_t size;
};

InjectedFailure failureOf(std::size_t number, const Request &request, ErrorCode code) {
    return InjectedFailure{number, familyNames[request.family],
                           request.resize ? "ReallocateBlock" : "AllocateBlock", request.size,
                           code};
}

bool sameFailure(const InjectedFailure &a, const InjectedFailure &b) {
    return a.request == b.request && std::strcmp(a.family, b.family) == 0 &&
           std::strcmp(a.operation, b.operation) == 0 && a.size == b.size && a.code == b.code;
}

// The host's failure plan as a model, to foretell which requests fail.
struct PlanModel {
    enum Mode { None, OneRequest, FromRequest, PastBudget };
    Mode mode = None;
    std::size_t n = 0;
    Families families = Families::Both;
    ErrorCode code = 0;
    std::size_t counted[2] = {};  // requests per family
    std::size_t countedAtSet = 0;
    InjectedFailure first;      // the first request failed, by any plan
    std::vector<Request> made;  // every request, in order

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

    // Counts a request; the code it fails with, or 0.
    ErrorCode judge(const Request &request, std::size_t liveBytesAfter) {
        ++counted[request.family];
        made.push_back(request);
        const bool covered =
            families == Families::Both || (families == Families::Basic) == (request.family == 0);
        if (mode == None || !covered) {
            return 0;
        }
        const std::size_t number = countOf(families) - countedAtSet;
        const bool fails = mode == OneRequest    ? number == n
                           : mode == FromRequest ? number >= n
                                                 : liveBytesAfter > n;
        if (fails && first.request == 0) {
            first = failureOf(number, request, code);
        }
        return fails ? code : 0;
    }
};

struct Block {
    unsigned char *data;
    std::size_t size;
    int family;
    unsigned char fill;  // every byte of the block holds it
    Written before;      // before its start
    Written after;       // past its end
    bool resized;        // placed at its address by a resize, not an allocation
};

// The live blocks of one family that one site placed, as the report groups
// them: the drive allocates from one place and resizes from another, so a
// site is a family and whether it resized.
struct LeakGroup {
    std::string family;
    std::size_t blocks, bytes, smallest, largest;

    bool operator<(const LeakGroup &other) const {
        return std::tie(family, bytes, blocks, smallest, largest) <
               std::tie(other.family, other.bytes, other.blocks, other.smallest, other.largest);
    }
    bool operator==(const LeakGroup &other) const { return !(*this < other) && !(other < *this); }
};

// A freed block its heap keeps in quarantine.
struct Quarantined {
    unsigned char *data;
    std::size_t size;
    Written written;  // anywhere in it or its guards
};

class Drive {
public:
    Drive(ReferenceHost &host, bool sweeping) : host_(host), sweeping_(sweeping) {
        SetUpBasicFuncs(&host.table());
        CHECK(host.registerSuite(suiteName, 1, &widgetSuite));
    }

    // The plan the host was given before the drive began.
    PlanModel &plan() { return plan_; }

    // Makes up to `maxCalls` calls, then gives back everything held but
    // what was abandoned; returns whether the host must end unclean.
    bool run(FuzzedDataProvider &input, std::size_t maxCalls) {
        for (std::size_t call = 0; call < maxCalls && input.remaining_bytes() > 0; ++call) {
            switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0: allocate(input); break;
            case 1: resize(input); break;
            case 2: free(input); break;
            case 3: misuse(input); break;
            case 4: strayWrite(input); break;
            case 5: writeAfterFree(input); break;
            case 6: setPlan(input); break;
            case 7: suite(input); break;
            case 8: abandonOnFailure_ = !abandonOnFailure_; break;
            default: compare(); break;
            }
        }
        compare();
        while (live_.size() > abandoned_) {
            freeAt(live_.size() - 1);
        }
        for (; held_ > 0; --held_) {
            CHECK(QorBasicReleaseSuite(suiteName, 1) == 0);
        }
        const bool unclean = abandoned_ > 0 || misuseCount() > 0;
        CHECK(compare().clean() == !unclean);
        return unclean;
    }

private:
    Block *pick(FuzzedDataProvider &input) {
        if (live_.size() == abandoned_) {
            return nullptr;
        }
        return &live_[input.ConsumeIntegralInRange<std::size_t>(abandoned_, live_.size() - 1)];
    }

    // A quarantined block, and in *family the family it was freed in.
    Quarantined *pickQuarantined(FuzzedDataProvider &input, int *family = nullptr) {
        const int from = input.ConsumeBool() ? 1 : 0;
        std::deque<Quarantined> &held = quarantined_[from];
        if (held.empty()) {
            return nullptr;
        }
        if (family != nullptr) {
            *family = from;
        }
        return &held[input.ConsumeIntegralInRange<std::size_t>(0, held.size() - 1)];
    }

    static bool allHold(const unsigned char *bytes, std::size_t count, unsigned char pattern) {
        return std::all_of(bytes, bytes + count,
                           [pattern](unsigned char b) { return b == pattern; });
    }

    // A block size. The heaps' byte bound on quarantined blocks is left to the
    // host's tests: past it, every report reads a mebibyte of freed blocks.
    static std::size_t sizeFrom(FuzzedDataProvider &input) {
        return input.ConsumeIntegralInRange<std::size_t>(0, 96);
    }

    static bool aligned(const void *block) {
        return reinterpret_cast<std::uintptr_t>(block) % kBlockAlignment == 0;
    }

    // The host checked `written`: what it holds is a fault found.
    void found(GuardFault::Kind kind, int family, std::size_t size, Written &written) {
        faults_[family].found(kind, family, size, written);
    }

    void guardsChecked(Block &block) {
        found(GuardFault::Kind::BeforeStart, block.family, block.size, block.before);
        found(GuardFault::Kind::PastEnd, block.family, block.size, block.after);
    }

    // The host keeps `block`, freed, in quarantine, and lets its oldest go past the bounds.
    void holdBack(const Block &block) {
        std::deque<Quarantined> &held = quarantined_[block.family];
        std::size_t &bytes = quarantinedBytes_[block.family];
        held.push_back(Quarantined{block.data, block.size, Written{}});
        bytes += block.size;
        while (held.size() > kQuarantineBlocks || bytes > kQuarantineBytes) {
            found(GuardFault::Kind::AfterFree, block.family, held.front().size,
                  held.front().written);
            bytes -= held.front().size;
            held.pop_front();
        }
    }

    // Counts a request; the code the host must answer, or 0. A failure
    // abandons the block given out last, when the input asked for it.
    ErrorCode judge(const Request &request, std::size_t liveBytesAfter) {
        const ErrorCode expected = plan_.judge(request, liveBytesAfter);
        if (expected != 0) {
            ++injected_[request.family];
            if (abandonOnFailure_ && live_.size() > abandoned_) {
                std::swap(live_.back(), live_[abandoned_]);
                ++abandoned_;
            }
        }
        return expected;
    }

    std::size_t liveIn(int family) const {
        return static_cast<std::size_t>(std::count_if(
            live_.begin(), live_.end(), [family](const Block &b) { return b.family == family; }));
    }

    void notePeaks(int family) {
        peakBlocks_[family] = std::max(peakBlocks_[family], liveIn(family));
        peakBytes_[family] = std::max(peakBytes_[family], liveBytes_[family]);
    }

    void allocate(FuzzedDataProvider &input) {
        const int family = input.ConsumeBool() ? 1 : 0;
        const std::size_t size = sizeFrom(input);
        const ErrorCode expected = judge(Request{family, false, size}, liveBytes_[family] + size);
        void *slot = &slot;
        CHECK(blockExports.allocate[family](size, &slot) == expected);
        if (expected != 0) {
            CHECK(slot == &slot);
            return;
        }
        auto *data = static_cast<unsigned char *>(slot);
        CHECK(aligned(data) && allHold(data, size, kNewBytePattern));
        const auto fill = input.ConsumeIntegral<unsigned char>();
        std::memset(data, fill, size);
        live_.push_back(Block{data, size, family, fill, {}, {}, false});
        liveBytes_[family] += size;
        ++allocations_[family];
        notePeaks(family);
    }

    void resize(FuzzedDataProvider &input) {
        const Block *picked = pick(input);
        const std::size_t size = sizeFrom(input);
        if (picked == nullptr) {
            return;
        }
        const Block before = *picked;
        const int family = before.family;
        const ErrorCode expected =
            judge(Request{family, true, size}, liveBytes_[family] - before.size + size);
        void *slot = before.data;
        CHECK(blockExports.reallocate[family](before.data, size, &slot) == expected);
        if (expected != 0) {
            CHECK(slot == before.data && allHold(before.data, before.size, before.fill));
            return;
        }
        auto *data = static_cast<unsigned char *>(slot);
        const std::size_t kept = std::min(size, before.size);
        CHECK(data != before.data && aligned(data) && allHold(data, kept, before.fill) &&
              allHold(data + kept, size - kept, kNewBytePattern));
        Block &block = *std::find_if(live_.begin(), live_.end(),
                                     [&before](const Block &b) { return b.data == before.data; });
        guardsChecked(block);
        holdBack(block);
        std::memset(data, block.fill, size);
        liveBytes_[family] = liveBytes_[family] - block.size + size;
        block.data = data;
        block.size = size;
        block.resized = true;
        ++reallocations_[family];
        notePeaks(family);
    }

    void freeAt(std::size_t index) {
        Block &block = live_[index];
        CHECK(blockExports.free[block.family](block.data) == 0);
        guardsChecked(block);
        holdBack(block);
        liveBytes_[block.family] -= block.size;
        ++frees_[block.family];
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void free(FuzzedDataProvider &input) {
        const Block *block = pick(input);
        if (block != nullptr) {
            freeAt(static_cast<std::size_t>(block - live_.data()));
        }
    }

    // A free or resize the host refuses: of a live block through the other
    // family, of a quarantined block, or of an address no heap gave out.
    void misuse(FuzzedDataProvider &input) {
        const int kind = input.ConsumeIntegralInRange(0, 2);
        const bool resizing = input.ConsumeBool();
        void *block = nullptr;
        int family = input.ConsumeBool() ? 1 : 0;
        ErrorCode expected = kHostUnknownBlockError;
        std::size_t *count = &unknownBlock_;
        MisuseDetail detail;
        detail.kind = MisuseKind::UnknownBlock;
        if (kind == 0) {
            const Block *live = pick(input);
            if (live == nullptr) {
                return;
            }
            block = live->data;
            family = 1 - live->family;
            expected = kHostWrongFamilyError;
            count = &wrongFamily_;
            detail.kind = MisuseKind::WrongFamily;
            detail.blockFamily = familyNames[live->family];
            detail.blockSize = live->size;
        } else if (kind == 1) {
            int freedIn = 0;
            const Quarantined *held = pickQuarantined(input, &freedIn);
            if (held == nullptr) {
                return;
            }
            block = held->data;
            expected = kHostFreedBlockError;
            count = &freedBlock_;
            detail.kind = MisuseKind::FreedBlock;
            detail.blockFamily = familyNames[freedIn];
            detail.blockSize = held->size;
        } else {
            static unsigned char never[8];
            block = never;
        }
        void *slot = &slot;
        const ErrorCode code = resizing ? blockExports.reallocate[family](block, 8, &slot)
                                        : blockExports.free[family](block);
        CHECK(code == expected && slot == &slot);
        ++*count;
        detail.operation = resizing ? "ReallocateBlock" : "FreeBlock";
        detail.family = familyNames[family];
        detail.block = block;
        details_.push_back(detail);
    }

    void strayWrite(FuzzedDataProvider &input) {
        Block *block = pick(input);
        const bool before = input.ConsumeBool();
        const auto reach = input.ConsumeIntegralInRange<std::ptrdiff_t>(0, 15);
        if (block == nullptr) {
            return;
        }
        // Within the guards on either side, whatever the block's size.
        volatile unsigned char *data = block->data;
        const std::ptrdiff_t at =
            before ? -1 - reach : static_cast<std::ptrdiff_t>(block->size) + reach;
        data[at] = static_cast<unsigned char>(~kGuardBytePattern);
        (before ? block->before : block->after).add(at);
    }

    // A write into a quarantined block or its guards: memory its heap still holds.
    void writeAfterFree(FuzzedDataProvider &input) {
        Quarantined *held = pickQuarantined(input);
        const auto reach = input.ConsumeIntegral<std::uint16_t>();
        if (held == nullptr) {
            return;
        }
        const std::size_t span = kGuardBytesBefore + held->size + 16;  // within the guards
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(reach % span) -
                                  static_cast<std::ptrdiff_t>(kGuardBytesBefore);
        static_assert(kFreedBytePattern != 0 && kGuardBytePattern != 0, "0 changes any byte");
        volatile unsigned char *data = held->data;
        data[at] = 0;
        held->written.add(at);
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
        case PlanModel::OneRequest: host_.failRequest(n, families, code); break;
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
        } else if (choice == 1) {
            CHECK(QorBasicReleaseSuite(suiteName, 1) == (held_ > 0 ? 0 : kHostNotAcquiredError));
            if (held_ == 0) {
                MisuseDetail detail;
                detail.kind = MisuseKind::ReleaseWithoutAcquire;
                detail.operation = "ReleaseSuite";
                detail.suite = suiteName;
                detail.version = 1;
                details_.push_back(detail);
            }
            held_ > 0 ? --held_ : ++releaseWithoutAcquire_;
        } else {
            refusal_ = refusal_ == 0 ? chosenCode : 0;
            host_.refuseSuite(suiteName, refusal_);
        }
    }

    std::size_t misuseCount() const {
        return releaseWithoutAcquire_ + freedBlock_ + unknownBlock_ + wrongFamily_ +
               faults_[0].size() + faults_[1].size();
    }

    // Takes the report, which checks every guard, and holds it to the model.
    Report compare() {
        for (Block &block : live_) {
            guardsChecked(block);
        }
        for (int family = 0; family < 2; ++family) {
            for (Quarantined &held : quarantined_[family]) {
                found(GuardFault::Kind::AfterFree, family, held.size, held.written);
            }
        }
        Report report = host_.report();
        // The basic heap's faults, then the sub heap's.
        CHECK(report.guardFaults.size() == faults_[0].size() + faults_[1].size());
        const GuardFault *reported = report.guardFaults.data();
        faults_[0].check(reported);
        faults_[1].check(reported);
        const qorbasic::host::MisuseCounts &misuse = report.misuse;
        CHECK(misuse[MisuseKind::ReleaseWithoutAcquire] == releaseWithoutAcquire_ &&
              misuse[MisuseKind::FreedBlock] == freedBlock_ &&
              misuse[MisuseKind::UnknownBlock] == unknownBlock_ &&
              misuse[MisuseKind::WrongFamily] == wrongFamily_ &&
              misuse[MisuseKind::UnknownHandle] == 0);
        for (const auto &kind :
             {std::make_pair(GuardFault::Kind::PastEnd, misuse[MisuseKind::WrittenPastEnd]),
              std::make_pair(GuardFault::Kind::BeforeStart, misuse[MisuseKind::WrittenBeforeStart]),
              std::make_pair(GuardFault::Kind::AfterFree, misuse[MisuseKind::WrittenAfterFree])}) {
            CHECK(kind.second == faults_[0].of(kind.first) + faults_[1].of(kind.first));
        }
        CHECK(report.refusedAcquisitions == refused_);
        CHECK(held_ == 0
                  ? report.heldSuites.empty()
                  : report.heldSuites.size() == 1 && report.heldSuites[0].references == held_);
        CHECK(sameFailure(report.firstInjectedFailure, plan_.first));
        checkDetails(report.misuseDetails);
        checkLeaks(report.leakedBlocks);
        const FamilyCounts *heaps[2] = {&report.basic, &report.sub};
        for (int family = 0; family < 2; ++family) {
            const FamilyCounts &heap = *heaps[family];
            CHECK(heap.liveBlocks == liveIn(family) && heap.liveBytes == liveBytes_[family]);
            CHECK(heap.peakBlocks == peakBlocks_[family] && heap.peakBytes == peakBytes_[family]);
            CHECK(heap.allocations == allocations_[family] &&
                  heap.reallocations == reallocations_[family] && heap.frees == frees_[family]);
            CHECK(heap.injectedFailures == injected_[family] &&
                  heap.failedRequests == injected_[family]);
            CHECK(heap.requests() == plan_.counted[family]);
            CHECK(heap.quarantinedBlocks == quarantined_[family].size() &&
                  heap.quarantinedBytes == quarantinedBytes_[family]);
        }
        return report;
    }

    // The first calls refused, each as the model saw it, with the sites that
    // explain it where it has them.
    void checkDetails(const std::vector<MisuseDetail> &seen) const {
        CHECK(seen.size() == std::min(details_.size(), kMisuseDetailsKept));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const MisuseDetail &is = seen[i];
            const MisuseDetail &was = details_[i];
            CHECK(listedAsForeseen(is, was));
            const bool ofABlock =
                was.kind == MisuseKind::FreedBlock || was.kind == MisuseKind::WrongFamily;
            CHECK(is.call != kNoSite && (is.allocated != kNoSite) == ofABlock &&
                  (is.freed != kNoSite) == (was.kind == MisuseKind::FreedBlock));
        }
    }

    // The live blocks, grouped by family and the site that placed them, the
    // most bytes first; the sites of one family's groups differ.
    void checkLeaks(const std::vector<LeakedBlocks> &seen) const {
        std::vector<LeakGroup> groups;
        for (int family = 0; family < 2; ++family) {
            for (const bool resized : {false, true}) {
                LeakGroup group{familyNames[family], 0, 0, SIZE_MAX, 0};
                for (const Block &block : live_) {
                    if (block.family == family && block.resized == resized) {
                        ++group.blocks;
                        group.bytes += block.size;
                        group.smallest = std::min(group.smallest, block.size);
                        group.largest = std::max(group.largest, block.size);
                    }
                }
                if (group.blocks > 0) {
                    groups.push_back(group);
                }
            }
        }
        std::vector<LeakGroup> reported;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const LeakedBlocks &leak = seen[i];
            CHECK(leak.allocated != kNoSite && (i == 0 || seen[i - 1].bytes >= leak.bytes));
            for (std::size_t j = 0; j < i; ++j) {
                CHECK(std::strcmp(seen[j].family, leak.family) != 0 ||
                      seen[j].allocated != leak.allocated);
            }
            reported.push_back(
                LeakGroup{leak.family, leak.blocks, leak.bytes, leak.smallest, leak.largest});
        }
        std::sort(groups.begin(), groups.end());
        std::sort(reported.begin(), reported.end());
        CHECK(reported == groups);
    }

    ReferenceHost &host_;
    const bool sweeping_;
    PlanModel plan_;
    std::vector<Block> live_;  // the abandoned ones first: never given back
    std::size_t abandoned_ = 0;
    bool abandonOnFailure_ = false;
    std::deque<Quarantined> quarantined_[2];  // oldest first
    std::size_t quarantinedBytes_[2] = {};
    std::size_t liveBytes_[2] = {};
    std::size_t peakBlocks_[2] = {};
    std::size_t peakBytes_[2] = {};
    std::size_t allocations_[2] = {};
    std::size_t reallocations_[2] = {};
    std::size_t frees_[2] = {};
    std::size_t injected_[2] = {};
    std::size_t releaseWithoutAcquire_ = 0;
    std::size_t freedBlock_ = 0;
    std::size_t unknownBlock_ = 0;
    std::size_t wrongFamily_ = 0;
    std::vector<MisuseDetail> details_;  // every call refused as misuse
    FaultList faults_[2];                // by heap
    std::size_t held_ = 0;
    std::size_t refused_ = 0;
    ErrorCode refusal_ = 0;
};

// A sweep replays this many calls of the input.
constexpr std::size_t sweptCalls = 12;

// The requests a sweep fails, by number from 1: from each site, its first
// `triesPerSite`. The drive makes each kind of request (allocate or resize,
// of either family) from one place, so a site is a kind.
std::vector<std::size_t> chosenOf(const std::vector<Request> &requests, std::size_t triesPerSite) {
    std::vector<std::size_t> chosen;
    std::size_t tried[2][2] = {};
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const Request &request = requests[at];
        if (tried[request.family][request.resize ? 1 : 0]++ < triesPerSite) {
            chosen.push_back(at + 1);
        }
    }
    return chosen;
}

// Sweeps the first calls of `data` with `options`, and holds the sweep to
// what the runs' models foretell: the run with none failing first, then one
// run for each request chosen, in order, until a run must end unclean or the
// limit is reached.
void sweep(const std::uint8_t *data, std::size_t size,
           const qorbasic::host::SweepOptions &options) {
    std::vector<Request> requests;    // as the run with none failing made them
    std::vector<std::size_t> chosen;  // the requests to fail, from those
    std::size_t runs = 0;
    bool unclean = false;
    const SweepOutcome outcome = qorbasic::host::sweepAllocationFailures(
        [&](ReferenceHost &host, std::size_t failing) {
            // In turn, and none after an unclean run.
            CHECK(!unclean && failing == (runs == 0 ? 0 : chosen.at(runs - 1)));
            ++runs;
            FuzzedDataProvider input(data, size);
            Drive drive(host, true);
            drive.plan().set(failing == 0 ? PlanModel::None : PlanModel::OneRequest, failing,
                             Families::Both, kHostOutOfMemoryError);
            unclean = drive.run(input, sweptCalls);
            if (failing == 0) {
                requests = drive.plan().made;
                chosen = chosenOf(requests, options.triesPerSite);
            }
        },
        options);
    CHECK(outcome.runs == runs && outcome.requests == requests.size());
    const std::size_t failed = runs <= 1 ? 0 : chosen[runs - 2];  // in the last run
    CHECK(sameFailure(outcome.failure, failed == 0 ? InjectedFailure{}
                                                   : failureOf(failed, requests[failed - 1],
                                                               kHostOutOfMemoryError)));
    CHECK(outcome.report.clean() == !unclean);
    if (unclean) {
        CHECK(outcome.verdict == SweepOutcome::Verdict::Unclean);
        CHECK(outcome.chosen == (runs == 1 ? 0 : chosen.size()));
        return;
    }
    CHECK(outcome.chosen == chosen.size() && runs - 1 == std::min(options.limit, chosen.size()));
    CHECK(outcome.verdict == (runs - 1 < chosen.size() ? SweepOutcome::Verdict::PastLimit
                                                       : SweepOutcome::Verdict::Clean));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    if ((mode & 1) != 0) {
        qorbasic::host::SweepOptions options;
        // The model is of runs in this process, each from the start, told which request fails.
        options.isolation = qorbasic::host::SweepIsolation::InProcess;
        options.limit = (mode >> 1) & 15;
        const std::size_t tries = (mode >> 5) & 3;
        options.triesPerSite = tries == 0 ? qorbasic::host::kEveryRequest : tries;
        sweep(data + 1, size - 1, options);
        return 0;
    }
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});  // misuse made on purpose
    FuzzedDataProvider input(data + 1, size - 1);
    Drive(host, false).run(input, SIZE_MAX);
    return 0;
}
