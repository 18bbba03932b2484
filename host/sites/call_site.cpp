// SPDX-License-Identifier: MIT
// The depot of call sites: each distinct stack stored once, found again
// without a lock, with the module of each frame recorded when the stack is
// first seen.
#include "call_site.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "site_platform.h"

namespace qorbasic {
namespace host {
namespace {

// An open-addressed table from a key to a site id, read without a lock and
// written under the depot's lock. A full one is replaced by one twice its
// size; the old one stays readable, so that a reader still in it finds less,
// never garbage, and takes the locked path.
struct SiteTable {
    struct Slot {
        std::atomic<std::uint64_t> key{0};  // 0: empty
        std::atomic<SiteId> site{kNoSite};
    };
    explicit SiteTable(std::size_t slotCount) : mask(slotCount - 1), slots(new Slot[slotCount]) {}
    const std::size_t mask;
    const std::unique_ptr<Slot[]> slots;
    std::size_t used = 0;  // under the depot's lock
};

// A table's slot keeps a one-frame site with this bit set once its code is
// known to be the user's: the lookup of such a call then needs nothing
// more. No site id has it (there are at most 2^22).
constexpr SiteId kUsersMark = SiteId{1} << 31;

// The key of a one-frame site is its address; of a longer stack, a hash of
// its frames with the top bit set, which no user-space address has.
constexpr std::uint64_t kStackKeyBit = std::uint64_t{1} << 63;

std::uint64_t mix(std::uint64_t value) {
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31);
}

// Where a key's search starts in a table of `mask` + 1 slots: one multiply,
// its high bits, as the lookup of every call pays for it.
std::size_t slotOf(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15U) >> 32) & mask;
}

std::uint64_t stackKey(const std::uintptr_t *frames, unsigned count) {
    std::uint64_t hash = count;
    for (unsigned i = 0; i < count; ++i) {
        hash = mix(hash ^ frames[i]);
    }
    return hash | kStackKeyBit;
}

// Whether a one-frame site's code is the user's, found at its first
// capture.
enum class Standing : std::uint8_t { Unknown, Users, NotUsers };

struct SiteRecord {
    std::uint32_t firstFrame = 0;
    std::uint32_t frameCount = 0;
    std::atomic<Standing> standing{Standing::Unknown};
};

constexpr std::size_t kRecordsPerChunk = std::size_t{1} << 12;
constexpr std::size_t kFramesPerChunk = std::size_t{1} << 16;
// At most 2^22 distinct sites and 2^26 frames: far more than the call sites
// of any program, whose stacks are what the depot holds.
constexpr std::size_t kChunks = 1024;
constexpr std::size_t kFirstTableSlots = 1024;

class Depot {
public:
    Depot() : table_(new SiteTable(kFirstTableSlots)), libraryCode_(findLibraryCode()) {}

    bool inLibrary(std::uintptr_t address) const { return libraryCode_.contains(address); }

    // The site of the one-frame stack `address`, with kUsersMark where its
    // code is known to be the user's; kNoSite if it has none. Lock-free.
    SiteId findOneMarked(std::uintptr_t address) const {
        const SiteTable &table = *table_.load(std::memory_order_acquire);
        for (std::size_t index = slotOf(address, table.mask);; index = (index + 1) & table.mask) {
            const std::uint64_t found = table.slots[index].key.load(std::memory_order_acquire);
            if (found == address || found == 0) {
                return found == 0 ? kNoSite
                                  : table.slots[index].site.load(std::memory_order_relaxed);
            }
        }
    }

    // The site of the one-frame stack `address`, or kNoSite; lock-free.
    SiteId findOne(std::uintptr_t address) const { return findOneMarked(address) & ~kUsersMark; }

