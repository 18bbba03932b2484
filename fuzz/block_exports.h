// SPDX-License-Identifier: MIT
// The block exports of both allocator families, by family: 0 basic, 1 sub.
#ifndef QORBASIC_FUZZ_BLOCK_EXPORTS_H
#define QORBASIC_FUZZ_BLOCK_EXPORTS_H

#include "qorbasic.h"

struct BlockExports {
    decltype(&::QorBasicAllocateBlock) allocate[2];
    decltype(&::QorBasicFreeBlock) free[2];
    decltype(&::QorBasicReallocateBlock) reallocate[2];
};

constexpr BlockExports blockExports = {{QorBasicAllocateBlock, QorSubAllocateBlock},
                                       {QorBasicFreeBlock, QorSubFreeBlock},
                                       {QorBasicReallocateBlock, QorSubReallocateBlock}};

#endif
