// SPDX-License-Identifier: MIT
// Turning one recorded frame into source terms: the symboliser the host
// library was built with (libdw's, or module and offset alone).
#ifndef QORBASIC_HOST_SITE_SYMBOLS_H
#define QORBASIC_HOST_SITE_SYMBOLS_H

#include <vector>

#include "call_site.h"

namespace qorbasic {
namespace host {

// The frames at one recorded return address, innermost first: the
// function it is in, preceded by the functions inlined into it at that
// point where debug information tells them. Every frame carries the
// module and offset. Not thread-safe: the caller serialises.
std::vector<SiteFrame> symbolise(const RecordedFrame &frame, const RecordedModule &module);

// The innermost of those frames' file and line alone, a lookup in the line
// table far cheaper than the scopes of the inlined calls; named as the
// symbol table names its function only where the line table knows no
// file. Not thread-safe, as symbolise.
SiteFrame symboliseLine(const RecordedFrame &frame, const RecordedModule &module);

}  // namespace host
}  // namespace qorbasic

#endif
