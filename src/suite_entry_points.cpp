// SPDX-License-Identifier: MIT
// The suite entry points.
#include "installed_table.h"

using qorbasic::installedTable;

// Clears *outSuite before testing name, so a null name leaves the caller a null suite rather than
// a stale pointer.
ErrorCode QorBasicAcquireSuite(const char *name, int32_t version, void **outSuite) {
    if (outSuite == nullptr) {
        return kNullArgumentError;
    }
    *outSuite = nullptr;
    if (name == nullptr) {
        return kNullArgumentError;
    }
    return installedTable.funcs.AcquireSuite(nullptr, name, version, 0, outSuite);
}

ErrorCode QorBasicReleaseSuite(const char *name, int32_t version) {
    if (name == nullptr) {
        return kNullArgumentError;
    }
    // Until a host supplies ReleaseSuite this reaches refuseReleaseSuite, whose kNullArgumentError
    // is the same code a null name gets.
    return installedTable.funcs.ReleaseSuite(nullptr, name, version, 0);
}