    // Marks the one-frame site of `address` as the user's code, for
    // findOneMarked to tell without its record. A table grown meanwhile may
    // lose the mark, which is only found again. Lock-free.
    void markUsers(std::uintptr_t address) {
        SiteTable &table = *table_.load(std::memory_order_acquire);
        for (std::size_t index = slotOf(address, table.mask);; index = (index + 1) & table.mask) {
            const std::uint64_t found = table.slots[index].key.load(std::memory_order_acquire);
            if (found == 0) {
                return;
            }
            if (found == address) {
                table.slots[index].site.fetch_or(kUsersMark, std::memory_order_relaxed);
                return;
            }
        }
    }

    // The site of `key`, or kNoSite; lock-free.
    SiteId find(std::uint64_t key, const std::uintptr_t *frames, unsigned count) const {
        const SiteTable &table = *table_.load(std::memory_order_acquire);
        for (std::size_t index = slotOf(key, table.mask);; index = (index + 1) & table.mask) {
            const std::uint64_t found = table.slots[index].key.load(std::memory_order_acquire);
            if (found == 0) {
                return kNoSite;
            }
            if (found == key) {
                const SiteId site =
                    table.slots[index].site.load(std::memory_order_relaxed) & ~kUsersMark;
                if ((key & kStackKeyBit) == 0 || sameStack(site, frames, count)) {
                    return site;
                }
            }
        }
    }

    // The site of the stack `frames`, stored if it is new.
    __attribute__((noinline)) SiteId intern(const std::uintptr_t *frames, unsigned count) noexcept {
        const std::uint64_t key = count == 1 ? frames[0] : stackKey(frames, count);
        const SiteId known = find(key, frames, count);
        if (known != kNoSite) {
            return known;
        }
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            const SiteId raced = find(key, frames, count);
            return raced != kNoSite ? raced : store(key, frames, count);
        } catch (const std::bad_alloc &) {
            return kNoSite;
        }
    }

    std::vector<RecordedFrame> frames(SiteId site) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<RecordedFrame> result;
        if (site == kNoSite || site > siteCount_) {
            return result;
        }
        const SiteRecord &record = recordOf(site);
        const RecordedFrame *first = frameAt(record.firstFrame);
        result.assign(first, first + record.frameCount);
        return result;
    }

    // Whether the code at the one-frame site `site` is the user's, or any
    // of the functions inlined there is; found once, by symbolising it,
    // and kept. Lock-free once known.
    bool isUsers(SiteId site) {
        std::atomic<Standing> &standing = recordOf(site).standing;
        Standing known = standing.load(std::memory_order_relaxed);
        if (known == Standing::Unknown) {
            try {
                known = reachesUsersCode(site) ? Standing::Users : Standing::NotUsers;
            } catch (const std::bad_alloc &) {
                return true;  // taken as the user's, this time: the call alone is kept
            }
            standing.store(known, std::memory_order_relaxed);
        }
        return known == Standing::Users;
    }

    SiteId lastSite() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<SiteId>(siteCount_);
    }

    std::vector<JudgedAddress> judgedSince(SiteId since) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<JudgedAddress> judged;
        for (std::size_t id = static_cast<std::size_t>(since) + 1; id <= siteCount_; ++id) {
            const SiteRecord &record = recordOf(static_cast<SiteId>(id));
            const Standing standing = record.standing.load(std::memory_order_relaxed);
            if (record.frameCount == 1 && standing != Standing::Unknown) {
                judged.push_back(JudgedAddress{frameAt(record.firstFrame)->address,
                                               standing == Standing::Users});
            }
        }
        return judged;
    }

    // Takes `judged` as this site's standing, where it has none yet.
    void adopt(SiteId site, bool users) {
        Standing unknown = Standing::Unknown;
        recordOf(site).standing.compare_exchange_strong(
            unknown, users ? Standing::Users : Standing::NotUsers, std::memory_order_relaxed);
    }

    RecordedModule module(std::uint32_t index) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return index < modules_.size() ? modules_[index] : RecordedModule{"", 0, false};
    }

