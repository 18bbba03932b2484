// SPDX-License-Identifier: MIT
// The reference host driven through a loaded copy of the library: its
// guarded blocks, its failure plans and its allocation-failure sweep, held
// against a model of what each call must answer.
#ifndef QORBASIC_FUZZ_REFERENCE_HOST_DRIVE_H
#define QORBASIC_FUZZ_REFERENCE_HOST_DRIVE_H

#include <cstddef>
#include <cstdint>

#include "loaded_library.h"

// Runs the calls `data` chooses against a reference host installed in the
// copy whose exports are `api`: blocks of both families allocated, resized,
// freed and written outside their bytes, suites acquired, released and
// refused, failure plans set, misuse made, and the report taken. Traps on
// the first answer, block or report that differs from the model. Then sweeps
// the first calls with each allocation request failing in turn, and traps
// unless every run leaves its host clean.
void driveReferenceHost(const QorBasicApi &api, const std::uint8_t *data, std::size_t size);

#endif
