/* SPDX-License-Identifier: MIT */
/* What marks a test plug-in's entry points as exported from its module, for
 * the hosts and tests that find them by name. */
#ifndef QORBASIC_TESTS_CHECKED_LIBRARY_PLUGIN_EXPORT_H
#define QORBASIC_TESTS_CHECKED_LIBRARY_PLUGIN_EXPORT_H

#if defined(_WIN32)
#  define PLUGIN_EXPORT __declspec(dllexport)
#else
#  define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif
