/* SPDX-License-Identifier: MIT */
/* Loads the library it is given with every symbol bound at once, as a host
 * loads a plug-in: a library with a reference that nothing resolves fails. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    printf("loaded %s\n", argv[1]);
    return 0;
}
