// SPDX-License-Identifier: MIT
// What the reference host's report and the checked table's report share:
// the lines both write, and how a host that ends unclean tells of it.
#ifndef QORBASIC_HOST_REPORT_LINES_H
#define QORBASIC_HOST_REPORT_LINES_H

#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// "  suites held: none", or each suite with its references, and a newline.
void writeHeldSuites(std::ostream &out, const std::vector<HeldSuite> &suites);

// Which writes a report's host checks, a bit each.
enum class WritesChecked : unsigned {
    None = 0,                 // none: the misuse line names no write
    OutsideBlocks = 1,        // past a block's end and before its start
    AfterFree = 2,            // into a freed block held back
    OutsideAndAfterFree = 3,  // both
    SampledBlocks = 4         // outside a sampled block, and into one freed
};
constexpr WritesChecked operator|(WritesChecked a, WritesChecked b) {
    return static_cast<WritesChecked>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool checks(WritesChecked checked, WritesChecked writes) {
    return (static_cast<unsigned>(checked) & static_cast<unsigned>(writes)) != 0;
}

// Each kind of misuse checked, with its count, as the misuse line names it.
std::vector<std::pair<std::size_t, const char *>> misuseFindings(const MisuseCounts &misuse,
                                                                 WritesChecked checked);

// The live blocks, their bytes and the suites held, with their names.
std::vector<std::pair<std::size_t, const char *>> leakFindings(const std::vector<HeldSuite> &suites,
                                                               std::size_t liveBlocks,
                                                               std::size_t liveBytes);

// "  misuse: " and the count of each kind checked, and a newline.
void writeMisuse(std::ostream &out, const MisuseCounts &misuse, WritesChecked checked);

// "  guard fault: " and what the fault says, and a newline; then its sites,
// a line each.
void writeGuardFault(std::ostream &out, const GuardFault &fault);

// At a host's end: hands an unclean report to `handler`, or prints it to
// standard error where there is no handler; a clean report goes nowhere.
template <typename AnyReport>
void tellUncleanEnd(const AnyReport &last, const std::function<void(const AnyReport &)> &handler) {
    if (last.clean()) {
        return;
    }
    if (handler) {
        handler(last);
        return;
    }
    std::ostringstream text;
    text << last;
    (void)std::fputs(text.str().c_str(), stderr);
}

}  // namespace host
}  // namespace qorbasic

#endif
