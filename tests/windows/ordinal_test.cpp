// SPDX-License-Identifier: MIT
// The DLL's exports by ordinal: 1, 2, ... in the export table's order, each
// the same function as its name, and nothing past the last. (The whole behaviour suite also runs
// with every export resolved by ordinal alone.)
#include <windows.h>

#include "export_names.h"
#include "loaded_library_test.h"

namespace {

class LibraryOrdinalTest : public LoadedLibraryTest {
protected:
    FARPROC byOrdinal(WORD ordinal) const {
        return GetProcAddress(static_cast<HMODULE>(library()), MAKEINTRESOURCEA(ordinal));
    }
};

TEST_F(LibraryOrdinalTest, OrdinalsFromOneAreTheExportsInOrder) {
    WORD ordinal = 1;
    for (const char *name : qorbasicExportNames) {
        const FARPROC named = GetProcAddress(static_cast<HMODULE>(library()), name);
        ASSERT_NE(named, nullptr) << name;
        EXPECT_EQ(byOrdinal(ordinal), named) << name << " is not ordinal " << ordinal;
        ++ordinal;
    }
    EXPECT_EQ(byOrdinal(0), nullptr);
    EXPECT_EQ(byOrdinal(static_cast<WORD>(kQorBasicExportCount + 1)), nullptr)
        << "an export beyond the table's " << kQorBasicExportCount;
}

}  // namespace
