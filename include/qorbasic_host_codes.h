/* SPDX-License-Identifier: MIT */
/**
 * \file
 * qorbasic_host_codes.h - the error codes of the QorBasic reference host.
 *
 * The reference host answers each failure of a host operation with one of
 * these codes, which QorBasic passes through to its caller unchanged. Each is
 * four ASCII letters read from the most significant byte, like QorBasic's own
 * kNullArgumentError ('Parm'). Plain C, for clients in any language.
 */
#ifndef QORBASIC_HOST_CODES_H
#define QORBASIC_HOST_CODES_H

#if defined(__GNUC__) || defined(__clang__)
/** Marks a code's former name: compilers that know the attribute warn where it is used. */
#  define QORBASIC_HOST_DEPRECATED(text) __attribute__((deprecated(text)))
#else
/** Marks a code's former name; this compiler is not told of it. */
#  define QORBASIC_HOST_DEPRECATED(text)
#endif

/** The reference host's codes. */
enum {
    /** AcquireSuite or ReleaseSuite: no suite of that name is registered. */
    kHostUnknownSuiteError = 0x556E6B6E, /* 'Unkn' */
    /** AcquireSuite or ReleaseSuite: the name is registered, not that version. */
    kHostUnknownVersionError = 0x56657273, /* 'Vers' */
    /** ReleaseSuite: the suite is registered but holds no acquisition. */
    kHostNotAcquiredError = 0x52656C73, /* 'Rels' */
    /** AllocateBlock or ReallocateBlock: the heap could not supply the bytes. */
    kHostOutOfMemoryError = 0x4F6F6D21, /* 'Oom!' */
    /** FreeBlock or ReallocateBlock: the block was already freed. */
    kHostFreedBlockError = 0x46726564, /* 'Fred' */
    /** FreeBlock or ReallocateBlock: the block was never given out. */
    kHostUnknownBlockError = 0x426C6F6B, /* 'Blok' */
    /** FreeBlock or ReallocateBlock: the block is live in the other family. */
    kHostWrongFamilyError = 0x48656170, /* 'Heap' */
    /** The former name of kHostWrongFamilyError, deprecated: it goes in the next major version. */
    kHostWrongHeapError QORBASIC_HOST_DEPRECATED("use kHostWrongFamilyError") = 0x48656170,
    /** A block operation got a handle that names neither family of the host. */
    kHostUnknownHandleError = 0x486E646C, /* 'Hndl' */
    /** An operation ran while no reference host was alive in the process. */
    kHostNotRunningError = 0x476F6E65, /* 'Gone' */
    /** AllocateBlock or ReallocateBlock: the checked table failed the request on purpose, as
     * its failure plan says, without asking the host. */
    kCheckedFailedOnPurposeError = 0x4661696C /* 'Fail' */
};

#endif /* QORBASIC_HOST_CODES_H */
