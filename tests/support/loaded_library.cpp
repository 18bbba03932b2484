// SPDX-License-Identifier: MIT
#include "loaded_library.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
// Loads a library by path and fills a table of function pointers, one for each name in the export
// list. Helpers with the same signatures wrap the Windows and the dlopen calls, so the class
// itself has no platform branches. The first failure goes into error_, which also serves as the
// success flag, and handle_ stays non-null only while the object still has a load to give back.
bool isOpen(const char *path) {
    return GetModuleHandleA(path) != nullptr;
}
void *openLibrary(const char *path) {
    return LoadLibraryA(path);
}
void *findSymbol(void *library, const char *name, unsigned ordinal, Resolve resolve) {
    const auto module = static_cast<HMODULE>(library);
    return reinterpret_cast<void *>(resolve == Resolve::byOrdinal
                                        ? GetProcAddress(module, MAKEINTRESOURCEA(ordinal))
                                        : GetProcAddress(module, name));
}
bool closeLibrary(void *library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}
std::string lastError() {
    return "error " + std::to_string(GetLastError());
}
#else
bool isOpen(const char *path) {
    void *probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) {
        return false;
    }
    // RTLD_NOLOAD loads nothing, but a successful probe adds a reference; unless it is given back,
    // the library would stay loaded after its owner closes it.
    dlclose(probe);
    return true;
}
void *openLibrary(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void *findSymbol(void *library, const char *name, unsigned, Resolve resolve) {
    // There is no lookup by ordinal here, so byOrdinal finds every export missing.
    return resolve == Resolve::byName ? dlsym(library, name) : nullptr;
}
bool closeLibrary(void *library) {
    return dlclose(library) == 0;
}
std::string lastError() {
    const char *error = dlerror();
    // dlerror returns null when no error is pending, and a std::string cannot be built from null.
    return error != nullptr ? error : "";
}
#endif

}  // namespace

LoadedLibrary::LoadedLibrary(const char *path, Resolve resolve) : handle_(openLibrary(path)) {
    if (handle_ == nullptr) {
        error_ = std::string("cannot load ") + path + ": " + lastError();
        return;
    }
    // The export list runs in ordinal order, from 1.
    unsigned ordinal = 0;
// Counting comes before the lookup, so the first export gets ordinal 1. Later exports are still
// resolved after a miss, but only the first miss is reported: with the third and fifth absent, the
// error names the third, ordinal 3.
#define QORBASIC_RESOLVE(name)                                                                     \
  ++ordinal;                                                                                       \
  api_.name = reinterpret_cast<decltype(api_.name)>(findSymbol(handle_, #name, ordinal, resolve)); \
  if (api_.name == nullptr && error_.empty()) {                                                    \
    error_ = "missing export " #name " (ordinal " + std::to_string(ordinal) + ")";                 \
  }
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_RESOLVE)
#undef QORBASIC_RESOLVE
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) {
        closeLibrary(handle_);
    }
}

bool LoadedLibrary::close() {
    void *const handle = handle_;
    // Cleared before the unload is tried, so neither the destructor nor a second close() releases
    // the handle again, even after a failure.
    handle_ = nullptr;
    if (handle != nullptr && !closeLibrary(handle)) {
        error_ = "cannot unload: " + lastError();
        return false;
    }
    return true;
}

bool LoadedLibrary::isLoaded(const char *path) {
    return isOpen(path);
}
