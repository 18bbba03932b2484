/* SPDX-License-Identifier: MIT */
/* The exports' names as strings, from the generated export list: all of
 * them in export-table (ordinal) order, and those that forward to a host
 * operation in the same order. */
#ifndef QORBASIC_TESTS_SUPPORT_EXPORT_NAMES_H
#define QORBASIC_TESTS_SUPPORT_EXPORT_NAMES_H

#include "qorbasic_export_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORBASIC_COUNT_ONE(name) +1
enum {
    kQorBasicExportCount = 0 QORBASIC_FOR_EACH_EXPORT(QORBASIC_COUNT_ONE),
    kQorBasicForwardingExportCount = 0 QORBASIC_FOR_EACH_FORWARDING_EXPORT(QORBASIC_COUNT_ONE)
};
#undef QORBASIC_COUNT_ONE

/* The export at ordinal N is qorbasicExportNames[N - 1]. */
extern const char *const qorbasicExportNames[kQorBasicExportCount];
extern const char *const qorbasicForwardingExportNames[kQorBasicForwardingExportCount];

#ifdef __cplusplus
}
#endif

#endif
