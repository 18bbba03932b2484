// SPDX-License-Identifier: MIT
// The installed table, its stand-ins for missing host operations, and
// SetUpBasicFuncs.
#include "installed_table.h"

namespace qorbasic {
namespace {

// Stand-ins for host operations that are not installed: each answers
// kNullArgumentError and calls nothing.
ErrorCode refuseAcquireSuite(void *, const char *, int32_t, int32_t, void **) {
    return kNullArgumentError;
}
ErrorCode refuseReleaseSuite(void *, const char *, int32_t, int32_t) {
    return kNullArgumentError;
}
ErrorCode refuseAllocateBlock(void *, size_t, const char *, void **) {
    return kNullArgumentError;
}
ErrorCode refuseFreeBlock(void *, void *) {
    return kNullArgumentError;
}
ErrorCode refuseReallocateBlock(void *, void *, size_t, const char *, void **) {
    return kNullArgumentError;
}

// A readable all-zero context for block calls to read their handle word from
// while no Context is installed; the stand-ins then ignore the handle.
const AllocatorContext noContext = {};

template <typename Proc>
Proc orStandIn(Proc given, Proc standIn) {
    return given != nullptr ? given : standIn;
}

}  // namespace

InstalledTable installedTable = {{refuseAcquireSuite, refuseReleaseSuite, refuseAllocateBlock,
                                  refuseFreeBlock, refuseReallocateBlock, &noContext}};

static_assert(sizeof(InstalledTable) == 64, "the installed table fills exactly one cache line");

}  // namespace qorbasic

void SetUpBasicFuncs(const BasicFuncs *table) {
    using namespace qorbasic;
    if (table == nullptr) {
        return;
    }
    const BasicFuncs given = *table;
    BasicFuncs &installed = installedTable.funcs;
    installed.AcquireSuite = orStandIn(given.AcquireSuite, refuseAcquireSuite);
    installed.ReleaseSuite = orStandIn(given.ReleaseSuite, refuseReleaseSuite);
    // Without a Context no block call can be forwarded, whatever the host
    // gave for the block operations.
    const bool hasContext = given.Context != nullptr;
    const auto blockOperation = [hasContext](auto op, auto standIn) {
        return hasContext ? orStandIn(op, standIn) : standIn;
    };
    installed.AllocateBlock = blockOperation(given.AllocateBlock, refuseAllocateBlock);
    installed.FreeBlock = blockOperation(given.FreeBlock, refuseFreeBlock);
    installed.ReallocateBlock = blockOperation(given.ReallocateBlock, refuseReallocateBlock);
    installed.Context = hasContext ? given.Context : &noContext;
}
