/* SPDX-License-Identifier: MIT */
/* A sample client plug-in. It links against libqorbasic by name, as every
 * client does, and reaches the host only through QorBasic's exports. */
#include <stdio.h>
#include <string.h>

#include "greeting_suite.h"
#include "qorbasic.h"
#include "qorbasic_host_codes.h"

/* Calls the library's exports in small groups and hands each result to expect, which prints a line
   and adds any mismatch to this file-wide count. RunPlugin clears the count, runs the groups in
   turn and returns it to the host. The suite acquired in the first group stays held until
   RunPlugin releases it at the end. */
static int unexpected = 0;

/* Shows a code as four quoted characters when each of its bytes is printable ASCII: 0x41424344
   becomes 'ABCD'. One byte outside 0x20 to 0x7E and the whole code is printed in decimal, so 0
   gives 0 and -1 gives -1. */
static void describe(ErrorCode code, char *text, size_t size) {
    const uint32_t value = (uint32_t)code;
    int letter;
    for (letter = 0; letter < 4; ++letter) {
        const unsigned char c = (unsigned char)(value >> (24 - 8 * letter));
        if (c < 0x20 || c > 0x7E) {
            snprintf(text, size, "%d", (int)code);
            return;
        }
    }
    snprintf(text, size, "'%c%c%c%c'", (int)(value >> 24), (int)((value >> 16) & 0xFF),
             (int)((value >> 8) & 0xFF), (int)(value & 0xFF));
}

/* Reports one result against what the plug-in expected of it. */
static void expect(const char *call, long got, long wanted, int isCode) {
    /* A 64-bit long needs at most 21 bytes, with sign and NUL, so 32 hold either form. */
    char gotText[32], wantedText[32];
    if (isCode) {
        describe((ErrorCode)got, gotText, sizeof gotText);
        describe((ErrorCode)wanted, wantedText, sizeof wantedText);
    } else {
        snprintf(gotText, sizeof gotText, "%ld", got);
        snprintf(wantedText, sizeof wantedText, "%ld", wanted);
    }
    if (got == wanted) {
        printf("plug-in  %-46s = %s\n", call, gotText);
    } else {
        printf("plug-in  %-46s = %s, EXPECTED %s\n", call, gotText, wantedText);
        ++unexpected;
    }
}

static void useSuite(void) {
    void *slot = NULL;
    const GreetingSuite *suite;
    expect("QorBasicAcquireSuite(\"Greeting Suite\", 2, &s)",
           QorBasicAcquireSuite(GREETING_SUITE_NAME, GREETING_SUITE_VERSION, &slot), 0, 1);
    suite = (const GreetingSuite *)slot;
    /* This also catches a call that answers 0 but leaves the slot empty. A refusal counts twice,
       here and in expect. */
    if (suite == NULL) {
        ++unexpected;
        return;
    }
    expect("suite->Add(2, 3)", suite->Add(2, 3), 5, 0);
    expect("QorBasicIsEqual(suite->Greeting(), \"Hello\")",
           QorBasicIsEqual(suite->Greeting(), "Hello"), 1, 0);

    /* The slot starts out non-null, so finding it null afterwards proves that the failed call
       cleared it. */
    slot = (void *)&slot;
    expect("QorBasicAcquireSuite(\"Greeting Suite\", 1, &s)",
           QorBasicAcquireSuite(GREETING_SUITE_NAME, 1, &slot), kHostUnknownVersionError, 1);
    expect("  ...and the slot is null", slot == NULL, 1, 0);
}

static void compareStrings(void) {
    char copy[16];
    /* A separate array gives the same text another address, so equality has to come from the
       characters. */
    strcpy(copy, "plug-in");
    expect("QorBasicIsEqual(\"plug-in\", copy)", QorBasicIsEqual("plug-in", copy), 1, 0);
    expect("QorBasicIsEqual(\"plug-in\", \"Plug-in\")", QorBasicIsEqual("plug-in", "Plug-in"), 0,
           0);
    expect("QorBasicIsEqual(\"plug\", \"plug-in\")", QorBasicIsEqual("plug", "plug-in"), 0, 0);
    expect("QorBasicUndefined()", QorBasicUndefined(), 0, 1);
}

/* Allocates, fills, grows (checking the contents survive) and frees a block
 * through one allocator family. */
static void useBlocks(const char *family, ErrorCode (*allocate)(size_t, void **),
                      ErrorCode (*reallocate)(void *, size_t, void **),
                      ErrorCode (*release)(void *), size_t size) {
    char call[64];
    void *block = NULL;
    snprintf(call, sizeof call, "Qor%sAllocateBlock(%zu, &b)", family, size);
    expect(call, allocate(size, &block), 0, 1);
    if (block == NULL) {
        ++unexpected;
        return;
    }
    memset(block, 0x5A, size);
    /* The 16 extra bytes keep the new size above zero: 64 grows to 272, and 0 grows to 16. */
    snprintf(call, sizeof call, "Qor%sReallocateBlock(b, %zu, &b)", family, size * 4 + 16);
    expect(call, reallocate(block, size * 4 + 16, &block), 0, 1);
    /* With a size of 0 there is no last byte to compare, and size - 1 would wrap to the largest
       size_t. */
    if (size > 0) {
        expect("  ...and the contents survive", ((unsigned char *)block)[size - 1] == 0x5A, 1, 0);
    }
    snprintf(call, sizeof call, "Qor%sFreeBlock(b)", family);
    expect(call, release(block), 0, 1);
}

static void passNulls(void) {
    void *slot = NULL;
    expect("QorBasicFreeBlock(NULL)", QorBasicFreeBlock(NULL), kNullArgumentError, 1);
    expect("QorSubAllocateBlock(8, NULL)", QorSubAllocateBlock(8, NULL), kNullArgumentError, 1);
    expect("QorBasicReallocateBlock(NULL, 8, &b)", QorBasicReallocateBlock(NULL, 8, &slot),
           kNullArgumentError, 1);
    expect("QorBasicAcquireSuite(NULL, 2, &s)", QorBasicAcquireSuite(NULL, 2, &slot),
           kNullArgumentError, 1);
    /* This export returns a truth value, not a code, so a null argument shows as 0, unequal. */
    expect("QorBasicIsEqual(NULL, \"x\")", QorBasicIsEqual(NULL, "x"), 0, 0);
}

int RunPlugin(void) {
    unexpected = 0;
    useSuite();
    compareStrings();
    useBlocks("Basic", QorBasicAllocateBlock, QorBasicReallocateBlock, QorBasicFreeBlock, 64);
    useBlocks("Sub", QorSubAllocateBlock, QorSubReallocateBlock, QorSubFreeBlock, 0);
    passNulls();
    /* Pairs with the one successful acquire in useSuite; the refused request for version 1 needs
       no release. */
    expect("QorBasicReleaseSuite(\"Greeting Suite\", 2)",
           QorBasicReleaseSuite(GREETING_SUITE_NAME, GREETING_SUITE_VERSION), 0, 1);
    return unexpected;
}
