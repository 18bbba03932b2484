// SPDX-License-Identifier: MIT
// What the fuzzers foretell of a refused call: the detail a report must list
// it with, held against the one it lists.
#ifndef QORBASIC_FUZZ_MISUSE_MODEL_H
#define QORBASIC_FUZZ_MISUSE_MODEL_H

#include <cstring>

#include "qorbasic_host.hpp"

// Whether `listed` says of its call what `foreseen` does: its kind, the
// operation and family called, the block and its family and size, and the
// suite. The sites are left to each fuzzer, whose model knows of them.
inline bool listedAsForeseen(const qorbasic::host::MisuseDetail &listed,
                             const qorbasic::host::MisuseDetail &foreseen) {
    return listed.kind == foreseen.kind && std::strcmp(listed.operation, foreseen.operation) == 0 &&
           std::strcmp(listed.family, foreseen.family) == 0 && listed.block == foreseen.block &&
           std::strcmp(listed.blockFamily, foreseen.blockFamily) == 0 &&
           listed.blockSize == foreseen.blockSize && listed.suite == foreseen.suite &&
           listed.version == foreseen.version;
}

#endif
