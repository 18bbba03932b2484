// SPDX-License-Identifier: MIT
// QorBasicIsEqual: exact string equality, needing no host.
#include <string.h>

#include "qorbasic.h"

int QorBasicIsEqual(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    if (a == b) {
        return 1;
    }
    // The first byte settles most unequal pairs without a call. The rest goes
    // to the C library's word-wise comparison with the caller's own pointers,
    // so that it starts where a client's own strcmp would, on the same
    // alignment; it never reads past a terminating NUL into another page.
    if (a[0] != b[0]) {
        return 0;
    }
    return strcmp(a, b) == 0 ? 1 : 0;
}
