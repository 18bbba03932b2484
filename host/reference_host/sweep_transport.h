// SPDX-License-Identifier: MIT
// What a sweep's child process sends its parent: a report, a failed
// request, a stack, as bytes. A site goes as its recorded return
// addresses, which the parent stores in its own depot (internStack): a
// fork shares the modules, so the addresses mean the same code.
#ifndef QORBASIC_HOST_SWEEP_TRANSPORT_H
#define QORBASIC_HOST_SWEEP_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// Appends values to a string of bytes, in this machine's order.
class Bytes {
public:
    void number(std::uint64_t value);
    void text(const std::string &value);
    void site(SiteId site);
    void failure(const InjectedFailure &failure);
    void report(const Report &report);
    const std::string &data() const { return data_; }

private:
    std::string data_;
};

// Reads what Bytes wrote, in the same order. A read past the end gives
// zeros and empty values, and marks the reader broken.
class BytesReader {
public:
    BytesReader(const char *data, std::size_t size) : at_(data), end_(data + size) {}
    std::uint64_t number();
    std::string text();
    SiteId site();
    InjectedFailure failure();
    Report report();
    bool broken() const { return broken_; }

private:
    const char *at_;
    const char *end_;
    bool broken_ = false;
};

}  // namespace host
}  // namespace qorbasic

#endif
