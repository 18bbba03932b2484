/* SPDX-License-Identifier: MIT */
// The checked table held against the reference host: a sequence of calls
// chosen by the input, made through a loaded copy of the library with the
// checked table over the reference host installed.
#ifndef QORBASIC_FUZZ_CHECKED_TABLE_DRIVE_H
#define QORBASIC_FUZZ_CHECKED_TABLE_DRIVE_H

#include <cstddef>
#include <cstdint>

#include "loaded_library.h"

// Runs the calls `data` chooses through the exports `api` of a loaded copy
// and traps on the first of these that fails: every call the reference host
// would refuse, the checked table refuses first, with the same code, and the
// host never sees it; every other call reaches the host and returns its
// code; and both reports agree on the suites held and the blocks live at the
// end. Leaves the library's table installed with the destroyed checked
// table's entries.
void driveCheckedTable(const QorBasicApi &api, const std::uint8_t *data, std::size_t size);

#endif
