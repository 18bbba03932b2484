/* SPDX-License-Identifier: MIT */
#include "bench_loops.h"
#include "client_equal.h"

#define PASTE2(a, b) a##b
#define PASTE(a, b) PASTE2(a, b)

/* Hides a pointer's value from the optimiser, so that no call is hoisted. */
#define OPAQUE(p) __asm__ volatile("" : "+r"(p))

/* Each loop of the list as LOOP_PREFIX<name>. */
#define DEFINE_PREFIXED_LOOP(name, parameters, call) \
  QORBASIC_BENCH_DEFINE_LOOP(PASTE(LOOP_PREFIX, name), parameters, call)
QORBASIC_BENCH_LOOPS(DEFINE_PREFIXED_LOOP)
