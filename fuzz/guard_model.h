// SPDX-License-Identifier: MIT
// What the fuzzers foretell of guard faults: the bytes a drive wrote outside
// a block, or into a freed one, and the faults a report must then list.
#ifndef QORBASIC_FUZZ_GUARD_MODEL_H
#define QORBASIC_FUZZ_GUARD_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "qorbasic_host.hpp"

// The bytes written since the guards were last checked: the lowest and
// highest offset from the block's start.
struct Written {
    bool any = false;
    std::ptrdiff_t first = 0;
    std::ptrdiff_t last = 0;

    void add(std::ptrdiff_t at) {
        first = any ? std::min(first, at) : at;
        last = any ? std::max(last, at) : at;
        any = true;
    }
};

// A guard fault: its kind, family (0 basic, 1 sub), block size, first and
// last byte written; ordered, to compare lists.
using Fault = std::tuple<int, int, std::size_t, std::ptrdiff_t, std::ptrdiff_t>;

inline Fault faultOf(const qorbasic::host::GuardFault &fault) {
    return Fault{static_cast<int>(fault.kind), std::strcmp(fault.family, "sub") == 0 ? 1 : 0,
                 fault.blockSize, fault.firstWritten, fault.lastWritten};
}

// The faults a drive foresaw, held against a report's list, which gives
// them in the order found: those an earlier report gave as it gave them,
// those found since in an order of their own.
class FaultList {
public:
    // The guards of a block of `family` and `size` were checked: what was
    // written is a fault of `kind` found. Clears `written`.
    void found(qorbasic::host::GuardFault::Kind kind, int family, std::size_t size,
               Written &written) {
        if (written.any) {
            faults_.emplace_back(static_cast<int>(kind), family, size, written.first, written.last);
            ++byKind_[static_cast<int>(kind)];
        }
        written = Written{};
    }

    std::size_t size() const { return faults_.size(); }
    std::size_t of(qorbasic::host::GuardFault::Kind kind) const {
        return byKind_[static_cast<int>(kind)];
    }

    // Checks the next size() faults of `reported` and moves past them.
    void check(const qorbasic::host::GuardFault *&reported) {
        const auto fresh = faults_.begin() + static_cast<std::ptrdiff_t>(checked_);
        std::vector<Fault> seen;
        for (std::size_t i = 0; i < faults_.size(); ++i, ++reported) {
            seen.push_back(faultOf(*reported));
        }
        CHECK(std::equal(faults_.begin(), fresh, seen.begin()));
        CHECK(std::is_permutation(fresh, faults_.end(), seen.begin() + (fresh - faults_.begin())));
        faults_ = seen;
        checked_ = faults_.size();
    }

private:
    std::vector<Fault> faults_;
    std::size_t checked_ = 0;  // of those, the ones a report gave
    std::size_t byKind_[3] = {};
};

#endif
