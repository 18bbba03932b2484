// SPDX-License-Identifier: MIT
// Where a call into the host came from: a compact id that a record of
// blocks or suites keeps for each event it records (allocated, resized,
// freed, acquired), and that a report turns into module, function and
// file:line.
#ifndef QORBASIC_HOST_CALL_SITE_H
#define QORBASIC_HOST_CALL_SITE_H

#include <cstdint>

namespace qorbasic {
namespace host {

// The id of a recorded call site; kNoSite where none was recorded.
using SiteId = std::uint32_t;
constexpr SiteId kNoSite = 0;

}  // namespace host
}  // namespace qorbasic

#endif
