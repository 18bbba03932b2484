// SPDX-License-Identifier: MIT
// The fixture of the tests that load the library: each test starts with a
// copy that no earlier test has touched, its table as loading left it, and
// unloads it at the end. A test program built with
// QORBASIC_RESOLVE_BY_ORDINAL resolves every export by ordinal alone.
#ifndef QORBASIC_TESTS_SUPPORT_LOADED_LIBRARY_TEST_H
#define QORBASIC_TESTS_SUPPORT_LOADED_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include <memory>

#include "loaded_library.h"

class LoadedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(LoadedLibrary::isLoaded(QORBASIC_LIBRARY_PATH))
            << "an earlier copy of the library is still loaded";
#if defined(QORBASIC_RESOLVE_BY_ORDINAL)
        const Resolve resolve = Resolve::byOrdinal;
#else
        const Resolve resolve = Resolve::byName;
#endif
        loaded_ = std::make_unique<LoadedLibrary>(QORBASIC_LIBRARY_PATH, resolve);
        ASSERT_TRUE(loaded_->ok()) << loaded_->error();
        api = loaded_->api();
    }

    void TearDown() override {
        if (loaded_ != nullptr && loaded_->handle() != nullptr) {
            ASSERT_TRUE(loaded_->close()) << loaded_->error();
            EXPECT_FALSE(LoadedLibrary::isLoaded(QORBASIC_LIBRARY_PATH))
                << "the library stayed loaded after it was closed";
        }
    }

    QorBasicApi api;

    // The loaded library's handle (from dlopen or LoadLibrary).
    void *library() const {
        return loaded_->handle();
    }

private:
    std::unique_ptr<LoadedLibrary> loaded_;
};

#endif