private:
    SiteRecord &recordOf(SiteId site) const {
        const std::size_t index = site - 1;
        return records_[index / kRecordsPerChunk][index % kRecordsPerChunk];
    }
    const RecordedFrame *frameAt(std::uint32_t index) const {
        return &frames_[index / kFramesPerChunk][index % kFramesPerChunk];
    }

    bool sameStack(SiteId site, const std::uintptr_t *frames, unsigned count) const {
        const SiteRecord &record = recordOf(site);
        if (record.frameCount != count) {
            return false;
        }
        const RecordedFrame *stored = frameAt(record.firstFrame);
        for (unsigned i = 0; i < count; ++i) {
            if (stored[i].address != frames[i]) {
                return false;
            }
        }
        return true;
    }

    // The index of the module `address` is in, recorded if new; requires
    // the lock held.
    std::uint32_t moduleOf(std::uintptr_t address) {
        ModuleInfo info = describeModule(address);
        for (std::size_t i = 0; i < modules_.size(); ++i) {
            if (modules_[i].bias == info.bias && modules_[i].path == info.path) {
                return static_cast<std::uint32_t>(i);
            }
        }
        const bool library = libraryCode_.contains(address);
        modules_.push_back(RecordedModule{std::move(info.path), info.bias, library});
        return static_cast<std::uint32_t>(modules_.size() - 1);
    }

    // Requires the lock held.
    SiteId store(std::uint64_t key, const std::uintptr_t *frames, unsigned count) {
        if (siteCount_ == kChunks * kRecordsPerChunk) {
            return kNoSite;
        }
        // A stack lies in one chunk of frames.
        std::size_t first = frameCount_;
        if (first % kFramesPerChunk + count > kFramesPerChunk) {
            first += kFramesPerChunk - first % kFramesPerChunk;
        }
        if (first + count > kChunks * kFramesPerChunk) {
            return kNoSite;
        }
        std::unique_ptr<RecordedFrame[]> &frameChunk = frames_[first / kFramesPerChunk];
        if (!frameChunk) {
            frameChunk.reset(new RecordedFrame[kFramesPerChunk]);
        }
        std::unique_ptr<SiteRecord[]> &recordChunk = records_[siteCount_ / kRecordsPerChunk];
        if (!recordChunk) {
            recordChunk.reset(new SiteRecord[kRecordsPerChunk]);
        }
        RecordedFrame *stored = &frameChunk[first % kFramesPerChunk];
        for (unsigned i = 0; i < count; ++i) {
            stored[i] = RecordedFrame{frames[i], moduleOf(frames[i])};
        }
        SiteRecord &record = recordChunk[siteCount_ % kRecordsPerChunk];
        record.firstFrame = static_cast<std::uint32_t>(first);
        record.frameCount = count;
        makeRoom();
        const SiteId site = static_cast<SiteId>(siteCount_ + 1);
        SiteTable &table = *table_.load(std::memory_order_relaxed);
        place(table, key, site);
        frameCount_ = first + count;
        ++siteCount_;
        return site;
    }

    static void place(SiteTable &table, std::uint64_t key, SiteId site) {
        std::size_t index = slotOf(key, table.mask);
        while (table.slots[index].key.load(std::memory_order_relaxed) != 0) {
            index = (index + 1) & table.mask;
        }
        table.slots[index].site.store(site, std::memory_order_relaxed);
        table.slots[index].key.store(key, std::memory_order_release);
        ++table.used;
    }

    // Grows the table while it is half full; requires the lock held.
    void makeRoom() {
        SiteTable &table = *table_.load(std::memory_order_relaxed);
        if (2 * (table.used + 1) <= table.mask + 1) {
            return;
        }
        std::unique_ptr<SiteTable> grown(new SiteTable(2 * (table.mask + 1)));
        for (std::size_t i = 0; i <= table.mask; ++i) {
            const std::uint64_t key = table.slots[i].key.load(std::memory_order_relaxed);
            if (key != 0) {
                place(*grown, key, table.slots[i].site.load(std::memory_order_relaxed));
            }
        }
        retired_.emplace_back(table_.exchange(grown.release(), std::memory_order_acq_rel));
    }

    std::atomic<SiteTable *> table_;
    std::mutex mutex_;
    // Everything below is written under the lock only.
    std::vector<std::unique_ptr<SiteTable>> retired_;  // still read by late readers
    std::unique_ptr<SiteRecord[]> records_[kChunks];
    std::unique_ptr<RecordedFrame[]> frames_[kChunks];
    std::size_t siteCount_ = 0;
    std::size_t frameCount_ = 0;
    std::vector<RecordedModule> modules_;
    CodeRange libraryCode_;
};

