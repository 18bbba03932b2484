// SPDX-License-Identifier: MIT
// A C++ plug-in with two faults that memory tools find in the host's
// blocks: it writes one byte past a block, and loses a block.
#ifndef GREET_HPP
#define GREET_HPP

#include "qorbasic.hpp"

namespace greet {

// "Hello, " and `name`, as a C string in a block of the basic heap; an
// empty block when the host has no memory.
qorbasic::BasicBlock greeting(const char *name);

}  // namespace greet

#endif
