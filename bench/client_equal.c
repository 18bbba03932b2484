/* SPDX-License-Identifier: MIT */
#include "client_equal.h"

#include <string.h>

/* Turns strcmp's three-way result into 1 for equal, 0 otherwise. */
int ClientIsEqual(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}
