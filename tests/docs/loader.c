/* SPDX-License-Identifier: MIT */
/* Loads the library it is given with every symbol bound at once, as a host
 * loads a plug-in: a library with a reference that nothing resolves fails. */
#include <stdio.h>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    if (LoadLibraryA(argv[1]) == NULL) {
        fprintf(stderr, "%s does not load: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
#else
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
#endif
    printf("loaded %s\n", argv[1]);
    return 0;
}
