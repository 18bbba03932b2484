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
