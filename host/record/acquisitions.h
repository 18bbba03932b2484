// SPDX-License-Identifier: MIT
// The suite acquisitions held and not yet released, by name and version,
// with the site of each: the one count of them that the reference host's
// registry and the checked table keep.
#ifndef QORBASIC_HOST_ACQUISITIONS_H
#define QORBASIC_HOST_ACQUISITIONS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "call_site.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

class Acquisitions {
public:
    // Counts one acquisition of `name` at `version`, made at `site`.
    void add(const char *name, std::int32_t version, SiteId site);

    // Takes the latest acquisition of `name` at `version` off the count and
    // stores its site in *site; returns false, changing nothing, if none is
    // held.
    bool take(const char *name, std::int32_t version, SiteId *site);

    // Every suite with acquisitions held, by name and then version.
    std::vector<HeldSuite> held() const;

private:
    mutable std::mutex mutex_;
    // The sites of the acquisitions held, oldest first; none is kept empty.
    std::map<std::string, std::map<std::int32_t, std::vector<SiteId>>, std::less<>> held_;
};

}  // namespace host
}  // namespace qorbasic

#endif
