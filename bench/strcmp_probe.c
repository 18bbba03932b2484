/* SPDX-License-Identifier: MIT */
/* Holds the address of the strcmp the C library resolved for this machine,
 * for bench/run to name with a debugger. */
#include <string.h>

int (*volatile resolvedStrcmp)(const char *, const char *);

int main(void) {
    resolvedStrcmp = strcmp;
    return 0;
}
