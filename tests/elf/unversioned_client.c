/* SPDX-License-Identifier: MIT */
/* A client as those built against a library whose exports carried no
 * symbol version: it refers to every export, and prints, for each, the file
 * it was bound to. Exits 1 unless every export was bound to the library
 * named on its command line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorbasic.h"
#include "qorbasic_export_list.h"

typedef void (*AnyFunction)(void);

struct Export {
    const char *name;
    AnyFunction address;
};

#define QORBASIC_EXPORT_ENTRY(name) {#name, (AnyFunction)&name},
static const struct Export exports[] = {QORBASIC_FOR_EACH_EXPORT(QORBASIC_EXPORT_ENTRY)};
#undef QORBASIC_EXPORT_ENTRY

int main(int argc, char **argv) {
    char expected[PATH_MAX];
    int status = 0;
    if (argc != 2 || realpath(argv[1], expected) == NULL) {
        fprintf(stderr, "usage: %s LIBRARY (the library every export must come from)\n", argv[0]);
        return 2;
    }
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
        void *address;
        Dl_info info;
        char found[PATH_MAX];
        memcpy(&address, &exports[i].address, sizeof address);
        if (dladdr(address, &info) == 0 || realpath(info.dli_fname, found) == NULL) {
            printf("%s: bound to no file\n", exports[i].name);
            status = 1;
            continue;
        }
        printf("%s: %s\n", exports[i].name, found);
        if (strcmp(found, expected) != 0) {
            status = 1;
        }
    }
    return status;
}
