/* SPDX-License-Identifier: MIT */
/* Prints the version resource of the DLL named on the command line as
 * Windows reads it (GetFileVersionInfo, VerQueryValue): the numeric file
 * and product versions, then each string of the US English, Unicode block,
 * one "name: value" a line. Exits 1 if the DLL has no version resource. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const char *const stringNames[] = {"FileDescription",  "FileVersion", "InternalName",
                                          "OriginalFilename", "ProductName", "ProductVersion",
                                          "LegalCopyright",   "License"};

int main(int argc, char **argv) {
    DWORD ignored = 0;
    DWORD size;
    void *info;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.dll\n", argv[0]);
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], &ignored);
    info = size != 0 ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info) ||
        !VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        printf("%s has no version resource (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    printf("FILEVERSION: %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS),
           (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
    printf("PRODUCTVERSION: %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS),
           (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS));
    printf("FILETYPE: %s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "other");
    for (size_t i = 0; i < sizeof stringNames / sizeof stringNames[0]; ++i) {
        char path[64];
        char *value = NULL;
        snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", stringNames[i]);
        if (VerQueryValueA(info, path, (void **)&value, &length) && length > 0) {
            printf("%s: %s\n", stringNames[i], value);
        }
    }
    free(info);
    return 0;
}
