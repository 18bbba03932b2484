// SPDX-License-Identifier: MIT
// The reference host's suites: registered by name and version, acquired and
// released, each acquisition held counted in its Acquisitions.
#ifndef QORBASIC_HOST_SUITE_REGISTRY_H
#define QORBASIC_HOST_SUITE_REGISTRY_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "acquisitions.h"
#include "call_site.h"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

class SuiteRegistry {
public:
    // Returns false, changing nothing, if name and version are registered.
    bool add(const std::string &name, std::int32_t version, const void *suite);

    // Registers every suite `other` has registered, none of them acquired.
    // The refusals stay `other`'s.
    void addRegistrationsOf(const SuiteRegistry &other);

    // On an exact match counts one acquisition at `site`, stores the suite
    // in *outSuite and returns 0; otherwise kHostUnknownSuiteError or
    // kHostUnknownVersionError, *outSuite untouched. A name refused answers
    // its refusal's code first, *refused set true.
    ErrorCode acquire(const char *name, std::int32_t version, SiteId site, void **outSuite,
                      bool *refused);

    // Refuses every acquisition of `name` with `code` from now on; 0 ends it.
    void refuse(const std::string &name, ErrorCode code);
    std::size_t refusedAcquisitions() const;

    // Drops one acquisition: 0, kHostUnknownSuiteError,
    // kHostUnknownVersionError, or kHostNotAcquiredError if none is held.
    ErrorCode release(const char *name, std::int32_t version);

    std::vector<HeldSuite> held() const;

private:
    // Finds the suite registered, or says why there is none; requires mutex_ held.
    const void *const *find(const char *name, std::int32_t version, ErrorCode *whyNot) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::int32_t, const void *>, std::less<>> suites_;
    Acquisitions acquisitions_;
    std::map<std::string, ErrorCode, std::less<>> refusals_;
    std::size_t refusedAcquisitions_ = 0;
};

}  // namespace host
}  // namespace qorbasic

#endif
