// SPDX-License-Identifier: MIT
// The reference host's suites: registered by name and version, acquired and
// released with a reference count.
#ifndef QORBASIC_HOST_SUITE_REGISTRY_H
#define QORBASIC_HOST_SUITE_REGISTRY_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

    // On an exact match counts one reference, stores the suite in *outSuite
    // and returns 0; otherwise kHostUnknownSuiteError or
    // kHostUnknownVersionError, *outSuite untouched. A name refused answers
    // its refusal's code first, *refused set true.
    ErrorCode acquire(const char *name, std::int32_t version, void **outSuite, bool *refused);

    // Refuses every acquisition of `name` with `code` from now on; 0 ends it.
    void refuse(const std::string &name, ErrorCode code);
    std::size_t refusedAcquisitions() const;

    // Drops one reference: 0, kHostUnknownSuiteError,
    // kHostUnknownVersionError, or kHostNotAcquiredError if none is held.
    ErrorCode release(const char *name, std::int32_t version);

    std::vector<HeldSuite> held() const;

private:
    struct Entry {
        const void *suite;
        std::size_t references;
    };

    // Finds the entry, or says why there is none.
    Entry *find(const char *name, std::int32_t version, ErrorCode *whyNot);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::int32_t, Entry>, std::less<>> suites_;
    std::map<std::string, ErrorCode, std::less<>> refusals_;
    std::size_t refusedAcquisitions_ = 0;
};

}  // namespace host
}  // namespace qorbasic

#endif
