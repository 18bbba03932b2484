/* SPDX-License-Identifier: MIT */
// A freshly loaded copy of the built library, reached the way a host reaches
// it: loaded by file path (dlopen, LoadLibrary), then each of the eleven
// exports looked up by name (on Windows, with QORBASIC_RESOLVE_BY_ORDINAL
// defined, by ordinal).
#ifndef QORBASIC_TESTS_LOADED_LIBRARY_H
#define QORBASIC_TESTS_LOADED_LIBRARY_H

#include <gtest/gtest.h>

#include "qorbasic.h"
#include "qorbasic_export_list.h"

// The eleven exports as resolved from one loaded copy.
struct QorBasicApi {
#define QORBASIC_API_FIELD(name) decltype(&::name) name = nullptr;
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_API_FIELD)
#undef QORBASIC_API_FIELD
};

// Each test starts with a copy of the library that no earlier test has
// touched, its table as loading left it, and unloads it at the end.
class LoadedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QorBasicApi api;

    // The loaded library's handle (from dlopen or LoadLibrary).
    void *library() const;

private:
    void *handle_ = nullptr;
};

#endif
