/* SPDX-License-Identifier: MIT */
/* The string equality a client would write for itself instead of calling
 * QorBasicIsEqual, in a shared library of its own as the client's would be. */
#ifndef QORBASIC_BENCH_CLIENT_EQUAL_H
#define QORBASIC_BENCH_CLIENT_EQUAL_H

#ifdef __cplusplus
extern "C" {
#endif

int ClientIsEqual(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
