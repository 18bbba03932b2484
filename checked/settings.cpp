// SPDX-License-Identifier: MIT
// Reads the checked library's settings from the environment.
#include "settings.h"

#include <cstdlib>

namespace qorbasic {
namespace checked {
namespace {

// The variable `name`, or null where it is not set or the process may not
// trust its environment.
const char *variable(const char *name) {
#if defined(QORBASIC_HAVE_SECURE_GETENV)
    return secure_getenv(name);
#else
    return std::getenv(name);
#endif
}

}  // namespace

Settings readSettings() {
    Settings settings;
    if (const char *path = variable("QORBASIC_CHECK_REPORT")) {
        settings.reportPath = path;
    }
    return settings;
}

}  // namespace checked
}  // namespace qorbasic
