// SPDX-License-Identifier: MIT
// Where a call into the host came from: a compact id that a record of
// blocks or suites keeps for each event it records (allocated, resized,
// freed, acquired), and that a report turns into module, function and
// file:line (siteFrames, writeSite in qorbasic_host.hpp).
//
// Each distinct stack is stored once in a process-wide depot, with the
// module each frame is in, and is never dropped: an id stays valid for the
// life of the process, and a site can be symbolised after its module was
// unloaded.
#ifndef QORBASIC_HOST_CALL_SITE_H
#define QORBASIC_HOST_CALL_SITE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorbasic_host.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#  include <intrin.h>
#  define QORBASIC_CALLER() _ReturnAddress()
#else
// The return address of the function it is written in. In a host
// operation that is the plug-in's call: the library's exports reach the
// operation by a tail jump.
#  define QORBASIC_CALLER() __builtin_return_address(0)
#endif

namespace qorbasic {
namespace host {

// The most frames a site keeps.
constexpr unsigned kMostSiteFrames = 32;

// The site of one call: the return address of the host operation. Cheap
// once the address was seen (a lookup without a lock) where the code there
// is the user's. Where it is not (the library itself, in a build whose
// exports do not tail-jump; out-of-line code of the C++ layer or of the
// standard library), the stack is walked up to the first frame that is,
// and the site is the stack up to there. Whose code an address holds is
// found at its first capture, by symbolising it (reachesUsersCode).
// kNoSite if the depot cannot grow.
SiteId captureCallSite(const void *returnAddress) noexcept;

// The stack of one call: up to `depth` frames from `returnAddress`
// outwards; the frames of the host itself are left out. Costs a walk of
// the stack each call (microseconds). kNoSite if the depot cannot grow.
SiteId captureStack(const void *returnAddress, unsigned depth) noexcept;

// The site of the stack `frames` (`count` return addresses, innermost
// first, at most kMostSiteFrames), stored if new, as a capture in this
// process would store it: how a stack recorded in a forked child (an
// allocation-failure sweep's run) becomes a site of the parent. The
// addresses are read in this process's modules, which a fork shares.
// kNoSite for no frames, or if the depot cannot grow.
SiteId internStack(const std::uintptr_t *frames, unsigned count) noexcept;

// Whose code the return address `address` is, as captureCallSite judged it
// at its first capture (by symbolising it, which can take a tenth of a
// second in a large unit).
struct JudgedAddress {
    std::uintptr_t address;
    bool users;  // the user's code, or a function inlined there is
};

// The id of the latest site stored; kNoSite while none is.
SiteId lastSite();

// The judgements made of the one-frame sites stored after `since`: what a
// sweep's child learned, for its parent to give the children it forks
// later (adoptJudgements), so that each does not symbolise them again.
std::vector<JudgedAddress> judgedSince(SiteId since);

// Takes each of `judged` as its address's judgement, where there is none
// yet: a later capture there neither symbolises nor judges again.
void adoptJudgements(const std::vector<JudgedAddress> &judged);

// captureCallSite for a depth of 1 or less, captureStack for more: what a
// host's option of depth calls.
inline SiteId captureSite(const void *returnAddress, unsigned depth) noexcept {
    return depth <= 1 ? captureCallSite(returnAddress) : captureStack(returnAddress, depth);
}

// The site of a faulting instruction at `instruction`, from a handler of
// the signal it raised: the instruction itself, then up to `depth` - 1 of
// its callers where the walk of the stack finds them past the signal's
// frame. kNoSite if the depot cannot grow.
SiteId captureFaultSite(const void *instruction, unsigned depth) noexcept;

// One frame as the depot keeps it: a return address, and the module it
// was in when recorded.
struct RecordedFrame {
    std::uintptr_t address;
    std::uint32_t module;
};

// A module as the depot recorded it: its path and the bias at which it was
// loaded (what the address of its code minus its offsets is).
struct RecordedModule {
    std::string path;
    std::uintptr_t bias;
    bool qorbasicLibrary;  // the library libqorbasic itself
};

// The frames of `site`, innermost first; empty for kNoSite or an id never
// handed out.
std::vector<RecordedFrame> recordedFrames(SiteId site);

// The module of index `module`, as RecordedFrame names it.
RecordedModule recordedModule(std::uint32_t module);

// Whether any of the frames of `site` (its functions inlined at the call
// included) is the user's code, as blamedFrame judges frames. Symbolises
// the site. Defined beside the blame, in site_frames.cpp.
bool reachesUsersCode(SiteId site);

// Whether `fileName`, without its folder, is one of QorBasic's public
// headers, whose code is never blamed.
bool isQorBasicHeader(const char *fileName);

// The last part of `path`, after its last "/" or "\\": a file's name
// without its folder. Points into `path`. Defined in site_frames.cpp.
const char *baseName(const std::string &path);

}  // namespace host
}  // namespace qorbasic

#endif
