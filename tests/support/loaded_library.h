// SPDX-License-Identifier: MIT
// A copy of the built library reached the way a host reaches it: loaded by
// file path (dlopen, LoadLibrary), then each export of the table looked up
// by name or, on Windows, by ordinal.
#ifndef QORBASIC_TESTS_SUPPORT_LOADED_LIBRARY_H
#define QORBASIC_TESTS_SUPPORT_LOADED_LIBRARY_H

#include <string>

#include "qorbasic.h"
#include "qorbasic_export_list.h"

// Every export as resolved from one loaded copy.
struct QorBasicApi {
#define QORBASIC_API_FIELD(name) decltype(&::name) name = nullptr;
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_API_FIELD)
#undef QORBASIC_API_FIELD
};

// How the exports are looked up: by name, or by ordinal (Windows only).
enum class Resolve { byName, byOrdinal };

class LoadedLibrary {
public:
    // Loads the library at `path` and resolves every export.
    LoadedLibrary(const char *path, Resolve resolve);
    // Unloads the library if it is still loaded.
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    // True when the library loaded and every export resolved.
    bool ok() const { return error_.empty(); }
    // Why loading, resolving or unloading failed; empty when nothing did.
    const std::string &error() const { return error_; }

    const QorBasicApi &api() const { return api_; }
    // The handle from dlopen or LoadLibrary; null once unloaded.
    void *handle() const { return handle_; }

    // Unloads the library; false, with error() saying why, when that failed.
    bool close();

    // Whether the library at `path` is loaded in this process.
    static bool isLoaded(const char *path);

private:
    void *handle_ = nullptr;
    QorBasicApi api_;
    std::string error_;
};

#endif
