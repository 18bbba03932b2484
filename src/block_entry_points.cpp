// SPDX-License-Identifier: MIT
// The block entry points of both allocator families.
#include "installed_table.h"

namespace {

using qorbasic::installedTable;
using HandleWord = void *AllocatorContext::*;

// The one label every block call hands to the host.
const char emptyLabel[] = "";

// Forwards the three block calls of one allocator family; a family is no
// more than the three context words that hold its handles. Each handle word
// is read afresh at every call.
template <HandleWord AllocateHandle, HandleWord FreeHandle, HandleWord ReallocateHandle>
struct BlockForwarder {
    static ErrorCode allocateBlock(size_t size, void **outBlock) {
        if (outBlock == nullptr) {
            return kNullArgumentError;
        }
        const BasicFuncs &installed = installedTable.funcs;
        return installed.AllocateBlock(installed.Context->*AllocateHandle, size, emptyLabel,
                                       outBlock);
    }

    static ErrorCode freeBlock(void *block) {
        if (block == nullptr) {
            return kNullArgumentError;
        }
        const BasicFuncs &installed = installedTable.funcs;
        return installed.FreeBlock(installed.Context->*FreeHandle, block);
    }

    static ErrorCode reallocateBlock(void *block, size_t size, void **outBlock) {
        if (block == nullptr || outBlock == nullptr) {
            return kNullArgumentError;
        }
        const BasicFuncs &installed = installedTable.funcs;
        return installed.ReallocateBlock(installed.Context->*ReallocateHandle, block, size,
                                         emptyLabel, outBlock);
    }
};

using BasicAllocator =
    BlockForwarder<&AllocatorContext::BasicAllocateHandle, &AllocatorContext::BasicFreeHandle,
                   &AllocatorContext::BasicReallocateHandle>;
using SubAllocator =
    BlockForwarder<&AllocatorContext::SubAllocateHandle, &AllocatorContext::SubFreeHandle,
                   &AllocatorContext::SubReallocateHandle>;

}  // namespace

ErrorCode QorBasicAllocateBlock(size_t size, void **outBlock) {
    return BasicAllocator::allocateBlock(size, outBlock);
}

ErrorCode QorBasicFreeBlock(void *block) {
    return BasicAllocator::freeBlock(block);
}

ErrorCode QorBasicReallocateBlock(void *block, size_t size, void **outBlock) {
    return BasicAllocator::reallocateBlock(block, size, outBlock);
}

ErrorCode QorSubAllocateBlock(size_t size, void **outBlock) {
    return SubAllocator::allocateBlock(size, outBlock);
}

ErrorCode QorSubFreeBlock(void *block) {
    return SubAllocator::freeBlock(block);
}

ErrorCode QorSubReallocateBlock(void *block, size_t size, void **outBlock) {
    return SubAllocator::reallocateBlock(block, size, outBlock);
}
