// SPDX-License-Identifier: MIT
#include "acquisitions.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace qorbasic {
namespace host {

// Keeps a stack of sites for each name and version under one mutex: add pushes a site and take
// pops the newest. Lookups go through string_view, which the map's transparent comparison accepts
// without building a string, so name must be a non-null terminated string. held copies the counts
// and sites out, leaving the record unchanged.
void Acquisitions::add(const char *name, std::int32_t version, SiteId site) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto named = held_.find(std::string_view(name));
    if (named == held_.end()) {
        named = held_.emplace(name, std::map<std::int32_t, std::vector<SiteId>>{}).first;
    }
    named->second[version].push_back(site);
}

bool Acquisitions::take(const char *name, std::int32_t version, SiteId *site) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto named = held_.find(std::string_view(name));
    if (named == held_.end()) {
        return false;
    }
    const auto versioned = named->second.find(version);
    if (versioned == named->second.end()) {
        return false;
    }
    *site = versioned->second.back();
    versioned->second.pop_back();
    // Emptied entries are dropped from the inside out, so that held does not list a suite with a
    // count of 0 and a later take finds no empty vector to call back() on.
    if (versioned->second.empty()) {
        named->second.erase(versioned);
        if (named->second.empty()) {
            held_.erase(named);
        }
    }
    return true;
}

std::vector<HeldSuite> Acquisitions::held() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HeldSuite> held;
    for (const auto &named : held_) {
        std::transform(named.second.begin(), named.second.end(), std::back_inserter(held),
                       [&named](const auto &versioned) {
                           return HeldSuite{named.first, versioned.first, versioned.second.size(),
                                            versioned.second};
                       });
    }
    return held;
}

}  // namespace host
}  // namespace qorbasic
