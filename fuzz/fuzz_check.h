// SPDX-License-Identifier: MIT
// The fuzz targets' assertion: a failed check traps, which libFuzzer and the
// replay driver both report as a crash of the input that made it.
#ifndef QORBASIC_FUZZ_CHECK_H
#define QORBASIC_FUZZ_CHECK_H

#define CHECK(condition) \
  do {                   \
    if (!(condition)) {  \
      __builtin_trap();  \
    }                    \
  } while (0)

#endif
