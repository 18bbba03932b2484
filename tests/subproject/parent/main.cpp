// SPDX-License-Identifier: MIT
// The parent's program: installs the reference host and allocates and frees
// one block through QorBasic. Exits 0 when the host saw exactly that.
#include "qorbasic.h"
#include "qorbasic_host.hpp"

int main() {
    qorbasic::host::ReferenceHost host;
    SetUpBasicFuncs(&host.table());
    void *block = nullptr;
    int failures = QorBasicAllocateBlock(16, &block) != 0;
    failures += QorBasicFreeBlock(block) != 0;
    const qorbasic::host::Report report = host.report();
    failures += report.basic.allocations != 1 || report.basic.frees != 1 || !report.clean();
    return failures == 0 ? 0 : 1;
}
