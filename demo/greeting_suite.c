/* SPDX-License-Identifier: MIT */
/* The greeting suite that the demo host and the checked host serve. */
#include "greeting_suite.h"

static int32_t add(int32_t a, int32_t b) {
    return a + b;
}

static const char *greeting(void) {
    return "Hello";
}

const GreetingSuite greetingSuite = {add, greeting};
