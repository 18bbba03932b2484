// SPDX-License-Identifier: MIT
// The C++ plug-in code whose faults the kit's report files name.
#ifndef QORBASIC_TESTS_REPORT_FILES_PLUGIN_H
#define QORBASIC_TESTS_REPORT_FILES_PLUGIN_H

#include <cstddef>

#include "qorbasic.hpp"

namespace plugin {

// Keeps a copy of a key; on the way, it needs a scratch block and an index.
class Cache {
public:
    // Returns whether the key is kept. When the index cannot be had it
    // leaks the scratch block: a leak on an error path.
    bool fill(const char *key, std::size_t bytes);

private:
    qorbasic::BasicBlock key_{0};
};

// Frees a block its owner still holds: the owner frees it again.
void freeBehindTheOwner();

}  // namespace plugin

#endif
