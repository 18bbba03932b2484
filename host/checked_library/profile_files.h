// SPDX-License-Identifier: MIT
// Where the checked library writes a checked table's profile: the page at
// the path QORBASIC_CHECK_PROFILE names, and the folded stacks beside it.
#ifndef QORBASIC_CHECKED_PROFILE_FILES_H
#define QORBASIC_CHECKED_PROFILE_FILES_H

#include <string>

#include "qorbasic_host_profile.hpp"
#include "report_sink.h"

namespace qorbasic {
namespace checked {

// Writes the profile of the `table`-th table the host installed (from 1):
// the first at `path`, a later one with its number before ".html"
// (profile.html, profile.2.html, ...). The folded stacks go beside the page,
// as host::profileFiles names them. Says on `sink` where they went, or
// why a file could not be written.
void writeProfile(const host::Profile &profile, const std::string &path, unsigned table,
                  const ReportSink &sink);

}  // namespace checked
}  // namespace qorbasic

#endif
