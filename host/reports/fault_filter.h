// SPDX-License-Identifier: MIT
// Which faults a checked table's report names: those whose blamed site lies
// in the modules asked for, and that no suppression hides. The faults left
// out are counted, by suppression and elsewhere, with their bytes.
#ifndef QORBASIC_HOST_FAULT_FILTER_H
#define QORBASIC_HOST_FAULT_FILTER_H

#include <cstddef>
#include <string>
#include <vector>

#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// Whether `id` is the stable ID of a kind of fault (fault_kinds.def).
bool isFaultId(const std::string &id);

// What a filter has left out so far.
struct LeftOut {
    FaultsElsewhere elsewhere;
    // One for each suppression of the filter, in its order.
    std::vector<SuppressionUse> uses;
};

class FaultFilter {
public:
    FaultFilter(std::vector<std::string> modules, const std::vector<Suppression> &suppressions);

    // Whether it leaves any fault out: it has modules or suppressions.
    bool active() const { return active_; }

    // A LeftOut with nothing counted yet.
    LeftOut nothingLeftOut() const { return empty_; }

    // Whether the fault `id` blamed on `site`, `faults` faults of `bytes`
    // bytes in all, is reported. One that is not is counted in `leftOut`:
    // elsewhere, or by the first suppression that matches it and has room
    // for all of its faults. A host fault's suppression may match the
    // module of the host's code, `hostModule`, as well. Symbolises `site`
    // (siteFrames) the first time.
    bool reports(const char *id, SiteId site, std::size_t faults, std::size_t bytes,
                 LeftOut &leftOut, const std::string &hostModule = std::string()) const;

    const std::vector<std::string> &modules() const { return modules_; }

private:
    std::vector<std::string> modules_;
    LeftOut empty_;
    bool active_;
};

}  // namespace host
}  // namespace qorbasic

#endif
