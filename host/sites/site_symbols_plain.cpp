// SPDX-License-Identifier: MIT
// The symboliser of a host library built without libdw: module and offset.
#include "site_symbols.h"

namespace qorbasic {
namespace host {

std::vector<SiteFrame> symbolise(const RecordedFrame &frame, const RecordedModule &module) {
    // The address of the call instruction, not of the one after it.
    return {SiteFrame{module.path, frame.address - 1 - module.bias, "", "", 0}};
}

SiteFrame symboliseLine(const RecordedFrame &frame, const RecordedModule &module) {
    return symbolise(frame, module).front();
}

}  // namespace host
}  // namespace qorbasic