// The process's depot: made on first use and never destroyed, so that a
// host call made while the process ends still finds it.
__attribute__((noinline)) Depot *makeDepot() {
    return new Depot;
}

Depot &depot() {
    static Depot *const theDepot = makeDepot();
    return *theDepot;
}

// The one-frame site of `address`, stored if new; kNoSite if the depot
// cannot grow.
SiteId oneFrame(Depot &sites, std::uintptr_t address) {
    const SiteId known = sites.findOne(address);
    return known != kNoSite ? known : sites.intern(&address, 1);
}

// A walk from a call out to the first frame that is the user's code.
struct WalkToUsersCode {
    Depot &sites;
    const void *returnAddress;
    bool found = false;  // the walk has passed the call's return address
    std::uintptr_t frames[kMostSiteFrames] = {};
    unsigned kept = 0;

    // Keeps each frame from the call's on, but for the library's, up to the
    // first that is the user's code.
    static bool visit(void *address, void *context) {
        auto &walk = *static_cast<WalkToUsersCode *>(context);
        walk.found = walk.found || address == walk.returnAddress;
        const auto each = reinterpret_cast<std::uintptr_t>(address);
        if (!walk.found || walk.sites.inLibrary(each)) {
            return true;
        }
        walk.frames[walk.kept++] = each;
        const SiteId one = oneFrame(walk.sites, each);
        return one != kNoSite && !walk.sites.isUsers(one) && walk.kept < kMostSiteFrames;
    }
};

// The site of a call made from code that is not the user's (the library
// itself, in a build whose exports do not tail-jump; out-of-line code of
// the C++ layer or of the standard library): the stack from the call out
// to the first frame that is the user's code, the library's own frames
// left out.
__attribute__((noinline)) SiteId siteReachingUsersCode(Depot &sites, const void *returnAddress) {
    WalkToUsersCode walk{sites, returnAddress};
    walkStackWhile(kMostSiteFrames + kHostFramesAtMost, WalkToUsersCode::visit, &walk);
    if (walk.kept == 0) {
        // Not found on the walk: the one frame known.
        walk.frames[walk.kept++] = reinterpret_cast<std::uintptr_t>(returnAddress);
    }
    return sites.intern(walk.frames, walk.kept);
}

}  // namespace

namespace {

// The user's calls this thread captured last, by return address: a
// plug-in's calls come again and again from the same few places, and a
// site found here needs no look in the shared table. A one-frame site of
// the user's code stays what it is for the life of the process. Kept
// where thread-local storage costs a load (ELF's initial-exec model), not
// where it costs a call (mingw-w64's emulation).
#if !defined(_WIN32)
constexpr std::size_t kRecentSites = 8;
struct RecentSites {
    std::uintptr_t address[kRecentSites];
    SiteId site[kRecentSites];
};
__attribute__((tls_model("initial-exec"))) thread_local RecentSites recentSites = {};

std::size_t recentSlotOf(std::uintptr_t address) {
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15U) >> 61U);
}
#endif

// The site this thread captured last at `address`, or kNoSite.
SiteId recentSite(std::uintptr_t address) {
#if !defined(_WIN32)
    const std::size_t slot = recentSlotOf(address);
    if (recentSites.address[slot] == address) {
        return recentSites.site[slot];
    }
#else
    (void)address;
#endif
    return kNoSite;
}

