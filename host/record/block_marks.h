// SPDX-License-Identifier: MIT
// What the memory tools a program may run under are told of a block's
// bytes, so that they check a plug-in's accesses to host blocks as they
// check its own heap's: AddressSanitizer, where the program was built with
// it (its interface is found when the program loads, so a library built
// without it serves a sanitized program too), and Valgrind's memcheck,
// where the program runs under it. Anywhere else each call costs one test
// of a flag read once at load.
//
// The owner of the bytes (the reference host's heap, the checked table)
// calls allow() before it reads or writes bytes it marked forbidden, and
// before it gives them back to the allocator it took them from.
#ifndef QORBASIC_HOST_BLOCK_MARKS_H
#define QORBASIC_HOST_BLOCK_MARKS_H

#include <cstddef>

namespace qorbasic {
namespace host {
namespace marks {

// Whether a tool that checks for leaks at exit (memcheck) watches the
// heap: then blocks the client leaked are left allocated for it to report,
// not given back at the end.
bool leaksLeftToTool() noexcept;

// The client may now use the `size` bytes at `block` (a block of its heap
// to memcheck, its bytes defined), which `guard` bytes or more that no one
// may touch lie around on either side.
void handOut(const void *block, std::size_t size, std::size_t guard) noexcept;

// The `size` bytes at `block` handed out with `guard` are the client's no
// more: a later access is one into freed memory.
void takeBack(const void *block, std::size_t size, std::size_t guard) noexcept;

// No one may touch the `size` bytes at `bytes`: a guard, a block in quarantine.
void forbid(const void *bytes, std::size_t size) noexcept;

// The owner is about to read or write the `size` bytes at `bytes` itself,
// or to give them back; they hold what it wrote there (defined).
void allow(const void *bytes, std::size_t size) noexcept;

}  // namespace marks
}  // namespace host
}  // namespace qorbasic

#endif
