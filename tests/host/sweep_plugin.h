/* SPDX-License-Identifier: MIT */
/* A small plug-in whose failure path uses the null result, the commonest
 * fault there, with the lines of its calls, for the tests of a sweep that
 * survives it. */
#ifndef QORBASIC_TESTS_SWEEP_PLUGIN_H
#define QORBASIC_TESTS_SWEEP_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of the `size` bytes of `text` in a block of the basic family,
 * which the caller frees; the result's code is never tested, so when the
 * request fails the copy is written through a null pointer. */
char *make_copy(const char *text, size_t size);
/* The lines of its request and of its copy into the result. */
extern int make_copy_request_line;
extern int make_copy_copy_line;

#ifdef __cplusplus
}
#endif

#endif
