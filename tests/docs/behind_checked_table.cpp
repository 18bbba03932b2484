// SPDX-License-Identifier: MIT
// Runs a guide's host program with every table it installs wrapped in a
// checked table. The program is built with its main and its calls of
// SetUpBasicFuncs renamed to the two functions below; it passes only if it
// succeeds and every checked table ends clean: no leak, no misuse and no
// breach of the host's contract.
#undef main
#undef SetUpBasicFuncs

#include <iostream>
#include <memory>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"

#if QORBASIC_GUIDE_IN_C
extern "C" int qorbasicGuideMain(void);
#else
int qorbasicGuideMain();
#endif

namespace {

std::unique_ptr<qorbasic::host::CheckedTable> checked;
int installed = 0;
bool unclean = false;

}  // namespace

// The program's SetUpBasicFuncs: installing again ends the checked table
// of the table before, as the library drops that table.
extern "C" void qorbasicGuideSetUp(const BasicFuncs *table) {
    if (table == nullptr) {
        return;
    }
    checked.reset();
    checked = std::make_unique<qorbasic::host::CheckedTable>(*table);
    checked->setUncleanEndHandler([](const qorbasic::host::CheckedReport &report) {
        unclean = true;
        std::cerr << "the guide's host, behind a checked table:\n" << report;
    });
    SetUpBasicFuncs(&checked->table());
    ++installed;
}

int main() {
    const int code = qorbasicGuideMain();
    checked.reset();
    if (installed == 0) {
        std::cerr << "the guide's host installed no table\n";
        return 1;
    }
    return code != 0 ? code : unclean ? 1 : 0;
}
