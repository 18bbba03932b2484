// SPDX-License-Identifier: MIT
// The suite entry points, string equality and the placeholder.
#include <string.h>

#include "installed_table.h"

using qorbasic::installedTable;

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
    return installedTable.funcs.ReleaseSuite(nullptr, name, version, 0);
}

int QorBasicIsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    if (a == b) {
        return 1;
    }
    // The first byte settles most unequal pairs and both empty strings
    // without a call; the C library's word-wise comparison does the rest and
    // never reads past a terminating NUL into another page.
    if (a[0] != b[0]) {
        return 0;
    }
    if (a[0] == '\0') {
        return 1;
    }
    return strcmp(a + 1, b + 1) == 0 ? 1 : 0;
}

ErrorCode QorBasicUndefined(void) {
    return 0;
}
