/* SPDX-License-Identifier: MIT */
/* Uses every type, constant and function of the public C headers as a client
 * and a host would. Compiled as C and as C++ with every warning an error. */
#include "qorbasic.h"
#include "qorbasic_host_codes.h"

/* The answer depends on version alone: 1 gives 0, anything else kHostUnknownVersionError. outSuite
   must point to a slot, because null is stored there before version is looked at, so even a
   success hands back no suite. */
static ErrorCode acquireSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero, void **outSuite) {
    (void)reserved;
    (void)name;
    (void)reservedZero;
    *outSuite = 0;
    return version == 1 ? 0 : kHostUnknownVersionError;
}

static ErrorCode releaseSuite(void *reserved, const char *name, int32_t version,
                              int32_t reservedZero) {
    (void)reserved;
    (void)name;
    (void)version;
    (void)reservedZero;
    return 0;
}

/* Refuses whatever the size and leaves *outBlock as it was, so a caller that reads its slot
   afterwards must have set it beforehand. */
static ErrorCode allocateBlock(void *handle, size_t size, const char *label, void **outBlock) {
    (void)handle;
    (void)size;
    (void)label;
    (void)outBlock;
    return kHostOutOfMemoryError;
}

static ErrorCode freeBlock(void *handle, void *block) {
    (void)handle;
    (void)block;
    return kHostUnknownBlockError;
}

static ErrorCode reallocateBlock(void *handle, void *block, size_t size, const char *label,
                                 void **outBlock) {
    (void)handle;
    (void)block;
    (void)size;
    (void)label;
    (void)outBlock;
    return kHostFreedBlockError;
}

/* Clients compile these values in: each is pinned to its four letters, so
 * that a changed value fails to compile here. */
#define FOUR_LETTERS(a, b, c, d) \
  ((int32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))
/* A mismatch makes the array size -1, which neither C nor C++ accepts, while a match costs a
   typedef and no storage. Pasting code into the typedef's name keeps the pins from clashing. */
#define PIN(code, a, b, c, d) \
  typedef char code##_is_pinned[(code) == FOUR_LETTERS(a, b, c, d) ? 1 : -1]
/* The first letter is the highest byte: in ASCII these four are 0x50, 0x61, 0x72 and 0x6D, which
   makes 0x5061726D. */
PIN(kNullArgumentError, 'P', 'a', 'r', 'm');
PIN(kHostUnknownSuiteError, 'U', 'n', 'k', 'n');
PIN(kHostUnknownVersionError, 'V', 'e', 'r', 's');
PIN(kHostNotAcquiredError, 'R', 'e', 'l', 's');
PIN(kHostOutOfMemoryError, 'O', 'o', 'm', '!');
PIN(kHostFreedBlockError, 'F', 'r', 'e', 'd');
PIN(kHostUnknownBlockError, 'B', 'l', 'o', 'k');
PIN(kHostWrongFamilyError, 'H', 'e', 'a', 'p');
PIN(kHostUnknownHandleError, 'H', 'n', 'd', 'l');
PIN(kHostNotRunningError, 'G', 'o', 'n', 'e');

/* Sorts a code the way a client's switch would. */
static int classify(ErrorCode code) {
    /* Case labels must be distinct constants, so this also fails to compile if two codes, or a
       code and 0, come to share a value. */
    switch (code) {
    case 0: return 0;
    case kNullArgumentError: return 1;
    case kHostUnknownSuiteError:
    case kHostUnknownVersionError:
    case kHostNotAcquiredError: return 2;
    case kHostOutOfMemoryError:
    case kHostFreedBlockError:
    case kHostUnknownBlockError:
    case kHostWrongFamilyError:
    case kHostUnknownHandleError:
    case kHostNotRunningError: return 3;
    default: return 4;
    }
}

/* A compiler can warn about an external function defined without an earlier prototype, and here a
   warning stops the build. */
int useHeaders(void);

int useHeaders(void) {
    /* Static, so that the context and the handles it points to outlive the call, and so that the
       elements of Reserved4To20 not set below are zero. */
    static AllocatorContext context;
    /* Six separate bytes give six distinct non-null handles. The stubs ignore them, so their
       contents do not matter. */
    static char handles[6];
    BasicFuncs table;
    /* Going through the header's pointer types makes the compiler compare each stub's signature
       with the one the header declares. */
    AcquireSuiteProc acquire = acquireSuite;
    ReleaseSuiteProc release = releaseSuite;
    AllocateBlockProc allocate = allocateBlock;
    FreeBlockProc freeProc = freeBlock;
    ReallocateBlockProc reallocate = reallocateBlock;
    void *slot = 0;
    int sum = 0;

    context.Reserved0 = 0;
    context.BasicAllocateHandle = &handles[0];
    context.BasicFreeHandle = &handles[1];
    context.BasicReallocateHandle = &handles[2];
    context.Reserved4To20[0] = 0;
    context.SubAllocateHandle = &handles[3];
    context.SubFreeHandle = &handles[4];
    context.SubReallocateHandle = &handles[5];

    table.AcquireSuite = acquire;
    table.ReleaseSuite = release;
    table.AllocateBlock = allocate;
    table.FreeBlock = freeProc;
    table.ReallocateBlock = reallocate;
    table.Context = &context;
    /* Installed before the calls below, so that they have a host table to go to. */
    SetUpBasicFuncs(&table);

    sum += classify(QorBasicAcquireSuite("Suite", 1, &slot));
    sum += classify(QorBasicReleaseSuite("Suite", 1));
    sum += QorBasicIsEqual("a", "a");
    sum += classify(QorBasicUndefined());
    sum += classify(QorBasicAllocateBlock(8, &slot));
    sum += classify(QorBasicFreeBlock(slot));
    sum += classify(QorBasicReallocateBlock(slot, 8, &slot));
    sum += classify(QorSubAllocateBlock(8, &slot));
    sum += classify(QorSubFreeBlock(slot));
    sum += classify(QorSubReallocateBlock(slot, 8, &slot));
    return sum;
}
