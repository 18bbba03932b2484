// SPDX-License-Identifier: MIT
// The installed table: the library's only state, shared by the entry points.
#ifndef QORBASIC_INSTALLED_TABLE_H
#define QORBASIC_INSTALLED_TABLE_H

#include "qorbasic.h"

namespace qorbasic {

// The host's table as the entry points read it. No entry and no Context is
// ever null: where the host gave none, a stand-in that answers
// kNullArgumentError takes its place, so a forwarding call needs no test
// beyond its own argument tests. It fills a cache line of its own, so no
// other writable data shares the line with what every call reads.
struct alignas(64) InstalledTable {
    BasicFuncs funcs;
};

// Hidden at its declaration, so that every entry point reads it directly,
// relative to its own address, rather than through the GOT.
#if defined(__ELF__)
#  define QORBASIC_INTERNAL __attribute__((visibility("hidden")))
#else
#  define QORBASIC_INTERNAL
#endif

// A declaration only: the definition in installed_table.cpp is a constant
// initializer, so nothing runs at load time.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern QORBASIC_INTERNAL InstalledTable installedTable;

}  // namespace qorbasic

#endif
