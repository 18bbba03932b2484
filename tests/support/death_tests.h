// SPDX-License-Identifier: MIT
// The style of a death test whose statement ends the process by a signal.
#ifndef QORBASIC_TESTS_SUPPORT_DEATH_TESTS_H
#define QORBASIC_TESTS_SUPPORT_DEATH_TESTS_H

// "threadsafe", which runs the test binary again for the statement, apart
// from the threads of the process that forks it; under an emulator, where
// the binary cannot run itself again, "fast", which forks the child alone.
inline const char *deathTestStyleForSignals() {
    return QORBASIC_TESTS_EMULATED ? "fast" : "threadsafe";
}

#endif
