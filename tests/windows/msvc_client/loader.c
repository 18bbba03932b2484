/* SPDX-License-Identifier: MIT */
/* Loads the MSVC-built client DLL named on the command line into a process
 * that also holds qorbasic.dll, and checks what the client's calls return:
 * kNullArgumentError from every forwarding export before a host is
 * installed, and after SetUpBasicFuncs the code of the host operation that
 * the call must reach, given the handle word of its allocator family.
 * Exits 0 when every code is right. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "export_names.h"
#include "qorbasic.h"
#include "test_host.h"

enum { kClientCodes = kQorBasicForwardingExportCount };
typedef int (*ClientRunProc)(ErrorCode *codes);

/* Six heaps, one per handle word. A host code is 'H' in its top byte, the
 * host operation (1 to 5, in table order) in its second byte and, for a
 * block operation, the heap whose handle it received (1 to 6) in its low
 * byte. A call with other arguments than the client's is answered 1. */
static char heaps[6];
static ErrorCode answer(const TestHostCall *call, ErrorCode code) {
    const ptrdiff_t heap = (const char *)call->first - heaps;
    (void)code;
    const int expected =
        call->operation == kTestHostAllocateBlock     ? call->size == 64 || call->size == 32
        : call->operation == kTestHostReallocateBlock ? call->size == 128 || call->size == 256
        : call->operation == kTestHostFreeBlock
            ? 1
            : strcmp(call->name, "Client Suite") == 0 && call->version == 3;
    if (!expected) {
        return 1;
    }
    return (ErrorCode)(0x48000000 + ((call->operation + 1) << 8) +
                       (heap >= 0 && heap < 6 ? heap + 1 : 0));
}

static int checkCodes(const char *when, const ErrorCode *codes, const ErrorCode *expected) {
    int failures = 0;
    for (int i = 0; i < kClientCodes; ++i) {
        if (codes[i] != expected[i]) {
            printf("%s: %s returned 0x%08lX, expected 0x%08lX\n", when,
                   qorbasicForwardingExportNames[i], (unsigned long)codes[i],
                   (unsigned long)expected[i]);
            ++failures;
        }
    }
    return failures;
}

int main(int argc, char **argv) {
    static AllocatorContext context;
    const BasicFuncs table = TestHostTable(&context);
    const ErrorCode refused[kClientCodes] = {
        kNullArgumentError, kNullArgumentError, kNullArgumentError, kNullArgumentError,
        kNullArgumentError, kNullArgumentError, kNullArgumentError, kNullArgumentError};
    /* In the order of the forwarding exports. */
    const ErrorCode forwarded[kClientCodes] = {0x48000100, 0x48000301, 0x48000402, 0x48000503,
                                               0x48000200, 0x48000304, 0x48000405, 0x48000506};
    ErrorCode codes[kClientCodes];
    HMODULE client;
    ClientRunProc run;
    int failures = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s CLIENT.dll\n", argv[0]);
        return 2;
    }
    client = LoadLibraryA(argv[1]);
    if (client == NULL) {
        printf("cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    run = (ClientRunProc)(void (*)(void))GetProcAddress(client, "ClientRun");
    if (run == NULL) {
        printf("%s exports no ClientRun\n", argv[1]);
        return 1;
    }

    if (run(codes) != 2) {
        printf("before installation: QorBasicIsEqual or QorBasicUndefined answered wrongly\n");
        ++failures;
    }
    failures += checkCodes("before installation", codes, refused);

    testHost.answer = answer;
    context = TestHostContext(heaps);
    SetUpBasicFuncs(&table);
    if (run(codes) != 2) {
        printf("after installation: QorBasicIsEqual or QorBasicUndefined answered wrongly\n");
        ++failures;
    }
    failures += checkCodes("after installation", codes, forwarded);

    printf("%s\n", failures == 0 ? "the MSVC-built client saw the refusals, then the host's codes"
                                 : "the MSVC-built client saw wrong codes");
    return failures == 0 ? 0 : 1;
}
