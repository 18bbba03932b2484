/* SPDX-License-Identifier: MIT */
/* Compiles only when the header's version macros equal the project's version
 * passed in as EXPECTED_MAJOR, EXPECTED_MINOR and EXPECTED_PATCH. */
#include "qorbasic.h"

#if QORBASIC_VERSION_MAJOR != EXPECTED_MAJOR
#  error "QORBASIC_VERSION_MAJOR differs from the project's major version"
#endif
#if QORBASIC_VERSION_MINOR != EXPECTED_MINOR
#  error "QORBASIC_VERSION_MINOR differs from the project's minor version"
#endif
#if QORBASIC_VERSION_PATCH != EXPECTED_PATCH
#  error "QORBASIC_VERSION_PATCH differs from the project's patch version"
#endif

int qorbasic_version_check(void) {
    return QORBASIC_VERSION_MAJOR;
}
