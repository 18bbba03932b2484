// SPDX-License-Identifier: MIT
// A plug-in's code under test: a label of names after the host's greeting, built with the
// QorBasic C++ layer.
#ifndef LABEL_HPP
#define LABEL_HPP

#include <cstddef>
#include <cstdint>

#include "qorbasic.hpp"

namespace labels {

// The host suite the plug-in greets with.
constexpr const char *formatSuiteName = "Format Suite";
constexpr std::int32_t formatSuiteVersion = 1;

struct FormatSuite {
    const char *(*greeting)();
};

// Joins `count` names after the host's greeting: "Dear Ada, Grace and Alan".
// On success moves the NUL-terminated text, in a block of the host's basic allocator, into
// `label` and returns 0.
// Returns the host's code, leaving `label` as it was, when the suite or the block cannot be had.
// Works in sub-allocator memory meanwhile; throws std::bad_alloc when that is refused.
ErrorCode makeLabel(const char *const *names, std::size_t count, qorbasic::BasicBlock &label);

}  // namespace labels

#endif
