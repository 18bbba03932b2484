// SPDX-License-Identifier: MIT
// QorBasicUndefined: the placeholder export, needing no host.
#include "qorbasic.h"

ErrorCode QorBasicUndefined(void) {
    return 0;
}
