// SPDX-License-Identifier: MIT
#include "loaded_library.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
bool isLoaded() {
    // GetModuleHandleA takes no reference, so there is nothing to release after the check.
    return GetModuleHandleA(QORBASIC_LIBRARY_PATH) != nullptr;
}
void *openLibrary() {
    return LoadLibraryA(QORBASIC_LIBRARY_PATH);
}
void *findSymbol(void *library, const char *name, unsigned ordinal) {
#  if defined(QORBASIC_RESOLVE_BY_ORDINAL)
    static_cast<void>(name);
    // MAKEINTRESOURCEA packs the number into the name argument, which makes GetProcAddress look up
    // by ordinal.
    return reinterpret_cast<void *>(
        GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
#  else
    static_cast<void>(ordinal);
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#  endif
}
bool closeLibrary(void *library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}
std::string lastError() {
    return "error " + std::to_string(GetLastError());
}
#else
bool isLoaded() {
    // RTLD_NOLOAD finds the library only if it is already loaded, but a successful probe takes a
    // reference.
    void *probe = dlopen(QORBASIC_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) {
        return false;
    }
    // Gives the probe's reference back; otherwise the check itself would keep the library loaded.
    dlclose(probe);
    return true;
}
void *openLibrary() {
    return dlopen(QORBASIC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
}
void *findSymbol(void *library, const char *name, unsigned) {
    return dlsym(library, name);
}
bool closeLibrary(void *library) {
    return dlclose(library) == 0;
}
std::string lastError() {
    const char *error = dlerror();
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    return error != nullptr ? error : "";
}
#endif

}  // namespace

void LoadedLibraryTest::SetUp() {
    ASSERT_FALSE(isLoaded()) << "an earlier copy of the library is still loaded";
    handle_ = openLibrary();
    ASSERT_NE(handle_, nullptr) << lastError();
    // The export list runs in ordinal order, from 1.
    unsigned ordinal = 0;
// The ordinal is raised before use, so the first export gets 1. The assertion returns from SetUp
// at the first export not found.
#define QORBASIC_RESOLVE(name)                                                          \
  ++ordinal;                                                                            \
  api.name = reinterpret_cast<decltype(api.name)>(findSymbol(handle_, #name, ordinal)); \
  ASSERT_NE(api.name, nullptr) << "missing export " #name " (ordinal " << ordinal << ")";
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_RESOLVE)
#undef QORBASIC_RESOLVE
}

void LoadedLibraryTest::TearDown() {
    // The handle is null when SetUp stopped before or at loading; googletest runs TearDown even
    // then.
    if (handle_ != nullptr) {
        ASSERT_TRUE(closeLibrary(handle_)) << lastError();
        // A leftover reference would carry the library's state into the next test.
        EXPECT_FALSE(isLoaded()) << "the library stayed loaded after it was closed";
    }
}

void *LoadedLibraryTest::library() const {
    return handle_;
}