// Keeps `site`, of the user's code, as this thread's at `address`.
void rememberSite(std::uintptr_t address, SiteId site) {
#if !defined(_WIN32)
    const std::size_t slot = recentSlotOf(address);
    recentSites.address[slot] = address;
    recentSites.site[slot] = site;
#else
    (void)address;
    (void)site;
#endif
}

}  // namespace

SiteId captureCallSite(const void *returnAddress) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
    const SiteId recent = recentSite(address);
    if (recent != kNoSite) {
        return recent;
    }
    Depot &sites = depot();
    if (sites.inLibrary(address)) {
        return siteReachingUsersCode(sites, returnAddress);
    }
    const SiteId marked = sites.findOneMarked(address);
    if ((marked & kUsersMark) != 0) {
        rememberSite(address, marked & ~kUsersMark);
        return marked & ~kUsersMark;
    }
    const SiteId site = marked != kNoSite ? marked : sites.intern(&address, 1);
    if (site == kNoSite) {
        return site;
    }
    if (!sites.isUsers(site)) {
        return siteReachingUsersCode(sites, returnAddress);
    }
    sites.markUsers(address);
    return site;
}

SiteId captureFaultSite(const void *instruction, unsigned depth) noexcept {
    Depot &sites = depot();
    depth = std::max(1U, std::min(depth, kMostSiteFrames));
    // Each frame is kept as the return address it would be: one byte past
    // the faulting instruction names that instruction's line.
    std::uintptr_t frames[kMostSiteFrames];
    frames[0] = reinterpret_cast<std::uintptr_t>(instruction) + 1;
    unsigned kept = 1;
    // The walk passes the handler's own frames and the signal's first.
    constexpr unsigned kHandlerFramesAtMost = 16;
    void *stack[kMostSiteFrames + kHandlerFramesAtMost];
    const unsigned count = walkStack(stack, depth + kHandlerFramesAtMost);
    const void *const *end = stack + count;
    const void *const *at = std::find(static_cast<const void *const *>(stack), end, instruction);
    for (at = at == end ? end : at + 1; at != end && kept < depth; ++at) {
        frames[kept++] = reinterpret_cast<std::uintptr_t>(*at);
    }
    return sites.intern(frames, kept);
}

SiteId captureStack(const void *returnAddress, unsigned depth) noexcept {
    Depot &sites = depot();
    depth = std::min(depth, kMostSiteFrames);
    void *stack[kMostSiteFrames + kHostFramesAtMost];
    const unsigned count = walkStack(stack, depth + kHostFramesAtMost);
    const void *const *end = stack + count;
    const void *const *at = std::find(static_cast<const void *const *>(stack), end, returnAddress);
    std::uintptr_t frames[kMostSiteFrames];
    unsigned kept = 0;
    for (; at != end && kept < depth; ++at) {
        const auto address = reinterpret_cast<std::uintptr_t>(*at);
        if (!sites.inLibrary(address)) {
            frames[kept++] = address;
        }
    }
    if (kept == 0) {
        // Not found on the walk: the one frame known.
        frames[kept++] = reinterpret_cast<std::uintptr_t>(returnAddress);
    }
    return sites.intern(frames, kept);
}

SiteId internStack(const std::uintptr_t *frames, unsigned count) noexcept {
    if (count == 0) {
        return kNoSite;
    }
    return depot().intern(frames, std::min(count, kMostSiteFrames));
}

std::vector<RecordedFrame> recordedFrames(SiteId site) {
    return depot().frames(site);
}

SiteId lastSite() {
    return depot().lastSite();
}

std::vector<JudgedAddress> judgedSince(SiteId since) {
    return depot().judgedSince(since);
}

void adoptJudgements(const std::vector<JudgedAddress> &judged) {
    Depot &sites = depot();
    for (const JudgedAddress &each : judged) {
        const SiteId site = oneFrame(sites, each.address);
        if (site != kNoSite) {
            sites.adopt(site, each.users);
        }
    }
}

RecordedModule recordedModule(std::uint32_t module) {
    return depot().module(module);
}

}  // namespace host
}  // namespace qorbasic
