// A freshly loaded copy of the built library, reached the way a host reaches
// it: dlopen by file path, then dlsym for each of the eleven exports.
#ifndef QORBASIC_TESTS_LOADED_LIBRARY_H
#define QORBASIC_TESTS_LOADED_LIBRARY_H

#include <gtest/gtest.h>

#include "qorbasic.h"

// Applies X to each exported name.
#define QORBASIC_FOR_EACH_EXPORT(X)                                                         \
    X(QorBasicAcquireSuite)                                                                 \
    X(QorBasicAllocateBlock)                                                                \
    X(QorBasicFreeBlock)                                                                    \
    X(QorBasicIsEqual)                                                                      \
    X(QorBasicReallocateBlock)                                                              \
    X(QorBasicReleaseSuite)                                                                 \
    X(QorBasicUndefined)                                                                    \
    X(QorSubAllocateBlock)                                                                  \
    X(QorSubFreeBlock)                                                                      \
    X(QorSubReallocateBlock)                                                                \
    X(SetUpBasicFuncs)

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

private:
    void *handle_ = nullptr;
};

#endif
