// SPDX-License-Identifier: MIT
#include "suite_registry.h"

#include <string_view>

namespace qorbasic {
namespace host {

bool SuiteRegistry::add(const std::string &name, std::int32_t version, const void *suite) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first suite of a name makes its inner map; emplace leaves a version already there as it
    // was, and `second` is then false.
    return suites_[name].emplace(version, suite).second;
}

void SuiteRegistry::addRegistrationsOf(const SuiteRegistry &other) {
    // Takes both mutexes without deadlock, even if two registries copy from each other at once.
    // `other` must be another registry, or one mutex would be locked twice.
    const std::scoped_lock lock(mutex_, other.mutex_);
    for (const auto &named : other.suites_) {
        for (const auto &versioned : named.second) {
            suites_[named.first].emplace(versioned.first, versioned.second);
        }
    }
}

const void *const *SuiteRegistry::find(const char *name, std::int32_t version,
                                       ErrorCode *whyNot) const {
    const auto named = suites_.find(std::string_view(name));
    if (named == suites_.end()) {
        *whyNot = kHostUnknownSuiteError;
        return nullptr;
    }
    const auto versioned = named->second.find(version);
    if (versioned == named->second.end()) {
        *whyNot = kHostUnknownVersionError;
        return nullptr;
    }
    // The address of the map's slot, not the suite itself, so a suite registered as null still
    // differs from none found.
    return &versioned->second;
}

ErrorCode SuiteRegistry::acquire(const char *name, std::int32_t version, SiteId site,
                                 void **outSuite, bool *refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up before the registrations, so a refused name answers its code even if it was never
    // registered, and no acquisition is counted.
    const auto refusal = refusals_.find(std::string_view(name));
    if (refusal != refusals_.end()) {
        ++refusedAcquisitions_;
        *refused = true;
        return refusal->second;
    }
    ErrorCode whyNot = 0;
    const void *const *suite = find(name, version, &whyNot);
    if (suite == nullptr) {
        return whyNot;
    }
    // Counted before *outSuite is written: if this throws, the caller's pointer is untouched.
    acquisitions_.add(name, version, site);
    *outSuite =
        const_cast<void *>(*suite);  // given out as the operation's type; never written here
    return 0;
}

ErrorCode SuiteRegistry::release(const char *name, std::int32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    ErrorCode whyNot = 0;
    // Refusals are not consulted, so a suite acquired before its name was refused can still be
    // released.
    if (find(name, version, &whyNot) == nullptr) {
        return whyNot;
    }
    SiteId acquiredAt = kNoSite;
    return acquisitions_.take(name, version, &acquiredAt) ? 0 : kHostNotAcquiredError;
}

void SuiteRegistry::refuse(const std::string &name, ErrorCode code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stored 0 would make acquire report success without setting *outSuite.
    if (code == 0) {
        refusals_.erase(name);
    } else {
        refusals_[name] = code;
    }
}

std::size_t SuiteRegistry::refusedAcquisitions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedAcquisitions_;
}

std::vector<HeldSuite> SuiteRegistry::held() const {
    return acquisitions_.held();
}

}  // namespace host
}  // namespace qorbasic
