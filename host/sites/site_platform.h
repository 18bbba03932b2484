// SPDX-License-Identifier: MIT
// What the depot of call sites needs from the platform: a walk of the
// stack, the module an address is in, and where the library's code lies.
#ifndef QORBASIC_HOST_SITE_PLATFORM_H
#define QORBASIC_HOST_SITE_PLATFORM_H

#include <cstdint>
#include <string>

namespace qorbasic {
namespace host {

// The frames a walk of the stack finds inside the host before the call
// into it: the capture's own and the host operation's, with room to spare.
constexpr unsigned kHostFramesAtMost = 16;

// Stores up to `most` return addresses of the calling thread's stack,
// innermost first, and returns how many it stored.
unsigned walkStack(void **frames, unsigned most) noexcept;

// Called with each return address of a walk of the stack, innermost first,
// and `context`; the walk goes on while it returns true.
using FrameVisitor = bool (*)(void *returnAddress, void *context);

// Walks the calling thread's stack, up to `most` return addresses,
// innermost first, calling `visit` with each until it returns false: a walk
// that ends early costs only the frames it took.
void walkStackWhile(unsigned most, FrameVisitor visit, void *context) noexcept;

// The module an address is in: its path and its load bias.
struct ModuleInfo {
    std::string path;
    std::uintptr_t bias;
};
ModuleInfo describeModule(std::uintptr_t address);

// A span of addresses; empty by default.
struct CodeRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool contains(std::uintptr_t address) const { return address - start < end - start; }
};

// The code of the library libqorbasic in this process; empty if it is not
// loaded.
CodeRange findLibraryCode();

}  // namespace host
}  // namespace qorbasic

#endif
