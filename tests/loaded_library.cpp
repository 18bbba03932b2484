#include "loaded_library.h"

#include <dlfcn.h>

namespace {

bool isLoaded() {
    void *probe = dlopen(QORBASIC_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) {
        return false;
    }
    dlclose(probe);
    return true;
}

}  // namespace

void LoadedLibraryTest::SetUp() {
    ASSERT_FALSE(isLoaded()) << "an earlier copy of the library is still loaded";
    handle_ = dlopen(QORBASIC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
#define QORBASIC_RESOLVE(name)                                                    \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle_, #name));       \
    ASSERT_NE(api.name, nullptr) << "missing export " #name;
    QORBASIC_FOR_EACH_EXPORT(QORBASIC_RESOLVE)
#undef QORBASIC_RESOLVE
}

void LoadedLibraryTest::TearDown() {
    if (handle_ != nullptr) {
        ASSERT_EQ(dlclose(handle_), 0) << dlerror();
        EXPECT_FALSE(isLoaded()) << "the library stayed loaded after dlclose";
    }
}
