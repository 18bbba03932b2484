/* SPDX-License-Identifier: MIT */
#include "bench_loops.h"

/* Defines the listed pointer loops, passing their names on without a prefix. */
QORBASIC_BENCH_POINTER_LOOPS(QORBASIC_BENCH_DEFINE_LOOP)
