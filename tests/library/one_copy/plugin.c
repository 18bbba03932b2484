/* SPDX-License-Identifier: MIT */
/* A plug-in that links against libqorbasic by name and asks the host for its
 * suite through QorBasic, as every plug-in does. */
#include "qorbasic.h"

#if defined(_WIN32)
#  define PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#  define PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#  define PLUGIN_EXPORT
#endif

/* Acquires the host's suite into *suite and returns QorBasic's code. */
PLUGIN_EXPORT ErrorCode pluginAcquire(void **suite) {
    return QorBasicAcquireSuite("One Copy Suite", 1, suite);
}
