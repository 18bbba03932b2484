// SPDX-License-Identifier: MIT
// The lines that the reference host's report and the checked table's
// report both write.
#ifndef QORBASIC_HOST_REPORT_LINES_H
#define QORBASIC_HOST_REPORT_LINES_H

#include <ostream>
#include <vector>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// "  suites held: none", or each suite with its references, and a newline.
void writeHeldSuites(std::ostream &out, const std::vector<HeldSuite> &suites);

// "  misuse: " and each kind's count, and a newline.
void writeMisuse(std::ostream &out, const MisuseCounts &misuse);

}  // namespace host
}  // namespace qorbasic

#endif
