/* SPDX-License-Identifier: MIT */
/* The suite the demo host registers and its plug-in acquires. */
#ifndef QORBASIC_DEMO_GREETING_SUITE_H
#define QORBASIC_DEMO_GREETING_SUITE_H

#include <stdint.h>

#define GREETING_SUITE_NAME "Greeting Suite"
#define GREETING_SUITE_VERSION 2

typedef struct GreetingSuite {
    int32_t (*Add)(int32_t a, int32_t b);
    const char *(*Greeting)(void);
} GreetingSuite;

/* What a plug-in exports for the demo host to run: the number of calls that
 * did not return what the plug-in expected. */
typedef int (*RunPluginProc)(void);
#define RUN_PLUGIN_SYMBOL "RunPlugin"

#ifdef __cplusplus
extern "C" {
#endif

/* The suite as the demo's hosts serve it (greeting_suite.c): Add sums its
 * arguments, Greeting returns "Hello". */
extern const GreetingSuite greetingSuite;

#ifdef __cplusplus
}
#endif

#endif
