/* SPDX-License-Identifier: MIT */
#include "export_names.h"

/* The trailing comma makes every list entry an array element; the array sizes are counted from the
   same lists. */
#define QORBASIC_NAME_STRING(name) #name,
const char *const qorbasicExportNames[kQorBasicExportCount] = {
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_NAME_STRING)};
const char *const qorbasicForwardingExportNames[kQorBasicForwardingExportCount] = {
    QORBASIC_FOR_EACH_FORWARDING_EXPORT(QORBASIC_NAME_STRING)};
#undef QORBASIC_NAME_STRING
