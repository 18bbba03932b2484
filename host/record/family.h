// SPDX-License-Identifier: MIT
// The two allocator families a host serves, as host/ names them everywhere:
// the reference host's heaps, its failure plan, and the record of blocks
// that both the reference host and the checked table keep.
#ifndef QORBASIC_HOST_FAMILY_H
#define QORBASIC_HOST_FAMILY_H

#include <cstddef>
#include <cstdint>

namespace qorbasic {
namespace host {

enum class Family : std::uint8_t { Basic, Sub };

// How many families there are, to size arrays indexed by indexOf.
constexpr std::size_t kFamilyCount = 2;

// Basic is 0, Sub is 1.
constexpr std::size_t indexOf(Family family) {
    return static_cast<std::size_t>(family);
}

// "basic" or "sub", as reports and traces name the family.
constexpr const char *nameOf(Family family) {
    return family == Family::Basic ? "basic" : "sub";
}

}  // namespace host
}  // namespace qorbasic

#endif
